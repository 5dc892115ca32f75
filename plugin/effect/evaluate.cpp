// Evaluation of an effect: collider refresh, weight refresh, and for every target the
// host's points handed to the solver and its results handed back as displacements.
#include "plugin/effect/evaluate.h"

#include "plugin/effect/instance.h"
#include "plugin/effect/targets.h"
#include "host/host_codes.h"
#include "plugin/relax/solver.h"
#include "plugin/platform/host_table.h"

namespace tenvik {

namespace {

bool solverHostReady() {
    return HOST_HAS(fxFrameGet) && HOST_HAS(fxChannelsGet) && HOST_HAS(fxMeshPoint) &&
           HOST_HAS(fxDisplaceBegin) && HOST_HAS(fxDisplacePoint) && HOST_HAS(fxDisplaceEnd);
}

// One target's points as the host serves them: read with fxMeshPoint (current points),
// written with fxDisplacePoint after fxDisplaceBegin, one call per point from the solver's
// threads.
struct HostPoints {
    uint32_t object;
    fxMeshPoint_fn meshPoint;
    fxDisplacePoint_fn displacePoint;
};

void readHostPoint(void* context, int32_t point, Vec3* out) {
    const HostPoints* host = static_cast<const HostPoints*>(context);
    host->meshPoint(host->object, uint32_t(point), &out->x, hostcode::kPointsCurrent);
}

// Runs of consecutive points: the same host calls, one per point, without a call of the
// solver's between them.
void readHostPoints(void* context, int32_t first, int32_t count, Vec3* out) {
    const HostPoints* host = static_cast<const HostPoints*>(context);
    const fxMeshPoint_fn meshPoint = host->meshPoint;
    for (int32_t k = 0; k < count; ++k)
        meshPoint(host->object, uint32_t(first + k), &out[k].x, hostcode::kPointsCurrent);
}

void writeHostPoints(void* context, int32_t first, int32_t count, const Vec3* points) {
    const HostPoints* host = static_cast<const HostPoints*>(context);
    const fxDisplacePoint_fn displacePoint = host->displacePoint;
    for (int32_t k = 0; k < count; ++k)
        displacePoint(host->object, uint32_t(first + k), points[k].x, points[k].y, points[k].z);
}

void openHostOutput(void* context) {
    HOST_FN(fxDisplaceBegin)(static_cast<const HostPoints*>(context)->object, 0);
}

void writeHostPoint(void* context, int32_t point, const Vec3* p) {
    const HostPoints* host = static_cast<const HostPoints*>(context);
    host->displacePoint(host->object, uint32_t(point), p->x, p->y, p->z);
}

}  // namespace

extern "C" int32_t evaluateTarget(uint32_t effectId, void*, uint32_t objectId, void* userData) {
    try {
        const RelaxInstance* instance = static_cast<const RelaxInstance*>(userData);
        if (!instance || !solverHostReady() || !HOST_HAS(useful_FetchTargetList) ||
            !HOST_HAS(useful_FindTargetOrder))
            return 1;
        HostTargetList* list =
            static_cast<HostTargetList*>(HOST_FN(useful_FetchTargetList)(effectId, 0));
        if (!list) return 1;
        const int32_t row = HOST_FN(useful_FindTargetOrder)(list, objectId);
        // An object without a record of its own keeps its input points.
        if (row < 0 || row >= list->count) return 1;
        RelaxTarget* target = targetAt(list->records, row);
        if (!target || target->objectId != objectId || target->mesh.objectId != objectId) return 1;
        RelaxMesh* mesh = &target->mesh;
        // A record of points without its arrays (freed, or short of memory at set-up)
        // cannot be relaxed. A record of no points is evaluated, with nothing to displace.
        if (mesh->numPoints < 0 || (mesh->numPoints > 0 && !meshReady(mesh))) return 1;

        const double frame = HOST_FN(fxFrameGet)();
        RelaxOptions options;
        options.iterations = instance->iterations;
        options.pull = 0.0;
        options.push = 0.0;
        HOST_FN(fxChannelsGet)(instance->objectId, hostcode::kPullChannel, frame, &options.pull, 0);
        HOST_FN(fxChannelsGet)(instance->objectId, hostcode::kPushChannel, frame, &options.push, 0);

        HostPoints host{objectId, HOST_FN(fxMeshPoint), HOST_FN(fxDisplacePoint)};
        const PointSource source{readHostPoint, &host, readHostPoints};
        const PointSink sink{openHostOutput, writeHostPoint, &host, writeHostPoints};
        evaluateMesh(mesh, options, &source, &sink);
        HOST_FN(fxDisplaceEnd)(objectId, 0);
        return 1;
    } catch (...) {
        return 1;
    }
}

int32_t processEffect(uint32_t effectId) {
    try {
        RelaxInstance* instance = fetchInstance(effectId);
        if (!instance) return 1;
        if (!HOST_HAS(fxEffectTargetScan) || !HOST_HAS(useful_FetchTargetList) ||
            !HOST_HAS(useful_FindTargetOrder))
            return 1;

        if (ColliderList* colliders = instance->colliders)
            if (colliders->items)
                for (int32_t c = 0; c < colliders->count; ++c) {
                    Collider* collider = &colliders->items[c];
                    if (collider->update) collider->update(collider);
                }

        const int32_t* selection = instance->weightSelection;
        if (selection[0] != 0 && (selection[1] == 2 || selection[1] == 4)) {
            const HostTargetList* list =
                static_cast<const HostTargetList*>(HOST_FN(useful_FetchTargetList)(effectId, 0));
            if (list)
                for (int32_t row = 0; row < list->count; ++row) {
                    RelaxTarget* target = targetAt(list->records, row);
                    if (!target) break;
                    fillWeights(target, selection);
                }
        }

        HOST_FN(fxEffectTargetScan)(effectId, evaluateTarget, instance, 0);
        return 0;
    } catch (...) {
        return 1;
    }
}

}  // namespace tenvik
