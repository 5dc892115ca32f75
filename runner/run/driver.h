// Drives the plug-in through a checked scene as the host does, and writes the output.
//
// runScene is the run, step by step (runner/run/driver.cpp):
//   1. warnings about the scene; every output's check() and the output folder, before the
//      plug-in loads (runner/outputs/run_output.h: adding an output);
//   2. a PluginSession (runner/run/session.h): scene built, stop signals caught, trace and
//      message relay installed, plug-in loaded; released by its destructor however the
//      run ends;
//   3. the effects created and set up, the run's targets collected, every output begun;
//   4. the frames (FrameLoop): every effect evaluates, every output takes the frame; a stop
//      signal is seen between frames (FrameLoop::run), and the run then goes on to step 5
//      with complete(stoppedEarly = true);
//   5. the outputs completed (left to remove their unfinished files after a failure), the
//      plug-in released and the trace completed by the session (runner/run/call_trace.h);
//   6. the closing lines, made from the outputs' summaries, and the exit status, made in
//      one place from the run's outcome (runner/run/run_outcome.h: exitStatus). Warnings and
//      faults are told and counted in one place too (RunLog).
#ifndef TENVIK_RUNNER_DRIVER_H
#define TENVIK_RUNNER_DRIVER_H

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runner/cli/cli.h"
#include "runner/run/progress.h"
#include "runner/scene/scene_loader.h"

namespace runner {

struct RunFigures {
    int frames = 0;
    int targets = 0;       ///< distinct target meshes of all effects
    long long points = 0;  ///< their points together
    double setupMs = 0;    ///< in the plug-in's target set-up callbacks, all targets
    double evalMsMedian = 0;  ///< median over the frames of that frame's evaluate messages
};

/// The summary line: "summary: frames=24 targets=1 points=10000 setup_ms=12.3 eval_ms_median=4.56".
std::string summaryLine(const RunFigures& figures);

/// The median of the values (the mean of the middle two for an even count; 0 for none).
double median(std::vector<double> values);

/// Names that --host-lacks may give: every name the host binds or serves.
bool isHostName(const std::string& name);

/// Runs the scene: loads the plug-in (options.pluginPath, or the one beside the runner),
/// sends the start-up messages, creates and sets up every effect, evaluates every frame and
/// writes DIR/T_FFFF.obj (and .png with --png), then saves (--save-scene), destroys the
/// effects and unloads the plug-in. Progress lines (one per frame) and the summary, always
/// the last line, go to out; problems to standard error. bundledExample: the run without a
/// scene, a demonstration that always writes pictures and also says where the output went.
/// Every output path is checked before the plug-in loads. Returns the exit status: 0, 1
/// (output could not be written) or 2 (the plug-in could not be loaded or refused to load).
/// progress: the run's progress display (null: none on the terminal).
/// Returns 130 when interrupted (SIGINT): the frame being written is completed first.
class PluginSession;
struct RunInfo;
class RunLog;

/// A run set up and ready (the plug-in loaded, every effect created and set up, the targets
/// collected), for a session that serves it instead of running its frames (--live).
struct SetUpRun {
    const RunOptions& options;
    const LoadedScene& scene;
    const RunInfo& run;
    PluginSession& session;
    RunLog& log;
    /// Every effect evaluates the frame as in a run (the world checked, undeformed targets
    /// and far moves told): their milliseconds together; nullopt when the frame could not
    /// be evaluated (told on standard error).
    std::function<std::optional<double>(int frame)> evaluate;
};
/// Serves the set-up run until it is asked to stop; returns the exit status.
using ServeSetUpRun = std::function<int(SetUpRun&)>;

/// serve: when given, the run is set up as above and then handed to serve instead of
/// running its frames; no output is begun, and the plug-in is released when serve returns.
int runScene(const RunOptions& options, const LoadedScene& scene, bool bundledExample, std::ostream& out,
             Progress* progress = nullptr, const ServeSetUpRun* serve = nullptr);

}  // namespace runner

#endif
