// Evaluation of an effect: collider refresh, weight refresh, the relax iterations of every
// target and its displacement output.
#include "relax/solver.h"

#include "effect/instance.h"
#include "relax/passes.h"
#include "shell/host_table.h"

namespace tenvik {

namespace {

bool solverHostReady() {
    return HOST_HAS(fxFrameGet) && HOST_HAS(fxChannelsGet) && HOST_HAS(fxMeshPoint) &&
           HOST_HAS(fxDisplaceBegin) && HOST_HAS(fxDisplacePoint) && HOST_HAS(fxDisplaceEnd);
}

// The per-point arrays that every evaluation needs (an empty record has none).
bool meshReady(const RelaxMesh* mesh) {
    if (mesh->numPoints <= 0) return false;
    if (!mesh->weights || !mesh->positions || !mesh->invSpringCounts) return false;
    return mesh->numEdges == 0 || (mesh->numEdges > 0 && mesh->edges);
}

// Whether the arrays of the parallel scheme are there and describe the current springs.
bool gatherReady(const RelaxMesh* mesh) {
    return mesh->prevPositions && mesh->springScales && mesh->incidenceStarts &&
           mesh->incidences &&
           int64_t(mesh->incidenceStarts[mesh->numPoints]) == 2 * int64_t(mesh->numEdges);
}

void relaxInParallel(RelaxMesh* mesh, int32_t iterations, double pull, double push) {
    // The point pass writes into the other buffer; starting in the right one leaves the
    // last iteration's result in positions without a copy.
    Vec3* buffers[2] = {mesh->positions, mesh->prevPositions};
    int current = iterations % 2;

    const InitialPassContext initial{mesh, mesh->weights, buffers[current]};
#pragma omp parallel
    initialPass(&initial);

    for (int32_t it = 0; it < iterations; ++it) {
        const SpringPassContext springs{mesh, pull, push, mesh->edges, buffers[current],
                                        mesh->springScales};
#pragma omp parallel
        springPass(&springs);

        const PointPassContext points{mesh,
                                      mesh->invSpringCounts,
                                      mesh->weights,
                                      buffers[current],
                                      buffers[current ^ 1],
                                      mesh->springScales,
                                      mesh->incidenceStarts,
                                      mesh->incidences};
#pragma omp parallel
        pointPass(&points);
        current ^= 1;
    }
}

// The same iterations for a record without the parallel scheme's arrays, on one thread.
void relaxSerially(RelaxMesh* mesh, int32_t iterations, double pull, double push) {
    const InitialPassContext initial{mesh, mesh->weights, mesh->positions};
#pragma omp parallel
    initialPass(&initial);
    for (int32_t i = 0; i < mesh->numPoints; ++i) mesh->moveSums[i] = Vec3{0.0, 0.0, 0.0};
    for (int32_t it = 0; it < iterations; ++it) {
        accumulateSpringMoves(mesh, pull, push);
        applySpringMoves(mesh);
    }
}

}  // namespace

void relaxMesh(RelaxMesh* mesh, int32_t iterations, double pull, double push) {
    if (!mesh || !meshReady(mesh) || !HOST_HAS(fxMeshPoint)) return;
    if (iterations < 0) iterations = 0;
    if (gatherReady(mesh))
        relaxInParallel(mesh, iterations, pull, push);
    else if (mesh->moveSums)
        relaxSerially(mesh, iterations, pull, push);
}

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
        double pull = 0.0, push = 0.0;
        HOST_FN(fxChannelsGet)(instance->objectId, 0, frame, &pull, 0);
        HOST_FN(fxChannelsGet)(instance->objectId, 1, frame, &push, 0);

        relaxMesh(mesh, instance->iterations, pull, push);

        HOST_FN(fxDisplaceBegin)(objectId, 0);
        const BlendPassContext blend{target, objectId};
#pragma omp parallel
        blendPass(&blend);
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
