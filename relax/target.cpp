// Target records: set-up from the host's mesh, release, copy, weights and rebuild.
#include "relax/target.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "effect/instance.h"
#include "geom/xform.h"
#include "relax/springs.h"
#include "shell/host_table.h"

namespace tenvik {

namespace {

// Reads every polygon of the object and records its springs. world: numPoints positions.
void extractSprings(RelaxMesh* mesh, uint32_t objectId, const Vec3* world) {
    // A host without either call leaves the mesh with no springs; finishSprings then handles the
    // empty list.
    if (!HOST_HAS(fxMeshNumPolys) || !HOST_HAS(fxMeshPoly)) return;
    int32_t numPolys = 0;
    HOST_FN(fxMeshNumPolys)(objectId, &numPolys, 0);
    if (numPolys <= 0) return;
    // Both bounds follow the point count: a mesh of 100 points has at most 7424 polygons read, and
    // a polygon of more than 464 vertices is skipped.
    const int64_t polyLimit = kMaxPolygons(mesh->numPoints);
    const int64_t vertexLimit = kMaxPolygonVertices(mesh->numPoints);
    if (numPolys > polyLimit) numPolys = int32_t(polyLimit);

    SpringSet set{};
    // About two springs per quad and three per point at most; the set grows past the
    // estimate when it must, so a hostile count only bounds the first allocation.
    size_t expected = std::min(size_t(numPolys) * 2, size_t(mesh->numPoints) * 3);
    // For 1000 quads on 1002 points, expected is min(2000, 3006) = 2000, and the set opens with
    // 4096 slots, the first power of two that keeps it at most half full.
    if (!springSetInit(&set, std::min(expected, size_t(1) << 23))) return;
    // One index buffer serves every polygon; it grows to the largest vertex count.
    uint32_t* buffer = nullptr;
    int64_t bufferSize = 0;
    for (int32_t p = 0; p < numPolys; ++p) {
        uint32_t single = 0;
        int32_t vertexCount = 0;
        int32_t extra = 0;
        // The first call has room for one index and serves to learn vertexCount; the index itself
        // is not used.
        HOST_FN(fxMeshPoly)(objectId, uint32_t(p), &single, 1, &vertexCount, &extra, 0);
        if (vertexCount < 0 || vertexCount > vertexLimit) continue;
        int32_t secondCount = 0;
        if (vertexCount == 0) {
            // Asked all the same, with room for no index: nothing is written.
            HOST_FN(fxMeshPoly)(objectId, uint32_t(p), &single, 0, &secondCount, &extra, 0);
            continue;
        }
        if (vertexCount > bufferSize) {
            uint32_t* grown = static_cast<uint32_t*>(
                std::realloc(buffer, size_t(vertexCount) * sizeof(uint32_t)));
            // A failed realloc leaves the old buffer valid, so this polygon alone is dropped and
            // smaller ones can still be read.
            if (!grown) continue;
            buffer = grown;
            bufferSize = vertexCount;
        }
        // The buffer still holds the preceding polygon's indices. Clearing it makes any entry the
        // host does not write read as point 0 instead of a stale index.
        std::memset(buffer, 0, size_t(vertexCount) * sizeof(uint32_t));
        HOST_FN(fxMeshPoly)(objectId, uint32_t(p), buffer, vertexCount, &secondCount, &extra, 0);
        addPolygonSprings(mesh, &set, buffer, vertexCount, world);
    }
    std::free(buffer);
    springSetFree(&set);
}

// Works on a partly allocated mesh too, since free accepts null. The collider list is left alone
// because the instance owns it.
void freeMeshArrays(RelaxMesh* mesh) {
    std::free(mesh->weights);
    std::free(mesh->positions);
    std::free(mesh->moveSums);
    std::free(mesh->invSpringCounts);
    std::free(mesh->edges);
    mesh->weights = nullptr;
    mesh->positions = nullptr;
    mesh->moveSums = nullptr;
    mesh->invSpringCounts = nullptr;
    mesh->edges = nullptr;
    mesh->edgeCapacity = 0;
    freeSolverArrays(mesh);
}

// Fills a record from scratch. Each early return leaves a usable empty record: zero counts and
// null arrays, with the object id and colliders already set.
void setupRecord(RelaxTarget* target, uint32_t objectId, const RelaxInstance* instance) {
    // Old pointers are overwritten, not released, so a record that holds arrays must go through
    // freeTarget first.
    std::memset(target, 0, sizeof(RelaxTarget));
    RelaxMesh* mesh = &target->mesh;
    target->objectId = objectId;
    mesh->objectId = objectId;
    mesh->colliders = instance ? instance->colliders : nullptr;
    if (!HOST_HAS(fxMeshNumPoints) || !HOST_HAS(fxMeshPoint)) return;

    int32_t numPoints = 0;
    HOST_FN(fxMeshNumPoints)(objectId, &numPoints, 0);
    // More points than could be meant: an empty record.
    if (numPoints > kMaxTargetPoints) return;
    // A mesh without points (a negative count reads as none) is still read to the end,
    // its polygons included; it gets no arrays and no springs.
    const size_t n = numPoints > 0 ? size_t(numPoints) : 0;
    Vec3* world = nullptr;
    if (n > 0) {
        mesh->weights = static_cast<float*>(std::calloc(n, sizeof(float)));
        mesh->positions = static_cast<Vec3*>(std::calloc(n, sizeof(Vec3)));
        mesh->moveSums = static_cast<Vec3*>(std::calloc(n, sizeof(Vec3)));
        mesh->invSpringCounts = static_cast<double*>(std::calloc(n, sizeof(double)));
        world = static_cast<Vec3*>(std::malloc(n * sizeof(Vec3)));
        // All or nothing: one failed allocation releases the rest, and numPoints is still 0, so no
        // loop later indexes a null array.
        if (!mesh->weights || !mesh->positions || !mesh->moveSums || !mesh->invSpringCounts ||
            !world) {
            freeMeshArrays(mesh);
            std::free(world);
            return;
        }
    }
    target->numPoints = int32_t(n);
    mesh->numPoints = int32_t(n);

    Xform transform;
    identityXform(&transform);
    // Object 0 keeps the identity, so its points are used as the host reports them.
    if (objectId != 0) worldXform(objectId, &transform, 0x80000000u);

    // World positions are needed only to measure rest lengths; mesh->positions stays zero here. A
    // negative numPoints runs no iteration.
    for (int32_t i = 0; i < numPoints; ++i) {
        mesh->weights[i] = 1.0f;
        Vec3 p{0.0, 0.0, 0.0};
        HOST_FN(fxMeshPoint)(objectId, uint32_t(i), &p.x, 0);
        world[i] = transformPoint(&transform, &p);
    }
    // Must follow the assignment of mesh->numPoints, which bounds the loop in fillWeights.
    if (instance && instance->weightSelection[0] != 0) fillWeights(target, instance->weightSelection);

    extractSprings(mesh, objectId, world);
    // Has to come after the last spring is added: it turns the per-point spring counts into
    // inverses, so a point with 4 springs goes from 4.0 to 0.25.
    finishSprings(mesh);
    std::free(world);
}

}  // namespace

extern "C" {

// The catch-all keeps C++ exceptions from crossing the C interface into the host. A null userData
// is accepted and gives a record without colliders.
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

// A shallow copy: both records then point to the same arrays, so only one of them may release
// them. Whatever arrays the destination held are not freed here.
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

// Rows lie sizeof(RelaxTarget) apart. The upper bound is not checked, so the caller must keep row
// below the list's count.
RelaxTarget* targetAt(void* records, int32_t row) {
    if (!records || row < 0) return nullptr;
    return static_cast<RelaxTarget*>(records) + row;
}

void fillWeights(RelaxTarget* target, const int32_t* selection) {
    if (!target || !target->mesh.weights) return;
    RelaxMesh* mesh = &target->mesh;
    const int32_t n = mesh->numPoints;
    if (selection && selection[0] != 0) {
        // Without the host call the weights keep their present values, which are 1.0 during
        // set-up.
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
        // Read before the record is torn down, since setupTarget zeroes it and needs the id to
        // find the mesh again.
        uint32_t objectId = target->objectId;
        freeTarget(records, row, objectId, instance);
        setupTarget(records, row, objectId, instance);
    }
}

}  // namespace tenvik
