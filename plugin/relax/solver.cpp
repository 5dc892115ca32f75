// One evaluation of a target: on a team, every pass in one parallel region, its work
// handed out as tickets from one counter (chunks that any free thread takes), each pass
// starting once every chunk of the one before is done.
//
// The team is adaptive: the thread count is a ceiling. Each evaluation records how much of
// its threads' time went to anything but work (waiting for one another, joining the region
// late); when a good part did (cores taken by other work), the next evaluation of the mesh
// runs with fewer threads, and after a run of evaluations without waits it probes a larger
// team. Results never depend on the count.
//
// On one thread, a mesh whose slot order has locality (every spring's ends within a few
// thousand slots) runs its iterations blocked in cache: a skewed wavefront, iteration k of a
// block right behind iteration k - 1 of the slots it reads, while they are still in cache.
//
// Waiting spins briefly, then offers the core to other work, then sleeps, so that a wait
// never keeps a core from other work for long.
#include "plugin/relax/solver.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plugin/relax/passes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tenvik {

namespace {

using Clock = std::chrono::steady_clock;

// Points per chunk: at least kMinChunk, and about kChunksPerThread chunks per thread. A
// chunk of kMinChunk points takes a good part of a millisecond, well above what handing it
// to another thread costs; a mesh of one chunk runs on the calling thread alone.
constexpr int32_t kMinChunk = 4096;
constexpr int32_t kChunksPerThread = 8;
// A waiting thread polls kSpinPolls times (some tens of microseconds), then kYieldPolls
// times giving its core to any other thread that wants it, then sleeps. A wait longer than
// kTimedPolls polls is timed (and not counted as work).
constexpr int kSpinPolls = 2000;
constexpr int kYieldPolls = 128;
constexpr int kTimedPolls = 64;
constexpr std::chrono::milliseconds kSleepSlice{1};

// The blocked sweep: at most kMaxLevels iterations per wavefront (more iterations run as
// several wavefronts, one after the other), and a reach of at most kMaxReach slots (beyond
// it the levels no longer fit in a core's cache: the plain sweep runs).
constexpr int32_t kMaxLevels = 8;
constexpr int32_t kMaxReach = 1 << 15;

// The adaptive team: idle time above kShrinkShare of the team's time shrinks it, below
// kQuietShare for probeEvery evaluations in a row grows it. A grown team that waits again
// goes back and doubles the evaluations before the next probe (up to kMaxProbeEvery).
constexpr double kShrinkShare = 0.25;
constexpr double kQuietShare = 0.1;
constexpr int32_t kFirstProbeEvery = 4;
constexpr int32_t kMaxProbeEvery = 64;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The threads asleep on one counter, and the lock and signal that wake them. Each counter
// that threads wait for has its own: a wake-up reaches only the threads that wait for it,
// and a thread that finishes work takes a lock only when one of them sleeps.
struct Sleepers {
    std::atomic<int32_t> count{0};
    std::mutex mutex;
    std::condition_variable signal;
};

// Waits until ready() holds; returns the nanoseconds waited (0 for a short wait). Sleeps
// are of at most kSleepSlice: a wake-up that could not be sent (see wakeSleepers) costs one
// slice, never a hang. Nothing here may throw out of the parallel region.
template <typename Ready>
int64_t waitUntil(Sleepers& sleepers, Ready ready) {
    if (ready()) return 0;
    Clock::time_point start{};
    for (int poll = 0; poll < kSpinPolls; ++poll) {
        if (poll == kTimedPolls) start = Clock::now();
        if (ready()) return poll > kTimedPolls ? (Clock::now() - start).count() : 0;
        cpuRelax();
    }
    for (int poll = 0; poll < kYieldPolls; ++poll) {
        if (ready()) return (Clock::now() - start).count();
        std::this_thread::yield();
    }
    // The count goes up before the last check of ready(), and the side that makes ready()
    // true stores with seq_cst before it reads the count: one of the two sees the other.
    sleepers.count.fetch_add(1, std::memory_order_seq_cst);
    try {
        std::unique_lock<std::mutex> lock(sleepers.mutex);
        while (!ready()) sleepers.signal.wait_for(lock, kSleepSlice);
    } catch (...) {
        while (!ready()) std::this_thread::yield();
    }
    sleepers.count.fetch_sub(1, std::memory_order_relaxed);
    return (Clock::now() - start).count();
}

// After a seq_cst store that may make a waiter's ready() true.
void wakeSleepers(Sleepers& sleepers) {
    if (sleepers.count.load(std::memory_order_seq_cst) > 0) {
        // Taking the lock orders this wake-up after a sleeper's last check of its counter.
        try {
            std::lock_guard<std::mutex> lock(sleepers.mutex);
        } catch (...) {
        }
        sleepers.signal.notify_all();
    }
}

bool gatherReady(const RelaxMesh* mesh) {
    const SolverState* state = mesh->solver;
    return state && state->gatherStarts && state->gather && (!state->slotOf || state->slotWeights);
}

// ------------------------------------------------------------------ the plain sweep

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
    PreparedColliders colliders;
    InitialPassContext initial;
    FusedPassContext fused;
    BlendPassContext blend;
    const PointSink* sink;
    std::atomic<int64_t> claimed{0};
    // Chunks done, plus 1 once the sink is open.
    std::atomic<int64_t> done{0};
    Sleepers sleepers;  // waiting for done
    std::atomic<int64_t> busyNs{0};  // time the threads spent on tickets, waits excluded
    bool opened = false;  // the calling thread's own
};

