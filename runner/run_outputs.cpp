// The outputs of a run, one RunOutput each, and the list the options ask for.
#include <filesystem>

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

/// DIR/T_FFFF.obj for every frame and target.
class ObjOutput : public RunOutput {
public:
    void begin(const RunInfo& run) override { run_ = &run; }
    void frame(const FrameView& view) override {
        for (size_t t = 0; t < run_->targets.size(); ++t) {
            const OutputTarget& target = run_->targets[t];
            writeObj(outputBase(*run_, target, view.frame) + ".obj", (*view.outputs)[t], *target.desc);
        }
    }

    bool usesInputs() const override { return false; }

private:
    const RunInfo* run_ = nullptr;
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
