// Relax benchmark: the plug-in through the stand-in host on generated quad grids, against a
// plain serial loop of the same formulas, and the candidate summation schemes side by side.
//
//   tenvik_bench [--sizes 100,300,1000] [--threads 1,2,4,N] [--quick] [--no-schemes]
//
// Prints the machine's cores and stream-copy bandwidth, then per grid: set-up time,
// evaluation time per frame at 1, 2, 4 and all threads, the serial reference loop's time
// measured between the plug-in's evaluations (it reads and writes the points through the
// same host functions), their ratio, and whether the plug-in's output equals the
// reference's bit for bit (the exit status is 1 when it does not). --quick is the smoke run
// of the test suite. TENVIK_BENCH_ITERATIONS overrides the 5 iterations; TENVIK_BENCH_KEEP
// keeps the plug-in copy for a profiler.
//
// All-thread figures suffer badly when other processes keep cores busy: the OpenMP
// runtime's threads spin at every barrier (OMP_WAIT_POLICY=passive shows the difference).
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "standin/standin.h"

namespace {

using Clock = std::chrono::steady_clock;
using standin::Point;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct V3 {
    double x, y, z;
};

// ------------------------------------------------------------------ memory bandwidth

// Stream copy of two large arrays; bytes counted as one read and one write per element.
double streamCopyGBs(int threads) {
    const size_t n = size_t(1) << 25;  // 256 MiB per array
    double* a = static_cast<double*>(std::malloc(n * sizeof(double)));
    double* b = static_cast<double*>(std::malloc(n * sizeof(double)));
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long i = 0; i < long(n); ++i) {
        a[i] = double(i);
        b[i] = 0.0;
    }
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        Clock::time_point start = Clock::now();
#pragma omp parallel for num_threads(threads) schedule(static)
        for (long i = 0; i < long(n); ++i) b[i] = a[i];
        best = std::min(best, msSince(start));
    }
    volatile double sink = b[n / 3];
    (void)sink;
    std::free(a);
    std::free(b);
    return 2.0 * double(n) * sizeof(double) / (best * 1e-3) / 1e9;
}

// ------------------------------------------------------------------ the grid

struct Grid {
    int side = 0;
    std::vector<Point> rest;     // regular grid, spacing 1, XZ plane
    std::vector<Point> current;  // the same, perturbed
    std::vector<std::vector<uint32_t>> faces;
};

Grid makeGrid(int side) {
    Grid g;
    g.side = side;
    uint32_t state = 2463534242u;
    auto noise = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 4294967296.0 - 0.5;
    };
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            g.rest.push_back({double(c), 0.0, double(r)});
            g.current.push_back({c + 0.6 * noise(), 0.6 * noise(), r + 0.6 * noise()});
        }
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            uint32_t i = uint32_t(r * side + c);
            g.faces.push_back({i, i + 1, i + 1 + uint32_t(side), i + uint32_t(side)});
        }
    return g;
}

// ------------------------------------------------------------------ reference solver

struct Spring {
    int32_t a, b;
    double restLengthSq;
};

// Springs of the faces in first-met order, duplicates and short edges dropped.
std::vector<Spring> springsOf(const Grid& g, std::vector<double>* invCounts) {
    std::vector<Spring> springs;
    std::unordered_set<uint64_t> seen;
    invCounts->assign(g.rest.size(), 0.0);
    for (const auto& f : g.faces)
        for (size_t j = 0; j < f.size(); ++j) {
            uint32_t a = f[j], b = f[(j + 1) % f.size()];
            if (b < a) std::swap(a, b);
            if (seen.count((uint64_t(a) << 32) | b)) continue;
            const Point &pa = g.rest[a], &pb = g.rest[b];
            double dx = pa[0] - pb[0], dy = pa[1] - pb[1], dz = pa[2] - pb[2];
            double l = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!(l > 1e-6)) continue;
            seen.insert((uint64_t(a) << 32) | b);
            springs.push_back({int32_t(a), int32_t(b), l * l});
            (*invCounts)[a] += 1.0;
            (*invCounts)[b] += 1.0;
        }
    for (double& c : *invCounts) c = c != 0.0 ? 1.0 / c : 0.0;
    return springs;
}