// The done count at which pass q may start.
int64_t startOf(const Run& run, int64_t pass) {
    int64_t target = pass * run.chunks;
    if (run.blendPass >= 0 && pass >= run.blendPass) target += 1;
    return target;
}

// Either sweep's run (Run, BlockedRun) counts the tickets done in done; a thread sleeps on
// sleepers while it waits for a count.
template <class SweepRun>
int64_t waitFor(SweepRun& run, int64_t target) {
    return waitUntil(run.sleepers,
                     [&] { return run.done.load(std::memory_order_acquire) >= target; });
}

template <class SweepRun>
void finishOne(SweepRun& run) {
    run.done.fetch_add(1, std::memory_order_seq_cst);
    wakeSleepers(run.sleepers);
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
    int64_t busy = 0;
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
        if (ticket >= total) break;
        const int64_t pass = ticket / run.chunks;
        waitFor(run, startOf(run, pass));
        const Clock::time_point start = Clock::now();
        runChunk(run, pass, int32_t(ticket % run.chunks));
        busy += (Clock::now() - start).count();
        finishOne(run);
    }
    run.busyNs.fetch_add(busy, std::memory_order_relaxed);
}

// ------------------------------------------------------------------ the adaptive team

int32_t loadState(const int32_t* value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }
void storeState(int32_t* value, int32_t v) { __atomic_store_n(value, v, __ATOMIC_RELAXED); }

// The team memory of a mesh: copies of the record share it and may be evaluated at once.
TeamMemory loadTeam(const RelaxMesh* mesh) {
    const TeamMemory& m = mesh->solver->team;
    return TeamMemory{loadState(&m.team), loadState(&m.quiet), loadState(&m.probeEvery)};
}
void storeTeam(const RelaxMesh* mesh, const TeamMemory& memory) {
    TeamMemory& m = mesh->solver->team;
    storeState(&m.team, memory.team);
    storeState(&m.quiet, memory.quiet);
    storeState(&m.probeEvery, memory.probeEvery);
}

// ------------------------------------------------------------------ set-up of a run

int32_t chunkFor(int32_t n, int32_t threads) {
    int32_t chunk = std::max(kMinChunk, int32_t((int64_t(n) + int64_t(threads) * kChunksPerThread - 1) /
                                                (int64_t(threads) * kChunksPerThread)));
    // Whole gather blocks per chunk, so that only a mesh's last slots take the scalar path.
    return (chunk + kGatherLanes - 1) / kGatherLanes * kGatherLanes;
}

