// The outputs of a run, one RunOutput each, and the list the options ask for.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "runner/outputs/glb_cache.h"
#include "runner/outputs/material_output.h"
#include "runner/outputs/obj_writer.h"
#include "runner/files/output_check.h"
#include "runner/files/frame_names.h"
#include "runner/files/output_file.h"
#include "runner/outputs/pc2_cache.h"
#include "runner/outputs/report.h"
#include "runner/outputs/run_output.h"
#include "runner/outputs/run_record.h"
#include "runner/scene/scene_writer.h"
#include "threads/parallel.h"
#include "runner/outputs/viewer.h"
#include "threads/writer_beside.h"
#include "runner/outputs/whole_run.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

std::string outputBase(const RunInfo& run, const OutputTarget& target, int frame) {
    return (fs::path(run.options->outDir) / (target.stem + "_" + frameText(frame, run.frameDigits))).string();
}

std::string plural(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

/// Runs a check, its failure told after the option's name ("--report: cannot write ...").
template <typename Check>
void checkOption(const char* option, Check check) {
    try {
        check();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
}

/// DIR/T_FFFF.obj for every frame and target; a large frame's files are written beside the
/// run (threads/writer_beside.h).
class ObjOutput : public RunOutput {
public:
    explicit ObjOutput(const MaterialOutput& materials) : materials_(materials) {}
    void begin(const RunInfo& run) override { run_ = &run; }
    void frame(const FrameView& view) override {
        size_t points = 0;
        for (const auto& target : *view.outputs) points += target.size();
        if (!threads::WriterBeside::large(points)) {
            writer_.wait();
            for (size_t t = 0; t < run_->targets.size(); ++t) writeTarget(t, view.frame, (*view.outputs)[t]);
            return;
        }
        // The points are kept here, as the run's own arrays change with the next frame.
        std::vector<std::vector<standin::Point>>& kept = points_[filling_];
        filling_ ^= 1;
        kept.resize(run_->targets.size());
        for (size_t t = 0; t < kept.size(); ++t) {
            const std::vector<standin::Point>& from = (*view.outputs)[t];
            kept[t].resize(from.size());
            threads::parallelFor(from.size(), size_t{1} << 15, [&](size_t begin, size_t end) {
                std::copy(from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end),
                          kept[t].begin() + static_cast<std::ptrdiff_t>(begin));
            }, 8);
        }
        const int frame = view.frame;
        writer_.start([this, &kept, frame] {
            for (size_t t = 0; t < kept.size(); ++t) writeTarget(t, frame, kept[t]);
        });
    }
    void complete(bool) override { writer_.wait(); }
    bool usesInputs() const override { return false; }
    bool failedFrameBefore() const override { return writer_.failedBefore(); }
    OutputSummary summary() const override {
        OutputSummary s;
        std::lock_guard<std::mutex> lock(writtenMutex_);
        if (!written_.empty()) s.inOutDir = plural(written_.size(), "mesh", "meshes");
        s.files = filesWithSizes(written_);
        return s;
    }

private:
    void writeTarget(size_t t, int frame, const std::vector<standin::Point>& points) {
        const OutputTarget& target = run_->targets[t];
        const std::string path = outputBase(*run_, target, frame) + ".obj";
        ObjWriteOptions written;
        written.replacedLines = materials_.files().replacedLines(target.desc);
        writeObj(path, points, *target.desc, written);
        std::lock_guard<std::mutex> lock(writtenMutex_);
        written_.push_back(path);
    }

    const RunInfo* run_ = nullptr;
    /// Two frames' points: one filled while the writer may still write the other.
    std::vector<std::vector<standin::Point>> points_[2];
    int filling_ = 0;
    const MaterialOutput& materials_;
    mutable std::mutex writtenMutex_;
    std::vector<std::string> written_;
    threads::WriterBeside writer_;  ///< last: destroyed (waited for) first
};

/// The run's frames recorded once for the outputs made from the whole run (after it in the
/// list), which read them in their complete(); kept in a file of its own with
/// RunOptions::recordingPath (completed also when the run stopped early: it then holds the
/// frames written).
class RecordingOutput : public RunOutput {
public:
    RecordingOutput(bool withWeights, std::string keepPath) : withWeights_(withWeights), keepPath_(std::move(keepPath)) {}
    void check(const RunOptions&, const LoadedScene&) override {
        if (!keepPath_.empty()) checkOption("the run's recording", [&] { checkWritableFile(keepPath_); });
    }
    void begin(const RunInfo& run) override { record_ = std::make_unique<RunRecord>(run, withWeights_, keepPath_); }
    void frame(const FrameView& view) override { record_->record(view); }
    void complete(bool) override { record_->commit(); }
    bool usesInputs() const override { return true; }
    const RunRecord& record() const { return *record_; }
    OutputSummary summary() const override {
        if (keepPath_.empty() || !record_) return {};
        return {{}, {}, {}, filesWithSizes({keepPath_})};
    }

private:
    bool withWeights_;
    std::string keepPath_;
    std::unique_ptr<RunRecord> record_;
};

/// One output made from the whole run (whole_run.h), written from the recording at the
/// end, of the frames written (all of them, or those before a stop).
class WholeRunOutput : public RunOutput {
public:
    WholeRunOutput(WholeRunKind kind, const RecordingOutput& recording, const RunOptions& options,
                   const MaterialOutput& materials)
        : kind_(kind), recording_(recording), options_(options), materials_(materials) {}
    void check(const RunOptions& options, const LoadedScene& scene) override {
        if (kind_ == WholeRunKind::Viewer) checkOption("--viewer", [&] { checkViewerScript(options.outDir); });
        // The glb's size estimated, and refused when no glb can hold it (after the materials' check).
        if (kind_ == WholeRunKind::Glb) {
            const std::string refusal = glbRefusal(sceneTargets(scene), scene.desc.firstFrame, scene.desc.lastFrame,
                                                   scene.desc.fps, &materials_.files());
            if (!refusal.empty()) throw std::runtime_error(refusal);
        }
    }
    void begin(const RunInfo& run) override { log_ = run.log; }
    bool usesInputs() const override { return false; }
    bool writesFrameFilesAtEnd() const override { return kind_ == WholeRunKind::Pictures; }
    void complete(bool stoppedEarly) override {
        if (stoppedEarly && recording_.record().frameCount() == 0) return;
        WholeRunContext context;
        context.materials = &materials_.files();
        files_ = writeWholeRunOutput(kind_, recording_.record(), options_.outDir, options_.pngWeights, &context);
        for (const std::string& warning : context.warnings)
            if (log_) log_->warning(warning);
        preview_ = context.viewerPreview;
    }
    OutputSummary summary() const override {
        OutputSummary s;
        s.files = filesWithSizes(files_);
        if (files_.empty()) return s;
        switch (kind_) {
            case WholeRunKind::Pictures:
                // The contact sheet, the last file, is named with the pictures.
                s.inOutDir = plural(files_.size() - 1, "picture", "pictures");
                break;
            case WholeRunKind::Glb: s.inOutDir = "scene.glb"; break;
            case WholeRunKind::Viewer:
                s.inOutDir = preview_.empty() ? "index.html" : "index.html (" + preview_ + ")";
                break;
        }
        return s;
    }

private:
    WholeRunKind kind_;
    const RecordingOutput& recording_;
    const RunOptions& options_;
    const MaterialOutput& materials_;
    RunLog* log_ = nullptr;
    std::string preview_;
    std::vector<std::string> files_;
};

/// --save-scene FILE: the scene with every effect's stored block, when every frame was written.
class SavedSceneOutput : public RunOutput {
public:
    void check(const RunOptions& options, const LoadedScene&) override {
        checkOption("--save-scene", [&] { checkWritableFile(options.saveScenePath); });
    }
    void begin(const RunInfo& run) override { run_ = &run; }
    bool usesInputs() const override { return false; }
    void complete(bool stoppedEarly) override {
        if (stoppedEarly) return;
        std::vector<standin::StoredBlockDesc> blocks;
        for (HostObject effect : run_->effects) blocks.push_back(standin::saveEffect(effect));
        checkOption("--save-scene", [&] { writeSavedScene(*run_->scene, blocks, run_->options->saveScenePath); });
        written_ = true;
    }
    OutputSummary summary() const override {
        if (!written_) return {};
        return {{}, "scene", run_->options->saveScenePath, filesWithSizes({run_->options->saveScenePath})};
    }

private:
    const RunInfo* run_ = nullptr;
    bool written_ = false;
};

}  // namespace

