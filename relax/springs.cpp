// Springs of a target: the duplicate test by hash, the spring list with amortised growth,
// and once the list is complete the solver's point order and gather arrays.
#include "relax/springs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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
    *set = bigger;
    return true;
}

double worldDistance(const Vec3* pa, const Vec3* pb) {
    double dx = pa->x - pb->x;
    double dy = pa->y - pb->y;
    double dz = pa->z - pb->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool inPointRange(const RelaxMesh* mesh, int32_t i) { return i >= 0 && i < mesh->numPoints; }

}  // namespace

int64_t kMaxPolygonVertices(int32_t numPoints) { return 4 * int64_t(numPoints) + 64; }
int64_t kMaxPolygons(int32_t numPoints) { return 64 * int64_t(numPoints) + 1024; }

bool springSetInit(SpringSet* set, size_t expected) {
    size_t capacity = 64;
    while (capacity < expected * 2 && capacity < (size_t(1) << 40)) capacity *= 2;
    return allocSlots(set, capacity);
}

void springSetFree(SpringSet* set) {
    std::free(set->slots);
    set->slots = nullptr;
    set->capacity = 0;
    set->count = 0;
}

bool springSetContains(const SpringSet* set, int32_t a, int32_t b) {
    if (!set->slots) return false;
    uint64_t key = pairKey(a, b);
    for (size_t i = slotOf(key, set->capacity);; i = (i + 1) & (set->capacity - 1)) {
        if (set->slots[i] == key) return true;
        if (set->slots[i] == kEmptyPair) return false;
    }
}

bool springSetInsert(SpringSet* set, int32_t a, int32_t b) {
    if (!set->slots) return false;
    // Load factor at most one half keeps the probe runs short.
    if ((set->count + 1) * 2 > set->capacity && !growSet(set)) return false;
    placeKey(set, pairKey(a, b));
    return true;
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

// The slot that holds key, or the free slot where it would go (found tells which).
size_t findSlot(const SpringSet* set, uint64_t key, bool* found) {
    size_t i = slotOf(key, set->capacity);
    while (set->slots[i] != key && set->slots[i] != kEmptyPair) i = (i + 1) & (set->capacity - 1);
    *found = set->slots[i] == key;
    return i;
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
    for (int32_t j = 0; j < vertexCount; ++j) {
        uint32_t first = indices[j];
        uint32_t second = indices[j + 1 < vertexCount ? j + 1 : 0];
        if (first >= limit || second >= limit) continue;
        if (second < first) {
            uint32_t t = first;
            first = second;
            second = t;
        }
        int32_t a = int32_t(first), b = int32_t(second);
        // Load factor at most one half keeps the probe runs short; a set that cannot grow
        // takes no more springs (a pair missing from it would be added again later).
        if ((set->count + 1) * 2 > set->capacity && !growSet(set)) continue;
        bool known = false;
        const size_t slot = findSlot(set, pairKey(a, b), &known);
        if (known) continue;
        // NaN fails the strict test, so a pair of unreadable points never becomes a spring.
        const double length = worldDistance(&world[a], &world[b]);
        if (!(length > 1e-6)) continue;
        if (!pushEdge(mesh, a, b, length)) continue;  // no memory for it: not recorded
        set->slots[slot] = pairKey(a, b);
        ++set->count;
    }
}

void addPolygons(RelaxMesh* mesh, SpringSet* set, const uint32_t* corners,
                 const int32_t* starts, int32_t numPolygons, const Vec3* world) {
    if (!corners || !starts) return;
    for (int32_t p = 0; p < numPolygons; ++p) {
        const int32_t begin = starts[p], end = starts[p + 1];
        if (end > begin) addPolygonSprings(mesh, set, corners + begin, end - begin, world);
    }
}

void freeSolverArrays(RelaxMesh* mesh) {
    std::free(mesh->slotOf);
    std::free(mesh->gatherStarts);
    std::free(mesh->gather);
    std::free(mesh->slotInvCounts);
    mesh->slotOf = nullptr;
    mesh->gatherStarts = nullptr;
    mesh->gather = nullptr;
    mesh->slotInvCounts = nullptr;
}

namespace {

// Springs whose ends lie further apart than this many slots are counted as far: their other
// end is unlikely to be in cache when the gather reaches it.
constexpr int64_t kNearSlots = 4096;

int64_t farIncidences(int32_t n, const int32_t* starts, const int32_t* others,
                      const int32_t* slotOf) {
    int64_t far = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t si = slotOf ? slotOf[i] : i;
        for (int32_t k = starts[i]; k < starts[i + 1]; ++k) {
            const int64_t so = slotOf ? slotOf[others[k]] : others[k];
            far += (so - si > kNearSlots || si - so > kNearSlots) ? 1 : 0;
        }
    }
    return far;
}

}  // namespace

