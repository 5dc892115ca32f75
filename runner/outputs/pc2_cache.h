// --cache pc2: per target, DIR/T.pc2 (the PC2 point cache: every evaluated frame's output
// points as float32, world space) and DIR/T_rest.obj (its input at the set-up frame).
#ifndef TENVIK_RUNNER_PC2_CACHE_H
#define TENVIK_RUNNER_PC2_CACHE_H

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/files/output_file.h"
#include "runner/outputs/run_output.h"
#include "threads/writer_beside.h"

namespace runner {

/// The 32-byte PC2 header: "POINTCACHE2\0", int32 version 1, int32 point count, float32
/// start frame, float32 sample rate 1, int32 sample count; little-endian.
std::string pc2Header(uint32_t pointCount, float startFrame, uint32_t sampleCount);

/// The largest start frame that the header's float32 holds exactly, and with it every
/// whole number between it and its negative (2^24).
constexpr int64_t kPc2MaxExactFrame = int64_t{1} << 24;

/// Why a PC2 cache of that many points and frames, starting at firstFrame, cannot be
/// written exactly ("... the PC2 header's float32 start frame holds whole numbers up to
/// 16777216 exactly"); empty when it can.
std::string pc2LimitFault(uint64_t pointCount, int64_t firstFrame, int64_t frameCount);

/// pc2LimitFault for every target of the scene, with the target named: checked before the
/// plug-in loads, when --cache pc2 is asked for. Empty when every cache can be written.
std::string pc2CacheFault(const LoadedScene& scene);

/// One sample: x, y, z of every point as little-endian float32 (rounded to nearest).
void appendPc2Sample(std::string& bytes, const std::vector<standin::Point>& points);

/// The same, with every point that is not finite or beyond float32 (in any coordinate)
/// written as its fallback instead (three float32 per point, fallback.size() / 3 points).
/// Returns how many points were replaced, and the first of them in firstReplaced.
size_t appendPc2Sample(std::string& bytes, const std::vector<standin::Point>& points,
                       const std::vector<float>& fallback, size_t& firstReplaced);

class MaterialFiles;

class Pc2Cache : public RunOutput {
public:
    /// materials: the rest meshes' `mtllib` lines point at their copies (null: as read).
    explicit Pc2Cache(const MaterialFiles* materials = nullptr) : materials_(materials) {}
    /// Refuses caches whose counts or start frame the format cannot hold (pc2CacheFault).
    void check(const RunOptions& options, const LoadedScene& scene) override;
    /// Writes every T_rest.obj (the scene is at the set-up frame) and opens every T.pc2,
    /// all under temporary names: the rest meshes take their names with the first frame,
    /// the caches in complete(). Throws OutputError.
    void begin(const RunInfo& run) override;
    /// Appends the frame's output points to each cache; a point that is not finite or beyond
    /// float32 is written as the set-up frame's point, with a warning naming the target
    /// and frame. A large frame is written beside the run (threads/writer_beside.h), a
    /// failure of that write thrown by the next call of frame() or complete().
    void frame(const FrameView& view) override;
    /// Completes the caches: they appear under their names only now. A run stopped early
    /// completes them with the frames written, the header's frame count made that many.
    void complete(bool stoppedEarly) override;
    OutputSummary summary() const override;
    bool usesInputs() const override { return false; }
    bool failedFrameBefore() const override { return writer_.failedBefore(); }

private:
    /// Writes what is pending to every cache and closes them again (many targets).
    void flushPending();

    const MaterialFiles* materials_ = nullptr;
    const RunInfo* run_ = nullptr;
    std::vector<std::unique_ptr<AtomicFile>> caches_;
    std::vector<std::unique_ptr<AtomicFile>> restMeshes_;
    /// Per target, the set-up frame's points as float32 (0 where beyond float32): what a
    /// point that cannot be written is written as.
    std::vector<std::vector<float>> fallback_;
    /// With many targets, the caches are closed between writes (parked) and each one's
    /// samples wait here until enough have gathered, so that the open files of a run do not
    /// grow with its number of targets.
    bool parking_ = false;
    std::vector<std::string> pending_;
    size_t pendingBytes_ = 0;
    /// Per target, two samples: one filled while the writer may still write the other.
    std::vector<std::string> samples_[2];
    int filling_ = 0;
    bool finished_ = false;
    uint32_t framesWritten_ = 0;  ///< frames taken, for the header of a run that stopped early
    /// Where the header's int32 frame count starts: after the magic, version, point count,
    /// start frame and sample rate.
    static constexpr unsigned long long kFrameCountOffset = 28;
    threads::WriterBeside writer_;  ///< last: destroyed (waited for) first
};

}  // namespace runner

#endif
