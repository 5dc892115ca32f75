// Relax benchmark: the plug-in's evaluation through the stand-in host, and the solver on
// plain arrays, on a quad grid, the same grid with its points numbered at random, and an OBJ
// file as numbered, numbered at random and numbered in Morton order. The peer (Eigen's sparse
// product) runs in a program of its own, tenvik_peer; bench/aims.sh runs both back to back.
//
//   tenvik_bench [--grid SIDE] [--obj FILE] [--threads 1,15] [--plugin LIB] [--reps N]
//                [--no-busy] [--busy N] [--no-shuffled] [--quick]
//
// Per mesh: set-up time (the create message), bytes held per point by the set-up target
// (heap in use after set-up minus before), the bytes one evaluation moves at least, then per
// thread count the evaluation time through the host and the solver's time on plain arrays
// (median and best of the repetitions, and every repetition's time), and whether both
// outputs equal the solver's serial spring-by-spring scheme bit for bit (the exit status is 1
// when they do not). With cores kept busy by spinning threads (one by default, --busy N for
// N, --no-busy for none), the all-thread evaluation is measured again.
// --plugin runs another build of the plug-in (e.g. an older one, for a before/after table).
// --no-shuffled leaves out the shuffled numbering (and the OBJ's Morton order).
// --quick is the smoke run of the test suite. TENVIK_BENCH_ITERATIONS overrides the 5
// iterations; TENVIK_BENCH_KEEP keeps the plug-in copy for a profiler.
#include <malloc.h>
#include <omp.h>
#include <unistd.h>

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
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/bench_meshes.h"
#include "bench/bench_times.h"
#include "plugin/collide/collider.h"
#include "host/host_codes.h"
#include "plugin/relax/solver.h"
#include "plugin/relax/springs.h"
#include "runner/scene/obj_reader.h"
#include "runner/scene/scene_error.h"
#include "standin/scene_state.h"
#include "standin/standin.h"

namespace {

using benchtime::best;
using benchtime::Clock;
using benchtime::median;
using benchtime::msSince;
using standin::Point;

struct V3 {
    double x, y, z;
};

// ------------------------------------------------------------------ meshes

using benchmesh::Mesh;
using benchmesh::renumbered;
using benchmesh::shuffled;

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
    benchmesh::perturb(&m, 0.3);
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
    static void readRange(void* c, int32_t first, int32_t count, tenvik::Vec3* out) {
        const V3* p = static_cast<ArrayIo*>(c)->input + first;
        for (int32_t k = 0; k < count; ++k) out[k] = {p[k].x, p[k].y, p[k].z};
    }
    static void writeRange(void* c, int32_t first, int32_t count, const tenvik::Vec3* points) {
        V3* p = static_cast<ArrayIo*>(c)->output + first;
        for (int32_t k = 0; k < count; ++k) p[k] = {points[k].x, points[k].y, points[k].z};
    }
    static void open(void*) {}
    static void write(void* c, int32_t i, const tenvik::Vec3* p) {
        static_cast<ArrayIo*>(c)->output[i] = {p->x, p->y, p->z};
    }
};

