// The project's threads, in one place: a pool of worker threads kept for the process, a
// parallel-for on it, and the one rule for a thread that cannot be started (the threads
// that did start, the calling one at least, do its share: the work is always done, only
// slower). The stand-in host, the runner and the farm use nothing else.
//
// Work on a writer beside the run (threads/writer_beside.h) uses a quarter of the machine's
// threads while the run evaluates, so that it slows the evaluation little, and every thread
// it asks for once the run waits for it: parallelFor asks threadsAllowed() for that.
#ifndef TENVIK_THREADS_PARALLEL_H
#define TENVIK_THREADS_PARALLEL_H

#include <cstddef>
#include <functional>

namespace threads {

/// The threads the machine runs at once (at least 1).
unsigned hardwareThreads();

/// Runs job on a worker of the pool: an idle one, else a new one (kept for later jobs).
/// False (job not run) when no worker is idle and no thread can be started; the caller
/// then does the work itself. job must not throw.
bool runOnWorker(std::function<void()> job);

/// At most wanted, and at most a quarter of hardwareThreads() (at least 1) on a writer
/// beside the run that the run is not waiting for.
unsigned threadsAllowed(unsigned wanted);

/// Runs body(begin, end) over consecutive ranges of grain items (the last one shorter)
/// covering [0, count), on up to maxThreads threads (0: hardwareThreads()), the calling
/// thread among them, each range taken by the next thread free; returns when all are done.
/// No worker is asked for work of one range. When body throws, no further range is begun,
/// and the exception of the earliest range that threw is rethrown once every range begun
/// has ended. The ranges do not depend on the thread count, so neither does a result that
/// each range writes apart.
void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body,
                 unsigned maxThreads = 0);

}  // namespace threads

#endif
