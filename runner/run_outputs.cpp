// The outputs of a run, one RunOutput each, and the list the options ask for.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/obj_writer.h"
#include "runner/output_file.h"
#include "runner/glb_cache.h"
#include "runner/pc2_cache.h"
#include "runner/picture_output.h"
#include "runner/report.h"
#include "runner/run_record.h"
#include "runner/viewer.h"
#include "runner/run_output.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

std::string frameText(int frame) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d", frame);
    return buffer;
}

std::string outputBase(const RunInfo& run, const OutputTarget& target, int frame) {
    return (fs::path(run.options->outDir) / (target.stem + "_" + frameText(frame))).string();
}

/// DIR/T_FFFF.obj for every frame and target. A large frame's files are written on a thread
/// of their own while the run goes on to the next frame; a failure there is thrown by the
/// next frame() or finish().
class ObjOutput : public RunOutput {
public:
    ~ObjOutput() override {
        if (writer_.joinable()) writer_.join();
    }
    void begin(const RunInfo& run) override { run_ = &run; }
    void frame(const FrameView& view) override {
        size_t points = 0;
        for (const auto& target : *view.outputs) points += target.size();
        // Below this many points a frame is written at once.
        constexpr size_t kWriteAside = size_t{1} << 16;
        if (points < kWriteAside) {
            awaitWriter();
            for (size_t t = 0; t < run_->targets.size(); ++t) writeTarget(t, view.frame, (*view.outputs)[t]);
            return;
        }
        // The points are kept here, as the run's own arrays change with the next frame.
        std::vector<std::vector<standin::Point>>& kept = points_[filling_];
        kept.resize(run_->targets.size());
        for (size_t t = 0; t < kept.size(); ++t) {
            const std::vector<standin::Point>& from = (*view.outputs)[t];
            kept[t].resize(from.size());
            standin::forEachRange(from.size(), [&](size_t begin, size_t end) {
                std::copy(from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end),
                          kept[t].begin() + static_cast<std::ptrdiff_t>(begin));
            });
        }
        awaitWriter();
        const int frame = view.frame;
        try {
            writer_ = std::thread([this, &kept, frame]() {
                try {
                    for (size_t t = 0; t < kept.size(); ++t) writeTarget(t, frame, kept[t]);
                } catch (...) {
                    writeError_ = std::current_exception();
                }
            });
            filling_ ^= 1;
        } catch (const std::system_error&) {
            // No thread to be had: written here instead.
            for (size_t t = 0; t < kept.size(); ++t) writeTarget(t, frame, kept[t]);
        }
    }
    void finish() override { awaitWriter(); }
    void awaitFrames() override { awaitWriter(); }
    bool usesInputs() const override { return false; }
    bool failedFrameBefore() const override { return failedFrameBefore_; }

private:
    void writeTarget(size_t t, int frame, const std::vector<standin::Point>& points) const {
        const OutputTarget& target = run_->targets[t];
        writeObj(outputBase(*run_, target, frame) + ".obj", points, *target.desc);
    }
    /// Waits for the frame being written, then throws what its write threw.
    void awaitWriter() {
        if (writer_.joinable()) writer_.join();
        if (!writeError_) return;
        failedFrameBefore_ = true;
        std::rethrow_exception(std::exchange(writeError_, nullptr));
    }

    const RunInfo* run_ = nullptr;
    /// Two frames' points: one filled while the writer may still write the other.
    std::vector<std::vector<standin::Point>> points_[2];
    int filling_ = 0;
    std::thread writer_;
    std::exception_ptr writeError_;
    bool failedFrameBefore_ = false;
};

/// The outputs that need the whole run before they write: pictures with one camera for the
/// run, the glTF cache and the viewer. The frames are recorded as they come and the files
/// written at the end.
class RecordedOutputs : public RunOutput {
public:
    RecordedOutputs(bool pictures, bool glb, bool viewer) : pictures_(pictures), glb_(glb), viewer_(viewer) {}
    void begin(const RunInfo& run) override {
        run_ = &run;
        record_ = std::make_unique<RunRecord>(run, pictures_ && run.options->pngWeights);
    }
    void frame(const FrameView& view) override { record_->record(view); }
    bool writesFrameFilesAtEnd() const override { return pictures_; }
    void finish() override {
        const std::string& dir = run_->options->outDir;
        if (pictures_) writePictures(*record_, dir, run_->options->pngWeights);
        if (glb_) writeGlbCache(*record_, (fs::path(dir) / "scene.glb").string());
        if (viewer_) writeViewer(*record_, dir);
        record_.reset();  // removes the recorded frames
    }

private:
    bool pictures_, glb_, viewer_;
    const RunInfo* run_ = nullptr;
    std::unique_ptr<RunRecord> record_;
};

}  // namespace

std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const RunOptions& options, bool bundledExample) {
    std::vector<std::unique_ptr<RunOutput>> outputs;
    if (!options.noObj) outputs.push_back(std::make_unique<ObjOutput>());
    const bool pictures = options.png || bundledExample;
    if (pictures || options.cacheGlb || options.viewer)
        outputs.push_back(std::make_unique<RecordedOutputs>(pictures, options.cacheGlb, options.viewer));
    if (options.cachePc2) outputs.push_back(std::make_unique<Pc2Cache>());
    // The report comes last: its write_ms covers every output before it.
    if (!options.reportPath.empty()) outputs.push_back(std::make_unique<ReportOutput>());
    return outputs;
}

}  // namespace runner