std::vector<WrittenFile> filesWithSizes(const std::vector<std::string>& paths) {
    std::vector<WrittenFile> files;
    files.reserve(paths.size());
    for (const std::string& path : paths) {
        std::error_code ec;
        const std::uintmax_t bytes = fs::file_size(path, ec);
        if (!ec) files.push_back({path, bytes});
    }
    return files;
}

std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const RunOptions& options, bool bundledExample) {
    std::vector<std::unique_ptr<RunOutput>> outputs;
    // The material files first: the OBJ writers and the glb read them.
    auto materialOutput = std::make_unique<MaterialOutput>(!options.noObj || options.cachePc2, options.cacheGlb);
    const MaterialOutput& materials = *materialOutput;
    outputs.push_back(std::move(materialOutput));
    if (!options.noObj) outputs.push_back(std::make_unique<ObjOutput>(materials));
    const WholeRunOutputs wholeRun = wholeRunOutputs(options, bundledExample);
    if (!wholeRun.kinds.empty() || !options.recordingPath.empty()) {
        const bool weights = needsWeights(wholeRun) || (!options.recordingPath.empty() && options.pngWeights);
        auto recording = std::make_unique<RecordingOutput>(weights, options.recordingPath);
        const RecordingOutput& record = *recording;
        outputs.push_back(std::move(recording));
        for (WholeRunKind kind : wholeRun.kinds)
            outputs.push_back(std::make_unique<WholeRunOutput>(kind, record, options, materials));
    }
    if (options.cachePc2) outputs.push_back(std::make_unique<Pc2Cache>(&materials.files()));
    // The report comes last of those that write per frame: its write_ms covers them.
    if (!options.reportPath.empty()) outputs.push_back(std::make_unique<ReportOutput>());
    if (!options.saveScenePath.empty()) outputs.push_back(std::make_unique<SavedSceneOutput>());
    return outputs;
}

}  // namespace runner
