// The relax formulas as written, serially and spring by spring.
#include "support/relax_reference.h"

#include <cmath>
#include <cstddef>


namespace testsupport {

using std::size_t;
using tenvik::RelaxMesh;
using tenvik::Vec3;

std::vector<Vec3> referenceOutput(const RelaxMesh& mesh, const std::vector<Vec3>& input,
                                  const tenvik::ColliderList* colliders,
                                  const tenvik::RelaxOptions& options) {
    const int iterations = options.iterations;
    const double pull = options.pull, push = options.push;
    // Runs the colliders in list order, each on the previous one's result. Input and output are
    // the same point, so a collider must read before it writes; the offset is discarded.
    auto collide = [&](Vec3* p) {
        Vec3 scratch;
        for (int c = 0; colliders && c < colliders->count; ++c)
            colliders->items[c].collide(&colliders->items[c], p, &scratch, p);
    };
    const int n = mesh.numPoints;
    std::vector<Vec3> pos(input.begin(), input.begin() + n), moves(size_t(n), Vec3{0, 0, 0});
    // Points of weight 0 skip the colliders here and below, so they keep their input position
    // throughout.
    for (int i = 0; i < n; ++i)
        if (mesh.weights[i] != 0.0f) collide(&pos[size_t(i)]);
    for (int it = 0; it < iterations; ++it) {
        // Positions stay fixed while all springs add up their moves, so no spring sees another's
        // effect within the iteration.
        for (int e = 0; e < mesh.numEdges; ++e) {
            const tenvik::Edge& edge = mesh.edges[e];
            if (mesh.weights[edge.a] == 0.0f && mesh.weights[edge.b] == 0.0f) continue;
            Vec3 d{pos[edge.b].x - pos[edge.a].x, pos[edge.b].y - pos[edge.a].y,
                   pos[edge.b].z - pos[edge.a].z};
            // Keep the grouping: floating-point addition is not associative, and the result is
            // compared bit for bit.
            double lengthSq = (d.x * d.x + d.y * d.y) + d.z * d.z;
            // Zero at rest length, negative when stretched. With restLengthSq 1, lengthSq 4 gives
            // 0.2 - 0.5 = -0.3, so s = 0.3 * pull draws the ends together; lengthSq 0.25 gives
            // +0.3 and push drives them apart.
            double f = edge.restLengthSq / (lengthSq + edge.restLengthSq) - 0.5;
            double s = f < 0 ? -f * pull : -f * push;
            moves[edge.a].x += s * d.x;
            moves[edge.a].y += s * d.y;
            moves[edge.a].z += s * d.z;
            moves[edge.b].x -= s * d.x;
            moves[edge.b].y -= s * d.y;
            moves[edge.b].z -= s * d.z;
        }
        for (int i = 0; i < n; ++i) {
            double w = mesh.weights[i];
            Vec3& m = moves[size_t(i)];
            if (w != 0.0) {
                Vec3& p = pos[size_t(i)];
                double inv = mesh.invSpringCounts[i];
                p.x = (m.x * inv) * w + p.x;
                p.y = (m.y * inv) * w + p.y;
                p.z = (m.z * inv) * w + p.z;
                collide(&p);
            }
            // Cleared for fixed points too, since a spring with one weighted end adds to both.
            m = Vec3{0, 0, 0};
        }
    }
    std::vector<Vec3> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double w = mesh.weights[i];
        const Vec3& q = input[size_t(i)];
        const Vec3& r = pos[size_t(i)];
        // The weight, already applied to each step, acts again here against the input from before
        // the colliders. Weight 1 gives the relaxed point, 0 the input. No collider runs
        // afterwards.
        out[size_t(i)] = Vec3{q.x * (1 - w) + r.x * w, q.y * (1 - w) + r.y * w, q.z * (1 - w) + r.z * w};
    }
    return out;
}

// Keeps y at or above 0.
void floorCollide(tenvik::Collider*, Vec3* out, Vec3* offset, const Vec3* in) {
    // Copied first because out and in may be the same point.
    Vec3 p = *in;
    *offset = Vec3{0, 0, 0};
    if (p.y < 0.0) p.y = 0.0;
    *out = p;
}

// Pushes points out of the sphere of radius 1.5 around (3, 0, 3), along the radius.
void sphereCollide(tenvik::Collider*, Vec3* out, Vec3* offset, const Vec3* in) {
    Vec3 d{in->x - 3.0, in->y, in->z - 3.0};
    double r = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    *offset = Vec3{0, 0, 0};
    // The centre has no direction to push along, so it stays put. For (3.5, 0, 3), r = 0.5 and k =
    // 3 give (4.5, 0, 3).
    if (r < 1.5 && r > 0.0) {
        double k = 1.5 / r;
        *out = Vec3{3.0 + d.x * k, d.y * k, 3.0 + d.z * k};
    } else {
        *out = *in;
    }
}

}  // namespace testsupport