bool chooseSlotOrder(int32_t numPoints, const int32_t* starts, const int32_t* others,
                     int32_t* order) {
    const int32_t n = numPoints;
    if (n <= 0) return false;
    int32_t* slotOf = static_cast<int32_t*>(std::malloc(size_t(n) * sizeof(int32_t)));
    if (!slotOf) return false;
    for (int32_t i = 0; i < n; ++i) slotOf[i] = -1;
    // Breadth-first over the spring graph, each component from its lowest-numbered point;
    // order doubles as the queue.
    int32_t filled = 0;
    for (int32_t root = 0; root < n; ++root) {
        if (slotOf[root] >= 0) continue;
        slotOf[root] = filled;
        order[filled++] = root;
        for (int32_t head = filled - 1; head < filled; ++head) {
            const int32_t p = order[head];
            for (int32_t k = starts[p]; k < starts[p + 1]; ++k) {
                const int32_t q = others[k];
                if (slotOf[q] >= 0) continue;
                slotOf[q] = filled;
                order[filled++] = q;
            }
        }
    }
    const bool reorder = farIncidences(n, starts, others, slotOf) <
                         farIncidences(n, starts, others, nullptr);
    std::free(slotOf);
    return reorder;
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
    for (int32_t s = 0; s < e; ++s) {
        const Edge& edge = mesh->edges[s];
        if (!inPointRange(mesh, edge.a) || !inPointRange(mesh, edge.b) || edge.a == edge.b)
            return false;
    }

    // The spring graph in the host's numbering: a counting sort of the spring ends by point,
    // which leaves every point's list in increasing spring order, the order of the serial
    // accumulation.
    const size_t ends = size_t(e) * 2;
    int32_t* starts = static_cast<int32_t*>(std::calloc(size_t(n) + 1, sizeof(int32_t)));
    int32_t* springOf = static_cast<int32_t*>(std::malloc((ends ? ends : 1) * sizeof(int32_t)));
    int32_t* others = static_cast<int32_t*>(std::malloc((ends ? ends : 1) * sizeof(int32_t)));
    int32_t* order = static_cast<int32_t*>(std::malloc(size_t(n) * sizeof(int32_t)));
    GatherEntry* gather =
        static_cast<GatherEntry*>(std::malloc((ends ? ends : 1) * sizeof(GatherEntry)));
    bool ok = starts && springOf && others && order && gather;
    if (ok) {
        for (int32_t s = 0; s < e; ++s) {
            ++starts[mesh->edges[s].a + 1];
            ++starts[mesh->edges[s].b + 1];
        }
        for (int32_t i = 0; i < n; ++i) starts[i + 1] += starts[i];
        // order serves as the fill cursor here; it is written with the slot order below.
        std::memcpy(order, starts, size_t(n) * sizeof(int32_t));
        for (int32_t s = 0; s < e; ++s) {
            const Edge& edge = mesh->edges[s];
            springOf[order[edge.a]] = s;
            others[order[edge.a]++] = edge.b;
            springOf[order[edge.b]] = s;
            others[order[edge.b]++] = edge.a;
        }
    }
    bool reorder = ok && chooseSlotOrder(n, starts, others, order);
    if (reorder) {
        mesh->slotOf = static_cast<int32_t*>(std::malloc(size_t(n) * sizeof(int32_t)));
        mesh->gatherStarts = static_cast<int32_t*>(std::malloc((size_t(n) + 1) * sizeof(int32_t)));
        mesh->slotInvCounts = static_cast<double*>(
            std::calloc(size_t(n), sizeof(double) + sizeof(float)));
        ok = mesh->slotOf && mesh->gatherStarts && mesh->slotInvCounts;
        if (ok) {
            for (int32_t s = 0; s < n; ++s) mesh->slotOf[order[s]] = s;
            int32_t k = 0;
            for (int32_t s = 0; s < n; ++s) {
                const int32_t p = order[s];
                mesh->gatherStarts[s] = k;
                mesh->slotInvCounts[s] = mesh->invSpringCounts[p];
                for (int32_t j = starts[p]; j < starts[p + 1]; ++j, ++k)
                    gather[k] = GatherEntry{mesh->slotOf[others[j]],
                                            mesh->edges[springOf[j]].restLengthSq};
            }
            mesh->gatherStarts[n] = k;
        }
        std::free(starts);
    } else if (ok) {
        for (int32_t j = 0; j < int32_t(ends); ++j)
            gather[j] = GatherEntry{others[j], mesh->edges[springOf[j]].restLengthSq};
        mesh->gatherStarts = starts;
    } else {
        std::free(starts);
    }
    std::free(springOf);
    std::free(others);
    std::free(order);
    if (!ok) {
        std::free(gather);
        freeSolverArrays(mesh);
        return false;
    }
    mesh->gather = gather;
    return true;
}

}  // namespace tenvik
