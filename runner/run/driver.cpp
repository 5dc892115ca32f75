#include "runner/run/driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "host/host_codes.h"
#include "runner/run/call_trace.h"
#include "runner/run/closing_lines.h"
#include "runner/files/earlier_outputs.h"
#include "runner/files/frame_names.h"
#include "runner/files/output_check.h"
#include "runner/files/output_file.h"
#include "runner/files/output_paths.h"
#include "runner/run/paths.h"
#include "runner/run/run_outcome.h"
#include "runner/outputs/run_output.h"
#include "runner/run/run_warnings.h"
#include "runner/run/session.h"
#include "runner/run/settings_guard.h"
#include "standin/displacement.h"
#include "standin/standin.h"

namespace runner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outputs = std::vector<std::unique_ptr<RunOutput>>;

/// A distance for a message: six significant digits.
std::string formatShort(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

std::string formatFixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

/// What every step of a run works with.
struct RunContext {
    const RunOptions& options;
    const LoadedScene& scene;
    bool bundledExample;
    std::ostream& out;
    Progress& progress;
    RunOutcome& outcome;
    RunLog& log;
    Outputs& outputs;
    RunInfo& run;
    CallTrace& trace;
};

/// The frames written so far.
struct FrameCounts {
    int written = 0;
    int64_t lastWritten = 0;  ///< 64 bits: the frame before a first frame of INT_MIN
    long long total = 0;  ///< the frames the run is to write
    std::vector<double> evalMs;
    bool stoppedEarly = false;
    StillnessWatch stillness;  ///< for the warning about a run in which no point moved
};

// ------------------------------------------------------------------ before the plug-in

/// Warnings about the scene as written, before anything runs.
void warnAboutScene(const standin::SceneDesc& desc, RunLog& log) {
    if (desc.effects.empty()) log.warning("the scene has no effects: nothing is deformed and no mesh is written");
    for (const standin::EffectDesc& effect : desc.effects) {
        std::optional<int32_t> iterations = effect.iterations;
        if (!iterations && effect.data)
            if (const standin::StoredItem* item = effect.data->find("Iterations"))
                if (item->kind == standin::StoredItem::Kind::Int) iterations = item->intValue;
        if (iterations && *iterations < 0)
            log.warning(effect.name + ": iterations " + std::to_string(*iterations) +
                        " is negative: only the collider pass runs, nothing is relaxed");
    }
}

/// The file that writing path replaces, or path itself when its links cannot be followed.
std::string linkDestinationOr(const std::string& path) {
    try {
        return linkDestination(path);
    } catch (const OutputError&) {
        return path;
    }
}

/// Every output's paths and prerequisites, then the output folder (made when missing),
/// before the plug-in loads. Tells the first fault and returns false.
bool checkOutputs(const RunContext& ctx, MadeFolders& folders) {
    ctx.progress.stage("checking the output paths");
    try {
        for (auto& output : ctx.outputs) output->check(ctx.options, ctx.scene);
        ctx.trace.check();
    } catch (const std::exception& e) {
        ctx.log.fault(e.what());
        return false;
    }
    // No output may replace a file the run reads, or another output.
    RunPaths paths = runPaths(ctx.options, ctx.scene, ctx.bundledExample);
    for (const auto& output : ctx.outputs) output->addPaths(paths);
    if (const std::string clash = paths.clash(); !clash.empty()) {
        ctx.log.fault(clash);
        return false;
    }
    try {
        folders.make(ctx.options.outDir);
        AtomicFile probe((fs::path(ctx.options.outDir) / "tenvik-run.check").string());
    } catch (const OutputError& e) {
        ctx.log.fault(std::string("--out: ") + e.what());
        return false;
    }
    // What earlier runs that were killed left: in DIR and beside the files named outside it.
    removeStaleTemporaries(ctx.options.outDir);
    for (const std::string* file : {&ctx.options.reportPath, &ctx.options.tracePath, &ctx.options.saveScenePath})
        if (!file->empty()) removeStaleTemporaries(fs::path(linkDestinationOr(*file)).parent_path().string());
    return true;
}

/// --clean: the files named like the run's outputs removed from the folder (told), after
/// every check passed. False when one cannot be removed (told).
bool cleanOutDir(const RunContext& ctx, const EarlierOutputs& earlier) {
    try {
        if (const size_t removed = removeEarlierOutputs(earlier, ctx.options.outDir); removed > 0)
            ctx.progress.errorLine("tenvik-run: --clean removed " + std::to_string(removed) +
                                   (removed == 1 ? " file" : " files") + " named like this run's outputs from " +
                                   ctx.options.outDir);
        return true;
    } catch (const std::exception& e) {
        ctx.log.fault(e.what());
        return false;
    }
}

// ------------------------------------------------------------------ set-up

/// Acts as the user on one effect's panel: the settings the scene gives, in the order the
/// panel shows them (Iterations, Weight, the colliders, Threads). A missing control is
/// reported and skipped.
void applyPanelSettings(HostObject effect, const standin::EffectDesc& desc, RunLog& log) {
    auto have = [&](const char* label) {
        if (standin::findControl(label)) return true;
        log.fault(desc.name + ": the panel has no \"" + label + "\" control; the setting is not applied");
        return false;
    };
    if (desc.iterations && have("Iterations")) standin::setControlInt("Iterations", effect, *desc.iterations);
    if (desc.weightMap && have("Weight"))
        standin::setControlVeci3("Weight", effect, standin::weightSelectionFor(*desc.weightMap, desc.weightAnimated));
    for (const std::string& name : desc.colliders) {
        if (!have("New") || !have("Add")) break;
        standin::setControlObject("New", standin::findObject(name));
        standin::pressButton("Add", effect);
    }
    if (desc.threads && have("Threads")) standin::setControlInt("Threads", effect, *desc.threads);
}

/// Creates every effect (a create or load message that fails is told, and the run goes
/// on), loads its stored block and applies its panel settings.
void setUpEffects(const RunContext& ctx, PluginSession& session) {
    for (const standin::EffectDesc& effect : ctx.scene.desc.effects) {
        ctx.progress.stage("setting up " + effect.name);
        const HostObject id = standin::findObject(effect.name);
        ctx.run.effects.push_back(id);
        const int32_t created = session.createEffect(id);
        if (created != 0) {
            ctx.log.fault(effect.name + ": the effect could not be created: the create message returned " +
                          std::to_string(created));
            ctx.outcome.effectFailed = true;
        }
        if (effect.data) {
            const int32_t result = standin::loadEffect(id, *effect.data);
            if (result != 0) ctx.log.fault(effect.name + ": the load message returned " + std::to_string(result));
        }
        applyPanelSettings(id, effect, ctx.log);
        // --threads comes after the scene's own Threads setting, as the user's last word.
        if (ctx.options.threads > 0) {
            if (standin::findControl("Threads")) standin::setControlInt("Threads", id, ctx.options.threads);
            else ctx.log.fault(effect.name + ": the panel has no \"Threads\" control; --threads is not applied");
        }
        session.relayMessages();
    }
}

/// The run's targets (each mesh once, in the order effects name them) into ctx.run; per
/// effect, the rows of its targets.
std::vector<std::vector<size_t>> collectTargets(const RunContext& ctx, RunFigures& figures) {
    const standin::SceneDesc& desc = ctx.scene.desc;
    std::map<std::string, const standin::ObjectDesc*> objectsByName;
    for (const auto& object : desc.objects) objectsByName[object.name] = &object;
    std::vector<std::vector<size_t>> effectTargets(desc.effects.size());
    std::map<HostObject, size_t> targetRow;
    for (size_t e = 0; e < desc.effects.size(); ++e)
        for (const std::string& name : desc.effects[e].targets) {
            const HostObject id = standin::findObject(name);
            if (targetRow.emplace(id, ctx.run.targets.size()).second) {
                const standin::ObjectDesc* object = objectsByName.at(name);
                ctx.run.targets.push_back({id, fileStem(name), object});
                figures.points += static_cast<long long>(object->restPoints.size());
            }
            effectTargets[e].push_back(targetRow[id]);
        }
    figures.targets = static_cast<int>(ctx.run.targets.size());
    return effectTargets;
}

// ------------------------------------------------------------------ frames

/// The frames of the run, in order: every effect evaluates, then every output takes the
/// frame; a frame counts as written once every output has taken it.
class FrameLoop {
public:
    FrameLoop(const RunContext& ctx, PluginSession& session, const RunFigures& figures, FrameCounts& counts,
              std::vector<std::vector<size_t>> effectTargets)
        : ctx_(ctx), session_(session), figures_(figures), counts_(counts), effectTargets_(std::move(effectTargets)),
          warned_(ctx.run.effects.size(), false) {}

    void run();

    double evaluate(int frame);

private:
    bool worldIsFinite();
    void checkDeformed(size_t effect, int frame);
    void warnAboutMoves(size_t effect, int frame);
    bool write(int frame, double evalMs);
    void tellProgress(int frame, double evalMs, double writeMs, double framesStart);

    const RunContext& ctx_;
    PluginSession& session_;
    const RunFigures& figures_;
    FrameCounts& counts_;
    std::vector<std::vector<size_t>> effectTargets_;
    std::vector<bool> warned_;  ///< per effect: its far-move warning was told
    std::set<std::pair<size_t, size_t>> notDeformed_;  ///< (effect, target row) told as not deformed
    // Kept from frame to frame, so that each frame's points reuse the memory of the last.
    std::vector<std::vector<standin::Point>> inputs_, results_;
};

/// Tells a failed write and marks the run failed. Returns true when it was a write of the
/// frame before that failed only now: that frame is then not written either.
bool outputFailed(const RunContext& ctx, FrameCounts& counts, const std::exception& e) {
    // Memory that ran out says where: every file written so far is whole.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        ctx.log.fault("out of memory while writing the outputs to " + ctx.options.outDir +
                      " (every file written is whole; the others are not written)");
    else
        ctx.log.fault(e.what());
    ctx.outcome.outputFailed = true;
    for (const auto& output : ctx.outputs)
        if (output->failedFrameBefore()) {
            if (counts.written > 0) {
                --counts.written;
                --counts.lastWritten;
            }
            return true;
        }
    return false;
}

