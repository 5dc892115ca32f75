#include "runner/driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include <cmath>
#include <csignal>
#include <memory>

#include "host/host_codes.h"
#include "runner/output_file.h"
#include "runner/paths.h"
#include "runner/progress.h"
#include "runner/run_output.h"
#include "runner/scene_writer.h"
#include "standin/displacement.h"
#include "standin/standin.h"

namespace runner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The host's messages to the plug-in.
constexpr uint32_t kEffectMessage = hostcode::kMsgEffect;
constexpr uint64_t kEffectCreate = hostcode::kEffectCreate;
constexpr uint64_t kEffectDestroy = hostcode::kEffectDestroy;
constexpr uint32_t kEvaluateMessage = hostcode::kMsgEvaluate;
constexpr uint64_t kEvaluateEffect = hostcode::kEvaluateEffect;

const char* entryResultMeaning(int32_t result) {
    switch (result) {
        case 1: return "the host's flags were refused";
        case 4: return "a host function could not be bound";
        case 5: return "the host's kind was refused";
        default: return "an unknown result";
    }
}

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

/// Acts as the user on one effect's panel: the settings the scene gives, in the order the
/// panel shows them (Iterations, Weight, the colliders, Threads). A missing control is
/// reported and skipped.
void applyPanelSettings(HostObject effect, const standin::EffectDesc& desc) {
    auto have = [&](const char* label) {
        if (standin::findControl(label)) return true;
        std::cerr << "tenvik-run: " << desc.name << ": the panel has no \"" << label
                  << "\" control; the setting is not applied\n";
        return false;
    };
    if (desc.iterations && have("Iterations")) standin::setControlInt("Iterations", effect, *desc.iterations);
    if (desc.weightMap && have("Weight"))
        standin::setControlVeci3("Weight", effect,
                                 standin::weightSelectionFor(*desc.weightMap, desc.weightAnimated));
    for (const std::string& name : desc.colliders) {
        if (!have("New") || !have("Add")) break;
        standin::setControlObject("New", standin::findObject(name));
        standin::pressButton("Add", effect);
    }
    if (desc.threads && have("Threads")) standin::setControlInt("Threads", effect, *desc.threads);
}


volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void onInterrupt(int) {
    interruptRequested = 1;
    // A second Ctrl-C ends the run at once.
    std::signal(SIGINT, SIG_DFL);
}

/// Folders made for the outputs before the plug-in loaded, removed again (when still empty)
/// if the run ends before writing anything.
struct MadeFolders {
    std::vector<fs::path> made;
    void removeAll() {
        std::error_code ec;
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
        made.clear();
    }
};

/// Makes dir and its missing parents, remembering what was made. Throws OutputError.
void makeFolder(const fs::path& dir, MadeFolders& folders) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = dir; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && !fs::is_directory(*it)) {
            throw OutputError(dir.string(), "cannot create the folder " + it->string() + ": " +
                                                (ec ? ec.message() : std::string("a file of that name is in the way")));
        }
        folders.made.push_back(*it);
    }
    if (!fs::is_directory(dir, ec)) throw OutputError(dir.string(), "it is not a folder");
}

/// Checks that a file can be written at path (its folder exists and takes a new file, and
/// path is no folder), leaving nothing behind. Throws OutputError.
void checkWritableFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw OutputError(path, "it is a folder");
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
        throw OutputError(path, fs::exists(parent, ec) ? parent.string() + " is not a folder"
                                                       : "the folder " + parent.string() + " does not exist");
    AtomicFile probe(path);  // removed again when it goes out of scope
}

