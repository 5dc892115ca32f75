// Spring extraction on plain arrays: the duplicate test, the spring list, the inverse
// spring counts and the incidence lists that the point pass gathers from.
#ifndef TENVIK_RELAX_SPRINGS_H
#define TENVIK_RELAX_SPRINGS_H

#include <cstddef>
#include <cstdint>

#include "relax/target.h"

namespace tenvik {

/// Bounds on what a host may report for one target. Counts above them are not used: a
/// point count above kMaxTargetPoints gives an empty record, a polygon with more vertices
/// than kMaxPolygonVertices(numPoints) is skipped, polygons past kMaxPolygons(numPoints)
/// are not read, and the spring list stops growing at kMaxEdges.
constexpr int32_t kMaxTargetPoints = 1 << 26;
constexpr int32_t kMaxEdges = (1 << 30) - 1;
int64_t kMaxPolygonVertices(int32_t numPoints);
int64_t kMaxPolygons(int32_t numPoints);

/// The set of ordered pairs (a, b) recorded as springs so far: an open-addressing hash
/// table, so that the duplicate test costs the same however many springs there are.
/// slots: capacity keys (a power of two), owned; kEmptyPair marks a free slot.
struct SpringSet {
    uint64_t* slots;
    size_t capacity;
    size_t count;
};

/// An empty set with room for about expected pairs. False when memory is short.
bool springSetInit(SpringSet* set, size_t expected);
void springSetFree(SpringSet* set);
bool springSetContains(const SpringSet* set, int32_t a, int32_t b);
/// Adds a pair known to be absent. False when memory is short (the set is unchanged).
bool springSetInsert(SpringSet* set, int32_t a, int32_t b);

/// Adds the springs of one polygon's boundary, in boundary order, to mesh: each pair of
/// consecutive vertices (and the closing pair) ordered a <= b, skipped when it is already
/// a spring, when either index is not below mesh->numPoints, or when its world length is
/// not greater than 1e-6.
/// indices: vertexCount vertex indices, read only. world: mesh->numPoints world positions.
void addPolygonSprings(RelaxMesh* mesh, SpringSet* set, const uint32_t* indices,
                       int32_t vertexCount, const Vec3* world);

/// Ends set-up of the springs: trims edges to numEdges, turns the counts in
/// invSpringCounts into their inverses (0 stays 0) and builds springScales and the
/// incidence lists. When memory for the solver arrays is short they stay null (the solver
/// then runs its serial path); false only in that case.
bool finishSprings(RelaxMesh* mesh);

/// Releases the solver arrays of finishSprings and sets them to null.
void freeSolverArrays(RelaxMesh* mesh);

}  // namespace tenvik

#endif
