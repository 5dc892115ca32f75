// Springs of a target: the duplicate test by hash, the spring list with amortised growth,
// and once the list is complete the solver's point order and gather arrays.
#include "plugin/relax/springs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugin/geom/exact_sqrt.h"

namespace tenvik {

namespace {

// a < b < 2^31 for every recorded pair, so no key is all ones.
constexpr uint64_t kEmptyPair = ~uint64_t(0);

uint64_t pairKey(int32_t a, int32_t b) {
    return (uint64_t(uint32_t(a)) << 32) | uint64_t(uint32_t(b));
}

size_t slotOf(uint64_t key, size_t capacity) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return size_t(h) & (capacity - 1);
}

bool allocSlots(SpringSet* set, size_t capacity) {
    uint64_t* slots = static_cast<uint64_t*>(std::malloc(capacity * sizeof(uint64_t)));
    if (!slots) return false;
    std::memset(slots, 0xff, capacity * sizeof(uint64_t));
    set->slots = slots;
    set->capacity = capacity;
    set->count = 0;
    return true;
}

void placeKey(SpringSet* set, uint64_t key) {
    size_t i = slotOf(key, set->capacity);
    while (set->slots[i] != kEmptyPair) i = (i + 1) & (set->capacity - 1);
    set->slots[i] = key;
    ++set->count;
}

bool growSet(SpringSet* set) {
    SpringSet bigger{};
    if (set->capacity > (SIZE_MAX / sizeof(uint64_t)) / 2) return false;
    if (!allocSlots(&bigger, set->capacity * 2)) return false;
    for (size_t i = 0; i < set->capacity; ++i)
        if (set->slots[i] != kEmptyPair) placeKey(&bigger, set->slots[i]);
    std::free(set->slots);
    set->slots = bigger.slots;
    set->capacity = bigger.capacity;
    set->count = bigger.count;
    return true;
}

double worldDistance(const Vec3* pa, const Vec3* pb) {
    double dx = pa->x - pb->x;
    double dy = pa->y - pb->y;
    double dz = pa->z - pb->z;
    return exactSqrt(dx * dx + dy * dy + dz * dz);
}

bool inPointRange(const RelaxMesh* mesh, int32_t i) { return i >= 0 && i < mesh->numPoints; }

// Polygons, points or springs ahead of the current one whose scattered lines the builder
// prefetches.
constexpr int32_t kPolygonsAhead = 8;
constexpr int32_t kAhead = 16;

}  // namespace

bool springSetInit(SpringSet* set, size_t expected) {
    // The hash table takes only the pairs past a point's full row: few on any usual mesh.
    size_t capacity = 64;
    while (capacity < expected / 8 && capacity < (size_t(1) << 40)) capacity *= 2;
    set->near = nullptr;
    set->points = 0;
    return allocSlots(set, capacity);
}

void springSetFree(SpringSet* set) {
    std::free(set->slots);
    std::free(set->near);
    set->slots = nullptr;
    set->capacity = 0;
    set->count = 0;
    set->near = nullptr;
    set->points = 0;
}