void FrameLoop::run() {
    const standin::SceneDesc& desc = ctx_.scene.desc;
    inputs_.resize(ctx_.run.targets.size());
    results_.resize(ctx_.run.targets.size());
    const double framesStart = ctx_.progress.elapsedSeconds();
    if (!ctx_.outcome.outputFailed) ctx_.progress.frames(0, counts_.total);
    for (int64_t f = desc.firstFrame; f <= desc.lastFrame && !ctx_.outcome.outputFailed; ++f) {
        // A stop signal is seen here, between frames: the frame before is written whole. So
        // is a warning of the set-up under --strict.
        if (session_.stopRequested() || ctx_.outcome.stopAfterFrame) {
            counts_.stoppedEarly = true;
            break;
        }
        const int frame = static_cast<int>(f);
        const double evalMs = evaluate(frame);
        if (ctx_.outcome.outputFailed) break;
        const Clock::time_point writeStart = Clock::now();
        if (!write(frame, evalMs)) break;
        const double writeMs = std::chrono::duration<double, std::milli>(Clock::now() - writeStart).count();
        counts_.evalMs.push_back(evalMs);
        counts_.stillness.frameDone();
        ++counts_.written;
        counts_.lastWritten = frame;
        tellProgress(frame, evalMs, writeMs, framesStart);
        if (ctx_.outcome.stopAfterFrame && f < desc.lastFrame) {
            counts_.stoppedEarly = true;
            break;
        }
    }
    // A signal during the last frame does not make the run one that stopped early.
    if (!ctx_.outcome.outputFailed && !counts_.stoppedEarly && session_.stopRequested())
        counts_.stoppedEarly = counts_.written < counts_.total;
}

