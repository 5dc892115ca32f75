// A frame's files written on a worker of the pool (threads/parallel.h) while the run goes on
// to the next frame: one writer for every output that writes per frame (OBJ files, the PC2
// caches).
//
// Only a large frame is written beside the run (large(): the one threshold); a small one
// costs less to write at once than to hand over. While the run evaluates, the writer's own
// parallel work uses a quarter of the threads (threadsAllowed() in threads/parallel.h), so
// that it slows the evaluation little; once the run waits for it, all of them. A write that fails is thrown
// by the next start() or wait(), and failedBefore() then tells that the frame before did
// not get written.
#ifndef TENVIK_THREADS_WRITER_BESIDE_H
#define TENVIK_THREADS_WRITER_BESIDE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace threads {

class WriterBeside {
public:
    WriterBeside() = default;
    ~WriterBeside();
    WriterBeside(const WriterBeside&) = delete;
    WriterBeside& operator=(const WriterBeside&) = delete;

    /// Whether a frame of this many points (all targets together) is written beside the run.
    static bool large(size_t points);

    /// Waits for the write before (throwing what it threw), then runs write on a worker;
    /// here, at once, when no worker can be had.
    void start(std::function<void()> write);
    /// Waits for the write under way, then throws what it threw.
    void wait();
    /// True once a write beside the run failed (thrown by start() or wait()).
    bool failedBefore() const { return failedBefore_; }

    /// True on a writer's thread while the run is not waiting for it.
    static bool onWriterNotWaitedFor();

private:
    void join();
    void runWrite();

    std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;  ///< a write handed to a worker has not ended yet
    std::function<void()> write_;
    std::atomic<bool> waitedFor_{false};
    std::exception_ptr error_;
    bool failedBefore_ = false;
};

}  // namespace threads

#endif
