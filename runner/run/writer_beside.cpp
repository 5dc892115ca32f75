#include "runner/run/writer_beside.h"

#include <utility>

#include "runner/run/parallel.h"

namespace runner {
namespace {

/// On a writer's thread: whether the run waits for it.
thread_local const std::atomic<bool>* writerWaitedFor = nullptr;

}  // namespace

WriterBeside::~WriterBeside() { join(); }

bool WriterBeside::large(size_t points) { return points >= (size_t{1} << 16); }

bool WriterBeside::onWriterNotWaitedFor() { return writerWaitedFor && !writerWaitedFor->load(); }

void WriterBeside::join() {
    waitedFor_ = true;
    if (thread_.joinable()) thread_.join();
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
    if (!startThread(thread_, [this] { runWrite(); })) {
        // No thread to be had: written here, its failure thrown at once.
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
}

}  // namespace runner