// The ellipsoid of an object's matrix: update and collide as the collider does them.
struct Ellipsoid {
    double m[16], inv[16];
    double lo[3], hi[3];

    explicit Ellipsoid(const std::array<double, 16>& matrix) {
        std::memcpy(m, matrix.data(), sizeof m);
        std::memset(inv, 0, sizeof inv);
        for (int j = 0; j < 3; ++j) {
            double l = std::sqrt(m[j * 4] * m[j * 4] + m[j * 4 + 1] * m[j * 4 + 1] +
                                 m[j * 4 + 2] * m[j * 4 + 2]);
            double k = 1.0 / (l * l);
            for (int i = 0; i < 3; ++i) inv[i * 4 + j] = m[j * 4 + i] * k;
        }
        for (int c = 0; c < 3; ++c) inv[12 + c] = m[12 + c];
        inv[15] = 1.0;
        for (int c = 0; c < 3; ++c) {
            lo[c] = 1e300;
            hi[c] = -1e300;
            for (int s = 0; s < 8; ++s) {
                double s0 = (s & 1) ? 1 : -1, s1 = (s & 2) ? 1 : -1, s2 = (s & 4) ? 1 : -1;
                double v = s0 * m[c] + s1 * m[4 + c] + s2 * m[8 + c] + m[12 + c];
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
            }
        }
    }
    void collide(V3* p) const {
        if (p->x < lo[0] || p->x > hi[0] || p->y < lo[1] || p->y > hi[1] || p->z < lo[2] ||
            p->z > hi[2])
            return;
        double dx = p->x - inv[12], dy = p->y - inv[13], dz = p->z - inv[14];
        double lx = dx * inv[0] + dy * inv[4] + dz * inv[8];
        double ly = dx * inv[1] + dy * inv[5] + dz * inv[9];
        double lz = dx * inv[2] + dy * inv[6] + dz * inv[10];
        if (std::fabs(lx) > 1 || std::fabs(ly) > 1 || std::fabs(lz) > 1) return;
        double r = std::sqrt(lx * lx + ly * ly + lz * lz);
        if (!(r < 1.0)) return;
        double q = 1.0 / r;
        double ux = lx * q, uy = ly * q, uz = lz * q;
        p->x = (ux * m[0] + uy * m[4] + uz * m[8]) + m[12];
        p->y = (ux * m[1] + uy * m[5] + uz * m[9]) + m[13];
        p->z = (ux * m[2] + uy * m[6] + uz * m[10]) + m[14];
    }
};

struct Problem {
    int n = 0;
    std::vector<Spring> springs;
    std::vector<double> inv;
    std::vector<float> weights;
    std::vector<V3> input;  // the points at the current frame, for the scheme comparison
};

// The host's per-point functions, as the plug-in gets them.
struct HostPoints {
    fxMeshPoint_fn meshPoint = nullptr;
    fxDisplacePoint_fn displacePoint = nullptr;
    HostObject object = 0;
};

// One evaluation as a plain serial loop: read each point from the host, collide, iterate,
// blend, and hand each point to the host (and to out, for the comparison).
void referenceEvaluate(const Problem& pb, const HostPoints& host, const Ellipsoid& ball,
                       int iterations, double pull, double push, std::vector<V3>& pos,
                       std::vector<V3>& moves, std::vector<V3>& out) {
    const int n = pb.n;
    for (int i = 0; i < n; ++i) {
        host.meshPoint(host.object, uint32_t(i), &pos[i].x, 1);
        if (pb.weights[i] != 0.0f) ball.collide(&pos[i]);
        moves[i] = {0, 0, 0};
    }
    for (int it = 0; it < iterations; ++it) {
        for (const Spring& e : pb.springs) {
            if (pb.weights[e.a] == 0.0f && pb.weights[e.b] == 0.0f) continue;
            double dx = pos[e.b].x - pos[e.a].x, dy = pos[e.b].y - pos[e.a].y,
                   dz = pos[e.b].z - pos[e.a].z;
            double l2 = (dx * dx + dy * dy) + dz * dz;
            double f = e.restLengthSq / (l2 + e.restLengthSq) - 0.5;
            double s = f < 0 ? -f * pull : -f * push;
            moves[e.a].x += s * dx;
            moves[e.a].y += s * dy;
            moves[e.a].z += s * dz;
            moves[e.b].x -= s * dx;
            moves[e.b].y -= s * dy;
            moves[e.b].z -= s * dz;
        }
        for (int i = 0; i < n; ++i) {
            double w = pb.weights[i];
            if (w != 0.0) {
                pos[i].x = (moves[i].x * pb.inv[i]) * w + pos[i].x;
                pos[i].y = (moves[i].y * pb.inv[i]) * w + pos[i].y;
                pos[i].z = (moves[i].z * pb.inv[i]) * w + pos[i].z;
                ball.collide(&pos[i]);
            }
            moves[i] = {0, 0, 0};
        }
    }
    for (int i = 0; i < n; ++i) {
        V3 q;
        host.meshPoint(host.object, uint32_t(i), &q.x, 1);
        double w = pb.weights[i];
        const V3& r = pos[i];
        out[i] = {q.x * (1 - w) + r.x * w, q.y * (1 - w) + r.y * w, q.z * (1 - w) + r.z * w};
        host.displacePoint(host.object, uint32_t(i), out[i].x, out[i].y, out[i].z);
    }
}

