// What a run writes besides its progress lines. Every kind of output (OBJ files, pictures
// with their contact sheet, the PC2 and glTF caches, the viewer, the report, the saved
// scene) is one RunOutput, and the run drives them all through one
// contract, in this order (runner/run/driver.cpp):
//
//   check()     before the plug-in loads: its paths and prerequisites, so that a run never
//               fails at its end on something that was wrong from the start;
//   begin()     after the effects are set up, with the run's targets;
//   frame()     after every effect evaluated a frame, once per frame;
//   complete()  at the end: every frame was written, or the run stopped early (a signal;
//               later --strict) and the output is to hold exactly the frames written;
//               not called when the run failed: an output destroyed without complete()
//               removes the files it had not completed;
//   summary()   what it wrote: the closing lines are made from these.
//
// The call trace (--trace) is no RunOutput: it records the host's calls from before the
// plug-in loads to after it unloads, so the plug-in session installs and completes it
// (runner/run/call_trace.h).
//
// Adding an output: derive from RunOutput (run_outputs.cpp holds the small ones), give it
// a check() for every path it will write and everything it will need (a tool, a script,
// a size limit), and add it to makeRunOutputs() in the order it should write. Outputs
// that need the whole run before they can write (one camera for all pictures, the glb,
// the viewer) take the run's recording (runner/outputs/run_record.h) instead of keeping frames.
// For tenvik-farm, which merges a run's chunks: a whole-run output is made from the chunks'
// recordings as it is (whole_run.h); an output that writes per frame into a file of the
// whole run (as the PC2 cache) gets a join beside it (pc2_join.h, report_join.h), its names
// in run_parts.h (which names a chunk's record may list), and a call in farm/merge/merge_join.cpp.
#ifndef TENVIK_RUNNER_RUN_OUTPUT_H
#define TENVIK_RUNNER_RUN_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/cli/cli.h"
#include "runner/run/run_outcome.h"
#include "runner/scene/scene_loader.h"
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
    int frameDigits = 4;              ///< the width of every frame name (runner/files/frame_names.h)
    bool bundledExample = false;
    RunLog* log = nullptr;  ///< where an output tells a warning (RunLog::warning)
};

/// One evaluated frame: for every target (in RunInfo::targets order) its input points and
/// the plug-in's output points, world space (the inputs empty when no output of the run
/// uses them). The host's scene is at this frame while the outputs see it, so they may
/// ask the stand-in host about it (colliders, weights).
struct FrameView {
    int frame = 0;
    int index = 0;  ///< 0 for the first frame written
    const std::vector<std::vector<standin::Point>>* inputs = nullptr;
    const std::vector<std::vector<standin::Point>>* outputs = nullptr;
    double evalMs = 0;  ///< the frame's evaluate messages, all effects together
    std::chrono::steady_clock::time_point writeStart;  ///< when the first output began this frame
};

/// A file an output wrote, with its size in bytes.
struct WrittenFile {
    std::string path;
    std::uintmax_t bytes = 0;
};

/// What an output wrote, for the run's closing lines.
struct OutputSummary {
    /// Its part of "wrote A, B and C to DIR" ("3 meshes", "scene.glb"); empty: none.
    std::string inOutDir;
    /// Its own "; LABEL: PATH" after that (the report, the saved scene, the trace); empty: none.
    std::string label, path;
    /// Every file it wrote, with its size, in the order written.
    std::vector<WrittenFile> files;
};

/// The sizes of the files at these paths (a file that is not there is left out).
std::vector<WrittenFile> filesWithSizes(const std::vector<std::string>& paths);

class RunPaths;

class RunOutput {
public:
    virtual ~RunOutput() = default;

    /// Before the plug-in loads (the output folder is made and checked after every output's
    /// check()). Throws std::exception whose text, after "tenvik-run: ", names the option
    /// and the path or prerequisite at fault ("--report: cannot write ...").
    virtual void check(const RunOptions&, const LoadedScene&) {}
    /// After check(): the files this output reads or writes besides the run's own names
    /// (runner/files/output_paths.h), so that no output replaces an input or another output.
    virtual void addPaths(RunPaths&) const {}
    /// Before the first frame, after set-up; the host's scene is still at the set-up frame.
    /// Throws OutputError.
    virtual void begin(const RunInfo&) {}
    /// After every effect evaluated the frame. Throws OutputError (or std::exception).
    virtual void frame(const FrameView&) {}
    /// After the last frame written. stoppedEarly: the run stopped before its last frame
    /// (a stop signal, or a warning under --strict): an output completes with exactly the
    /// frames written so far (the caches, the report, the pictures and the viewer do); one
    /// that cannot (the saved scene) only waits for the frames still being written, so that
    /// they are on disk, and leaves its files out. Throws OutputError (or std::exception).
    virtual void complete(bool stoppedEarly) { (void)stoppedEarly; }
    /// False when frame() never reads FrameView::inputs (the run then need not fill them).
    virtual bool usesInputs() const { return true; }
    /// True once frame() or complete() threw for the frame before it: a write that ran on
    /// while the run went on to the next frame. That frame then does not count as written.
    virtual bool failedFrameBefore() const { return false; }
    /// True when the files of each frame are written in complete() rather than frame().
    virtual bool writesFrameFilesAtEnd() const { return false; }
    /// What it wrote (after complete()).
    virtual OutputSummary summary() const { return {}; }
};

/// The outputs the options ask for, in the order they write: OBJ files, the recording and
/// what is made from it (pictures and contact sheet, glb, viewer), PC2, the report (last of
/// those that write per frame: its write_ms covers the others), the saved scene.
std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const RunOptions& options, bool bundledExample);

}  // namespace runner

#endif