/// Every effect's evaluate message at the frame; returns their milliseconds together.
double FrameLoop::evaluate(int frame) {
    try {
        standin::setFrame(frame);
    } catch (const std::exception& e) {  // a sequence file that changed since the scene was checked
        ctx_.log.fault(e.what());
        ctx_.outcome.outputFailed = true;
        return 0;
    }
    if (!worldIsFinite()) return 0;
    double ms = 0;
    for (size_t e = 0; e < ctx_.run.effects.size(); ++e) {
        // Each effect stamps the points it displaces with its own mark.
        standin::setDisplaceMark(static_cast<uint32_t>(e + 1));
        const Clock::time_point start = Clock::now();
        standin::sendMessage(nullptr, ctx_.run.effects[e], hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        session_.relayMessages();
        checkDeformed(e, frame);
        if (!warned_[e] || counts_.stillness.watching()) warnAboutMoves(e, frame);
    }
    return ms;
}

/// Refuses (a fault that ends the run) a frame at which a target cannot be placed in the
/// world: the plug-in is never handed points that are not numbers.
bool FrameLoop::worldIsFinite() {
    for (const OutputTarget& target : ctx_.run.targets)
        if (const std::string fault = standin::worldFault(target.id); !fault.empty()) {
            ctx_.log.fault(fault);
            ctx_.outcome.outputFailed = true;
            return false;
        }
    return true;
}

/// Tells, once per effect and target, a target that the effect left as it was (the plug-in
/// displaced none of its points: it could not take the target); the run ends with exit
/// status 1.
void FrameLoop::checkDeformed(size_t e, int frame) {
    for (size_t row : effectTargets_[e]) {
        const OutputTarget& target = ctx_.run.targets[row];
        if (target.desc->restPoints.empty() || standin::displacedAny(target.id, static_cast<uint32_t>(e + 1))) continue;
        if (!notDeformed_.insert({e, row}).second) continue;
        ctx_.log.fault(ctx_.scene.desc.effects[e].name + ": " + target.desc->name + " could not be deformed at frame " +
                       std::to_string(frame) + " (" + std::to_string(target.desc->restPoints.size()) +
                       " points): the plug-in left it as it was; its messages above say why");
        ctx_.outcome.effectFailed = true;
    }
}

/// Warns (once per effect) when the effect moved a point of a target farther than the
/// diagonal of that target's input bounding box.
void FrameLoop::warnAboutMoves(size_t e, int frame) {
    for (size_t row : effectTargets_[e]) {
        const OutputTarget& target = ctx_.run.targets[row];
        const standin::DisplacementStats stats = standin::displacementStats(target.id, static_cast<uint32_t>(e + 1));
        const double move = stats.largestMarkedMove;
        counts_.stillness.saw(move);
        if (warned_[e] || move <= stats.inputDiagonal) continue;
        ctx_.log.warning(ctx_.scene.desc.effects[e].name + ": frame " + std::to_string(frame) + " moves a point of " +
                         target.desc->name + " " +
                         (std::isfinite(move) ? formatShort(move) + " away"
                                              : std::string("to a position that is not a finite number")) +
                         ", farther than the diagonal of its input's bounding box (" +
                         formatShort(stats.inputDiagonal) + "); is Pull or Push too strong?");
        warned_[e] = true;
        return;
    }
}

/// Hands the frame to every output; false when one could not write it (told).
bool FrameLoop::write(int frame, double evalMs) {
    const bool inputsUsed = std::any_of(ctx_.outputs.begin(), ctx_.outputs.end(),
                                        [](const auto& output) { return output->usesInputs(); });
    for (size_t t = 0; t < ctx_.run.targets.size(); ++t) {
        if (inputsUsed) standin::copyInputPoints(ctx_.run.targets[t].id, inputs_[t]);
        standin::copyOutputPoints(ctx_.run.targets[t].id, results_[t]);
    }
    FrameView view;
    view.frame = frame;
    view.index = counts_.written;
    view.inputs = &inputs_;
    view.outputs = &results_;
    view.evalMs = evalMs;
    view.writeStart = Clock::now();
    try {
        for (auto& output : ctx_.outputs) output->frame(view);
        ctx_.trace.throwIfFailed();
    } catch (const std::bad_alloc&) {  // memory for a file's text: the files written are whole
        outputFailed(ctx_, counts_, std::runtime_error("out of memory while writing frame " + std::to_string(frame) +
                                                       "'s outputs to " + ctx_.options.outDir));
        return false;
    } catch (const std::exception& e) {  // OutputError
        outputFailed(ctx_, counts_, e);
        return false;
    }
    return true;
}

void FrameLoop::tellProgress(int frame, double evalMs, double writeMs, double framesStart) {
    const double elapsed = ctx_.progress.elapsedSeconds();
    const double perFrame = (elapsed - framesStart) / static_cast<double>(counts_.written);
    const double left = perFrame * static_cast<double>(counts_.total - counts_.written);
    ctx_.progress.frames(counts_.written, counts_.total);
    if (ctx_.options.quiet) return;
    ctx_.progress.line(ctx_.out, "frame " + std::to_string(frame) + "/" + std::to_string(ctx_.scene.desc.lastFrame) +
                                     ": targets=" + std::to_string(figures_.targets) +
                                     " points=" + std::to_string(figures_.points) + " eval_ms=" + formatFixed(evalMs, 3) +
                                     " write_ms=" + formatFixed(writeMs, 1) + " elapsed=" + formatDuration(elapsed) +
                                     " left=" + formatDuration(left));
}

// ------------------------------------------------------------------ the end

/// Completes the outputs while the plug-in is still loaded, when the frames ended without
/// a failure; after a failure the outputs are left to remove what they had not completed.
void completeOutputs(const RunContext& ctx, FrameCounts& counts) {
    if (!ctx.outcome.outputFailed && !counts.stoppedEarly) ctx.progress.stage("completing the outputs");
    for (size_t i = 0; i < ctx.outputs.size(); ++i) {
        if (ctx.outcome.outputFailed) return;
        try {
            ctx.outputs[i]->complete(counts.stoppedEarly);
        } catch (const std::exception& e) {
            // Per-frame files written at the end (the pictures) by this output or one not
            // yet completed: no frame is known to have all its files, unless the last frame
            // failed, which stopped the run before them.
            const bool wasFailed = ctx.outcome.outputFailed;
            if (!outputFailed(ctx, counts, e) && !wasFailed && !counts.stoppedEarly)
                for (size_t j = i; j < ctx.outputs.size(); ++j)
                    if (ctx.outputs[j]->writesFrameFilesAtEnd()) counts.written = 0;
        }
    }
}

/// After the plug-in unloaded and the session completed the trace: a trace that could not
/// be written whole fails the run (told here unless a frame told it already).
void checkTraceCompleted(const RunContext& ctx, FrameCounts& counts) {
    const std::string fault = ctx.trace.fault();
    if (!fault.empty() && !ctx.trace.faultTold()) outputFailed(ctx, counts, std::runtime_error(fault));
}

/// Where everything went, made from what the outputs say they wrote (runner/run/closing_lines.h):
/// on standard error, which keeps standard output to the frame lines and the summary (the
/// bundled example, a demonstration, says it there, before the summary).
void tellWhatWasWritten(const RunContext& ctx, std::ostream& to, const std::string& prefix) {
    std::vector<OutputSummary> summaries;
    for (const auto& output : ctx.outputs) summaries.push_back(output->summary());
    summaries.push_back(ctx.trace.summary());
    std::vector<std::string> lines = closingLines(summaries, ctx.options.outDir);
    // Nothing in the output folder: why, when the run went as asked (a failure said its own).
    if ((lines.empty() || lines[0].rfind("wrote ", 0) != 0) && exitStatus(ctx.outcome) == 0)
        lines.insert(lines.begin(), ctx.run.targets.empty() ? "wrote no mesh (no effect has a target)"
                                    : ctx.options.noObj     ? "wrote no mesh (--no-obj)"
                                                            : "wrote no mesh");
    for (size_t i = 0; i < lines.size(); ++i) to << (lines[i].rfind("  ", 0) == 0 ? "" : prefix) << lines[i] << "\n";
    to.flush();
}

/// The closing lines: why the run stopped early, the summary, where everything went.
int closeRun(const RunContext& ctx, const FrameCounts& counts, RunFigures figures) {
    ctx.progress.finish();
    figures.frames = counts.written;
    figures.setupMs = standin::setupMilliseconds();
    figures.evalMsMedian = median(counts.evalMs);
    if (counts.stoppedEarly && !ctx.outcome.outputFailed) {
        const std::string why = ctx.outcome.stopSignal != 0
                                    ? "stopped by " + StopSignals::signalName()
                                    : std::string("stopped after a warning (--strict)");
        std::cerr << "tenvik-run: " << why << ": "
                  << (counts.written == 0 ? std::string("no frame was written")
                                          : (counts.written == 1 ? "frame " + std::to_string(counts.lastWritten)
                                                                 : "frames " + std::to_string(ctx.scene.desc.firstFrame) +
                                                                       " to " + std::to_string(counts.lastWritten)) +
                                                " of " + std::to_string(ctx.scene.desc.firstFrame) + " to " +
                                                std::to_string(ctx.scene.desc.lastFrame) +
                                                " were written, and every output holds them")
                  << "\n";
    }
    const int status = exitStatus(ctx.outcome);
    const bool tell = !(ctx.options.quiet && ctx.bundledExample);
    if (tell && ctx.bundledExample) tellWhatWasWritten(ctx, ctx.out, "");
    ctx.out << summaryLine(figures) << "\n";
    ctx.out.flush();
    if (tell && !ctx.bundledExample) tellWhatWasWritten(ctx, std::cerr, "tenvik-run: ");
    return status;
}

/// The set-up run handed to serve (--live) with the frame loop's own evaluation; the
/// plug-in released when it returns.
int serveSetUpRun(const RunContext& ctx, PluginSession& session, const RunFigures& figures,
                  std::vector<std::vector<size_t>> effectTargets, const ServeSetUpRun& serve) {
    ctx.progress.finish();
    FrameCounts counts;
    FrameLoop loop(ctx, session, figures, counts, std::move(effectTargets));
    SetUpRun setUp{ctx.options, ctx.scene, ctx.run, session, ctx.log, [&](int frame) -> std::optional<double> {
                       ctx.outcome.outputFailed = false;
                       const double ms = loop.evaluate(frame);
                       if (ctx.outcome.outputFailed) return std::nullopt;
                       return ms;
                   }};
    const int status = serve(setUp);
    ctx.outcome.outputFailed = false;
    session.close();
    checkTraceCompleted(ctx, counts);  // a trace that could not be completed is told
    return status == 0 && ctx.outcome.outputFailed ? 1 : status;
}

/// The plug-in loaded: set-up, frames, outputs completed, the plug-in released.
int runLoaded(const RunContext& ctx, PluginSession& session, SettingsGuard& settings, const ServeSetUpRun* serve) {
    setUpEffects(ctx, session);
    // The last Threads control has been sent: the settings file is put back now.
    for (const std::string& warning : settings.release()) ctx.log.warning(warning);
    RunFigures figures;
    std::vector<std::vector<size_t>> effectTargets = collectTargets(ctx, figures);
    if (serve) return serveSetUpRun(ctx, session, figures, std::move(effectTargets), *serve);
    const standin::SceneDesc& desc = ctx.scene.desc;
    ctx.run.firstFrame = desc.firstFrame;
    ctx.run.lastFrame = desc.lastFrame;
    ctx.run.frameDigits = frameDigits(desc.firstFrame, desc.lastFrame, ctx.options.frameDigits);
    FrameCounts counts;
    counts.lastWritten = int64_t{desc.firstFrame} - 1;
    counts.total = static_cast<long long>(desc.lastFrame) - desc.firstFrame + 1;
    try {
        for (auto& output : ctx.outputs) output->begin(ctx.run);
    } catch (const std::exception& e) {
        outputFailed(ctx, counts, e);
    }
    FrameLoop(ctx, session, figures, counts, std::move(effectTargets)).run();
    if (counts.stoppedEarly && session.stopRequested()) ctx.outcome.stopSignal = session.stopSignal();
    if (!counts.stoppedEarly && !ctx.outcome.outputFailed)
        if (const std::string still = counts.stillness.warning(ctx.scene.desc); !still.empty()) ctx.log.warning(still);
    completeOutputs(ctx, counts);
    session.close();
    checkTraceCompleted(ctx, counts);
    return closeRun(ctx, counts, figures);
}

}  // namespace

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string summaryLine(const RunFigures& f) {
    return "summary: frames=" + std::to_string(f.frames) + " targets=" + std::to_string(f.targets) +
           " points=" + std::to_string(f.points) + " setup_ms=" + formatFixed(f.setupMs, 1) +
           " eval_ms_median=" + formatFixed(f.evalMsMedian, 2);
}

