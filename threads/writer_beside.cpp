#include "threads/writer_beside.h"

#include <utility>

#include "threads/parallel.h"

namespace threads {
namespace {

/// On a writer's worker: whether the run waits for it.
thread_local const std::atomic<bool>* writerWaitedFor = nullptr;

}  // namespace

WriterBeside::~WriterBeside() { join(); }

bool WriterBeside::large(size_t points) { return points >= (size_t{1} << 16); }

bool WriterBeside::onWriterNotWaitedFor() { return writerWaitedFor && !writerWaitedFor->load(); }

void WriterBeside::join() {
    waitedFor_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return !running_; });
}

void WriterBeside::wait() {
    join();
    if (!error_) return;
    failedBefore_ = true;
    std::rethrow_exception(std::exchange(error_, nullptr));
}

void WriterBeside::start(std::function<void()> write) {
    wait();
    waitedFor_ = false;
    write_ = std::move(write);
    running_ = true;
    if (!runOnWorker([this] { runWrite(); })) {
        // No worker to be had: written here, its failure thrown at once.
        running_ = false;
        waitedFor_ = true;
        std::exchange(write_, nullptr)();
    }
}

void WriterBeside::runWrite() {
    writerWaitedFor = &waitedFor_;
    try {
        write_();
    } catch (...) {
        error_ = std::current_exception();
    }
    write_ = nullptr;
    writerWaitedFor = nullptr;
    // Told last, under the lock: the writer may be destroyed as soon as join() sees it.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    done_.notify_all();
}

}  // namespace threads