int32_t roundUp4(int64_t v) { return int32_t((v + kGatherLanes - 1) / kGatherLanes * kGatherLanes); }

void contexts(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
              const PointSink* sink, int32_t iterations, Vec3* buffers[2],
              PreparedColliders* colliders, InitialPassContext* initial,
              FusedPassContext* fused, BlendPassContext* blend) {
    buffers[0] = mesh->positions;
    buffers[1] = mesh->moveSums;
    // The colliders' boxes, once for the evaluation.
    prepareColliders(mesh->colliders, colliders);
    // The initial pass writes the buffer that the first fused pass reads, so that the last
    // one ends in the mesh's positions.
    *initial = InitialPassContext{mesh, source, buffers[iterations & 1], colliders};
    const bool slotted = mesh->solver->slotOf != nullptr;
    *fused = FusedPassContext{mesh, options.pull, options.push, slotted ? mesh->solver->slotWeights : mesh->weights,
                              slotted ? nullptr : mesh->invSpringCounts, nullptr,
                              nullptr, colliders};
    *blend = BlendPassContext{mesh, source, sink, mesh->positions};
}

// Runs the sweep on a team of team threads, the calling thread the first of them; returns
// the time they spent on their tickets. (The sweep is a template argument, so that each
// thread calls it directly.)
template <class SweepRun, void (*sweep)(SweepRun&, bool)>
int64_t onTeam(SweepRun& run, int32_t team) {
    if (team <= 1) {
        sweep(run, true);
        return run.busyNs.load();
    }
#pragma omp parallel num_threads(team)
    sweep(run, omp_get_thread_num() == 0);
    return run.busyNs.load();
}

// The plain and the blocked sweep on team threads (lowered to the threads the work can use).
// Both return the time the threads spent on their tickets, waits excluded.
int64_t runPlain(RelaxMesh* mesh, int32_t& team, const RelaxOptions& options,
                 const PointSource* source, const PointSink* sink) {
    const int32_t iterations = options.iterations;
    const int32_t n = mesh->numPoints;
    Run run;
    run.points = n;
    run.chunk = chunkFor(n, team);
    run.chunks = int32_t((int64_t(n) + run.chunk - 1) / run.chunk);
    run.iterations = iterations;
    run.blendPass = sink ? int64_t(iterations) + 1 : -1;
    run.passes = int64_t(iterations) + 1 + (sink ? 1 : 0);
    contexts(mesh, options, source, sink, iterations, run.buffers, &run.colliders, &run.initial,
             &run.fused, &run.blend);
    run.sink = sink;
    team = std::min(team, run.chunks);
    return onTeam<Run, work>(run, team);
}

// ------------------------------------------------------------------ the blocked sweep

// The iterations of one thread blocked in cache: a skewed wavefront over all slots, each
// block of iteration k computed once iteration k - 1 is done on it and on reach slots to its
// right, so that the slots it reads (and the buffer's older values it overwrites, those of
// iteration k - 2) are no longer needed below and are still in cache above. At most
// kMaxLevels iterations per wavefront; more run as several, one after the other.
struct BlockedSweep {
    int32_t points;
    int32_t iterations;
    int32_t reach;  // slots: a slot's springs reach no further
    int32_t block;  // slots per step of a level
    Vec3* buffers[2];
    const InitialPassContext* initial;  // non-null: level 0 of the first wavefront reads the input
    FusedPassContext fused;
};

// Global level g (0: the collided input, iterations: the result) lives in this buffer.
Vec3* levelBuffer(const BlockedSweep& sweep, int32_t g) {
    return sweep.buffers[(sweep.iterations - g) & 1];
}