namespace {

// Rows for points [0, points) at least; false when memory is short (the set is unchanged).
bool reserveRows(SpringSet* set, int32_t points) {
    if (points <= set->points) return true;
    const size_t row = size_t(kNearPairs) * sizeof(int32_t);
    int32_t* near = static_cast<int32_t*>(std::realloc(set->near, size_t(points) * row));
    if (!near) return false;
    std::memset(near + size_t(set->points) * kNearPairs, 0xff, size_t(points - set->points) * row);
    set->near = near;
    set->points = points;
    return true;
}

bool hashContains(const SpringSet* set, uint64_t key) {
    for (size_t i = slotOf(key, set->capacity);; i = (i + 1) & (set->capacity - 1)) {
        if (set->slots[i] == key) return true;
        if (set->slots[i] == kEmptyPair) return false;
    }
}

// Whether (a, b) is in the set, given a's row (null when a has none). *free is set to the
// first free place of the row, or null when the row is full (or absent).
bool containsPair(const SpringSet* set, const int32_t* row, int32_t a, int32_t b, int32_t** free) {
    *free = nullptr;
    if (row) {
        for (int32_t k = 0; k < kNearPairs; ++k) {
            if (row[k] == b) return true;
            if (row[k] < 0) {
                *free = const_cast<int32_t*>(row + k);
                return false;  // rows fill in order: nothing further along
            }
        }
    }
    return set->count > 0 && hashContains(set, pairKey(a, b));
}

// Records (a, b), absent: in free when the row has room, otherwise in the hash table.
bool insertPair(SpringSet* set, int32_t* free, int32_t a, int32_t b) {
    if (free) {
        *free = b;
        return true;
    }
    // Load factor at most one half keeps the probe runs short.
    if ((set->count + 1) * 2 > set->capacity && !growSet(set)) return false;
    placeKey(set, pairKey(a, b));
    return true;
}

int32_t* rowOf(const SpringSet* set, int32_t a) {
    return a >= 0 && a < set->points ? set->near + size_t(a) * kNearPairs : nullptr;
}

}  // namespace

bool springSetContains(const SpringSet* set, int32_t a, int32_t b) {
    if (!set->slots) return false;
    int32_t* free = nullptr;
    return containsPair(set, rowOf(set, a), a, b, &free);
}

bool springSetInsert(SpringSet* set, int32_t a, int32_t b) {
    if (!set->slots) return false;
    int32_t* free = nullptr;
    containsPair(set, rowOf(set, a), a, b, &free);
    return insertPair(set, free, a, b);
}

namespace {

// Appends {a, b, length²} and counts both ends; false when memory is short or kMaxEdges
// springs are recorded.
bool pushEdge(RelaxMesh* mesh, int32_t a, int32_t b, double length) {
    if (mesh->numEdges < 0) return false;
    if (mesh->numEdges >= mesh->edgeCapacity || !mesh->edges) {
        if (mesh->numEdges >= kMaxEdges) return false;
        int64_t grown = int64_t(mesh->numEdges) * 2;
        if (grown < 16) grown = 16;
        if (grown > kMaxEdges) grown = kMaxEdges;
        Edge* edges = static_cast<Edge*>(std::realloc(mesh->edges, size_t(grown) * sizeof(Edge)));
        if (!edges) return false;
        mesh->edges = edges;
        mesh->edgeCapacity = int32_t(grown);
    }
    mesh->edges[mesh->numEdges] = Edge{a, b, length * length};
    ++mesh->numEdges;
    if (mesh->invSpringCounts) {
        if (inPointRange(mesh, a)) mesh->invSpringCounts[a] += 1.0;
        if (inPointRange(mesh, b)) mesh->invSpringCounts[b] += 1.0;
    }
    return true;
}

}  // namespace

void addEdge(RelaxMesh* mesh, int32_t a, int32_t b, const Vec3* pointA, const Vec3* pointB) {
    if (!mesh || !pointA || !pointB) return;
    pushEdge(mesh, a, b, worldDistance(pointA, pointB));
}

void addPolygonSprings(RelaxMesh* mesh, SpringSet* set, const uint32_t* indices,
                       int32_t vertexCount, const Vec3* world) {
    if (!mesh || !set || !set->slots || !indices || !world || vertexCount <= 0) return;
    const uint32_t limit = uint32_t(mesh->numPoints > 0 ? mesh->numPoints : 0);
    // Without rows (memory short) every pair goes to the hash table.
    if (limit > 0) reserveRows(set, int32_t(limit));
    for (int32_t j = 0; j < vertexCount; ++j) {
        uint32_t first = indices[j];
        uint32_t second = indices[j + 1 < vertexCount ? j + 1 : 0];
        if (first >= limit || second >= limit) continue;
        if (second < first) {
            uint32_t t = first;
            first = second;
            second = t;
        }
        const int32_t a = int32_t(first), b = int32_t(second);
        int32_t* free = nullptr;
        if (containsPair(set, rowOf(set, a), a, b, &free)) continue;
        // NaN fails the strict test, so a pair of unreadable points never becomes a spring.
        const double length = worldDistance(&world[a], &world[b]);
        if (!(length > 1e-6)) continue;
        // A set that cannot take the pair takes no more springs (a pair missing from it
        // would be added again later).
        if (!free && (set->count + 1) * 2 > set->capacity && !growSet(set)) continue;
        if (!pushEdge(mesh, a, b, length)) continue;  // no memory for it: not recorded
        insertPair(set, free, a, b);
    }
}

