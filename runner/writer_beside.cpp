#include "runner/writer_beside.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "runner/parallel.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

/// On a writer's thread: whether the run waits for it.
thread_local const std::atomic<bool>* writerWaitedFor = nullptr;

/// The writer yields the processor to the evaluation beside it: its thread (and the
/// threads it starts) run below the run's priority. Nothing when the system refuses.
void lowerThisThreadsPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    // On Linux a nice value is the thread's own.
    const id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19));
#endif
}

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
    lowerThisThreadsPriority();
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