bool isHostName(const std::string& name) {
    for (const auto& group : standin::nameGroups())
        for (const char* known : group.names)
            if (name == known) return true;
    for (const char* known : standin::serviceNames())
        if (name == known) return true;
    return false;
}

int runScene(const RunOptions& options, const LoadedScene& scene, bool bundledExample, std::ostream& out,
             Progress* sharedProgress, const ServeSetUpRun* serve) {
    Progress quietProgress(false);
    Progress& progress = sharedProgress ? *sharedProgress : quietProgress;
    RunOutcome outcome;
    RunLog log(progress, outcome);
    RunInfo run;  // before the outputs, which keep a pointer to it
    run.options = &options;
    run.scene = &scene;
    run.bundledExample = bundledExample;
    run.log = &log;
    Outputs outputs = makeRunOutputs(options, bundledExample);
    CallTrace trace(options.tracePath);
    const RunContext ctx{options, scene, bundledExample, out, progress, outcome, log, outputs, run, trace};
    outcome.strict = options.strict;

    warnAboutScene(scene.desc, log);
    for (const std::string& warning : frameRangeWarnings(scene)) log.warning(warning);
    for (const std::string& warning : sceneWarnings(scene)) log.warning(warning);
    const EarlierOutputs earlier = earlierOutputs(options, scene, bundledExample);
    if (!options.clean)
        if (const std::string warning = earlierOutputsWarning(earlier, options.outDir); !warning.empty()) log.warning(warning);
    // Under --strict a warning before the first frame ends the run before anything is written.
    auto strictStop = [&]() {
        if (!outcome.strictWarned) return false;
        log.fault("stopped before the first frame after a warning (--strict)");
        return true;
    };
    if (strictStop()) return exitStatus(outcome);
    MadeFolders madeFolders;
    if (!checkOutputs(ctx, madeFolders) || (options.clean && !cleanOutDir(ctx, earlier))) {
        madeFolders.removeAll();
        return 1;
    }
    const std::string pluginPath = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    // --threads leaves the settings file as it found it; a scene's "threads" is the user's
    // Threads control, whose rewrite of the file stands.
    SettingsGuard settings(pluginPath, options.threads > 0,
                           [&] { progress.stage("waiting for another run's set-up on this plug-in"); });
    for (const std::string& warning : settings.noteWarnings()) log.warning(warning);
    if (options.threads == 0)
        for (const std::string& warning : settings.loadWarnings()) log.warning(warning);
    if (strictStop()) {
        madeFolders.removeAll();
        return exitStatus(outcome);
    }
    PluginSession session(scene.desc, options.hostLacks, progress, trace);
    // A run that ends before the plug-in is loaded: only what completes whatever ends the run
    // (the trace) is completed, and the folders the run made are removed.
    auto endBeforeLoad = [&](const std::string& fault) {
        session.close();
        outcome.outputFailed = true;
        FrameCounts none;
        checkTraceCompleted(ctx, none);
        madeFolders.removeAll();
        log.fault(fault);
        return exitStatus(outcome);
    };
    // Every object has a place in the world at the set-up frame, or the plug-in never loads.
    for (const standin::ObjectDesc& object : scene.desc.objects)
        if (const std::string fault = standin::worldFault(standin::findObject(object.name)); !fault.empty())
            return endBeforeLoad(fault);
    progress.stage("loading the plug-in");
    if (const std::string refused = session.load(pluginPath); !refused.empty()) {
        outcome.pluginNotLoaded = true;
        return endBeforeLoad(refused);
    }
    return runLoaded(ctx, session, settings, serve);
}

}  // namespace runner
