// Relax benchmark: the plug-in's evaluation through the stand-in host, side by side with a
// peer route (Eigen's sparse product of the same mesh's uniform Laplacian, 5 products), on
// a quad grid, the same grid with its points numbered at random, and an OBJ file.
//
//   tenvik_bench [--grid SIDE] [--obj FILE] [--threads 1,15] [--plugin LIB] [--reps N]
//                [--no-busy] [--quick]
//
// Per mesh: set-up time (the create message), bytes held per point by the set-up target
// (heap in use after set-up minus before), then per thread count the evaluation time (median
// of the repetitions), the peer's time and their ratio, and whether the output equals the
// serial reference loop bit for bit (the exit status is 1 when it does not). With one core
// kept busy by a spinning thread, the all-thread evaluation is measured again.
// --plugin runs another build of the plug-in (e.g. an older one, for a before/after table).
// --quick is the smoke run of the test suite. TENVIK_BENCH_ITERATIONS overrides the 5
// iterations; TENVIK_BENCH_KEEP keeps the plug-in copy for a profiler.
#include <malloc.h>
#include <omp.h>
#include <unistd.h>

#include <Eigen/Sparse>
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
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "runner/obj_reader.h"
#include "runner/scene_error.h"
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

// ------------------------------------------------------------------ meshes

struct Mesh {
    std::string name;
    std::vector<Point> rest;     // object space at set-up
    std::vector<Point> current;  // the points at the evaluated frame: rest, perturbed
    std::vector<std::vector<uint32_t>> faces;
};

// Deterministic noise in [-0.5, 0.5).
struct Noise {
    uint32_t state = 2463534242u;
    double operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 4294967296.0 - 0.5;
    }
};

// The rest points moved by up to amount times the mean edge length of the first faces.
void perturb(Mesh* m, double amount) {
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f < m->faces.size() && count < 10000; ++f)
        for (size_t j = 0; j < m->faces[f].size(); ++j, ++count) {
            const Point& a = m->rest[m->faces[f][j]];
            const Point& b = m->rest[m->faces[f][(j + 1) % m->faces[f].size()]];
            sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
        }
    const double scale = amount * (count ? sum / count : 1.0);
    Noise noise;
    m->current.resize(m->rest.size());
    for (size_t i = 0; i < m->rest.size(); ++i)
        m->current[i] = {m->rest[i][0] + scale * noise(), m->rest[i][1] + scale * noise(),
                         m->rest[i][2] + scale * noise()};
}

Mesh makeGrid(int side) {
    Mesh g;
    g.name = std::to_string(side) + "x" + std::to_string(side) + " quad grid";
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) g.rest.push_back({double(c), 0.0, double(r)});
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            uint32_t i = uint32_t(r * side + c);
            g.faces.push_back({i, i + 1, i + 1 + uint32_t(side), i + uint32_t(side)});
        }
    perturb(&g, 0.6);
    return g;
}

// The same mesh with its points numbered at random (faces keep their order).
Mesh shuffled(const Mesh& m) {
    const size_t n = m.rest.size();
    std::vector<uint32_t> newIndex(n);
    std::iota(newIndex.begin(), newIndex.end(), 0u);
    std::mt19937 random(12345);
    std::shuffle(newIndex.begin(), newIndex.end(), random);
    Mesh s;
    s.name = m.name + ", points shuffled";
    s.rest.resize(n);
    s.current.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s.rest[newIndex[i]] = m.rest[i];
        s.current[newIndex[i]] = m.current[i];
    }
    s.faces = m.faces;
    for (auto& f : s.faces)
        for (uint32_t& v : f) v = newIndex[v];
    return s;
}

