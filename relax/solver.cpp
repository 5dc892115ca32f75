// One evaluation of a target: every pass in one parallel region, the points handed out in
// chunks from one ticket counter, each pass starting once every chunk of the one before is
// done.
//
// A thread takes the next ticket (pass q, chunk c) whenever it is free, so a thread that the
// machine does not run holds at most the one chunk it took, not a fixed share of every
// pass; the others take the rest. Waiting for the previous pass spins briefly, then offers
// its core to other work, then sleeps, so that a wait never keeps a core from other work
// for long.
#include "relax/solver.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "relax/passes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tenvik {

namespace {

// Points per chunk: at least kMinChunk, and about kChunksPerThread chunks per thread. A
// chunk of kMinChunk points takes a good part of a millisecond, well above what handing it
// to another thread costs; a mesh of one chunk runs on the calling thread alone.
constexpr int32_t kMinChunk = 4096;
constexpr int32_t kChunksPerThread = 8;
// A waiting thread polls the done counter kSpinPolls times (some tens of microseconds),
// then kYieldPolls times giving its core to any other thread that wants it, then sleeps.
constexpr int kSpinPolls = 4000;
constexpr int kYieldPolls = 256;
constexpr std::chrono::milliseconds kSleepSlice{2};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The sleep of waiting threads, shared by all evaluations of the process: a wake-up only
// makes a sleeper check its own run's counter again.
std::mutex& sleepMutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& sleepSignal() {
    static std::condition_variable signal;
    return signal;
}

struct Run {
    // Passes: 0 the initial pass, 1 .. iterations the fused passes, then the blend (when
    // there is a sink). Ticket t is chunk t % chunks of pass t / chunks.
    int32_t points;
    int32_t chunk;
    int32_t chunks;
    int64_t iterations;
    int64_t passes;
    int64_t blendPass;  // -1 without a sink
    Vec3* buffers[2];
    InitialPassContext initial;
    FusedPassContext fused;
    BlendPassContext blend;
    const PointSink* sink;
    std::atomic<int64_t> claimed{0};
    // Chunks done, plus 1 once the sink is open.
    std::atomic<int64_t> done{0};
    std::atomic<int32_t> sleepers{0};
    bool opened = false;  // the calling thread's own
};

// The done count at which pass q may start.
int64_t startOf(const Run& run, int64_t pass) {
    int64_t target = pass * run.chunks;
    if (run.blendPass >= 0 && pass >= run.blendPass) target += 1;
    return target;
}

bool reached(const Run& run, int64_t target) {
    return run.done.load(std::memory_order_seq_cst) >= target;
}

void waitFor(Run& run, int64_t target) {
    for (int poll = 0; poll < kSpinPolls; ++poll) {
        if (run.done.load(std::memory_order_acquire) >= target) return;
        cpuRelax();
    }
    for (int poll = 0; poll < kYieldPolls; ++poll) {
        if (run.done.load(std::memory_order_acquire) >= target) return;
        std::this_thread::yield();
    }
    // Sleeps of at most kSleepSlice: a wake-up that could not be sent (see finishOne) costs
    // one slice, never a hang. Nothing here may throw out of the parallel region.
    run.sleepers.fetch_add(1, std::memory_order_seq_cst);
    try {
        std::unique_lock<std::mutex> lock(sleepMutex());
        while (!reached(run, target)) sleepSignal().wait_for(lock, kSleepSlice);
    } catch (...) {
        while (!reached(run, target)) std::this_thread::yield();
    }
    run.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void finishOne(Run& run) {
    run.done.fetch_add(1, std::memory_order_seq_cst);
    if (run.sleepers.load(std::memory_order_seq_cst) > 0) {
        // Taking the lock orders this wake-up after a sleeper's last check of the counter.
        try {
            std::lock_guard<std::mutex> lock(sleepMutex());
        } catch (...) {
        }
        sleepSignal().notify_all();
    }
}

void runChunk(Run& run, int64_t pass, int32_t chunk) {
    const int32_t begin = chunk * run.chunk;
    const int32_t end = std::min(run.points, begin + run.chunk);
    if (pass == 0) {
        initialPass(&run.initial, begin, end);
    } else if (pass == run.blendPass) {
        blendPass(&run.blend, begin, end);
    } else {
        // Fused pass j reads the buffer that pass j - 1 wrote; the last one writes
        // buffers[0], the mesh's positions.
        FusedPassContext context = run.fused;
        context.positions = run.buffers[(run.iterations - pass + 1) & 1];
        context.nextPositions = run.buffers[(run.iterations - pass) & 1];
        fusedPass(&context, begin, end);
    }
}

void work(Run& run, bool callingThread) {
    const int64_t total = run.passes * run.chunks;
    for (;;) {
        const int64_t ticket = run.claimed.fetch_add(1, std::memory_order_relaxed);
        if (callingThread && run.blendPass >= 0 && !run.opened &&
            ticket >= run.blendPass * run.chunks) {
            // Every ticket of the relaxation is taken: once they are done the sink opens, on
            // this thread, before any chunk of the blend may start. (Every ticket from here
            // on is at least as high, so this thread always comes here before it leaves.)
            waitFor(run, run.blendPass * run.chunks);
            run.sink->open(run.sink->context);
            run.opened = true;
            finishOne(run);
        }
        if (ticket >= total) return;
        const int64_t pass = ticket / run.chunks;
        waitFor(run, startOf(run, pass));
        runChunk(run, pass, int32_t(ticket % run.chunks));
        finishOne(run);
    }
}

bool gatherReady(const RelaxMesh* mesh) {
    return mesh->gatherStarts && mesh->gather && (!mesh->slotOf || mesh->slotInvCounts);
}

void runParallel(RelaxMesh* mesh, int32_t iterations, double pull, double push,
                 const PointSource* source, const PointSink* sink) {
    const int32_t n = mesh->numPoints;
    const int32_t threads = std::max(1, omp_get_max_threads());
    Run run;
    run.points = n;
    run.chunk = std::max(kMinChunk, int32_t((int64_t(n) + int64_t(threads) * kChunksPerThread - 1) /
                                            (int64_t(threads) * kChunksPerThread)));
    // Whole gather blocks per chunk, so that only a mesh's last slots take the scalar path.
    run.chunk = (run.chunk + kGatherLanes - 1) / kGatherLanes * kGatherLanes;
    run.chunks = int32_t((int64_t(n) + run.chunk - 1) / run.chunk);
    run.iterations = iterations;
    run.blendPass = sink ? int64_t(iterations) + 1 : -1;
    run.passes = int64_t(iterations) + 1 + (sink ? 1 : 0);
    // The initial pass writes the buffer that the first fused pass reads, so that the last
    // one ends in the mesh's positions.
    run.buffers[0] = mesh->positions;
    run.buffers[1] = mesh->moveSums;
    run.initial = InitialPassContext{mesh, source, run.buffers[iterations & 1]};
    const bool slotted = mesh->slotOf != nullptr;
    run.fused = FusedPassContext{mesh, pull, push,
                                 slotted ? slotWeights(mesh) : mesh->weights,
                                 slotted ? mesh->slotInvCounts : mesh->invSpringCounts,
                                 nullptr, nullptr};
    run.blend = BlendPassContext{mesh, source, sink, mesh->positions};
    run.sink = sink;
    const int32_t team = std::min(threads, run.chunks);
    if (team == 1) {
        work(run, true);
        return;
    }
#pragma omp parallel num_threads(team)
    work(run, omp_get_thread_num() == 0);
}

// A record without its gather arrays (memory was short at set-up): the serial scheme on the
// calling thread, in the host's numbering.
void runSerially(RelaxMesh* mesh, int32_t iterations, double pull, double push,
                 const PointSource* source, const PointSink* sink) {
    const int32_t n = mesh->numPoints;
    for (int32_t i = 0; i < n; ++i) {
        Vec3 p{0.0, 0.0, 0.0};
        source->read(source->context, i, &p);
        if (mesh->weights[i] != 0.0f) collidePoint(mesh->colliders, &p);
        mesh->positions[i] = p;
        mesh->moveSums[i] = Vec3{0.0, 0.0, 0.0};
    }
    for (int32_t it = 0; it < iterations; ++it) {
        accumulateSpringMoves(mesh, pull, push);
        applySpringMoves(mesh);
    }
    if (!sink) return;
    sink->open(sink->context);
    const BlendPassContext blend{mesh, source, sink, mesh->positions};
    blendPass(&blend, 0, n);
}

}  // namespace

bool meshReady(const RelaxMesh* mesh) {
    if (!mesh || mesh->numPoints <= 0) return false;
    if (!mesh->weights || !mesh->positions || !mesh->moveSums || !mesh->invSpringCounts)
        return false;
    return mesh->numEdges == 0 || (mesh->numEdges > 0 && mesh->edges);
}

void evaluateMesh(RelaxMesh* mesh, int32_t iterations, double pull, double push,
                  const PointSource* source, const PointSink* sink) {
    if (!source || !source->read || (sink && (!sink->open || !sink->write))) return;
    if (!meshReady(mesh)) {
        if (sink) sink->open(sink->context);
        return;
    }
    if (iterations < 0) iterations = 0;
    if (gatherReady(mesh))
        runParallel(mesh, iterations, pull, push, source, sink);
    else
        runSerially(mesh, iterations, pull, push, source, sink);
}

void relaxMesh(RelaxMesh* mesh, int32_t iterations, double pull, double push,
               const PointSource* source) {
    evaluateMesh(mesh, iterations, pull, push, source, nullptr);
}

Vec3 relaxedPoint(const RelaxMesh* mesh, int32_t point) {
    if (!meshReady(mesh) || point < 0 || point >= mesh->numPoints) return Vec3{0.0, 0.0, 0.0};
    const bool slotted = gatherReady(mesh) && mesh->slotOf;
    return mesh->positions[slotted ? mesh->slotOf[point] : point];
}

}  // namespace tenvik