// ------------------------------------------------------------------ summation schemes

struct Split {
    int begin, end;
};
Split split(int n) {
    int t = omp_get_thread_num(), T = omp_get_num_threads();
    int q = n / T, r = n % T;
    int begin = t < r ? t * (q + 1) : t * q + r;
    return {begin, begin + (t < r ? q + 1 : q)};
}

// Read, add in double precision, compare-and-swap back; again until the swap succeeds.
void atomicAdd(double* target, double value) {
    uint64_t* bits = reinterpret_cast<uint64_t*>(target);
    uint64_t old = __atomic_load_n(bits, __ATOMIC_RELAXED);
    for (;;) {
        double current;
        std::memcpy(&current, &old, sizeof current);
        const double sum = current + value;
        uint64_t desired;
        std::memcpy(&desired, &sum, sizeof desired);
        if (__atomic_compare_exchange_n(bits, &old, desired, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return;
    }
}

struct Schemes {
    const Problem& pb;
    std::vector<int32_t> starts;
    std::vector<int32_t> incSpring, incOther;  // per-point springs and their other ends
    std::vector<double> incRest;               // rest length per incidence (fused scheme)
    std::vector<V3> pos, next, moves, springMoves;
    std::vector<double> scales;
    double pull = 1.0, push = 0.5;

    explicit Schemes(const Problem& p) : pb(p) {
        const int n = pb.n, e = int(pb.springs.size());
        starts.assign(size_t(n) + 1, 0);
        for (const Spring& s : pb.springs) {
            ++starts[s.a + 1];
            ++starts[s.b + 1];
        }
        for (int i = 0; i < n; ++i) starts[i + 1] += starts[i];
        std::vector<int32_t> cur(starts.begin(), starts.end() - 1);
        incSpring.resize(2 * size_t(e));
        incOther.resize(2 * size_t(e));
        incRest.resize(2 * size_t(e));
        for (int k = 0; k < e; ++k) {
            const Spring& s = pb.springs[k];
            int ia = cur[s.a]++, ib = cur[s.b]++;
            incSpring[ia] = k, incOther[ia] = s.b, incRest[ia] = s.restLengthSq;
            incSpring[ib] = k, incOther[ib] = s.a, incRest[ib] = s.restLengthSq;
        }
        pos.resize(n);
        next.resize(n);
        moves.assign(n, {0, 0, 0});
        springMoves.resize(e);
        scales.resize(e);
    }
    void reset() {
        for (int i = 0; i < pb.n; ++i) pos[i] = pb.input[i];
    }
    double scaleOf(double r2, double dx, double dy, double dz) const {
        double l2 = (dx * dx + dy * dy) + dz * dz;
        double f = r2 / (l2 + r2) - 0.5;
        // Pull or Push by a bit mask, not a branch.
        uint64_t a, b;
        std::memcpy(&a, &pull, sizeof a);
        std::memcpy(&b, &push, sizeof b);
        const uint64_t mask = uint64_t(0) - uint64_t(f < 0.0);
        const uint64_t chosen = (a & mask) | (b & ~mask);
        double strength;
        std::memcpy(&strength, &chosen, sizeof strength);
        return -f * strength;
    }
    // d = position of b − position of a into dx, dy, dz; returns the spring's factor s.
    double springFactor(const Spring& s, double* dx, double* dy, double* dz) const {
        *dx = pos[s.b].x - pos[s.a].x;
        *dy = pos[s.b].y - pos[s.a].y;
        *dz = pos[s.b].z - pos[s.a].z;
        return scaleOf(s.restLengthSq, *dx, *dy, *dz);
    }
    void applyPoint(int i, double sx, double sy, double sz, const V3& p, V3* outp) const {
        double w = pb.weights[i], inv = pb.inv[i];
        *outp = {(sx * inv) * w + p.x, (sy * inv) * w + p.y, (sz * inv) * w + p.z};
    }

    // The accumulating scheme with compare-and-swap additions.
    void atomicIteration() {
        const int e = int(pb.springs.size());
#pragma omp parallel
        {
            Split r = split(e);
            for (int k = r.begin; k < r.end; ++k) {
                const Spring& s = pb.springs[k];
                double dx, dy, dz;
                const double sc = springFactor(s, &dx, &dy, &dz);
                atomicAdd(&moves[s.a].x, sc * dx);
                atomicAdd(&moves[s.a].y, sc * dy);
                atomicAdd(&moves[s.a].z, sc * dz);
                atomicAdd(&moves[s.b].x, -(sc * dx));
                atomicAdd(&moves[s.b].y, -(sc * dy));
                atomicAdd(&moves[s.b].z, -(sc * dz));
            }
        }
#pragma omp parallel
        {
            Split r = split(pb.n);
            for (int i = r.begin; i < r.end; ++i) {
                applyPoint(i, moves[i].x, moves[i].y, moves[i].z, pos[i], &pos[i]);
                moves[i] = {0, 0, 0};
            }
        }
    }
    // Per-spring move vectors, gathered with their signs.
    void vectorIteration() {
        const int e = int(pb.springs.size());
#pragma omp parallel
        {
            Split r = split(e);
            for (int k = r.begin; k < r.end; ++k) {
                const Spring& s = pb.springs[k];
                double dx, dy, dz;
                const double sc = springFactor(s, &dx, &dy, &dz);
                springMoves[k] = {sc * dx, sc * dy, sc * dz};
            }
        }
#pragma omp parallel
        {
            Split r = split(pb.n);
            for (int i = r.begin; i < r.end; ++i) {
                double sx = 0, sy = 0, sz = 0;
                for (int k = starts[i]; k < starts[i + 1]; ++k) {
                    const V3& m = springMoves[incSpring[k]];
                    if (pb.springs[incSpring[k]].a == i)
                        sx += m.x, sy += m.y, sz += m.z;
                    else
                        sx -= m.x, sy -= m.y, sz -= m.z;
                }
                applyPoint(i, sx, sy, sz, pos[i], &next[i]);
            }
        }
        pos.swap(next);
    }
    // Per-spring scalars; each point re-derives d from the previous positions.
    void scalarIteration() {
        const int e = int(pb.springs.size());
#pragma omp parallel
        {
            Split r = split(e);
            for (int k = r.begin; k < r.end; ++k) {
                double dx, dy, dz;
                scales[k] = springFactor(pb.springs[k], &dx, &dy, &dz);
            }
        }
#pragma omp parallel
        {
            Split r = split(pb.n);
            for (int i = r.begin; i < r.end; ++i) {
                const V3 p = pos[i];
                double sx = 0, sy = 0, sz = 0;
                for (int k = starts[i]; k < starts[i + 1]; ++k) {
                    double s = scales[incSpring[k]];
                    const V3& q = pos[incOther[k]];
                    sx += s * (q.x - p.x), sy += s * (q.y - p.y), sz += s * (q.z - p.z);
                }
                applyPoint(i, sx, sy, sz, p, &next[i]);
            }
        }
        pos.swap(next);
    }
    // No spring pass: every point evaluates each of its springs itself (twice the work).
    void fusedIteration() {
#pragma omp parallel
        {
            Split r = split(pb.n);
            for (int i = r.begin; i < r.end; ++i) {
                const V3 p = pos[i];
                double sx = 0, sy = 0, sz = 0;
                for (int k = starts[i]; k < starts[i + 1]; ++k) {
                    const V3& q = pos[incOther[k]];
                    double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                    double s = scaleOf(incRest[k], dx, dy, dz);
                    sx += s * dx, sy += s * dy, sz += s * dz;
                }
                applyPoint(i, sx, sy, sz, p, &next[i]);
            }
        }
        pos.swap(next);
    }
    void serialIteration() {
        for (const Spring& s : pb.springs) {
            double dx, dy, dz;
            const double sc = springFactor(s, &dx, &dy, &dz);
            moves[s.a].x += sc * dx, moves[s.a].y += sc * dy, moves[s.a].z += sc * dz;
            moves[s.b].x -= sc * dx, moves[s.b].y -= sc * dy, moves[s.b].z -= sc * dz;
        }
        for (int i = 0; i < pb.n; ++i) {
            applyPoint(i, moves[i].x, moves[i].y, moves[i].z, pos[i], &pos[i]);
            moves[i] = {0, 0, 0};
        }
    }
};

void compareSchemes(const Problem& pb, const std::vector<int>& threadCounts) {
    Schemes sc(pb);
    const int iterations = 5;
    std::vector<V3> expected;
    {
        sc.reset();
        for (int it = 0; it < iterations; ++it) sc.serialIteration();
        expected = sc.pos;
    }
    auto same = [&](const std::vector<V3>& v) {
        return std::memcmp(v.data(), expected.data(), v.size() * sizeof(V3)) == 0;
    };
    struct Named {
        const char* name;
        void (Schemes::*iteration)();
    };
    const Named schemes[] = {{"atomic adds", &Schemes::atomicIteration},
                             {"gather of move vectors", &Schemes::vectorIteration},
                             {"gather of scalars (used)", &Schemes::scalarIteration},
                             {"fused, springs twice", &Schemes::fusedIteration}};
    std::printf("\n  summation schemes on plain arrays, %d points, %zu springs: ms per iteration\n",
                pb.n, pb.springs.size());
    std::printf("  %-26s", "scheme");
    for (int t : threadCounts) std::printf(" %6d thr", t);
    std::printf("   bit-identical to serial\n");
    {
        std::vector<double> times;
        for (int rep = 0; rep < 3; ++rep) {
            sc.reset();
            Clock::time_point start = Clock::now();
            for (int it = 0; it < iterations; ++it) sc.serialIteration();
            times.push_back(msSince(start) / iterations);
        }
        std::printf("  %-26s %10.2f\n", "serial loop", median(times));
    }
    for (const Named& s : schemes) {
        std::printf("  %-26s", s.name);
        bool allSame = true;
        for (int t : threadCounts) {
            omp_set_num_threads(t);
            std::vector<double> times;
            for (int rep = 0; rep < 3; ++rep) {
                sc.reset();
                Clock::time_point start = Clock::now();
                for (int it = 0; it < iterations; ++it) (sc.*s.iteration)();
                times.push_back(msSince(start) / iterations);
                allSame = allSame && same(sc.pos);
            }
            std::printf(" %10.2f", median(times));
        }
        std::printf("   %s\n", allSame ? "yes" : "no");
    }
}

// ------------------------------------------------------------------ through the plug-in

// 5, or TENVIK_BENCH_ITERATIONS (to see the cost of the passes outside the iterations).
int benchIterations() {
    const char* text = std::getenv("TENVIK_BENCH_ITERATIONS");
    return text ? std::atoi(text) : 5;
}

struct PluginRun {
    HostObject effect = 0, grid = 0, ball = 0;
    double setupMs = 0;
};

bool setThreads(HostObject effect, int threads) {
    if (standin::findControl("Threads")) {
        standin::setControlInt("Threads", effect, threads);
    }
    // The plug-in shares this process's OpenMP runtime; make sure the count applies even
    // if the control clamps or is missing.
    omp_set_num_threads(threads);
    return true;
}

PluginRun buildPluginScene(const Grid& g) {
    standin::resetScene();
    standin::SceneDesc desc;
    standin::ObjectDesc mesh;
    mesh.name = "Grid";
    mesh.type = standin::ObjectType::Mesh;
    mesh.restPoints = g.rest;
    mesh.faces = g.faces;
    mesh.framePoints[1] = g.current;
    desc.objects.push_back(mesh);
    standin::ObjectDesc ball;
    ball.name = "Ball";
    ball.type = standin::ObjectType::Null;
    const double c = (g.side - 1) / 2.0, r = g.side / 6.0;
    ball.position = standin::PointTrack::constant({c, 0.0, c});
    ball.scale = standin::PointTrack::constant({r, 0.5 * r, r});
    desc.objects.push_back(ball);
    standin::EffectDesc effect;
    effect.name = "Relax";
    effect.targets = {"Grid"};
    effect.pull = standin::ScalarTrack::constant(1.0);
    effect.push = standin::ScalarTrack::constant(0.5);
    desc.effects.push_back(effect);
    standin::buildScene(desc);
    standin::setFrame(1);
    // A fresh scene has no panel: the host creates it again (message 29, sub-code 1).
    standin::sendMessage(nullptr, 0, 29, 1);

    PluginRun run;
    run.effect = standin::findObject("Relax");
    run.grid = standin::findObject("Grid");
    run.ball = standin::findObject("Ball");
    Clock::time_point start = Clock::now();
    standin::sendMessage(nullptr, run.effect, 11, 0x1);  // creation sets up the target
    run.setupMs = msSince(start);
    if (standin::findControl("Iterations"))
        standin::setControlInt("Iterations", run.effect, benchIterations());
    if (standin::findControl("New") && standin::findControl("Add")) {
        standin::setControlObject("New", run.ball);
        standin::pressButton("Add", run.effect);
    } else {
        std::fprintf(stderr, "tenvik_bench: the panel has no New/Add controls: no collider\n");
    }
    return run;
}

int repetitionsFor(int points) { return points <= 20000 ? 200 : points <= 200000 ? 30 : 8; }

// Runs one grid; false when the plug-in's output differs from the reference's anywhere.
bool benchGrid(int side, const std::vector<int>& threadCounts, bool schemesToo, int reps) {
    Grid g = makeGrid(side);
    PluginRun run = buildPluginScene(g);
    const int points = side * side;
    std::printf("\n%d x %d grid: %d points, %zu quads\n", side, side, points, g.faces.size());
    std::printf("  set-up (create message): %.1f ms\n", run.setupMs);

    Problem pb;
    pb.n = points;
    pb.springs = springsOf(g, &pb.inv);
    pb.weights.assign(size_t(points), 1.0f);
    for (const Point& p : standin::inputPoints(run.grid)) pb.input.push_back({p[0], p[1], p[2]});
    const Ellipsoid ball(standin::worldMatrix(run.ball, 1));
    HostPoints host;
    host.meshPoint = reinterpret_cast<fxMeshPoint_fn>(standin::lookup("fxMeshPoint", 0));
    host.displacePoint =
        reinterpret_cast<fxDisplacePoint_fn>(standin::lookup("fxDisplacePoint", 0));
    host.object = run.grid;
    std::vector<V3> pos(points), moves(points), refOut(points);

    // The reference runs between the plug-in's evaluations, so that both see the same load
    // on a shared machine; each row's ratio uses the reference times of that row.
    if (reps <= 0) reps = repetitionsFor(points);
    bool allIdentical = true;
    // Bytes one evaluation moves (first reads, writes and their write-allocate reads): the
    // initial pass, per iteration the spring pass (springs, positions, factors) and the
    // point pass (incidences, factors, both position buffers, counts, weights), the blend.
    const double n = points, e = double(pb.springs.size());
    const double trafficGB = ((24 + 48 + 4) * n + 5 * ((16 + 16) * e + 24 * n) +
                              5 * (4 * n + 16 * e + 8 * e + 24 * n + 48 * n + 12 * n) +
                              (24 + 24 + 4 + 48) * n) / 1e9;
    std::printf("  memory traffic of one evaluation: about %.2f GB\n", trafficGB);
    std::printf("  %8s %12s %12s %10s %10s %8s  %s\n", "threads", "ms/frame", "ref ms", "ref/this",
                "speed-up", "GB/s", "output");
    double oneThread = 0;
    std::vector<double> allRef;
    for (int t : threadCounts) {
        setThreads(run.effect, t);
        standin::sendMessage(nullptr, run.effect, 10, 0x1000);  // warm
        std::vector<double> times, refTimes;
        std::vector<Point> out;
        for (int rep = 0; rep < reps; ++rep) {
            Clock::time_point start = Clock::now();
            standin::sendMessage(nullptr, run.effect, 10, 0x1000);
            times.push_back(msSince(start));
            if (rep == reps - 1) out = standin::outputPoints(run.grid);
            start = Clock::now();
            referenceEvaluate(pb, host, ball, benchIterations(), 1.0, 0.5, pos, moves, refOut);
            refTimes.push_back(msSince(start));
        }
        allRef.insert(allRef.end(), refTimes.begin(), refTimes.end());
        const double ms = median(times), refMs = median(refTimes);
        if (t == 1) oneThread = ms;
        size_t identical = 0;
        double worst = 0;
        for (int i = 0; i < points; ++i) {
            const V3& r = refOut[size_t(i)];
            const Point& o = out[size_t(i)];
            if (std::memcmp(&r, o.data(), sizeof(V3)) == 0) ++identical;
            worst = std::max({worst, std::fabs(r.x - o[0]), std::fabs(r.y - o[1]), std::fabs(r.z - o[2])});
        }
        allIdentical = allIdentical && identical == size_t(points);
        char verdict[96];
        if (identical == size_t(points))
            std::snprintf(verdict, sizeof verdict, "bit-identical to the reference");
        else
            std::snprintf(verdict, sizeof verdict, "%zu of %d points identical, max diff %.3g",
                          identical, points, worst);
        std::printf("  %8d %12.2f %12.2f %10.2f %10.2f %8.1f  %s\n", t, ms, refMs, refMs / ms,
                    oneThread > 0 ? oneThread / ms : 1.0, trafficGB / (ms * 1e-3), verdict);
    }
    std::printf("  serial reference loop, median of all rows: %.2f ms per frame\n", median(allRef));
    if (schemesToo) compareSchemes(pb, threadCounts);
    standin::sendMessage(nullptr, run.effect, 11, 0x4);
    return allIdentical;
}

std::vector<int> parseSizes(const char* text) {
    std::vector<int> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {100, 300, 1000};
    bool quick = false, schemes = true;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc)
            sizes = parseSizes(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threadCounts = parseSizes(argv[++i]);
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--no-schemes"))
            schemes = false;
    }
    if (quick) sizes = {100};  // a smoke run: one small grid, few repetitions

    const int cores = omp_get_num_procs();
    if (threadCounts.empty()) {
        threadCounts = {1, 2, 4};
        if (cores > 4) threadCounts.push_back(cores);
        if (quick) threadCounts = {1, 2};
    }
    std::printf("cores: %d\n", cores);
    if (!quick) {
        std::printf("stream copy (GB/s, one read and one write per element):");
        for (int t : threadCounts) std::printf("  %d thr %.1f", t, streamCopyGBs(t));
        std::printf("\n");
    }

    // A copy of the plug-in of its own, so that its log and settings files stay here.
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tenvik-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path plugin = dir / fs::path(TENVIK_PLUGIN_PATH).filename();
    fs::copy_file(TENVIK_PLUGIN_PATH, plugin, fs::copy_options::overwrite_existing);
    standin::setPrintMessages(true);
    standin::LoadResult loaded = standin::loadPlugin(plugin.string());
    if (!loaded.opened || loaded.entryResult != 0) {
        std::fprintf(stderr, "tenvik_bench: the plug-in did not load: %s (entry %d)\n",
                     loaded.error.c_str(), loaded.entryResult);
        return 1;
    }
    standin::sendStartupMessages();
    bool identical = true;
    for (int side : sizes)
        identical = benchGrid(side, threadCounts, schemes && !quick && side == sizes.back(),
                              quick ? 5 : 0) && identical;
    standin::unloadPlugin(true);
    std::error_code ec;
    if (!std::getenv("TENVIK_BENCH_KEEP")) fs::remove_all(dir, ec);  // kept for profilers
    if (!identical) std::fprintf(stderr, "tenvik_bench: the output differs from the reference\n");
    return identical ? 0 : 1;
}
