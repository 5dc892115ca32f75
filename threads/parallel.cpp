#include "threads/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "threads/writer_beside.h"

namespace threads {
namespace {

/// Workers wait for one job each; a job goes to an idle worker, or to a new one. Workers are
/// never ended before the process (detached), so the pool is never waited on at exit.
class Pool {
public:
    bool run(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (idle_ > 0) {
            --idle_;
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return true;
        }
        try {
            std::thread([this, first = std::move(job)]() mutable { work(std::move(first)); }).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

private:
    void work(std::function<void()> job) {
        for (;;) {
            job();
            job = nullptr;
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            job = std::move(jobs_.back());
            jobs_.pop_back();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> jobs_;
    size_t idle_ = 0;  ///< workers waiting, less the jobs already handed to them
};

Pool& pool() {
    // Never destroyed: detached workers may still wait on it while the process ends.
    static Pool* const instance = new Pool;
    return *instance;
}

/// One parallel-for's ranges, shared with the workers that help: a worker that starts after
/// every range is taken returns at once, without touching the caller's body.
struct Ranges {
    size_t count = 0, grain = 1, ranges = 0;
    const std::function<void(size_t, size_t)>* body = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable allDone;
    size_t finished = 0;  ///< ranges taken and ended (or skipped after a failure)
    std::exception_ptr failure;
    size_t failedRange = 0;

    void work() {
        for (size_t r; (r = next.fetch_add(1)) < ranges;) {
            std::exception_ptr thrown;
            if (!failed) {
                try {
                    (*body)(r * grain, std::min(count, (r + 1) * grain));
                } catch (...) {
                    thrown = std::current_exception();
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (thrown) {
                failed = true;
                if (!failure || r < failedRange) {
                    failedRange = r;
                    failure = thrown;
                }
            }
            if (++finished == ranges) allDone.notify_all();
        }
    }
};

}  // namespace

unsigned hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

bool runOnWorker(std::function<void()> job) { return pool().run(std::move(job)); }

unsigned threadsAllowed(unsigned wanted) {
    wanted = std::max(1u, wanted);
    return WriterBeside::onWriterNotWaitedFor() ? std::min(wanted, std::max(1u, hardwareThreads() / 4)) : wanted;
}

void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body, unsigned maxThreads) {
    if (count == 0) return;
    grain = std::max<size_t>(1, grain);
    const size_t ranges = (count + grain - 1) / grain;
    const size_t threads = std::min<size_t>(ranges, threadsAllowed(maxThreads ? maxThreads : hardwareThreads()));
    if (threads <= 1) {
        for (size_t begin = 0; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
        return;
    }
    auto shared = std::make_shared<Ranges>();
    shared->count = count;
    shared->grain = grain;
    shared->ranges = ranges;
    shared->body = &body;
    for (size_t helper = 1; helper < threads; ++helper)
        if (!runOnWorker([shared] { shared->work(); })) break;
    shared->work();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->finished == ranges; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

}  // namespace threads
