// The outputs of a run, one RunOutput each, and the list the options ask for.
#include <filesystem>

#include "runner/obj_writer.h"
#include "runner/output_file.h"
#include "runner/png_writer.h"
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

private:
    const RunInfo* run_ = nullptr;
};

/// DIR/T_FFFF.png beside every OBJ.
class PictureOutput : public RunOutput {
public:
    void begin(const RunInfo& run) override { run_ = &run; }
    void frame(const FrameView& view) override {
        for (size_t t = 0; t < run_->targets.size(); ++t) {
            const OutputTarget& target = run_->targets[t];
            Picture picture = renderMeshPicture((*view.outputs)[t], (*view.inputs)[t], target.desc->faces);
            writePng(outputBase(*run_, target, view.frame) + ".png", picture);
        }
    }

private:
    const RunInfo* run_ = nullptr;
};

}  // namespace

std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const RunOptions& options, bool bundledExample) {
    std::vector<std::unique_ptr<RunOutput>> outputs;
    outputs.push_back(std::make_unique<ObjOutput>());
    if (options.png || bundledExample) outputs.push_back(std::make_unique<PictureOutput>());
    return outputs;
}

}  // namespace runner