/// Every output path of the run, checked before the plug-in loads. Prints the fault and
/// returns false when one cannot be written.
bool checkOutputPaths(const RunOptions& options, MadeFolders& folders) {
    const std::pair<const char*, const std::string*> files[] = {
        {"--save-scene", &options.saveScenePath}, {"--trace", &options.tracePath}, {"--report", &options.reportPath}};
    for (const auto& [option, path] : files) {
        if (path->empty()) continue;
        try {
            checkWritableFile(*path);
        } catch (const OutputError& e) {
            std::cerr << "tenvik-run: " << option << ": " << e.what() << "\n";
            return false;
        }
    }
    try {
        makeFolder(options.outDir, folders);
        AtomicFile probe((fs::path(options.outDir) / "tenvik-run.check").string());
    } catch (const OutputError& e) {
        std::cerr << "tenvik-run: --out: " << e.what() << "\n";
        return false;
    }
    return true;
}

/// The trace file: lines arrive from inside host calls of the plug-in, where nothing may
/// throw, so a write failure is kept and reported after the call.
class TraceFile {
public:
    explicit TraceFile(const std::string& path) : file_(std::make_unique<AtomicFile>(path)) {}
    void line(const std::string& text) noexcept {
        if (!error_.empty()) return;
        try {
            file_->write(text);
            file_->write("\n");
        } catch (const std::exception& e) {
            error_ = e.what();
        } catch (...) {
            error_ = "cannot write " + file_->path();
        }
    }
    const std::string& error() const { return error_; }
    /// Completes the file; false (and error()) when it cannot be written whole.
    bool commit() {
        if (!error_.empty()) return false;
        try {
            file_->commit();
        } catch (const std::exception& e) {
            error_ = e.what();
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<AtomicFile> file_;
    std::string error_;
};

std::string plural(long long count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string joinWithAnd(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    fs::path where = fs::absolute(path, ec);
    return ec ? path : where.lexically_normal().string();
}

/// Warnings about the scene as written, before anything runs.
void warnAboutScene(const standin::SceneDesc& desc, Progress& progress) {
    if (desc.effects.empty())
        progress.errorLine("warning: the scene has no effects: nothing is deformed and no mesh is written");
    for (const standin::EffectDesc& effect : desc.effects) {
        std::optional<int32_t> iterations = effect.iterations;
        if (!iterations && effect.data)
            if (const standin::StoredItem* item = effect.data->find("Iterations"))
                if (item->kind == standin::StoredItem::Kind::Int) iterations = item->intValue;
        if (iterations && *iterations < 0)
            progress.errorLine("warning: " + effect.name + ": iterations " + std::to_string(*iterations) +
                               " is negative: only the collider pass runs, nothing is relaxed");
    }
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
             Progress* sharedProgress) {
    const standin::SceneDesc& desc = scene.desc;
    Progress quietProgress(false);
    Progress& progress = sharedProgress ? *sharedProgress : quietProgress;
    auto fault = [&](const std::string& text) { progress.errorLine("tenvik-run: " + text); };

    warnAboutScene(desc, progress);

    // Every output path is checked before the plug-in loads, so that a run never fails at
    // its end on a path that was wrong from the start.
    progress.stage("checking the output paths");
    MadeFolders madeFolders;
    if (!checkOutputPaths(options, madeFolders)) {
        madeFolders.removeAll();
        return 1;
    }

    interruptRequested = 0;
    auto previousHandler = std::signal(SIGINT, onInterrupt);
    struct RestoreHandler {
        decltype(previousHandler) handler;
        ~RestoreHandler() { std::signal(SIGINT, handler == SIG_ERR ? SIG_DFL : handler); }
    } restoreHandler{previousHandler};

    std::unique_ptr<TraceFile> trace;
    if (!options.tracePath.empty()) {
        try {
            trace = std::make_unique<TraceFile>(options.tracePath);
        } catch (const OutputError& e) {
            fault(std::string("--trace: ") + e.what());
            madeFolders.removeAll();
            return 1;
        }
    }

    standin::resetScene();
    standin::buildScene(desc);
    standin::setLacking(options.hostLacks);
    // Under a live bar the plug-in's messages are printed here, after each call into it,
    // so that none lands in the middle of the bar's line.
    size_t messagesShown = 0;
    const bool relay = progress.live();
    if (relay) standin::setPrintMessages(false);
    auto relayMessages = [&]() {
        if (!relay) return;
        const auto& told = standin::messages();
        for (; messagesShown < told.size(); ++messagesShown) {
            const standin::UserMessage& m = told[messagesShown];
            progress.errorLine("[" + m.source + "] " + m.text + (m.title ? " (" + *m.title + ")" : std::string()));
        }
    };
    struct RestorePrinting {
        bool relay;
        ~RestorePrinting() {
            if (relay) standin::setPrintMessages(true);
        }
    } restorePrinting{relay};
    if (trace) {
        standin::setTraceSink([t = trace.get()](const std::string& line) { t->line(line); });
        standin::setRecording(true);
    }
    // Stops the trace and completes its file; false when it could not be written.
    auto stopTrace = [&]() {
        if (!trace) return true;
        standin::setRecording(false);
        standin::setTraceSink(nullptr);
        const bool written = trace->commit();
        if (!written) fault("--trace: " + trace->error());
        trace.reset();
        return written;
    };

    // Effects are created, loaded and set up at the set-up frame, whatever frames run.
    standin::setFrame(desc.setupFrame);
    const std::string pluginPath = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    progress.stage("loading the plug-in");
    const standin::LoadResult loaded = standin::loadPlugin(pluginPath);
    relayMessages();
    if (!loaded.opened) {
        stopTrace();
        madeFolders.removeAll();
        fault("cannot load the plug-in " + pluginPath + ": " + loaded.error);
        return 2;
    }
    if (loaded.entryResult != 0) {
        std::string told;
        for (const auto& message : standin::messages()) told += (told.empty() ? "\"" : ", \"") + message.text + "\"";
        // The library stays loaded: the process ends now, and unloading it would also unmap
        // the OpenMP runtime it brought in (not pinned without a successful entry), whose
        // start-up allocation the leak checker would then report as ours.
        stopTrace();
        madeFolders.removeAll();
        fault("the plug-in " + pluginPath + " refused to load: halcyraEntry returned " +
              std::to_string(loaded.entryResult) + " (" + entryResultMeaning(loaded.entryResult) +
              "); the host was told: " + (told.empty() ? "nothing" : told));
        return 2;
    }

    standin::sendStartupMessages();
    relayMessages();

    std::vector<HostObject> effects;
    for (const standin::EffectDesc& effect : desc.effects) {
        progress.stage("setting up " + effect.name);
        HostObject id = standin::findObject(effect.name);
        effects.push_back(id);
        int32_t created = standin::sendMessage(nullptr, id, kEffectMessage, kEffectCreate);
        if (created != 0) fault(effect.name + ": the create message returned " + std::to_string(created));
        if (effect.data) {
            int32_t result = standin::loadEffect(id, *effect.data);
            if (result != 0) fault(effect.name + ": the load message returned " + std::to_string(result));
        }
        applyPanelSettings(id, effect);
        relayMessages();
    }

    // Each target mesh is written once per frame, after every effect has evaluated.
    RunInfo run;
    run.options = &options;
    run.scene = &scene;
    run.effects = effects;
    run.firstFrame = desc.firstFrame;
    run.lastFrame = desc.lastFrame;
    run.bundledExample = bundledExample;
    std::set<HostObject> seen;
    std::map<std::string, const standin::ObjectDesc*> objectsByName;
    for (const auto& object : desc.objects) objectsByName[object.name] = &object;
    RunFigures figures;
    // Per effect, the rows of its targets in run.targets.
    std::vector<std::vector<size_t>> effectTargets(desc.effects.size());
    std::map<HostObject, size_t> targetRow;
    for (size_t e = 0; e < desc.effects.size(); ++e)
        for (const std::string& name : desc.effects[e].targets) {
            HostObject id = standin::findObject(name);
            if (seen.insert(id).second) {
                const standin::ObjectDesc* object = objectsByName.at(name);
                targetRow[id] = run.targets.size();
                run.targets.push_back({id, fileStem(name), object});
                figures.points += static_cast<long long>(object->restPoints.size());
            }
            effectTargets[e].push_back(targetRow[id]);
        }
    figures.targets = static_cast<int>(run.targets.size());

    int status = 0;
    std::vector<std::unique_ptr<RunOutput>> outputs = makeRunOutputs(options, bundledExample);
    int lastWritten = desc.firstFrame - 1;
    // Returns true when the failure was a write of the frame before that failed only now:
    // that frame is then not written either.
    auto writeFailed = [&](const std::exception& e) {
        fault(e.what());
        status = 1;
        for (const auto& output : outputs)
            if (output->failedFrameBefore()) {
                if (figures.frames > 0) {
                    --figures.frames;
                    --lastWritten;
                }
                return true;
            }
        return false;
    };
    try {
        for (auto& output : outputs) output->begin(run);
    } catch (const OutputError& e) {
        writeFailed(e);
    }

    const long long frameCount = static_cast<long long>(desc.lastFrame) - desc.firstFrame + 1;
    std::vector<bool> warned(effects.size(), false);
    std::vector<double> evalMs;
    // Kept from frame to frame, so that each frame's points reuse the memory of the last.
    std::vector<std::vector<standin::Point>> inputs(run.targets.size()), results(run.targets.size());
    const bool inputsUsed =
        std::any_of(outputs.begin(), outputs.end(), [](const auto& output) { return output->usesInputs(); });
    bool interrupted = false;
    const double framesStart = progress.elapsedSeconds();
    if (status == 0) progress.frames(0, frameCount);
    for (int64_t f = desc.firstFrame; f <= desc.lastFrame && status == 0; ++f) {
        if (interruptRequested) {
            interrupted = true;
            break;
        }
        const int frame = static_cast<int>(f);
        standin::setFrame(frame);
        double ms = 0;
        for (size_t e = 0; e < effects.size(); ++e) {
            // Each effect stamps the points it displaces with its own mark.
            standin::setDisplaceMark(static_cast<uint32_t>(e + 1));
            Clock::time_point start = Clock::now();
            standin::sendMessage(nullptr, effects[e], kEvaluateMessage, kEvaluateEffect);
            ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            relayMessages();
            if (warned[e]) continue;
            for (size_t row : effectTargets[e]) {
                const standin::DisplacementStats stats =
                    standin::displacementStats(run.targets[row].id, static_cast<uint32_t>(e + 1));
                const double move = stats.largestMarkedMove;
                if (move <= stats.inputDiagonal) continue;
                progress.errorLine("warning: " + desc.effects[e].name + ": frame " + std::to_string(frame) +
                                   " moves a point of " + run.targets[row].desc->name + " " +
                                   (std::isfinite(move) ? formatShort(move) + " away"
                                                        : std::string("to a position that is not a finite number")) +
                                   ", farther than the diagonal of its input's bounding box (" +
                                   formatShort(stats.inputDiagonal) + "); is Pull or Push too strong?");
                warned[e] = true;
                break;
            }
        }

        for (size_t t = 0; t < run.targets.size(); ++t) {
            if (inputsUsed) standin::copyInputPoints(run.targets[t].id, inputs[t]);
            standin::copyOutputPoints(run.targets[t].id, results[t]);
        }
        FrameView view;
        view.frame = frame;
        view.index = figures.frames;
        view.inputs = &inputs;
        view.outputs = &results;
        view.evalMs = ms;
        view.writeStart = Clock::now();
        try {
            for (auto& output : outputs) output->frame(view);
        } catch (const std::exception& e) {  // OutputError, or memory for the file's text
            writeFailed(e);
            break;
        }
        const double writeMs = std::chrono::duration<double, std::milli>(Clock::now() - view.writeStart).count();
        if (trace && !trace->error().empty()) {
            fault("--trace: " + trace->error());
            status = 1;
            break;
        }
        evalMs.push_back(ms);
        ++figures.frames;
        lastWritten = frame;
        const double elapsed = progress.elapsedSeconds();
        const double perFrame = (elapsed - framesStart) / static_cast<double>(figures.frames);
        const double left = perFrame * static_cast<double>(frameCount - figures.frames);
        progress.frames(figures.frames, frameCount);
        if (!options.quiet)
            progress.line(out, "frame " + std::to_string(frame) + "/" + std::to_string(desc.lastFrame) +
                                   ": targets=" + std::to_string(figures.targets) +
                                   " points=" + std::to_string(figures.points) + " eval_ms=" + formatFixed(ms, 3) +
                                   " write_ms=" + formatFixed(writeMs, 1) + " elapsed=" + formatDuration(elapsed) +
                                   " left=" + formatDuration(left));
    }
    if (status == 0 && !interrupted && interruptRequested) interrupted = figures.frames < frameCount;
    if (status == 0 && interrupted) {
        // The frames counted as written must be on disk before the run says so.
        try {
            for (auto& output : outputs) output->awaitFrames();
        } catch (const std::exception& e) {
            writeFailed(e);
        }
    }
    if (status == 0 && !interrupted) {
        progress.stage("completing the outputs");
        try {
            for (auto& output : outputs) output->finish();
        } catch (const std::exception& e) {
            // Per-frame files written at the end (the pictures): no frame is known to have
            // all its files, unless the last frame failed, which stopped the run before them.
            if (!writeFailed(e))
                for (auto& output : outputs)
                    if (output->writesFrameFilesAtEnd()) figures.frames = 0;
        }
    }

    if (status == 0 && !interrupted && !options.saveScenePath.empty()) {
        std::vector<standin::StoredBlockDesc> blocks;
        for (HostObject effect : effects) blocks.push_back(standin::saveEffect(effect));
        try {
            writeSavedScene(scene, blocks, options.saveScenePath);
        } catch (const std::exception& e) {
            fault(std::string("--save-scene: ") + e.what());
            status = 1;
        }
    }

    for (HostObject effect : effects) standin::sendMessage(nullptr, effect, kEffectMessage, kEffectDestroy);
    standin::unloadPlugin(true);
    relayMessages();
    if (!stopTrace()) status = 1;
    progress.finish();

    figures.setupMs = standin::setupMilliseconds();
    figures.evalMsMedian = median(evalMs);
    if (interrupted) {
        std::cerr << "tenvik-run: interrupted: "
                  << (figures.frames == 0 ? std::string("no frame was written")
                                          : "frames " + std::to_string(desc.firstFrame) + " to " +
                                                std::to_string(lastWritten) + " were written")
                  << "; caches, report and saved scene are not\n";
        status = 130;
    }
    if (status == 0 && !(options.quiet && bundledExample)) {
        // Where everything went: on standard error, which keeps standard output to the frame
        // lines and the summary (the bundled example, a demonstration, says it there).
        std::vector<std::string> inDir;
        const long long files = static_cast<long long>(figures.frames) * figures.targets;
        if (!options.noObj && files > 0) inDir.push_back(plural(files, "mesh", "meshes"));
        if ((options.png || bundledExample) && files > 0) inDir.push_back(plural(files, "picture", "pictures"));
        for (const auto& output : outputs)
            if (std::string what = output->wrote(); !what.empty()) inDir.push_back(what);
        std::string text = !inDir.empty()        ? "wrote " + joinWithAnd(inDir) + " to " + absolutePath(options.outDir)
                           : run.targets.empty() ? "wrote no mesh (no effect has a target)"
                                                 : "wrote no mesh (--no-obj)";
        if (!options.reportPath.empty()) text += "; report: " + absolutePath(options.reportPath);
        if (!options.saveScenePath.empty()) text += "; scene: " + absolutePath(options.saveScenePath);
        if (!options.tracePath.empty()) text += "; trace: " + absolutePath(options.tracePath);
        if (bundledExample) out << text << "\n";
        else std::cerr << "tenvik-run: " << text << "\n";
    }
    out << summaryLine(figures) << "\n";
    out.flush();
    return status;
}

}  // namespace runner