double evaluateArrays(tenvik::RelaxMesh* mesh, const std::vector<V3>& input, std::vector<V3>& out) {
    ArrayIo io{input.data(), out.data()};
    const tenvik::PointSource source{ArrayIo::read, &io, ArrayIo::readRange};
    const tenvik::PointSink sink{ArrayIo::open, ArrayIo::write, &io, ArrayIo::writeRange};
    Clock::time_point start = Clock::now();
    tenvik::evaluateMesh(mesh, {benchIterations(), 1.0, 0.5}, &source, &sink);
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

void printAll(const std::vector<double>& times) {
    for (size_t i = 0; i < times.size(); ++i) std::printf("%s%.2f", i ? " " : "", times[i]);
}

// The host's per-point functions on their own, one thread, called through pointers as the
// plug-in calls them: ns per fxMeshPoint (current points) and per fxDisplacePoint, against
// a plain array read and write of the same points. Best of 5 sweeps over all points.
struct PerPointCost {
    double meshPoint, displacePoint, arrays;
};

PerPointCost perPointCost(HostObject mesh, int n) {
    int32_t (*volatile meshPoint)(HostObject, uint32_t, double*, int32_t) = standin::fxMeshPoint;
    int32_t (*volatile displacePoint)(HostObject, uint32_t, double, double, double) = standin::fxDisplacePoint;
    std::vector<V3> points(static_cast<size_t>(n)), copy(static_cast<size_t>(n));
    const V3* volatile from = points.data();
    PerPointCost cost{1e30, 1e30, 1e30};
    for (int sweep = 0; sweep < 5; ++sweep) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < n; ++i) meshPoint(mesh, uint32_t(i), &points[size_t(i)].x, 1);
        cost.meshPoint = std::min(cost.meshPoint, msSince(start));
        start = Clock::now();
        for (int i = 0; i < n; ++i) {
            const V3& p = points[size_t(i)];
            displacePoint(mesh, uint32_t(i), p.x, p.y, p.z);
        }
        cost.displacePoint = std::min(cost.displacePoint, msSince(start));
        start = Clock::now();
        for (int i = 0; i < n; ++i) copy[size_t(i)] = from[i];
        cost.arrays = std::min(cost.arrays, msSince(start));
    }
    const double toNs = 1e6 / std::max(1, n);
    return {cost.meshPoint * toNs, cost.displacePoint * toNs, cost.arrays * toNs};
}

// The host's world points of a new frame: made on the frame's first fxMeshPoint (what a
// runner pays once per frame before the evaluation proper). Best of 5, ms.
double framePointsMs(HostObject mesh) {
    double bestMs = 1e30;
    for (int k = 0; k < 5; ++k) {
        standin::setFrame(1);
        double p[3];
        Clock::time_point start = Clock::now();
        standin::fxMeshPoint(mesh, 0, p, 1);
        bestMs = std::min(bestMs, msSince(start));
    }
    return bestMs;
}