// The global levels first .. first + top as one wavefront.
void runWavefront(const BlockedSweep& sweep, int32_t first, int32_t top, bool withInput) {
    const int32_t n = sweep.points;
    int32_t at[kMaxLevels + 1];
    at[0] = withInput ? 0 : n;
    for (int32_t k = 1; k <= top; ++k) at[k] = 0;
    FusedPassContext context = sweep.fused;
    while (at[top] < n) {
        for (int32_t k = withInput ? 0 : 1; k <= top; ++k) {
            if (at[k] >= n) continue;
            const int32_t a = at[k];
            const int32_t b = std::min(a + sweep.block, n);
            if (k == 0) {
                initialPass(sweep.initial, a, b);
            } else {
                if (at[k - 1] < int32_t(std::min<int64_t>(int64_t(b) + sweep.reach, n))) continue;
                context.positions = levelBuffer(sweep, first + k - 1);
                context.nextPositions = levelBuffer(sweep, first + k);
                fusedPass(&context, a, b);
            }
            at[k] = b;
        }
    }
}

void runBlocked(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
                const PointSink* sink) {
    const int32_t n = mesh->numPoints;
    const int32_t reach = mesh->solver->reach;
    BlockedSweep sweep;
    PreparedColliders colliders;
    InitialPassContext initial;
    BlendPassContext blend;
    sweep.points = n;
    sweep.iterations = options.iterations;
    sweep.reach = roundUp4(std::max(reach, 1));
    // About two rows of a grid per step: a level's step and the reach either side of it stay
    // in cache for the level above.
    sweep.block = roundUp4(std::max(256, std::min(4096, 2 * reach)));
    contexts(mesh, options, source, sink, options.iterations, sweep.buffers, &colliders, &initial,
             &sweep.fused, &blend);
    // A mesh in the host's numbering reads each point into its own slot: the input is level
    // 0 of the first wavefront. Slots in an order of their own are filled by one pass first.
    const bool fusedInitial = slotOrder(mesh) == nullptr;
    if (!fusedInitial) initialPass(&initial, 0, n);
    sweep.initial = &initial;
    for (int32_t first = 0; first == 0 || first < options.iterations; first += kMaxLevels) {
        const int32_t top = std::min(kMaxLevels, options.iterations - first);
        runWavefront(sweep, first, top, first == 0 && fusedInitial);
    }
    if (!sink) return;
    sink->open(sink->context);
    blendPass(&blend, 0, n);
}

void runParallel(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
                 const PointSink* sink) {
    const int32_t n = mesh->numPoints;
    const int32_t ceiling = std::max(1, omp_get_max_threads());
    TeamMemory memory = loadTeam(mesh);
    // The most threads the mesh can use: one per chunk.
    const int32_t most = std::min(ceiling, int32_t((int64_t(n) + kMinChunk - 1) / kMinChunk));
    int32_t team = std::min(teamFor(memory, ceiling), most);
    const int32_t reach = mesh->solver->reach;
    // The blocked sweep only for a team of one. Measured on a 1M grid (5 iterations, one
    // ellipsoid, medians): on one thread, on plain arrays, 33.0 / 33.1 ms against the plain
    // sweep's 35.1 / 36.3. As a wavefront of one range per thread on a team, at 15 threads
    // on a shared machine (load 9 to 11), 7.6 to 19.8 ms through the host (5.6 to 13.5 on
    // arrays) against the plain sweep's 6.8 to 7.8 (5.1 to 6.9), and two or four ranges per
    // thread no better: a thread that loses its core holds up the ranges to its left, where
    // the plain sweep hands its chunks to whichever thread is free.
    if (team == 1 && reach >= 0 && reach <= kMaxReach) {
        runBlocked(mesh, options, source, sink);
        if (most > 1) {
            judgeTeam(&memory, 1, most, 0.0);
            storeTeam(mesh, memory);
        }
        return;
    }
    const Clock::time_point start = Clock::now();
    const int64_t busy = runPlain(mesh, team, options, source, sink);
    const int64_t elapsed = (Clock::now() - start).count();
    if (most > 1 && elapsed > 0) {
        // The share of the team's time not spent on work: waits for other threads, and the
        // time threads took to join the region or to reach its end.
        const double share = team > 1 ? 1.0 - double(busy) / (double(team) * double(elapsed)) : 0.0;
        judgeTeam(&memory, team, most, share);
        storeTeam(mesh, memory);
    }
}