void addPolygons(RelaxMesh* mesh, SpringSet* set, const uint32_t* corners,
                 const int32_t* starts, int32_t numPolygons, const Vec3* world) {
    if (!corners || !starts) return;
    const uint32_t limit = uint32_t(mesh && mesh->numPoints > 0 ? mesh->numPoints : 0);
    if (set && limit > 0) reserveRows(set, int32_t(limit));
    for (int32_t p = 0; p < numPolygons; ++p) {
        // A mesh numbered without locality reads its points, rows and counts at random: ask
        // for the lines of a polygon some way ahead.
        if (p + kPolygonsAhead < numPolygons && world && set) {
            const int32_t aheadEnd = starts[p + kPolygonsAhead + 1];
            for (int32_t k = starts[p + kPolygonsAhead]; k < aheadEnd && k >= 0; ++k) {
                const uint32_t c = corners[k];
                if (c >= limit) continue;
                __builtin_prefetch(&world[c]);
                if (c < uint32_t(set->points)) __builtin_prefetch(&set->near[size_t(c) * kNearPairs], 1);
                if (mesh->invSpringCounts) __builtin_prefetch(&mesh->invSpringCounts[c], 1);
            }
        }
        const int32_t begin = starts[p], end = starts[p + 1];
        if (end > begin) addPolygonSprings(mesh, set, corners + begin, end - begin, world);
    }
}

void freeSolverArrays(RelaxMesh* mesh) {
    SolverState* state = mesh->solver;
    mesh->solver = nullptr;
    if (!state) return;
    std::free(state->slotOf);
    std::free(state->gatherStarts);
    std::free(state->gather);
    std::free(state->slotWeights);
    std::free(state);
}

namespace {

// Springs whose ends lie further apart than this many slots are counted as far: their other
// end is unlikely to be in cache when the gather reaches it.
constexpr int64_t kNearSlots = 4096;

bool farApart(int64_t s, int64_t t) { return s - t > kNearSlots || t - s > kNearSlots; }

// Breadth-first over the spring graph, each component from its lowest-numbered point:
// order gets the point of each slot (it doubles as the queue), slotOf the slot of each
// point. visit(p, f) calls f(q) for each other end q of p's springs in spring order;
// prefetch(p) asks for the lines that visit(p) reads.
template <typename Visit, typename Prefetch>
void breadthFirst(int32_t n, Visit visit, Prefetch prefetch, int32_t* order, int32_t* slotOf) {
    for (int32_t i = 0; i < n; ++i) slotOf[i] = -1;
    int32_t filled = 0;
    for (int32_t root = 0; root < n; ++root) {
        if (slotOf[root] >= 0) continue;
        slotOf[root] = filled;
        order[filled++] = root;
        for (int32_t head = filled - 1; head < filled; ++head) {
            // The queue ahead is known: its lists, then the slots of their other ends.
            if (head + 2 * kAhead < filled) prefetch(order[head + 2 * kAhead]);
            if (head + kAhead < filled)
                visit(order[head + kAhead], [slotOf](int32_t q) { __builtin_prefetch(&slotOf[q]); });
            visit(order[head], [&](int32_t q) {
                if (slotOf[q] >= 0) return;
                slotOf[q] = filled;
                order[filled++] = q;
            });
        }
    }
}

// The gather rows of blocks of kGatherLanes slots, where slot s holds count[s] springs:
// blockStarts (blocks + 1) is written, the row count returned.
int64_t rowStarts(int32_t n, const int32_t* count, int32_t* blockStarts) {
    const int32_t blocks = gatherBlocks(n);
    int64_t row = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t most = 0;
        for (int32_t s = b * kGatherLanes; s < n && s < (b + 1) * kGatherLanes; ++s)
            most = count[s] > most ? count[s] : most;
        blockStarts[b] = int32_t(row);
        row += most;
    }
    blockStarts[blocks] = int32_t(row);
    return row;
}

