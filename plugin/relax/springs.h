// Spring extraction on plain arrays: the duplicate test, the spring list, the inverse
// spring counts, the solver's point order and the gather arrays of the fused pass.
#ifndef TENVIK_RELAX_SPRINGS_H
#define TENVIK_RELAX_SPRINGS_H

#include <cstddef>
#include <cstdint>

#include "plugin/relax/target.h"

namespace tenvik {

/// Bounds on what a host may report for one target, which bound memory, never the count of
/// polygons read: a point count above kMaxTargetPoints gives an empty record, a polygon of
/// more than kMaxPolygonCorners corners (whose index buffer alone would take more than
/// 256 MiB) is left out with a message naming the target and the count, and the spring list
/// stops growing at kMaxEdges. Every other polygon is read, of any corner count: repeated
/// corners cost nothing once the springs are de-duplicated.
constexpr int32_t kMaxTargetPoints = 1 << 26;
constexpr int32_t kMaxEdges = (1 << 30) - 1;
constexpr int32_t kMaxPolygonCorners = 1 << 26;

/// The set of ordered pairs (a, b), a < b, recorded as springs so far. Each point a keeps the
/// second ends of its first kNearPairs pairs in a row of its own (near, a row per point, -1
/// where free), so that a mesh numbered with some locality probes memory in the same order
/// it reads its polygons; the pairs past a full row go to an open-addressing hash table
/// (slots: capacity keys, a power of two; kEmptyPair marks a free slot), so that no point,
/// however many springs it has, makes the duplicate test cost more than a row and a probe.
/// near and slots are owned; near has rows for points [0, points) and grows on demand.
constexpr int32_t kNearPairs = 4;
struct SpringSet {
    uint64_t* slots;
    size_t capacity;
    size_t count;  ///< pairs in the hash table
    int32_t* near;
    int32_t points;
};

/// An empty set. expected is the number of pairs to come (a hint; the set grows past it).
/// False when memory is short.
bool springSetInit(SpringSet* set, size_t expected);
void springSetFree(SpringSet* set);
bool springSetContains(const SpringSet* set, int32_t a, int32_t b);
/// Adds a pair 0 <= a < b known to be absent. False when memory is short (the set is
/// unchanged).
bool springSetInsert(SpringSet* set, int32_t a, int32_t b);

/// Adds the springs of one polygon's boundary, in boundary order, to mesh: each pair of
/// consecutive vertices (and the closing pair) ordered a <= b, skipped when it is already
/// a spring, when either index is not below mesh->numPoints, or when its world length is
/// not greater than 1e-6.
/// indices: vertexCount vertex indices, read only. world: mesh->numPoints world positions.
void addPolygonSprings(RelaxMesh* mesh, SpringSet* set, const uint32_t* indices,
                       int32_t vertexCount, const Vec3* world);

/// addPolygonSprings for numPolygons polygons in order, given as flat arrays: polygon p's
/// vertices are corners[starts[p]] .. corners[starts[p + 1] - 1] (starts: numPolygons + 1
/// non-decreasing offsets).
void addPolygons(RelaxMesh* mesh, SpringSet* set, const uint32_t* corners,
                 const int32_t* starts, int32_t numPolygons, const Vec3* world);

/// Appends one spring {a, b, |pointA - pointB|^2} and counts it at both ends (the counts in
/// invSpringCounts until finishSprings). Grows edges by doubling; no spring is added when
/// memory is short or kMaxEdges is reached.
void addEdge(RelaxMesh* mesh, int32_t a, int32_t b, const Vec3* pointA, const Vec3* pointB);

/// Ends set-up of the springs: trims edges to numEdges, turns the counts in
/// invSpringCounts into their inverses (0 stays 0), chooses the solver's point order
/// (pointOrder) and builds the gather arrays in it. When memory for the solver arrays is
/// short they stay null (the solver then runs its serial path); false only in that case.
bool finishSprings(RelaxMesh* mesh);

/// The point order of the solver: the host's numbering when its springs are already as
/// near in memory as a breadth-first order of the spring graph would make them (a grid
/// numbered row by row), otherwise that breadth-first order. order: numPoints, written with
/// the point of each slot. starts, others: the spring graph, per point its other ends
/// (starts: numPoints + 1 offsets into others). slotOf: null, or numPoints, written with the
/// slot of each point in that order. False when the host's numbering is kept.
bool chooseSlotOrder(int32_t numPoints, const int32_t* starts, const int32_t* others,
                     int32_t* order, int32_t* slotOf = nullptr);

/// Releases the solver arrays of finishSprings and sets them to null.
void freeSolverArrays(RelaxMesh* mesh);

}  // namespace tenvik

#endif
