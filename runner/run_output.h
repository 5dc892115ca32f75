// What a run writes besides its progress lines: each kind of output (OBJ files, pictures,
// caches, the report, the viewer) is one RunOutput that sees the run's targets once, then
// every frame's input and output points, then the end of the run.
#ifndef TENVIK_RUNNER_RUN_OUTPUT_H
#define TENVIK_RUNNER_RUN_OUTPUT_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runner/cli.h"
#include "runner/scene_loader.h"
#include "standin/standin.h"

namespace runner {

/// One target mesh of the run: written once per frame, after every effect has evaluated.
struct OutputTarget {
    HostObject id = 0;
    std::string stem;  ///< the file name stem of its outputs
    const standin::ObjectDesc* desc = nullptr;
};

/// The run as the outputs see it, fixed before the first frame.
struct RunInfo {
    const RunOptions* options = nullptr;
    const LoadedScene* scene = nullptr;
    std::vector<OutputTarget> targets;
    std::vector<HostObject> effects;  ///< in scene order, as desc.effects
    int firstFrame = 1;               ///< the frames evaluated and written
    int lastFrame = 1;
    bool bundledExample = false;
};

/// One evaluated frame: for every target (in RunInfo::targets order) its input points and
/// the plug-in's output points, world space (the inputs empty when no output of the run
/// uses them). The host's scene is at this frame while the
/// outputs see it, so they may ask the stand-in host about it (colliders, weights).
struct FrameView {
    int frame = 0;
    int index = 0;  ///< 0 for the first frame written
    const std::vector<std::vector<standin::Point>>* inputs = nullptr;
    const std::vector<std::vector<standin::Point>>* outputs = nullptr;
    double evalMs = 0;  ///< the frame's evaluate messages, all effects together
    std::chrono::steady_clock::time_point writeStart;  ///< when the first output began this frame
};

class RunOutput {
public:
    virtual ~RunOutput() = default;
    /// Before the first frame, after set-up; the host's scene is still at the set-up frame.
    /// Throws OutputError.
    virtual void begin(const RunInfo&) {}
    /// After every effect evaluated the frame. Throws OutputError.
    virtual void frame(const FrameView& view) = 0;
    /// After the last frame, only when every frame was written. Throws OutputError.
    virtual void finish() {}
    /// False when frame() never reads FrameView::inputs (the run then need not fill them).
    virtual bool usesInputs() const { return true; }
    /// Waits for the writes of frames still under way (a run that stops without finish());
    /// throws what they threw, as frame() would. Throws OutputError.
    virtual void awaitFrames() {}
    /// True once frame(), awaitFrames() or finish() threw for the frame before it: a write that ran on
    /// while the run went on to the next frame. That frame then does not count as written.
    virtual bool failedFrameBefore() const { return false; }
    /// True when the files of each frame are written in finish() rather than frame().
    virtual bool writesFrameFilesAtEnd() const { return false; }
    /// Where this output went, for the run's closing lines (empty: say nothing).
    virtual std::string wrote() const { return {}; }
};

/// The outputs the options ask for, in the order they write.
std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const RunOptions& options, bool bundledExample);

}  // namespace runner

#endif