// Marks the rows of each lane past its slot's count[s] springs (and every row of a lane
// past the last slot) with no spring.
void markRowEnds(int32_t n, const int32_t* count, const int32_t* blockStarts, GatherRow* rows) {
    const int32_t blocks = gatherBlocks(n);
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t k = 0; k < kGatherLanes; ++k) {
            const int32_t s = b * kGatherLanes + k;
            const int32_t used = s < n ? count[s] : 0;
            for (int32_t r = blockStarts[b] + used; r < blockStarts[b + 1]; ++r) {
                rows[r].other[k] = -1;
                rows[r].restLengthSq[k] = 0.0;
            }
        }
}

// The rows of slot s, lane by lane: the place of its j-th spring.
struct RowCursor {
    const int32_t* blockStarts;
    GatherRow* rows;
    GatherRow& row(int32_t s, int32_t j) const { return rows[blockStarts[s / kGatherLanes] + j]; }
};

// The rows of a mesh kept in the host's numbering, straight from the spring list: the
// springs per point, the rows per block, then every spring placed at both its ends in
// spring order. blockStarts: blocks + 1, written; *rowsOut: the rows, allocated.
bool rowsInHostOrder(int32_t n, int32_t e, const Edge* edges, int32_t* blockStarts,
                     GatherRow** rowsOut) {
    int32_t* count = static_cast<int32_t*>(std::calloc(size_t(n), sizeof(int32_t)));
    int32_t* placed = static_cast<int32_t*>(std::calloc(size_t(n), sizeof(int32_t)));
    GatherRow* rows = nullptr;
    bool ok = count && placed;
    if (ok) {
        for (int32_t s = 0; s < e; ++s) {
            ++count[edges[s].a];
            ++count[edges[s].b];
        }
        const int64_t total = rowStarts(n, count, blockStarts);
        rows = static_cast<GatherRow*>(std::malloc(size_t(total ? total : 1) * sizeof(GatherRow)));
        ok = rows != nullptr;
    }
    if (ok) {
        const RowCursor at{blockStarts, rows};
        for (int32_t s = 0; s < e; ++s) {
            const Edge& edge = edges[s];
            GatherRow& ra = at.row(edge.a, placed[edge.a]++);
            ra.other[edge.a % kGatherLanes] = edge.b;
            ra.restLengthSq[edge.a % kGatherLanes] = edge.restLengthSq;
            GatherRow& rb = at.row(edge.b, placed[edge.b]++);
            rb.other[edge.b % kGatherLanes] = edge.a;
            rb.restLengthSq[edge.b % kGatherLanes] = edge.restLengthSq;
        }
        markRowEnds(n, count, blockStarts, rows);
    }
    std::free(count);
    std::free(placed);
    *rowsOut = rows;
    return ok;
}

