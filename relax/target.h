// Per-target records kept by the host's target-list service: the record layout, and the
// solver arrays laid out in an internal point order with good memory locality.
#ifndef TENVIK_RELAX_TARGET_H
#define TENVIK_RELAX_TARGET_H

#include <cstdint>

#include "collide/collider.h"
#include "geom/vec3.h"

namespace tenvik {

/// One spring: a < b (point indices of the host's numbering), restLengthSq the squared
/// world-space length at set-up.
struct Edge {
    int32_t a;
    int32_t b;
    double restLengthSq;
};

/// One spring seen from one of its ends, as that end's gather reads it: the slot of the
/// other end and the spring's squared rest length, side by side (12 bytes, no padding).
#pragma pack(push, 4)
struct GatherEntry {
    int32_t other;
    double restLengthSq;
};
#pragma pack(pop)
static_assert(sizeof(GatherEntry) == 12, "gather entries are packed");

/// The solver's view of one target. Every per-point array has numPoints elements and is
/// owned by the record; every per-spring array has numEdges elements.
///
/// The published fields (up to colliders) are indexed by the host's point numbering. The
/// solver works on slots: an internal order of the points chosen at set-up for locality
/// (slotOf maps a point to its slot; null when the host's own numbering is kept, then a
/// point's slot is its index). positions and moveSums are the solver's two position
/// buffers, indexed by slot; after an evaluation positions holds the relaxed points.
struct RelaxMesh {
    uint32_t objectId;
    int32_t numPoints;
    float* weights;           ///< per-point weight, 1.0 or read from the weight map
    Vec3* positions;          ///< by slot: working positions, rewritten every evaluation
    Vec3* moveSums;           ///< by slot: the second position buffer of the fused pass,
                              ///< or the move sums of the serial scheme
    double* invSpringCounts;  ///< 1 / springs touching the point (0 for a point without one)
    int32_t numEdges;
    Edge* edges;              ///< springs in first-met order
    ColliderList* colliders;  ///< the instance's list, not owned
    // Solver arrays beyond the published fields: allocated at set-up with the others,
    // released with them, shared by copies like the rest.
    int32_t edgeCapacity;       ///< records allocated in edges (numEdges after set-up)
    int32_t* slotOf;            ///< numPoints: the slot of each point; null: slot = point
    int32_t* gatherStarts;      ///< numPoints + 1, by slot: the gather entries of slot s are
                                ///< [gatherStarts[s], gatherStarts[s + 1]), in increasing
                                ///< spring order
    GatherEntry* gather;        ///< 2 * numEdges
    double* slotInvCounts;      ///< by slot, with slotOf only: invSpringCounts reordered,
                                ///< followed in the same block by the weights by slot
                                ///< (slotWeights), copied by the first pass of every
                                ///< evaluation
};
// The record size is part of the host interface (the target list's record size): the solver
// arrays take no more room than before.
static_assert(sizeof(void*) != 8 || sizeof(RelaxMesh) == 104, "RelaxMesh keeps its size");

/// The weights by slot of a mesh with slotOf: numPoints floats after slotInvCounts.
inline float* slotWeights(const RelaxMesh* mesh) {
    return mesh->slotInvCounts ? reinterpret_cast<float*>(mesh->slotInvCounts + mesh->numPoints)
                               : nullptr;
}

/// The record stored by value in the host's array.
struct RelaxTarget {
    uint32_t objectId;
    int32_t numPoints;
    RelaxMesh mesh;
};

/// The record at a row of the host's record array (null for a null array or a negative row).
RelaxTarget* targetAt(void* records, int32_t row);

/// Allocates the per-point arrays of a mesh of numPoints points (zero-filled) and sets
/// numPoints. False, with no array allocated, when memory is short.
bool allocateMeshArrays(RelaxMesh* mesh, int32_t numPoints);
/// Releases every array of the mesh and sets each to null. Counts are left as they are.
void freeMeshArrays(RelaxMesh* mesh);
/// Bytes held by the mesh's arrays.
int64_t meshBytes(const RelaxMesh* mesh);

}  // namespace tenvik

#endif
