// --cache pc2: per target, DIR/T.pc2 (the PC2 point cache: every evaluated frame's output
// points as float32, world space) and DIR/T_rest.obj (its input at the set-up frame).
#ifndef TENVIK_RUNNER_PC2_CACHE_H
#define TENVIK_RUNNER_PC2_CACHE_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "runner/output_file.h"
#include "runner/run_output.h"
#include "runner/writer_beside.h"

namespace runner {

/// The 32-byte PC2 header: "POINTCACHE2\0", int32 version 1, int32 point count, float32
/// start frame, float32 sample rate 1, int32 sample count; little-endian.
std::string pc2Header(uint32_t pointCount, float startFrame, uint32_t sampleCount);

/// One sample: x, y, z of every point as little-endian float32 (rounded to nearest).
void appendPc2Sample(std::string& bytes, const std::vector<standin::Point>& points);

class MaterialFiles;

class Pc2Cache : public RunOutput {
public:
    /// materials: the rest meshes' `mtllib` lines point at their copies (null: as read).
    explicit Pc2Cache(const MaterialFiles* materials = nullptr) : materials_(materials) {}
    /// Writes every T_rest.obj (the scene is at the set-up frame) and opens every T.pc2.
    void begin(const RunInfo& run) override;
    /// Appends the frame's output points to each cache; a large frame is written beside the
    /// run (runner/writer_beside.h), a failure of that write thrown by the next call of
    /// frame() or complete().
    void frame(const FrameView& view) override;
    /// Completes the caches: they appear under their names only now. A run stopped early
    /// only waits for the frame being written: its caches are not completed.
    void complete(bool stoppedEarly) override;
    OutputSummary summary() const override;
    bool usesInputs() const override { return false; }
    bool failedFrameBefore() const override { return writer_.failedBefore(); }

private:
    const MaterialFiles* materials_ = nullptr;
    const RunInfo* run_ = nullptr;
    std::vector<std::unique_ptr<AtomicFile>> caches_;
    /// Per target, two samples: one filled while the writer may still write the other.
    std::vector<std::string> samples_[2];
    int filling_ = 0;
    bool finished_ = false;
    uint32_t framesWritten_ = 0;  ///< frames taken, for the header of a run that stopped early
    /// Where the header's int32 frame count starts: after the magic, version, point count,
    /// start frame and sample rate.
    static constexpr unsigned long long kFrameCountOffset = 28;
    WriterBeside writer_;  ///< last: destroyed (waited for) first
};

}  // namespace runner

#endif