// A record without its gather arrays (memory was short at set-up): the serial scheme on the
// calling thread, in the host's numbering.
void runSerially(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
                 const PointSink* sink) {
    const int32_t n = mesh->numPoints;
    for (int32_t i = 0; i < n; ++i) {
        Vec3 p{0.0, 0.0, 0.0};
        source->read(source->context, i, &p);
        if (mesh->weights[i] != 0.0f) collidePoint(mesh->colliders, &p);
        mesh->positions[i] = p;
        mesh->moveSums[i] = Vec3{0.0, 0.0, 0.0};
    }
    for (int32_t it = 0; it < options.iterations; ++it) {
        accumulateSpringMoves(mesh, options);
        applySpringMoves(mesh);
    }
    if (!sink) return;
    sink->open(sink->context);
    const BlendPassContext blend{mesh, source, sink, mesh->positions};
    blendPass(&blend, 0, n);
}

}  // namespace

int32_t teamFor(const TeamMemory& memory, int32_t ceiling) {
    return memory.team <= 0 ? ceiling : std::min(memory.team, ceiling);
}

void judgeTeam(TeamMemory* memory, int32_t team, int32_t ceiling, double share) {
    if (ceiling <= 1) return;
    int32_t probeEvery = memory->probeEvery > 0 ? memory->probeEvery : kFirstProbeEvery;
    // quiet < 0: the last evaluation probed a larger team than -quiet.
    const int32_t quiet = memory->quiet;
    int32_t next = team;
    int32_t nextQuiet = 0;
    if (share > kShrinkShare && team > 1) {
        if (quiet < 0) {
            // A probe that led to waits: back to the team before it, and longer before the
            // next probe.
            next = std::min(team - 1, -quiet);
            probeEvery = std::min(kMaxProbeEvery, probeEvery * 2);
        } else {
            // The share does not tell how many threads lost their cores: shrink by the part
            // above the threshold, and again after the next evaluation if the waits remain.
            next = team - std::max(1, int32_t(double(team) * (share - kShrinkShare)));
        }
        next = std::max(1, next);
    } else if (share < kQuietShare && team < ceiling) {
        nextQuiet = std::max(0, quiet) + 1;
        if (nextQuiet >= probeEvery) {
            // Half the way to the ceiling: a team that lost many threads to a burst of other
            // work is back in a few probes, one near the ceiling probes thread by thread.
            next = team + std::max(1, (ceiling - team) / 2);
            nextQuiet = -team;
        }
    } else if (share < kQuietShare) {
        probeEvery = kFirstProbeEvery;  // the whole ceiling runs without waits
    }
    memory->team = next;
    memory->quiet = nextQuiet;
    memory->probeEvery = probeEvery;
}

bool meshReady(const RelaxMesh* mesh) {
    if (!mesh || mesh->numPoints <= 0) return false;
    if (!mesh->weights || !mesh->positions || !mesh->moveSums || !mesh->invSpringCounts)
        return false;
    return mesh->numEdges == 0 || (mesh->numEdges > 0 && mesh->edges);
}

void evaluateMesh(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
                  const PointSink* sink) {
    if (!source || !source->read || (sink && (!sink->open || !sink->write))) return;
    if (!meshReady(mesh)) {
        if (sink) sink->open(sink->context);
        return;
    }
    RelaxOptions bounded = options;
    if (bounded.iterations < 0) bounded.iterations = 0;
    if (gatherReady(mesh))
        runParallel(mesh, bounded, source, sink);
    else
        runSerially(mesh, bounded, source, sink);
}

void relaxMesh(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source) {
    evaluateMesh(mesh, options, source, nullptr);
}

Vec3 relaxedPoint(const RelaxMesh* mesh, int32_t point) {
    if (!meshReady(mesh) || point < 0 || point >= mesh->numPoints) return Vec3{0.0, 0.0, 0.0};
    const int32_t* slotOf = gatherReady(mesh) ? slotOrder(mesh) : nullptr;
    return mesh->positions[slotOf ? slotOf[point] : point];
}

}  // namespace tenvik
