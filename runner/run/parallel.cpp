/*
 * Splits an index range into pieces of grain items, which the calling thread and its helpers claim
 * from one shared counter. The call returns only after every started helper is joined, because
 * they use its locals by reference. An exception from the body is then rethrown to the caller.
 */
#include "runner/run/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "runner/run/writer_beside.h"

namespace runner {

unsigned hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned threadsAllowed(unsigned wanted) {
    wanted = std::max(1u, wanted);
    // The cap is a quarter of the hardware threads but at least one: 16 give 4, 2 give 1.
    return WriterBeside::onWriterNotWaitedFor() ? std::min(wanted, std::max(1u, hardwareThreads() / 4)) : wanted;
}

void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body, unsigned maxThreads) {
    if (count == 0) return;
    grain = std::max<size_t>(1, grain);
    // Rounded up: count 10 and grain 4 give 3 ranges, the last [8, 10).
    const size_t ranges = (count + grain - 1) / grain;
    const size_t threads = std::min<size_t>(ranges, threadsAllowed(maxThreads ? maxThreads : hardwareThreads()));
    if (threads <= 1) {
        for (size_t begin = 0; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    size_t failedRange = ranges;
    auto work = [&] {
        for (size_t r; !failed && (r = next.fetch_add(1)) < ranges;) {
            try {
                body(r * grain, std::min(count, (r + 1) * grain));
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                failed = true;
                // Ranges already running may fail too; the lowest-numbered failure is kept.
                if (r < failedRange) {
                    failedRange = r;
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers(threads - 1);
    // If a helper can't start, the threads already running and the caller claim all the ranges.
    for (std::thread& helper : helpers)
        if (!startThread(helper, work)) break;
    work();
    for (std::thread& helper : helpers)
        if (helper.joinable()) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace runner
