// --cache pc2: per target, DIR/T.pc2 (the PC2 point cache: every evaluated frame's output
// points as float32, world space) and DIR/T_rest.obj (its input at the set-up frame).
#ifndef TENVIK_RUNNER_PC2_CACHE_H
#define TENVIK_RUNNER_PC2_CACHE_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/output_file.h"
#include "runner/run_output.h"

namespace runner {

/// The 32-byte PC2 header: "POINTCACHE2\0", int32 version 1, int32 point count, float32
/// start frame, float32 sample rate 1, int32 sample count; little-endian.
std::string pc2Header(uint32_t pointCount, float startFrame, uint32_t sampleCount);

/// One sample: x, y, z of every point as little-endian float32 (rounded to nearest).
void appendPc2Sample(std::string& bytes, const std::vector<standin::Point>& points);

class Pc2Cache : public RunOutput {
public:
    ~Pc2Cache() override;
    /// Writes every T_rest.obj (the scene is at the set-up frame) and opens every T.pc2.
    void begin(const RunInfo& run) override;
    /// Appends the frame's output points to each cache. A large frame is handed to a thread
    /// that writes it while the run goes on to the next frame; a failure of that write is
    /// thrown by the next call of frame() or complete().
    void frame(const FrameView& view) override;
    /// Completes the caches: they appear under their names only now. A run stopped early
    /// only waits for the frame being written: its caches are not completed.
    void complete(bool stoppedEarly) override;
    OutputSummary summary() const override;
    bool usesInputs() const override { return false; }
    bool failedFrameBefore() const override { return failedFrameBefore_; }

private:
    /// Waits for the frame being written, then throws what its write threw.
    void awaitWriter();

    const RunInfo* run_ = nullptr;
    std::vector<std::unique_ptr<AtomicFile>> caches_;
    /// Per target, two samples: one filled while the writer may still write the other.
    std::vector<std::string> samples_[2];
    int filling_ = 0;
    std::thread writer_;
    std::exception_ptr writeError_;
    bool failedFrameBefore_ = false;
    bool finished_ = false;
};

}  // namespace runner

#endif
