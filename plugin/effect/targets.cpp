// Target records from the host: set-up, release, copy, weights and rebuild. The points,
// polygons and weights are read here; plugin/relax/ builds the springs and the solver arrays.
#include "plugin/effect/targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/effect/instance.h"
#include "plugin/effect/world_xform.h"
#include "host/host_codes.h"
#include "plugin/platform/host_table.h"
#include "plugin/relax/springs.h"

namespace tenvik {

namespace {

// Polygons are read in batches of about this many corners and handed to the spring builder
// batch by batch, so the corner buffer stays small whatever the host reports.
constexpr int64_t kBatchCorners = int64_t(1) << 20;

// The polygons read so far and not yet handed on: polygon p of the batch has the corners
// corners[starts[p]] .. corners[starts[p + 1] - 1].
struct PolygonBatch {
    uint32_t* corners = nullptr;
    int64_t cornerCapacity = 0;
    int32_t* starts = nullptr;
    int32_t startCapacity = 0;  // room for startCapacity - 1 polygons
    int32_t count = 0;

    ~PolygonBatch() {
        std::free(corners);
        std::free(starts);
    }
    int32_t used() const { return starts ? starts[count] : 0; }
    // Room for one more polygon of vertexCount corners.
    bool reserve(int64_t vertexCount) {
        if (!starts || count + 2 > startCapacity) {
            const int32_t grown = std::max<int32_t>(1024, startCapacity * 2);
            int32_t* s = static_cast<int32_t*>(std::realloc(starts, size_t(grown) * sizeof(int32_t)));
            if (!s) return false;
            if (!starts) s[0] = 0;
            starts = s;
            startCapacity = grown;
        }
        const int64_t needed = int64_t(used()) + vertexCount;
        if (needed > cornerCapacity) {
            const int64_t grown = std::max(needed, std::min(2 * cornerCapacity, kBatchCorners));
            uint32_t* c = static_cast<uint32_t*>(std::realloc(corners, size_t(grown) * sizeof(uint32_t)));
            if (!c) return false;
            corners = c;
            cornerCapacity = grown;
        }
        return true;
    }
    void flush(RelaxMesh* mesh, SpringSet* set, const Vec3* world) {
        if (count > 0) addPolygons(mesh, set, corners, starts, count, world);
        count = 0;
        if (cornerCapacity > kBatchCorners) {  // grown for one large polygon: given back
            std::free(corners);
            corners = nullptr;
            cornerCapacity = 0;
        }
    }
};

// Polygons left out of the springs, for the one message that names them.
struct LeftOut {
    int32_t count = 0;
    int32_t first = -1;        // the first such polygon
    int64_t firstCorners = 0;  // and its corner count
    bool memoryShort = false;  // the first was left out for want of memory, not by the bound
    void add(int32_t polygon, int64_t corners, bool memory) {
        if (count++ == 0) {
            first = polygon;
            firstCorners = corners;
            memoryShort = memory;
        }
    }
};

// Tells the user which polygons of the target are not in its springs, and why.
void tellLeftOut(uint32_t objectId, const RelaxInstance* instance, const LeftOut& out) {
    if (out.count == 0 || !HOST_HAS(fxMessageSend)) return;
    char name[256] = {};
    if (HOST_HAS(fxObjectGetName))
        HOST_FN(fxObjectGetName)(objectId, name, static_cast<int32_t>(sizeof name), 0);
    name[sizeof name - 1] = '\0';
    char why[160];
    if (out.memoryShort)
        std::snprintf(why, sizeof why, "for which memory is short");
    else
        std::snprintf(why, sizeof why, "more than the %d a polygon can have", static_cast<int>(kMaxPolygonCorners));
    char more[64] = "";
    if (out.count > 1) std::snprintf(more, sizeof more, " (and %d more polygons)", static_cast<int>(out.count - 1));
    char text[768];
    std::snprintf(text, sizeof text, "%s: polygon %d has %lld corners, %s; it is left out of the springs%s.",
                  name, static_cast<int>(out.first), static_cast<long long>(out.firstCorners), why, more);
    HOST_FN(fxMessageSend)(instance ? instance->objectId : objectId, "Tenvik.mp",
                           hostcode::kMessageUser, text, "Error");
}

// Reads polygon p (of vertexCount corners, the first call's answer) into the batch. False
// when no memory is left for its corners.
bool readPolygon(uint32_t objectId, int32_t p, int32_t vertexCount, PolygonBatch& batch, RelaxMesh* mesh,
                 SpringSet* set, const Vec3* world) {
    if (int64_t(batch.used()) + vertexCount > kBatchCorners) batch.flush(mesh, set, world);
    if (!batch.reserve(vertexCount)) {
        batch.flush(mesh, set, world);
        if (!batch.reserve(vertexCount)) return false;
    }
    uint32_t* corners = batch.corners + batch.used();
    std::memset(corners, 0, size_t(vertexCount) * sizeof(uint32_t));
    int32_t secondCount = 0;
    int32_t extra = 0;
    HOST_FN(fxMeshPoly)(objectId, uint32_t(p), corners, vertexCount, &secondCount, &extra, 0);
    batch.starts[batch.count + 1] = batch.used() + vertexCount;
    ++batch.count;
    // A polygon far larger than a batch leaves its buffer behind: given back before the next.
    if (batch.cornerCapacity > kBatchCorners) batch.flush(mesh, set, world);
    return true;
}

// Reads every polygon of the object and records its springs. world: numPoints positions.
void extractSprings(RelaxMesh* mesh, uint32_t objectId, const Vec3* world, const RelaxInstance* instance) {
    if (!HOST_HAS(fxMeshNumPolys) || !HOST_HAS(fxMeshPoly)) return;
    int32_t numPolys = 0;
    HOST_FN(fxMeshNumPolys)(objectId, &numPolys, 0);
    if (numPolys <= 0) return;

    SpringSet set{};
    // About two springs per quad and three per point at most; the set grows past the
    // estimate when it must, so a hostile count only bounds the first allocation.
    size_t expected = std::min(size_t(numPolys) * 2, size_t(mesh->numPoints) * 3);
    if (!springSetInit(&set, std::min(expected, size_t(1) << 23))) return;
    PolygonBatch batch;
    LeftOut leftOut;
    for (int32_t p = 0; p < numPolys; ++p) {
        uint32_t single = 0;
        int32_t vertexCount = 0;
        int32_t extra = 0;
        HOST_FN(fxMeshPoly)(objectId, uint32_t(p), &single, 1, &vertexCount, &extra, 0);
        if (vertexCount < 0) continue;
        if (vertexCount == 0) {
            // Asked all the same, with room for no index: nothing is written.
            int32_t secondCount = 0;
            HOST_FN(fxMeshPoly)(objectId, uint32_t(p), &single, 0, &secondCount, &extra, 0);
            continue;
        }
        if (vertexCount > kMaxPolygonCorners) leftOut.add(p, vertexCount, false);
        else if (!readPolygon(objectId, p, vertexCount, batch, mesh, &set, world)) leftOut.add(p, vertexCount, true);
    }
    batch.flush(mesh, &set, world);
    springSetFree(&set);
    tellLeftOut(objectId, instance, leftOut);
}

// Tells the user that the target is left as it is, and why (reason follows its name).
void tellNotDeformed(uint32_t objectId, const RelaxInstance* instance, const char* reason) {
    if (!HOST_HAS(fxMessageSend)) return;
    char name[256] = {};
    if (HOST_HAS(fxObjectGetName))
        HOST_FN(fxObjectGetName)(objectId, name, static_cast<int32_t>(sizeof name), 0);
    name[sizeof name - 1] = '\0';
    char text[512];
    std::snprintf(text, sizeof text, "%s %s; it is not deformed.", name, reason);
    HOST_FN(fxMessageSend)(instance ? instance->objectId : objectId, "Tenvik.mp",
                           hostcode::kMessageUser, text, "Error");
}

void setupRecord(RelaxTarget* target, uint32_t objectId, const RelaxInstance* instance) {
    std::memset(target, 0, sizeof(RelaxTarget));
    RelaxMesh* mesh = &target->mesh;
    target->objectId = objectId;
    mesh->objectId = objectId;
    mesh->colliders = instance ? instance->colliders : nullptr;
    if (!HOST_HAS(fxMeshNumPoints) || !HOST_HAS(fxMeshPoint)) return;

    int32_t numPoints = 0;
    HOST_FN(fxMeshNumPoints)(objectId, &numPoints, 0);
    // More points than a target can have: an empty record, and the user is told.
    if (numPoints > kMaxTargetPoints) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "has %d points, more than the %d a target can have",
                      static_cast<int>(numPoints), static_cast<int>(kMaxTargetPoints));
        tellNotDeformed(objectId, instance, reason);
        return;
    }
    // A mesh without points (a negative count reads as none) is still read to the end,
    // its polygons included; it gets no arrays and no springs.
    const int32_t n = numPoints > 0 ? numPoints : 0;
    Vec3* world = nullptr;
    if (n > 0) {
        world = static_cast<Vec3*>(std::malloc(size_t(n) * sizeof(Vec3)));
        if (!world || !allocateMeshArrays(mesh, n)) {
            std::free(world);
            char reason[128];
            std::snprintf(reason, sizeof reason, "has %d points, for which memory is short",
                          static_cast<int>(n));
            tellNotDeformed(objectId, instance, reason);
            return;
        }
    }
    target->numPoints = n;

