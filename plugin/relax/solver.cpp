// One evaluation of a target: every pass in one parallel region, its work handed out as
// tickets from one counter, each ticket starting once the work it reads is done.
//
// On a mesh whose slot order has locality (every spring's ends within a few thousand slots),
// the iterations are blocked in cache: the slots are cut into one range per thread, and a
// thread runs all iterations of its range as a skewed wavefront, iteration k of a block
// right behind iteration k - 1 of the blocks it reads, while they are still in its cache.
// A block waits only for the blocks it reads: its own thread's, and the beginning of the
// range to its right. There is no barrier per iteration; a thread that the machine does not
// run holds up the ranges to its left, not the whole team.
//
// The team is adaptive: the thread count is a ceiling. Each evaluation records how much of
// its threads' time went to anything but work (waiting for one another, joining the region
// late); when a good part did (cores taken by other work), the next evaluation of the mesh
// runs with fewer threads, and after a run of evaluations without waits it probes a larger
// team. Results never depend on the count.
//
// Where the slot order has no locality the passes run one after the other over chunks that
// any free thread takes, each pass starting once every chunk of the one before is done.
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
// several wavefronts, one after the other), at most kMaxRanges ranges, ranges of at least
// (levels + 2) reaches and kMinChunk slots, and a reach of at most kMaxReach slots (beyond
// it the levels of a range no longer fit in a core's cache: the plain sweep runs).
constexpr int32_t kMaxLevels = 8;
constexpr int32_t kMaxRanges = 64;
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

// The sleep of waiting threads, shared by all evaluations of the process: a wake-up only
// makes a sleeper check its own run's counters again.
std::mutex& sleepMutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& sleepSignal() {
    static std::condition_variable signal;
    return signal;
}

// Waits until ready() holds; returns the nanoseconds waited (0 for a short wait). Sleeps
// are of at most kSleepSlice: a wake-up that could not be sent (see wakeSleepers) costs one
// slice, never a hang. Nothing here may throw out of the parallel region.
template <typename Ready>
int64_t waitUntil(std::atomic<int32_t>& sleepers, Ready ready) {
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
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    try {
        std::unique_lock<std::mutex> lock(sleepMutex());
        while (!ready()) sleepSignal().wait_for(lock, kSleepSlice);
    } catch (...) {
        while (!ready()) std::this_thread::yield();
    }
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    return (Clock::now() - start).count();
}