// The rows of a mesh with far springs: each point's other ends listed side by side in the
// host's numbering (a counting sort of the spring ends), the order that chooseSlotOrder
// picks over those lists, and the rows in that order when it has fewer far springs than the
// host's (the state's slotOf and slot weights then set), else in the host's. The rows are
// filled spring by spring, each at both its ends, so that every lane keeps spring order
// and the spring list is read once, in order.
bool rowsInBestOrder(const RelaxMesh* mesh, SolverState* state, int32_t* blockStarts,
                     GatherRow** rowsOut) {
    const int32_t n = mesh->numPoints, e = mesh->numEdges;
    const Edge* edges = mesh->edges;
    const size_t ends = size_t(e) * 2;
    int32_t* starts = static_cast<int32_t*>(std::calloc(size_t(n) + 1, sizeof(int32_t)));
    int32_t* cursor = static_cast<int32_t*>(std::malloc(size_t(n) * sizeof(int32_t)));
    int32_t* slotOf = static_cast<int32_t*>(std::malloc(size_t(n) * sizeof(int32_t)));
    // Room for the other ends, and later for a count per slot.
    const size_t room = std::max(ends, size_t(n));
    int32_t* others = static_cast<int32_t*>(std::calloc(room ? room : 1, sizeof(int32_t)));
    GatherRow* rows = nullptr;
    bool ok = starts && cursor && slotOf && others;
    bool reorder = false;
    if (ok) {
        for (int32_t s = 0; s < e; ++s) {
            ++starts[edges[s].a + 1];
            ++starts[edges[s].b + 1];
        }
        for (int32_t i = 0; i < n; ++i) starts[i + 1] += starts[i];
        std::memcpy(cursor, starts, size_t(n) * sizeof(int32_t));
        for (int32_t s = 0; s < e; ++s) {
            if (s + kAhead < e) {
                __builtin_prefetch(&others[cursor[edges[s + kAhead].a]], 1);
                __builtin_prefetch(&others[cursor[edges[s + kAhead].b]], 1);
            }
            const Edge& edge = edges[s];
            others[cursor[edge.a]++] = edge.b;
            others[cursor[edge.b]++] = edge.a;
        }
        // cursor becomes the point of each slot.
        reorder = chooseSlotOrder(n, starts, others, cursor, slotOf);
        if (reorder) {
            state->slotWeights = static_cast<float*>(std::calloc(size_t(n), sizeof(float)));
            ok = state->slotWeights != nullptr;
        }
    }
    const int32_t* order = reorder ? cursor : nullptr;
    // The springs of each slot: others is not needed any more, its room takes the counts.
    int32_t* slotCount = others;
    if (ok) {
        for (int32_t s = 0; s < n; ++s) {
            const int32_t p = order ? order[s] : s;
            if (order && s + kAhead < n) __builtin_prefetch(&starts[order[s + kAhead]]);
            slotCount[s] = starts[p + 1] - starts[p];
        }
        const int64_t total = rowStarts(n, slotCount, blockStarts);
        rows = static_cast<GatherRow*>(std::malloc(size_t(total ? total : 1) * sizeof(GatherRow)));
        ok = rows != nullptr;
    }
    if (ok) {
        markRowEnds(n, slotCount, blockStarts, rows);
        // slotCount becomes the springs placed so far in each slot.
        std::memset(slotCount, 0, size_t(n) * sizeof(int32_t));
        const RowCursor at{blockStarts, rows};
        auto slot = [order, slotOf](int32_t p) { return order ? slotOf[p] : p; };
        for (int32_t s = 0; s < e; ++s) {
            if (order && s + kAhead < e) {
                __builtin_prefetch(&slotOf[edges[s + kAhead].a]);
                __builtin_prefetch(&slotOf[edges[s + kAhead].b]);
            }
            const Edge& edge = edges[s];
            const int32_t sa = slot(edge.a), sb = slot(edge.b);
            GatherRow& ra = at.row(sa, slotCount[sa]++);
            ra.other[sa % kGatherLanes] = sb;
            ra.restLengthSq[sa % kGatherLanes] = edge.restLengthSq;
            GatherRow& rb = at.row(sb, slotCount[sb]++);
            rb.other[sb % kGatherLanes] = sa;
            rb.restLengthSq[sb % kGatherLanes] = edge.restLengthSq;
        }
    }
    if (ok && reorder) {
        state->slotOf = slotOf;
        slotOf = nullptr;
    }
    std::free(starts);
    std::free(cursor);
    std::free(slotOf);
    std::free(others);
    *rowsOut = rows;
    return ok;
}