    Xform transform;
    identityXform(&transform);
    if (objectId != 0) worldXform(objectId, &transform, hostcode::kWorldTransformFlags);

    for (int32_t i = 0; i < n; ++i) {
        mesh->weights[i] = 1.0f;
        Vec3 p{0.0, 0.0, 0.0};
        HOST_FN(fxMeshPoint)(objectId, uint32_t(i), &p.x, hostcode::kPointsAtSetup);
        world[i] = transformPoint(&transform, &p);
    }
    if (instance && instance->weightSelection[0] != 0) fillWeights(target, instance->weightSelection);

    extractSprings(mesh, objectId, world, instance);
    finishSprings(mesh);
    std::free(world);
}

}  // namespace

extern "C" {

void setupTarget(void* records, int32_t row, uint32_t objectId, void* userData) {
    try {
        RelaxTarget* target = targetAt(records, row);
        if (!target) return;
        setupRecord(target, objectId, static_cast<const RelaxInstance*>(userData));
    } catch (...) {
    }
}

void freeTarget(void* records, int32_t row, uint32_t, void*) {
    try {
        RelaxTarget* target = targetAt(records, row);
        if (!target) return;
        freeMeshArrays(&target->mesh);
        target->mesh.colliders = nullptr;
    } catch (...) {
    }
}

void copyTarget(void* fromRecords, int32_t fromRow, void* toRecords, int32_t toRow) {
    try {
        RelaxTarget* from = targetAt(fromRecords, fromRow);
        RelaxTarget* to = targetAt(toRecords, toRow);
        if (!from || !to || from == to) return;
        std::memmove(to, from, sizeof(RelaxTarget));
    } catch (...) {
    }
}

}  // extern "C"

void fillWeights(RelaxTarget* target, const int32_t* selection) {
    if (!target || !target->mesh.weights) return;
    RelaxMesh* mesh = &target->mesh;
    const int32_t n = mesh->numPoints;
    if (selection && selection[0] != 0) {
        if (!HOST_HAS(fxMeshPointWeight)) return;
        for (int32_t i = 0; i < n; ++i)
            HOST_FN(fxMeshPointWeight)(target->objectId, uint32_t(i), selection[0], selection[1],
                                       &mesh->weights[i], 0);
    } else {
        for (int32_t i = 0; i < n; ++i) mesh->weights[i] = 1.0f;
    }
}

void rebuildTargets(RelaxInstance* instance, void* list) {
    if (!list) return;
    const HostTargetList* targets = static_cast<const HostTargetList*>(list);
    for (int32_t row = 0; row < targets->count; ++row) {
        void* records = targets->records;
        RelaxTarget* target = targetAt(records, row);
        if (!target) return;
        uint32_t objectId = target->objectId;
        freeTarget(records, row, objectId, instance);
        setupTarget(records, row, objectId, instance);
    }
}

}  // namespace tenvik
