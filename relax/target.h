// Per-target records kept by the host's target-list service, and their set-up.
#ifndef TENVIK_RELAX_TARGET_H
#define TENVIK_RELAX_TARGET_H

#include <cstdint>

#include "collide/collider.h"
#include "geom/vec3.h"

namespace tenvik {

struct RelaxInstance;

/// One spring: a < b, restLengthSq the squared world-space length at set-up.
struct Edge {
    int32_t a;
    int32_t b;
    double restLengthSq;
};

/// One spring seen from one of its ends: the spring's index and the point at its other end.
struct SpringEnd {
    int32_t spring;
    int32_t other;
};

/// The solver's view of one target. Every per-point array has numPoints elements and is
/// owned by the record; every per-spring array has numEdges elements.
struct RelaxMesh {
    uint32_t objectId;
    int32_t numPoints;
    float* weights;           ///< per-point weight, 1.0 or read from the weight map
    Vec3* positions;          ///< working positions, rewritten every evaluation
    Vec3* moveSums;           ///< per-point sums of spring moves, rewritten every evaluation
    double* invSpringCounts;  ///< 1 / springs touching the point (0 for a point without one)
    int32_t numEdges;
    Edge* edges;              ///< springs in first-met order
    ColliderList* colliders;  ///< the instance's list, not owned
    // Solver arrays beyond the published fields: allocated at set-up with the others,
    // released by freeTarget, shared by copies like the rest.
    int32_t edgeCapacity;        ///< records allocated in edges (numEdges after set-up)
    Vec3* prevPositions;         ///< numPoints: the second position buffer of the point pass
    double* springScales;        ///< numEdges: each spring's move factor s of the last pass
    int32_t* incidenceStarts;    ///< numPoints + 1: point i's springs are incidences
                                 ///< [incidenceStarts[i], incidenceStarts[i + 1])
    SpringEnd* incidences;       ///< 2 * numEdges, per point in increasing spring order
};

/// The record stored by value in the host's array.
struct RelaxTarget {
    uint32_t objectId;
    int32_t numPoints;
    RelaxMesh mesh;
};

/// Target-list callbacks (user data: the RelaxInstance).
extern "C" {
void setupTarget(void* records, int32_t row, uint32_t objectId, void* userData);
void freeTarget(void* records, int32_t row, uint32_t objectId, void* userData);
void copyTarget(void* fromRecords, int32_t fromRow, void* toRecords, int32_t toRow);
}

RelaxTarget* targetAt(void* records, int32_t row);
/// Refreshes the target's weights from a weight selection (three integers).
void fillWeights(RelaxTarget* target, const int32_t* selection);
/// Frees and sets up again every record of the list.
void rebuildTargets(RelaxInstance* instance, void* list);
void addEdge(RelaxMesh* mesh, int32_t a, int32_t b, const Vec3* pointA, const Vec3* pointB);

}  // namespace tenvik

#endif