// The largest distance between a slot and the other end of one of its springs, or -1 when
// it is beyond any use (more than a quarter of the slots, or 2^20).
int32_t slotReach(int32_t n, const int32_t* blockStarts, const GatherRow* rows) {
    const int32_t blocks = gatherBlocks(n);
    int64_t reach = 0;
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t r = blockStarts[b]; r < blockStarts[b + 1]; ++r)
            for (int32_t k = 0; k < kGatherLanes; ++k) {
                const int32_t other = rows[r].other[k];
                if (other < 0) continue;
                const int64_t d = int64_t(other) - (int64_t(b) * kGatherLanes + k);
                reach = std::max<int64_t>(reach, d < 0 ? -d : d);
            }
    return reach > (1 << 20) || reach > n / 4 + 64 ? -1 : int32_t(reach);
}

}  // namespace

bool chooseSlotOrder(int32_t numPoints, const int32_t* starts, const int32_t* others,
                     int32_t* order, int32_t* slotOf) {
    const int32_t n = numPoints;
    if (n <= 0) return false;
    int32_t* own = slotOf ? nullptr : static_cast<int32_t*>(std::malloc(size_t(n) * sizeof(int32_t)));
    if (!slotOf && !own) return false;
    if (!slotOf) slotOf = own;
    breadthFirst(
        n,
        [starts, others](int32_t p, auto f) {
            for (int32_t k = starts[p]; k < starts[p + 1]; ++k) f(others[k]);
        },
        [starts, others](int32_t p) { __builtin_prefetch(&others[starts[p]]); }, order, slotOf);
    // Far incidences (each spring at both ends) in either order.
    int64_t farHost = 0, farSlots = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = starts[i]; k < starts[i + 1]; ++k) {
            farHost += farApart(i, others[k]) ? 1 : 0;
            farSlots += farApart(slotOf[i], slotOf[others[k]]) ? 1 : 0;
        }
    std::free(own);
    return farSlots < farHost;
}

bool finishSprings(RelaxMesh* mesh) {
    const int32_t n = mesh->numPoints;
    const int32_t e = mesh->numEdges;
    if (e == 0) {
        std::free(mesh->edges);
        mesh->edges = nullptr;
        mesh->edgeCapacity = 0;
    } else if (e < mesh->edgeCapacity) {
        Edge* trimmed = static_cast<Edge*>(std::realloc(mesh->edges, size_t(e) * sizeof(Edge)));
        if (trimmed) {
            mesh->edges = trimmed;
            mesh->edgeCapacity = e;
        }
    }
    if (mesh->invSpringCounts)
        for (int32_t i = 0; i < n; ++i) {
            double count = mesh->invSpringCounts[i];
            // A point without springs keeps 0: its zero move sum times 0 moves it nowhere,
            // where 1 / 0 would turn it into NaN.
            mesh->invSpringCounts[i] = count != 0.0 ? 1.0 / count : 0.0;
        }

    freeSolverArrays(mesh);
    if (n <= 0 || !mesh->invSpringCounts) return true;
    const Edge* edges = mesh->edges;
    // Far springs in the host's numbering; with none, no order can do better.
    int64_t farHost = 0;
    for (int32_t s = 0; s < e; ++s) {
        if (!inPointRange(mesh, edges[s].a) || !inPointRange(mesh, edges[s].b) ||
            edges[s].a == edges[s].b)
            return false;
        farHost += farApart(edges[s].a, edges[s].b) ? 1 : 0;
    }

    const int32_t blocks = gatherBlocks(n);
    SolverState* state = static_cast<SolverState*>(std::calloc(1, sizeof(SolverState)));
    int32_t* starts = static_cast<int32_t*>(std::malloc((size_t(blocks) + 1) * sizeof(int32_t)));
    GatherRow* rows = nullptr;
    bool ok = state && starts;
    if (ok && farHost == 0)
        ok = rowsInHostOrder(n, e, edges, starts, &rows);
    else if (ok)
        ok = rowsInBestOrder(mesh, state, starts, &rows);
    if (state) {
        state->gatherStarts = starts;
        state->gather = rows;
    } else {
        std::free(starts);
    }
    mesh->solver = state;
    if (!ok) {
        freeSolverArrays(mesh);
        return false;
    }
    state->reach = slotReach(n, starts, rows);
    return true;
}

}  // namespace tenvik
