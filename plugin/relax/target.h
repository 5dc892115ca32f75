// Per-target records kept by the host's target-list service: the record layout, and the
// solver arrays laid out in an internal point order with good memory locality.
#ifndef TENVIK_RELAX_TARGET_H
#define TENVIK_RELAX_TARGET_H

#include <cstdint>

#include "plugin/collide/collider.h"
#include "plugin/geom/vec3.h"

namespace tenvik {

/// One spring: a < b (point indices of the host's numbering), restLengthSq the squared
/// world-space length at set-up.
struct Edge {
    int32_t a;
    int32_t b;
    double restLengthSq;
};

/// The springs of kGatherLanes consecutive slots, side by side: row r of a block holds, for
/// each lane k, the r-th spring of slot 4·block + k seen from that slot (the other end's
/// slot and the spring's squared rest length), or other = -1 once the slot's springs are all
/// listed. A lane's springs are in increasing spring order down the rows.
constexpr int32_t kGatherLanes = 4;
struct GatherRow {
    int32_t other[kGatherLanes];
    double restLengthSq[kGatherLanes];
};
static_assert(sizeof(GatherRow) == 48, "gather rows are 12 bytes a lane");

/// Blocks of kGatherLanes slots covering numPoints slots.
inline int32_t gatherBlocks(int32_t numPoints) {
    return numPoints > 0 ? int32_t((int64_t(numPoints) + kGatherLanes - 1) / kGatherLanes) : 0;
}

/// The adaptive team's memory of one mesh, kept from one evaluation to the next (zero at
/// set-up): the threads for the next evaluation (0: the ceiling), the evaluations in a row
/// without waits (negative: the last one probed a larger team than -quiet), and the quiet
/// evaluations before the next probe (0: the first interval).
struct TeamMemory {
    int32_t team;
    int32_t quiet;
    int32_t probeEvery;
};

/// The solver's own arrays and memory of one target, built at set-up with the springs
/// (finishSprings) and owned by the record; copies of the record share it, as they share
/// the other arrays.
///
/// The solver works on slots: an internal order of the points chosen at set-up for
/// locality (slotOf maps a point to its slot; null when the host's own numbering is kept,
/// then a point's slot is its index).
struct SolverState {
    int32_t* slotOf;        ///< numPoints: the slot of each point; null: slot = point
    int32_t* gatherStarts;  ///< gatherBlocks(numPoints) + 1: the rows of block b are
                            ///< [gatherStarts[b], gatherStarts[b + 1])
    GatherRow* gather;      ///< gatherStarts[gatherBlocks(numPoints)] rows
    float* slotWeights;     ///< with slotOf only: numPoints weights by slot, copied from
                            ///< the weights by the first pass of every evaluation
    int32_t reach;          ///< the largest slot distance between a spring's ends, or -1
                            ///< when it exceeds what the blocked sweep can use
    TeamMemory team;        ///< read and written with relaxed atomic operations
};

/// The solver's view of one target. Every per-point array has numPoints elements and is
/// owned by the record; every per-spring array has numEdges elements.
///
/// The published fields (up to colliders) are indexed by the host's point numbering.
/// positions and moveSums are the solver's two position buffers, indexed by slot (see
/// SolverState); after an evaluation positions holds the relaxed points.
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
    // Beyond the published fields: allocated at set-up with the others, released with
    // them, shared by copies like the rest.
    int32_t edgeCapacity;     ///< records allocated in edges (numEdges after set-up)
    SolverState* solver;      ///< null when memory was short: the serial scheme runs
    void* reserved[3];        ///< unused, zero: the record keeps its size
};
// The record size is part of the host interface (the target list's record size).
static_assert(sizeof(void*) != 8 || sizeof(RelaxMesh) == 104, "RelaxMesh keeps its size");

/// The slot of each point, or null when a point's slot is its index (or the mesh has no
/// solver state).
inline const int32_t* slotOrder(const RelaxMesh* mesh) {
    return mesh->solver ? mesh->solver->slotOf : nullptr;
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