void wakeSleepers(const std::atomic<int32_t>& sleepers) {
    if (sleepers.load(std::memory_order_seq_cst) > 0) {
        // Taking the lock orders this wake-up after a sleeper's last check of its counter.
        try {
            std::lock_guard<std::mutex> lock(sleepMutex());
        } catch (...) {
        }
        sleepSignal().notify_all();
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
    std::atomic<int32_t> sleepers{0};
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

// ------------------------------------------------------------------ the blocked sweep

// The progress of one range at each level of the current wavefront: the range's slots below
// the value are done at that level. Values are round * (points + 1) + slot, so that they
// only grow from one wavefront to the next.
struct alignas(64) RangeProgress {
    std::atomic<int64_t> level[kMaxLevels + 1];
};

// Tickets: the chunks of the initial pass (when it is not the wavefronts' level 0), then
// per wavefront (round) one ticket per range, handed out from the rightmost range leftwards
// (a range only ever waits for the one to its right, which is then always taken), then the
// chunks of the blend (with a sink).
struct BlockedRun {
    int32_t points;
    int32_t chunk;        // initial and blend chunks
    int32_t chunks;
    int32_t iterations;
    int32_t levels;       // iterations per round
    int32_t rounds;
    int32_t ranges;
    int32_t reach;        // slots: a slot's springs reach no further
    int32_t block;        // slots per step of a level
    int32_t rangeLength;  // slots per range and level, but for the first and last range
    int32_t shift;        // the ranges of level k start k * reach - shift further on
    bool fusedInitial;    // the initial pass is level 0 of the first round
    int64_t initialTickets;
    int64_t roundTickets;  // ranges per round
    int64_t blendStart;    // the first blend ticket; total without a sink
    int64_t total;
    Vec3* buffers[2];
    PreparedColliders colliders;
    InitialPassContext initial;
    FusedPassContext fused;
    BlendPassContext blend;
    const PointSink* sink;
    std::atomic<int64_t> claimed{0};
    // Initial chunks done, then ranges done, plus 1 once the sink is open, then blend chunks.
    std::atomic<int64_t> done{0};
    std::atomic<int32_t> sleepers{0};
    std::atomic<int64_t> busyNs{0};  // time the threads spent on tickets, waits excluded
    bool opened = false;  // the calling thread's own
    RangeProgress progress[kMaxRanges];
};

// The first and end slots of range t at level k of a round.
int32_t rangeBegin(const BlockedRun& run, int32_t t, int32_t k) {
    if (t == 0) return 0;
    const int64_t s = int64_t(t) * run.rangeLength - run.shift + int64_t(k) * run.reach;
    return int32_t(std::min<int64_t>(run.points, std::max<int64_t>(0, s)));
}
int32_t rangeEnd(const BlockedRun& run, int32_t t, int32_t k) {
    return t == run.ranges - 1 ? run.points : rangeBegin(run, t + 1, k);
}

// Global level g (0: the collided input, iterations: the result) lives in this buffer.
Vec3* levelBuffer(const BlockedRun& run, int32_t g) { return run.buffers[(run.iterations - g) & 1]; }

// Runs range t of round r: every level of the round over the range, block by block, each
// block of level k once its thread has level k - 1 done on the block and reach slots either
// side, the part right of the range waited for from range t + 1.
int64_t runRange(BlockedRun& run, int32_t r, int32_t t) {
    const int32_t first = r * run.levels;  // the global level of the round's level 0
    const int32_t top = std::min(run.levels, run.iterations - first);
    const int64_t base = int64_t(r) * (int64_t(run.points) + 1);
    const int32_t reach = run.reach, n = run.points;
    const bool level0 = r == 0 && run.fusedInitial;
    int32_t at[kMaxLevels + 1], end[kMaxLevels + 1], rightBegin[kMaxLevels + 1],
        rightEnd[kMaxLevels + 1];
    for (int32_t k = 0; k <= top; ++k) {
        at[k] = rangeBegin(run, t, k);
        end[k] = rangeEnd(run, t, k);
        rightBegin[k] = t + 1 < run.ranges ? rangeBegin(run, t + 1, k) : n;
        rightEnd[k] = t + 1 < run.ranges ? rangeEnd(run, t + 1, k) : n;
    }
    if (!level0) {
        // Level 0 is done everywhere: the initial pass or the last round.
        at[0] = end[0] = n;
        rightBegin[0] = rightEnd[0] = n;
    }
    RangeProgress& own = run.progress[t];
    const RangeProgress* right = t + 1 < run.ranges ? &run.progress[t + 1] : nullptr;
    int64_t waited = 0;
    FusedPassContext context = run.fused;
    while (at[top] < end[top]) {
        for (int32_t k = level0 ? 0 : 1; k <= top; ++k) {
            if (at[k] >= end[k]) continue;
            const int32_t a = at[k];
            const int32_t b = std::min(a + run.block, end[k]);
            if (k > 0) {
                const int32_t reads = int32_t(std::min<int64_t>(int64_t(b) + reach, n));
                if (at[k - 1] < std::min(reads, end[k - 1])) continue;  // own level behind
                if (right && reads > end[k - 1]) {
                    const int32_t need = std::min(reads, rightEnd[k - 1]);
                    if (need > rightBegin[k - 1]) {
                        const std::atomic<int64_t>& theirs = right->level[k - 1];
                        waited += waitUntil(run.sleepers, [&] {
                            return theirs.load(std::memory_order_acquire) >= base + need;
                        });
                    }
                }
                context.positions = levelBuffer(run, first + k - 1);
                context.nextPositions = levelBuffer(run, first + k);
                fusedPass(&context, a, b);
            } else {
                initialPass(&run.initial, a, b);
            }
            at[k] = b;
            own.level[k].store(base + b, std::memory_order_release);
            wakeSleepers(run.sleepers);
        }
    }
    return waited;
}

void workBlocked(BlockedRun& run, bool callingThread) {
    int64_t busy = 0;
    const int64_t relaxed = run.initialTickets + int64_t(run.rounds) * run.roundTickets;
    for (;;) {
        const int64_t ticket = run.claimed.fetch_add(1, std::memory_order_relaxed);
        if (callingThread && run.sink && !run.opened && ticket >= run.blendStart) {
            // As in work(): every ticket of the relaxation is taken; once they are done the
            // sink opens on this thread, before any chunk of the blend may start.
            waitFor(run, relaxed);
            run.sink->open(run.sink->context);
            run.opened = true;
            finishOne(run);
        }
        if (ticket >= run.total) break;
        Clock::time_point start;
        int64_t waited = 0;
        if (ticket < run.initialTickets) {
            start = Clock::now();
            const int32_t begin = int32_t(ticket) * run.chunk;
            initialPass(&run.initial, begin, std::min(run.points, begin + run.chunk));
        } else if (ticket < run.blendStart) {
            const int64_t index = ticket - run.initialTickets;
            const int32_t r = int32_t(index / run.roundTickets);
            const int32_t t = run.ranges - 1 - int32_t(index % run.roundTickets);
            // The round starts once the one before (or the initial pass) is done everywhere.
            waitFor(run, run.initialTickets + int64_t(r) * run.roundTickets);
            start = Clock::now();
            waited = runRange(run, r, t);
        } else {
            waitFor(run, relaxed + 1);
            start = Clock::now();
            const int32_t begin = int32_t(ticket - run.blendStart) * run.chunk;
            blendPass(&run.blend, begin, std::min(run.points, begin + run.chunk));
        }
        busy += (Clock::now() - start).count() - waited;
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

// The ranges the blocked sweep can cut the mesh into (0: it cannot run).
int32_t blockedRanges(int32_t n, int32_t reach, int32_t levels) {
    if (reach < 0 || reach > kMaxReach || levels <= 0) return 0;
    const int64_t least = std::max<int64_t>(kMinChunk, int64_t(levels + 2) * std::max(reach, 4));
    return int32_t(std::max<int64_t>(1, std::min<int64_t>(kMaxRanges, n / least)));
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

int64_t runBlocked(RelaxMesh* mesh, int32_t& team, int32_t ranges, int32_t reach,
                   const RelaxOptions& options, const PointSource* source,
                   const PointSink* sink) {
    const int32_t iterations = options.iterations;
    const int32_t n = mesh->numPoints;
    BlockedRun run;
    run.points = n;
    run.chunk = chunkFor(n, team);
    run.chunks = int32_t((int64_t(n) + run.chunk - 1) / run.chunk);
    run.iterations = iterations;
    run.levels = std::min(iterations, kMaxLevels);
    run.rounds = (iterations + run.levels - 1) / run.levels;
    run.ranges = ranges;
    run.reach = roundUp4(std::max(reach, 1));
    // About two rows of a grid per step: a level's step and the reach either side of it stay in
    // cache for the level above.
    run.block = roundUp4(std::max(256, std::min(4096, 2 * reach)));
    run.rangeLength = roundUp4(int64_t(n) / ranges);
    // The first range grows and the last shrinks by a reach per level: shifting every range
    // back by half the levels' reach balances them.
    run.shift = roundUp4(int64_t(run.reach) * (run.levels + 1) / 2);
    run.fusedInitial = mesh->solver->slotOf == nullptr;
    run.initialTickets = run.fusedInitial ? 0 : run.chunks;
    run.roundTickets = ranges;
    run.blendStart = run.initialTickets + int64_t(run.rounds) * ranges;
    run.total = run.blendStart + (sink ? run.chunks : 0);
    contexts(mesh, options, source, sink, iterations, run.buffers, &run.colliders, &run.initial,
             &run.fused, &run.blend);
    run.sink = sink;
    for (int32_t t = 0; t < ranges; ++t)
        for (int32_t k = 0; k <= kMaxLevels; ++k)
            run.progress[t].level[k].store(0, std::memory_order_relaxed);
    team = std::min(team, ranges);
    return onTeam<BlockedRun, workBlocked>(run, team);
}

void runParallel(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
                 const PointSink* sink) {
    const int32_t iterations = options.iterations;
    const int32_t n = mesh->numPoints;
    const int32_t ceiling = std::max(1, omp_get_max_threads());
    TeamMemory memory = loadTeam(mesh);
    int32_t team = teamFor(memory, ceiling);
    const int32_t reach = mesh->solver->reach;
    // The blocked sweep only for a team of one: measured on a 1M grid it gains about 5% on
    // one thread, while on a team its wavefront's waits cost 2-3x the plain sweep (90k grid
    // at 15 threads: 5.4 ms against 1.5 ms), quiet or with a core busy.
    const int32_t ranges = team == 1 ? blockedRanges(n, reach, std::min(iterations, kMaxLevels)) : 0;
    // The most threads the mesh can use: one per range, or per chunk for the plain sweep.
    const int32_t most = ranges > 0 ? std::min(ceiling, ranges) : std::min(ceiling, int32_t((int64_t(n) + kMinChunk - 1) / kMinChunk));
    team = std::min(team, most);
    const Clock::time_point start = Clock::now();
    const int64_t busy =
        ranges > 0 ? runBlocked(mesh, team, std::min(ranges, team), reach, options, source, sink)
                   : runPlain(mesh, team, options, source, sink);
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
