// The solver's passes and the static work split of its parallel regions.
#include "relax/passes.h"

#include <omp.h>

#include <cmath>

#include "relax/solver.h"
#include "shell/host_table.h"

namespace tenvik {

namespace {

WorkRange myRange(int32_t n) { return workRange(n, omp_get_thread_num(), omp_get_num_threads()); }

bool isFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

WorkRange workRange(int32_t n, int32_t thread, int32_t threads) {
    if (n <= 0) return {0, 0};
    if (threads <= 0) threads = 1;
    if (thread < 0 || thread >= threads) return {n, 0};
    const int64_t q = n / threads;
    const int64_t r = n % threads;
    if (thread < r) return {int32_t(thread * (q + 1)), int32_t(q + 1)};
    return {int32_t(thread * q + r), int32_t(q)};
}

void collidePoint(const ColliderList* list, Vec3* point) {
    if (!list || list->count <= 0 || !list->items) return;
    Vec3 scratch{0.0, 0.0, 0.0};
    for (int32_t c = 0; c < list->count; ++c) {
        Collider* collider = &list->items[c];
        if (collider->collide) collider->collide(collider, point, &scratch, point);
    }
}

void initialPass(const InitialPassContext* context) {
    const RelaxMesh* mesh = context->mesh;
    const WorkRange range = myRange(mesh->numPoints);
    const fxMeshPoint_fn meshPoint = HOST_FN(fxMeshPoint);
    const ColliderList* colliders = mesh->colliders;
    for (int32_t i = range.begin; i < range.begin + range.count; ++i) {
        Vec3* p = &context->positions[i];
        *p = Vec3{0.0, 0.0, 0.0};
        meshPoint(mesh->objectId, uint32_t(i), &p->x, 1);
        if (context->weights[i] != 0.0f) collidePoint(colliders, p);
    }
}

void springPass(const SpringPassContext* context) {
    const WorkRange range = myRange(context->mesh->numEdges);
    const Edge* edges = context->edges;
    const Vec3* positions = context->positions;
    double* scales = context->springScales;
    const double pull = context->pull, push = context->push;
    // Springs with both ends of weight 0 are not skipped here: only points of non-zero
    // weight gather, and none of them is an end of such a spring.
    for (int32_t e = range.begin; e < range.begin + range.count; ++e) {
        const Edge edge = edges[e];
        const Vec3 a = positions[edge.a];
        const Vec3 b = positions[edge.b];
        scales[e] = springScale(edge.restLengthSq, b.x - a.x, b.y - a.y, b.z - a.z, pull, push);
    }
}

void pointPass(const PointPassContext* context) {
    const RelaxMesh* mesh = context->mesh;
    const WorkRange range = myRange(mesh->numPoints);
    const Vec3* positions = context->positions;
    const double* scales = context->springScales;
    const int32_t* starts = context->incidenceStarts;
    const SpringEnd* incidences = context->incidences;
    const ColliderList* colliders = mesh->colliders;
    for (int32_t i = range.begin; i < range.begin + range.count; ++i) {
        const Vec3 p = positions[i];
        const double w = context->weights[i];
        if (w == 0.0) {
            context->nextPositions[i] = p;
            continue;
        }
        // Seen from end b, other − p is exactly −d, so adding s·(other − p) is exactly
        // subtracting s·d: the sums equal those accumulated spring by spring.
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (int32_t k = starts[i]; k < starts[i + 1]; ++k) {
            const double s = scales[incidences[k].spring];
            const Vec3 q = positions[incidences[k].other];
            sx += s * (q.x - p.x);
            sy += s * (q.y - p.y);
            sz += s * (q.z - p.z);
        }
        const double inv = context->invSpringCounts[i];
        Vec3 moved{(sx * inv) * w + p.x, (sy * inv) * w + p.y, (sz * inv) * w + p.z};
        // A spring to a point that is not finite, a strength or weight that is not finite,
        // or an overflow would make a finite point NaN or infinite: it keeps its place.
        if (!isFinite(moved) && isFinite(p)) moved = p;
        collidePoint(colliders, &moved);
        context->nextPositions[i] = moved;
    }
}

void blendPass(const BlendPassContext* context) {
    const RelaxMesh* mesh = &context->target->mesh;
    const WorkRange range = myRange(mesh->numPoints);
    const fxMeshPoint_fn meshPoint = HOST_FN(fxMeshPoint);
    const fxDisplacePoint_fn displacePoint = HOST_FN(fxDisplacePoint);
    const uint32_t object = context->objectId;
    for (int32_t i = range.begin; i < range.begin + range.count; ++i) {
        Vec3 q{0.0, 0.0, 0.0};
        meshPoint(object, uint32_t(i), &q.x, 1);
        const double w = mesh->weights[i];
        const Vec3 r = mesh->positions[i];
        Vec3 o{q.x * (1.0 - w) + r.x * w, q.y * (1.0 - w) + r.y * w, q.z * (1.0 - w) + r.z * w};
        // A weight that is not finite cannot blend: a finite input point is output as it is.
        if (!isFinite(o) && isFinite(q)) o = q;
        displacePoint(object, uint32_t(i), o.x, o.y, o.z);
    }
}

void accumulateSpringMoves(RelaxMesh* mesh, double pull, double push) {
    const int32_t n = mesh->numPoints;
    for (int32_t e = 0; e < mesh->numEdges; ++e) {
        const Edge edge = mesh->edges[e];
        if (edge.a < 0 || edge.a >= n || edge.b < 0 || edge.b >= n) continue;
        if (mesh->weights[edge.a] == 0.0f && mesh->weights[edge.b] == 0.0f) continue;
        const Vec3 a = mesh->positions[edge.a];
        const Vec3 b = mesh->positions[edge.b];
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const double s = springScale(edge.restLengthSq, dx, dy, dz, pull, push);
        Vec3& ma = mesh->moveSums[edge.a];
        Vec3& mb = mesh->moveSums[edge.b];
        ma.x += s * dx;
        ma.y += s * dy;
        ma.z += s * dz;
        mb.x -= s * dx;
        mb.y -= s * dy;
        mb.z -= s * dz;
    }
}

void applySpringMoves(RelaxMesh* mesh) {
    for (int32_t i = 0; i < mesh->numPoints; ++i) {
        const double w = mesh->weights[i];
        Vec3& m = mesh->moveSums[i];
        if (w != 0.0) {
            const double inv = mesh->invSpringCounts[i];
            Vec3& p = mesh->positions[i];
            const Vec3 moved{(m.x * inv) * w + p.x, (m.y * inv) * w + p.y, (m.z * inv) * w + p.z};
            // As in the point pass: a finite point never becomes NaN or infinite.
            if (isFinite(moved) || !isFinite(p)) p = moved;
            collidePoint(mesh->colliders, &p);
        }
        m = Vec3{0.0, 0.0, 0.0};
    }
}

}  // namespace tenvik