// The transform of an OBJ mesh's points into the grid's range, so one collider serves all:
// the bounding box's largest side becomes side, centred like the grid.
Mesh fromObj(const std::string& path, int side) {
    runner::ObjMesh obj = runner::readObj(path, path);
    Mesh m;
    m.name = std::filesystem::path(path).filename().string();
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const Point& p : obj.points)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-30});
    const double k = (side - 1) / extent;
    for (const Point& p : obj.points)
        m.rest.push_back({(p[0] - lo[0]) * k, (p[1] - (lo[1] + hi[1]) / 2) * k, (p[2] - lo[2]) * k});
    m.faces = std::move(obj.faces);
    perturb(&m, 0.3);
    return m;
}

// ------------------------------------------------------------------ reference solver

struct Spring {
    int32_t a, b;
    double restLengthSq;
};

// Springs of the faces in first-met order, duplicates and short edges dropped.
std::vector<Spring> springsOf(const Mesh& g, std::vector<double>* invCounts) {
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


// ------------------------------------------------------------------ the peer

// The uniform Laplacian of the spring graph (1/degree off the diagonal, -1 on it), row
// major so that Eigen spreads the product over its OpenMP threads.
using SparseRows = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using Points3 = Eigen::Matrix<double, Eigen::Dynamic, 3>;

SparseRows laplacianOf(const Problem& pb) {
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(pb.springs.size() * 2 + size_t(pb.n));
    for (const Spring& s : pb.springs) {
        entries.emplace_back(s.a, s.b, pb.inv[s.a]);
        entries.emplace_back(s.b, s.a, pb.inv[s.b]);
    }
    for (int i = 0; i < pb.n; ++i) entries.emplace_back(i, i, -1.0);
    SparseRows l(pb.n, pb.n);
    l.setFromTriplets(entries.begin(), entries.end());
    return l;
}

// Five products, each of the previous result.
double peerMs(const SparseRows& l, Points3& x, Points3& y, int threads) {
    Eigen::setNbThreads(threads);
    omp_set_num_threads(threads);
    Clock::time_point start = Clock::now();
    for (int k = 0; k < 5; ++k) {
        if (k % 2 == 0)
            y.noalias() = l * x;
        else
            x.noalias() = l * y;
    }
    return msSince(start);
}

// ------------------------------------------------------------------ through the plug-in

int benchIterations() {
    const char* text = std::getenv("TENVIK_BENCH_ITERATIONS");
    return text ? std::atoi(text) : 5;
}

size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct PluginRun {
    HostObject effect = 0, mesh = 0, ball = 0;
    double setupMs = 0;
    double bytesPerPoint = 0;
};

void setThreads(HostObject effect, int threads) {
    if (standin::findControl("Threads")) standin::setControlInt("Threads", effect, threads);
    omp_set_num_threads(threads);
}

PluginRun buildPluginScene(const Mesh& g, double side) {
    standin::resetScene();
    standin::SceneDesc desc;
    standin::ObjectDesc mesh;
    mesh.name = "Mesh";
    mesh.type = standin::ObjectType::Mesh;
    mesh.restPoints = g.rest;
    mesh.faces = g.faces;
    mesh.framePoints[1] = g.current;
    desc.objects.push_back(mesh);
    standin::ObjectDesc ball;
    ball.name = "Ball";
    ball.type = standin::ObjectType::Null;
    const double c = (side - 1) / 2.0, r = side / 6.0;
    ball.position = standin::PointTrack::constant({c, 0.0, c});
    ball.scale = standin::PointTrack::constant({r, 0.5 * r, r});
    desc.objects.push_back(ball);
    standin::EffectDesc effect;
    effect.name = "Relax";
    effect.targets = {"Mesh"};
    effect.pull = standin::ScalarTrack::constant(1.0);
    effect.push = standin::ScalarTrack::constant(0.5);
    desc.effects.push_back(effect);
    standin::buildScene(desc);
    standin::setFrame(1);
    standin::sendMessage(nullptr, 0, 29, 1);  // the panel

    PluginRun run;
    run.effect = standin::findObject("Relax");
    run.mesh = standin::findObject("Mesh");
    run.ball = standin::findObject("Ball");
    const size_t heapBefore = heapInUse();
    standin::sendMessage(nullptr, run.effect, 11, 0x1);  // creation sets up the target
    run.bytesPerPoint = (double(heapInUse()) - double(heapBefore)) / double(g.rest.size());
    run.setupMs = standin::setupMilliseconds();
    if (standin::findControl("Iterations"))
        standin::setControlInt("Iterations", run.effect, benchIterations());
    standin::setControlObject("New", run.ball);
    standin::pressButton("Add", run.effect);
    return run;
}

// A thread that keeps one core busy while it lives.
class BusyCore {
public:
    BusyCore() : thread_([this] {
        volatile uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
    }) {}
    ~BusyCore() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Row {
    int threads;
    double ms, peer;
    bool identical;
};

// Bytes that one evaluation moves through memory at least, for the fused gather layout
// (first reads and writes; cache-line reuse inside the gather assumed): the initial pass,
// per iteration each point's gather entries, its neighbours' and its own position, its
// weight, inverse count and start, its new position; the blend.
double bytesPerEvaluation(double n, double incidences, int iterations) {
    const double initial = 4 + 24 + 24;
    const double iteration = incidences * 12 + n * (24 + 24 + 4 + 8 + 4);
    const double blend = 24 + 24 + 4;
    return n * initial + iterations * iteration + n * blend;
}

bool runMesh(const Mesh& g, int side, const std::vector<int>& threadCounts, int reps, bool busy,
             double copyGBs) {
    PluginRun run = buildPluginScene(g, side);
    Problem pb;
    pb.n = int(g.rest.size());
    pb.springs = springsOf(g, &pb.inv);
    pb.weights.assign(size_t(pb.n), 1.0f);
    const Ellipsoid ball(standin::worldMatrix(run.ball, 1));
    HostPoints host;
    host.meshPoint = reinterpret_cast<fxMeshPoint_fn>(standin::lookup("fxMeshPoint", 0));
    host.displacePoint =
        reinterpret_cast<fxDisplacePoint_fn>(standin::lookup("fxDisplacePoint", 0));
    host.object = run.mesh;
    std::vector<V3> pos(size_t(pb.n)), moves(size_t(pb.n)), refOut(size_t(pb.n));
    referenceEvaluate(pb, host, ball, benchIterations(), 1.0, 0.5, pos, moves, refOut);

    const SparseRows laplacian = laplacianOf(pb);
    Points3 x(pb.n, 3), y(pb.n, 3);
    for (int i = 0; i < pb.n; ++i)
        for (int c = 0; c < 3; ++c) x(i, c) = g.current[size_t(i)][size_t(c)];

    const double incidences = 2.0 * double(pb.springs.size());
    const double bytes = bytesPerEvaluation(pb.n, incidences, benchIterations());
    std::printf("\n%s: %d points, %zu springs, %zu polygons\n", g.name.c_str(), pb.n,
                pb.springs.size(), g.faces.size());
    std::printf("  set-up %.1f ms, %.1f bytes per point held by the target\n", run.setupMs,
                run.bytesPerPoint);
    std::printf("  one evaluation moves at least %.1f MB: %.2f ms at %.1f GB/s\n", bytes / 1e6,
                bytes / (copyGBs * 1e9) * 1e3, copyGBs);
    std::printf("  %8s %12s %12s %8s  %s\n", "threads", "Tenvik ms", "peer ms", "ratio",
                "output");
    bool allIdentical = true;
    auto measure = [&](int t, const char* label) {
        setThreads(run.effect, t);
        standin::sendMessage(nullptr, run.effect, 10, 0x1000);  // warm
        std::vector<double> times, peer;
        for (int rep = 0; rep < reps; ++rep) {
            setThreads(run.effect, t);
            Clock::time_point start = Clock::now();
            standin::sendMessage(nullptr, run.effect, 10, 0x1000);
            times.push_back(msSince(start));
            peer.push_back(peerMs(laplacian, x, y, t));
        }
        std::vector<Point> out = standin::outputPoints(run.mesh);
        size_t same = 0;
        for (int i = 0; i < pb.n; ++i)
            if (std::memcmp(&refOut[size_t(i)], out[size_t(i)].data(), sizeof(V3)) == 0) ++same;
        const bool identical = same == size_t(pb.n);
        allIdentical = allIdentical && identical;
        const double ms = median(times), peerMedian = median(peer);
        std::printf("  %8d %12.2f %12.2f %8.2f  %s%s\n", t, ms, peerMedian, ms / peerMedian,
                    identical ? "bit-identical to the serial reference" : "DIFFERS from the reference",
                    label);
        return ms;
    };
    double quietAll = 0;
    for (int t : threadCounts) quietAll = measure(t, "");
    if (busy) {
        BusyCore spinner;
        const double loaded = measure(threadCounts.back(), ", one other core busy");
        std::printf("  one core busy: %.2f times the quiet time\n", loaded / quietAll);
    }
    standin::sendMessage(nullptr, run.effect, 11, 0x4);
    return allIdentical;
}

std::vector<int> parseList(const char* text) {
    std::vector<int> values;
    for (const char* p = text; *p;) {
        values.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    int side = 1000, reps = 9;
    bool quick = false, busy = true;
    std::string objPath, pluginPath = TENVIK_PLUGIN_PATH;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--grid") && more)
            side = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--obj") && more)
            objPath = argv[++i];
        else if (!std::strcmp(argv[i], "--threads") && more)
            threadCounts = parseList(argv[++i]);
        else if (!std::strcmp(argv[i], "--plugin") && more)
            pluginPath = argv[++i];
        else if (!std::strcmp(argv[i], "--reps") && more)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-busy"))
            busy = false;
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else {
            std::fprintf(stderr, "tenvik_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const int cores = omp_get_num_procs();
    if (threadCounts.empty()) threadCounts = {1, cores};
    if (quick) {
        side = 60;
        reps = 3;
        busy = false;
        threadCounts = {1, 2, std::max(3, cores)};
    }
    std::printf("cores: %d, iterations %d, Pull 1, Push 0.5, one ellipsoid\n", cores,
                benchIterations());
    double copyGBs = 1;
    if (!quick) {
        copyGBs = streamCopyGBs(cores);
        std::printf("stream copy, all cores: %.1f GB/s (one read and one write per element)\n",
                    copyGBs);
    }

    // A copy of the plug-in of its own, so that its log and settings files stay here.
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tenvik-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path plugin = dir / fs::path(pluginPath).filename();
    fs::copy_file(pluginPath, plugin, fs::copy_options::overwrite_existing);
    standin::setPrintMessages(true);
    standin::LoadResult loaded = standin::loadPlugin(plugin.string());
    if (!loaded.opened || loaded.entryResult != 0) {
        std::fprintf(stderr, "tenvik_bench: the plug-in %s did not load: %s (entry %d)\n",
                     pluginPath.c_str(), loaded.error.c_str(), loaded.entryResult);
        return 1;
    }
    standin::sendStartupMessages();
    bool identical = true;
    try {
        const Mesh grid = makeGrid(side);
        identical = runMesh(grid, side, threadCounts, reps, busy, copyGBs) && identical;
        identical = runMesh(shuffled(grid), side, threadCounts, reps, busy, copyGBs) && identical;
        if (!objPath.empty()) {
            const Mesh obj = fromObj(objPath, side);
            identical = runMesh(obj, side, threadCounts, reps, busy, copyGBs) && identical;
            identical = runMesh(shuffled(obj), side, threadCounts, reps, busy, copyGBs) && identical;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tenvik_bench: %s\n", e.what());
        identical = false;
    }
    standin::unloadPlugin(true);
    std::error_code ec;
    if (!std::getenv("TENVIK_BENCH_KEEP")) fs::remove_all(dir, ec);  // kept for a profiler
    if (!identical) std::fprintf(stderr, "tenvik_bench: the output differs from the reference\n");
    return identical ? 0 : 1;
}