bool runMesh(const Mesh& g, int side, const std::vector<int>& threadCounts, int reps, int busyCores) {
    PluginRun run = buildPluginScene(g, side);
    const int n = int(g.rest.size());
    const size_t count = static_cast<size_t>(n);
    std::vector<V3> input(count), refOut(count), arrayOut(count);
    const std::vector<Point> hostInput = standin::inputPoints(run.mesh);
    for (size_t i = 0; i < count; ++i) input[i] = {hostInput[i][0], hostInput[i][1], hostInput[i][2]};
    Clock::time_point setupStart = Clock::now();
    ArrayTarget target(g, standin::worldMatrix(run.ball, 1));
    const double arraySetupMs = msSince(setupStart);
    {
        ArrayTarget serial(g, standin::worldMatrix(run.ball, 1));
        tenvik::freeSolverArrays(&serial.mesh);  // the serial scheme, spring by spring
        evaluateArrays(&serial.mesh, input, refOut);
    }

    const double incidences = 2.0 * double(target.mesh.numEdges);
    const double bytes = bytesPerEvaluation(n, incidences, benchIterations());
    std::printf("\n%s: %d points, %d springs, %zu polygons, %s numbering\n", g.name.c_str(), n,
                target.mesh.numEdges, g.faces.size(),
                tenvik::slotOrder(&target.mesh) ? "breadth-first" : "the mesh's own");
    std::printf("  set-up %.1f ms through the host, %.1f ms on plain arrays; %.1f bytes per point "
                "held by the target (%.1f counted by the solver)\n",
                run.setupMs, arraySetupMs, run.bytesPerPoint,
                double(tenvik::meshBytes(&target.mesh)) / n);
    std::printf("  one evaluation moves at least %.1f MB\n", bytes / 1e6);
    const PerPointCost cost = perPointCost(run.mesh, n);
    std::printf("  per point, 1 thread: fxMeshPoint %.2f ns, fxDisplacePoint %.2f ns; a plain array read "
                "and write %.2f ns\n", cost.meshPoint, cost.displacePoint, cost.arrays);
    std::printf("  a new frame's world points, made by the host: %.2f ms\n", framePointsMs(run.mesh));
    std::printf("  %8s %14s %14s  %s\n", "threads", "Tenvik ms", "on arrays", "output");
    std::printf("  %8s %7s %6s %7s %6s\n", "", "median", "best", "median", "best");
    bool allIdentical = true;
    auto measure = [&](int t, const char* label) {
        setThreads(run.effect, t);
        // A warm-up evaluation.
        standin::sendMessage(nullptr, run.effect, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
        omp_set_num_threads(t);
        evaluateArrays(&target.mesh, input, arrayOut);
        std::vector<double> times, arrays;
        for (int rep = 0; rep < reps; ++rep) {
            setThreads(run.effect, t);
            Clock::time_point start = Clock::now();
            standin::sendMessage(nullptr, run.effect, hostcode::kMsgEvaluate,
                                 hostcode::kEvaluateEffect);
            times.push_back(msSince(start));
            omp_set_num_threads(t);
            arrays.push_back(evaluateArrays(&target.mesh, input, arrayOut));
        }
        std::vector<Point> out = standin::outputPoints(run.mesh);
        size_t same = 0;
        for (size_t i = 0; i < count; ++i)
            if (std::memcmp(&refOut[i], out[i].data(), sizeof(V3)) == 0 &&
                std::memcmp(&refOut[i], &arrayOut[i], sizeof(V3)) == 0)
                ++same;
        const bool identical = same == count;
        allIdentical = allIdentical && identical;
        std::printf("  %8d %7.2f %6.2f %7.2f %6.2f  %s%s\n", t, median(times), best(times),
                    median(arrays), best(arrays),
                    identical ? "bit-identical to the serial reference" : "DIFFERS from the reference",
                    label);
        std::printf("  %8s host: ", "");
        printAll(times);
        std::printf("; arrays: ");
        printAll(arrays);
        std::printf("\n");
        std::fflush(stdout);
        return median(times);
    };
    double quietAll = 0;
    for (int t : threadCounts) quietAll = measure(t, "");
    if (busyCores > 0) {
        std::vector<std::unique_ptr<BusyCore>> spinners;
        for (int k = 0; k < busyCores; ++k) spinners.push_back(std::make_unique<BusyCore>());
        const std::string label = busyCores == 1 ? std::string(", one other core busy")
                                                 : ", " + std::to_string(busyCores) + " other cores busy";
        const double loaded = measure(threadCounts.back(), label.c_str());
        std::printf("  %s: %.2f times the quiet time (medians)\n", label.c_str() + 2, loaded / quietAll);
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
    int side = 1000, reps = 9, busyCores = 1;
    bool quick = false, withShuffled = true;
    std::string objPath, pluginPath = TENVIK_PLUGIN_PATH;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--grid") && more)
            side = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--obj") && more)
            objPath = argv[++i];
        else if (!std::strcmp(argv[i], "--threads") && more)
            threadCounts = parseList(argv[++i]);
        else if (!std::strcmp(argv[i], "--plugin") && more)
            pluginPath = argv[++i];
        else if (!std::strcmp(argv[i], "--reps") && more)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-busy"))
            busyCores = 0;
        else if (!std::strcmp(argv[i], "--busy") && more)
            busyCores = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-shuffled"))
            withShuffled = false;
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("usage: tenvik_bench [--grid SIDE] [--obj FILE] [--threads 1,15] [--plugin LIB] "
                        "[--reps N]\n                    [--no-busy] [--busy N] [--no-shuffled] [--quick]\n");
            return 0;
        } else {
            std::fprintf(stderr, "tenvik_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const int cores = omp_get_num_procs();
    if (threadCounts.empty()) threadCounts = {1, cores};
    for (int& t : threadCounts) t = std::max(1, t);
    if (quick) {
        side = 60;
        reps = 3;
        busyCores = 0;
        threadCounts = {1, 2, std::max(3, cores)};
    }
    std::printf("cores: %d, iterations %d, Pull 1, Push 0.5, one ellipsoid\n", cores,
                benchIterations());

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
        const Mesh grid = benchmesh::makeGrid(side);
        identical = runMesh(grid, side, threadCounts, reps, busyCores) && identical;
        if (withShuffled) identical = runMesh(shuffled(grid), side, threadCounts, reps, busyCores) && identical;
        if (!objPath.empty()) {
            const Mesh obj = fromObj(objPath, side);
            identical = runMesh(obj, side, threadCounts, reps, busyCores) && identical;
            if (withShuffled) {
                identical = runMesh(shuffled(obj), side, threadCounts, reps, busyCores) && identical;
                identical = runMesh(mortonOrdered(obj), side, threadCounts, reps, busyCores) && identical;
            }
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
