// Relax benchmark: the plug-in's evaluation through the stand-in host, side by side with a
// peer route (Eigen's sparse product of the same mesh's uniform Laplacian, 5 products), on
// a quad grid, the same grid with its points numbered at random, and an OBJ file as numbered,
// numbered at random and numbered in Morton order.
//
//   tenvik_bench [--grid SIDE] [--obj FILE] [--threads 1,15] [--plugin LIB] [--reps N]
//                [--no-busy] [--quick]
//
// Per mesh: set-up time (the create message), bytes held per point by the set-up target
// (heap in use after set-up minus before), then per thread count the evaluation time (median
// and best of the repetitions: the best is the figure to trust on a shared machine), the solver's time on plain arrays without the host, the peer's time
// and the ratio of the first to the last, and whether both outputs equal the solver's serial
// spring-by-spring scheme bit for bit (the exit status is 1 when they do not). With one core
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

#include "collide/collider.h"
#include "host/host_codes.h"
#include "relax/solver.h"
#include "relax/springs.h"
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

double best(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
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

// The mesh with point i renumbered newIndex[i] (faces keep their order).
Mesh renumbered(const Mesh& m, const std::vector<uint32_t>& newIndex, const std::string& name) {
    const size_t n = m.rest.size();
    Mesh s;
    s.name = m.name + ", " + name;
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

// The same mesh with its points numbered at random.
Mesh shuffled(const Mesh& m) {
    std::vector<uint32_t> newIndex(m.rest.size());
    std::iota(newIndex.begin(), newIndex.end(), 0u);
    std::mt19937 random(12345);
    std::shuffle(newIndex.begin(), newIndex.end(), random);
    return renumbered(m, newIndex, "points shuffled");
}

// The same mesh with its points numbered along the Morton curve of their rest positions
// (21 bits per axis over the bounding box), for comparison with the solver's own order.
Mesh mortonOrdered(const Mesh& m) {
    const size_t n = m.rest.size();
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const Point& p : m.rest)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    auto spread = [](uint64_t v) {  // 21 bits to every third bit
        v &= 0x1fffff;
        v = (v | v << 32) & 0x1f00000000ffffull;
        v = (v | v << 16) & 0x1f0000ff0000ffull;
        v = (v | v << 8) & 0x100f00f00f00f00full;
        v = (v | v << 4) & 0x10c30c30c30c30c3ull;
        v = (v | v << 2) & 0x1249249249249249ull;
        return v;
    };
    std::vector<std::pair<uint64_t, uint32_t>> keys(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t code = 0;
        for (int c = 0; c < 3; ++c) {
            const double extent = hi[c] > lo[c] ? hi[c] - lo[c] : 1.0;
            code |= spread(uint64_t((m.rest[i][c] - lo[c]) / extent * 2097151.0)) << c;
        }
        keys[i] = {code, uint32_t(i)};
    }
    std::sort(keys.begin(), keys.end());
    std::vector<uint32_t> newIndex(n);
    for (size_t k = 0; k < n; ++k) newIndex[keys[k].second] = uint32_t(k);
    return renumbered(m, newIndex, "points in Morton order");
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

// ------------------------------------------------------------------ the solver on arrays

int benchIterations() {
    const char* text = std::getenv("TENVIK_BENCH_ITERATIONS");
    return text ? std::atoi(text) : 5;
}


// The mesh's record built by the plug-in's own spring builder from its rest points (the
// mesh object has the identity transform), with one ellipsoid collider, and evaluated on
// plain arrays: the serial scheme (without the gather arrays) is the reference, the
// parallel one is timed without the host in between.
struct ArrayTarget {
    tenvik::RelaxMesh mesh{};
    tenvik::ColliderList colliders{};

    ArrayTarget(const Mesh& g, const std::array<double, 16>& ballMatrix) {
        const int32_t n = int32_t(g.rest.size());
        tenvik::allocateMeshArrays(&mesh, n);
        std::vector<tenvik::Vec3> world;
        for (const Point& p : g.rest) world.push_back({p[0], p[1], p[2]});
        std::vector<uint32_t> corners;
        std::vector<int32_t> starts{0};
        for (const auto& f : g.faces) {
            corners.insert(corners.end(), f.begin(), f.end());
            starts.push_back(int32_t(corners.size()));
        }
        tenvik::SpringSet set{};
        tenvik::springSetInit(&set, g.faces.size() * 2);
        tenvik::addPolygons(&mesh, &set, corners.data(), starts.data(), int32_t(g.faces.size()),
                            world.data());
        tenvik::springSetFree(&set);
        tenvik::finishSprings(&mesh);
        for (int32_t i = 0; i < n; ++i) mesh.weights[i] = 1.0f;
        const tenvik::ColliderKind ellipsoid{tenvik::ellipsoidInit, nullptr,
                                             tenvik::ellipsoidCollide, tenvik::ellipsoidDestroy};
        tenvik::appendColliderOfKind(&colliders, 1, &ellipsoid);
        tenvik::Xform matrix;
        std::memcpy(matrix.m, ballMatrix.data(), sizeof matrix.m);
        if (colliders.count == 1) tenvik::ellipsoidSetMatrix(&colliders.items[0], &matrix);
        mesh.colliders = &colliders;
    }
    ~ArrayTarget() {
        tenvik::freeMeshArrays(&mesh);
        while (colliders.count > 0) tenvik::removeCollider(&colliders, 0);
    }
};

struct ArrayIo {
    const V3* input;
    V3* output;
    static void read(void* c, int32_t i, tenvik::Vec3* out) {
        const V3& p = static_cast<ArrayIo*>(c)->input[i];
        *out = {p.x, p.y, p.z};
    }
    static void open(void*) {}
    static void write(void* c, int32_t i, const tenvik::Vec3* p) {
        static_cast<ArrayIo*>(c)->output[i] = {p->x, p->y, p->z};
    }
};

double evaluateArrays(tenvik::RelaxMesh* mesh, const std::vector<V3>& input, std::vector<V3>& out) {
    ArrayIo io{input.data(), out.data()};
    const tenvik::PointSource source{ArrayIo::read, &io};
    const tenvik::PointSink sink{ArrayIo::open, ArrayIo::write, &io};
    Clock::time_point start = Clock::now();
    tenvik::evaluateMesh(mesh, benchIterations(), 1.0, 0.5, &source, &sink);
    return msSince(start);
}

// ------------------------------------------------------------------ the peer

// The uniform Laplacian of the spring graph (1/degree off the diagonal, -1 on it), row
// major so that Eigen spreads the product over its OpenMP threads.
using SparseRows = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using Points3 = Eigen::Matrix<double, Eigen::Dynamic, 3>;

SparseRows laplacianOf(const tenvik::RelaxMesh& mesh) {
    const int n = mesh.numPoints;
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(size_t(mesh.numEdges) * 2 + size_t(n));
    for (int32_t e = 0; e < mesh.numEdges; ++e) {
        const tenvik::Edge& s = mesh.edges[e];
        entries.emplace_back(s.a, s.b, mesh.invSpringCounts[s.a]);
        entries.emplace_back(s.b, s.a, mesh.invSpringCounts[s.b]);
    }
    for (int i = 0; i < n; ++i) entries.emplace_back(i, i, -1.0);
    SparseRows l(n, n);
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
    standin::sendMessage(nullptr, 0, hostcode::kMsgPanel, hostcode::kPanelCreate);  // the panel

    PluginRun run;
    run.effect = standin::findObject("Relax");
    run.mesh = standin::findObject("Mesh");
    run.ball = standin::findObject("Ball");
    const size_t heapBefore = heapInUse();
    // Creation sets up the target.
    standin::sendMessage(nullptr, run.effect, hostcode::kMsgEffect, hostcode::kEffectCreate);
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
    const int n = int(g.rest.size());
    const size_t count = static_cast<size_t>(n);
    std::vector<V3> input(count), refOut(count), arrayOut(count);
    const std::vector<Point> hostInput = standin::inputPoints(run.mesh);
    for (int i = 0; i < n; ++i) input[size_t(i)] = {hostInput[size_t(i)][0], hostInput[size_t(i)][1], hostInput[size_t(i)][2]};
    Clock::time_point setupStart = Clock::now();
    ArrayTarget target(g, standin::worldMatrix(run.ball, 1));
    const double arraySetupMs = msSince(setupStart);
    {
        ArrayTarget serial(g, standin::worldMatrix(run.ball, 1));
        tenvik::freeSolverArrays(&serial.mesh);  // the serial scheme, spring by spring
        evaluateArrays(&serial.mesh, input, refOut);
    }

    const SparseRows laplacian = laplacianOf(target.mesh);
    Points3 x(n, 3), y(n, 3);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) x(i, c) = g.current[size_t(i)][size_t(c)];

    const double incidences = 2.0 * double(target.mesh.numEdges);
    const double bytes = bytesPerEvaluation(n, incidences, benchIterations());
    std::printf("\n%s: %d points, %d springs, %zu polygons, %s numbering\n", g.name.c_str(), n,
                target.mesh.numEdges, g.faces.size(),
                target.mesh.slotOf ? "breadth-first" : "the mesh's own");
    std::printf("  set-up %.1f ms through the host, %.1f ms on plain arrays; %.1f bytes per point "
                "held by the target (%.1f counted by the solver)\n",
                run.setupMs, arraySetupMs, run.bytesPerPoint,
                double(tenvik::meshBytes(&target.mesh)) / n);
    std::printf("  one evaluation moves at least %.1f MB: %.2f ms at %.1f GB/s\n", bytes / 1e6,
                bytes / (copyGBs * 1e9) * 1e3, copyGBs);
    std::printf("  %8s %14s %14s %14s %13s  %s\n", "threads", "Tenvik ms", "on arrays",
                "peer ms", "ratio", "output");
    std::printf("  %8s %7s %6s %7s %6s %7s %6s %6s %6s\n", "", "median", "best", "median", "best",
                "median", "best", "median", "best");
    bool allIdentical = true;
    auto measure = [&](int t, const char* label) {
        setThreads(run.effect, t);
        // A warm-up evaluation.
        standin::sendMessage(nullptr, run.effect, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
        std::vector<double> times, peer, arrays;
        for (int rep = 0; rep < reps; ++rep) {
            setThreads(run.effect, t);
            Clock::time_point start = Clock::now();
            standin::sendMessage(nullptr, run.effect, hostcode::kMsgEvaluate,
                                 hostcode::kEvaluateEffect);
            times.push_back(msSince(start));
            peer.push_back(peerMs(laplacian, x, y, t));
            omp_set_num_threads(t);
            arrays.push_back(evaluateArrays(&target.mesh, input, arrayOut));
        }
        std::vector<Point> out = standin::outputPoints(run.mesh);
        size_t same = 0;
        for (int i = 0; i < n; ++i)
            if (std::memcmp(&refOut[size_t(i)], out[size_t(i)].data(), sizeof(V3)) == 0 &&
                std::memcmp(&refOut[size_t(i)], &arrayOut[size_t(i)], sizeof(V3)) == 0)
                ++same;
        const bool identical = same == size_t(n);
        allIdentical = allIdentical && identical;
        const double ms = median(times), peerMedian = median(peer);
        std::printf("  %8d %7.2f %6.2f %7.2f %6.2f %7.2f %6.2f %6.2f %6.2f  %s%s\n", t, ms,
                    best(times), median(arrays), best(arrays), peerMedian, best(peer),
                    ms / peerMedian, best(times) / best(peer),
                    identical ? "bit-identical to the serial reference" : "DIFFERS from the reference",
                    label);
        return best(times);
    };
    double quietAll = 0;
    for (int t : threadCounts) quietAll = measure(t, "");
    if (busy) {
        BusyCore spinner;
        const double loaded = measure(threadCounts.back(), ", one other core busy");
        std::printf("  one core busy: %.2f times the quiet time (best of each)\n", loaded / quietAll);
    }
    standin::sendMessage(nullptr, run.effect, hostcode::kMsgEffect, hostcode::kEffectDestroy);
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
            identical = runMesh(mortonOrdered(obj), side, threadCounts, reps, busy, copyGBs) && identical;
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
