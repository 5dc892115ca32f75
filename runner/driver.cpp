#include "runner/driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "host/host_codes.h"
#include "runner/output_file.h"
#include "runner/paths.h"
#include "runner/run_output.h"
#include "runner/scene_writer.h"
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

int runScene(const RunOptions& options, const LoadedScene& scene, bool bundledExample, std::ostream& out) {
    const standin::SceneDesc& desc = scene.desc;

    std::ofstream traceFile;
    if (!options.tracePath.empty()) {
        std::error_code ec;
        const fs::path parent = fs::path(options.tracePath).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
        traceFile.open(options.tracePath, std::ios::binary | std::ios::trunc);
        if (!traceFile) {
            std::cerr << "tenvik-run: --trace: cannot write " << options.tracePath << "\n";
            return 1;
        }
    }

    standin::resetScene();
    standin::buildScene(desc);
    standin::setLacking(options.hostLacks);
    if (traceFile.is_open()) {
        standin::setTraceSink([&traceFile](const std::string& line) { traceFile << line << '\n'; });
        standin::setRecording(true);
    }
    auto stopTrace = [&] {
        if (!traceFile.is_open()) return;
        standin::setRecording(false);
        standin::setTraceSink(nullptr);
        traceFile.flush();
    };

    const std::string pluginPath = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    standin::setFrame(desc.firstFrame);
    const standin::LoadResult loaded = standin::loadPlugin(pluginPath);
    if (!loaded.opened) {
        stopTrace();
        std::cerr << "tenvik-run: cannot load the plug-in " << pluginPath << ": " << loaded.error << "\n";
        return 2;
    }
    if (loaded.entryResult != 0) {
        std::string told;
        for (const auto& message : standin::messages()) told += (told.empty() ? "\"" : ", \"") + message.text + "\"";
        std::cerr << "tenvik-run: the plug-in " << pluginPath << " refused to load: halcyraEntry returned "
                  << loaded.entryResult << " (" << entryResultMeaning(loaded.entryResult) << "); the host was told: "
                  << (told.empty() ? "nothing" : told) << "\n";
        // The library stays loaded: the process ends now, and unloading it would also unmap
        // the OpenMP runtime it brought in (not pinned without a successful entry), whose
        // start-up allocation the leak checker would then report as ours.
        stopTrace();
        return 2;
    }

    std::error_code ec;
    fs::create_directories(options.outDir, ec);
    if (ec || !fs::is_directory(options.outDir)) {
        std::cerr << "tenvik-run: --out: cannot create the directory " << options.outDir
                  << (ec ? ": " + ec.message() : std::string()) << "\n";
        standin::unloadPlugin(true);
        stopTrace();
        return 1;
    }

    standin::sendStartupMessages();

    // Create every effect at the first frame; the target set-up runs here.
    std::vector<HostObject> effects;
    for (const standin::EffectDesc& effect : desc.effects) {
        HostObject id = standin::findObject(effect.name);
        effects.push_back(id);
        int32_t created = standin::sendMessage(nullptr, id, kEffectMessage, kEffectCreate);
        if (created != 0)
            std::cerr << "tenvik-run: " << effect.name << ": the create message returned " << created << "\n";
        if (effect.data) {
            int32_t result = standin::loadEffect(id, *effect.data);
            if (result != 0)
                std::cerr << "tenvik-run: " << effect.name << ": the load message returned " << result << "\n";
        }
        applyPanelSettings(id, effect);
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
    for (const standin::EffectDesc& effect : desc.effects)
        for (const std::string& name : effect.targets) {
            HostObject id = standin::findObject(name);
            if (!seen.insert(id).second) continue;
            const standin::ObjectDesc* object = objectsByName.at(name);
            run.targets.push_back({id, fileStem(name), object});
            figures.points += static_cast<long long>(object->restPoints.size());
        }
    figures.targets = static_cast<int>(run.targets.size());

    int status = 0;
    std::vector<std::unique_ptr<RunOutput>> outputs = makeRunOutputs(options, bundledExample);
    auto writeFailed = [&](const OutputError& e) {
        std::cerr << "tenvik-run: " << e.what() << "\n";
        status = 1;
    };
    try {
        for (auto& output : outputs) output->begin(run);
    } catch (const OutputError& e) {
        writeFailed(e);
    }

    std::vector<double> evalMs;
    std::vector<std::vector<standin::Point>> inputs(run.targets.size()), results(run.targets.size());
    for (int64_t f = desc.firstFrame; f <= desc.lastFrame && status == 0; ++f) {
        const int frame = static_cast<int>(f);
        standin::setFrame(frame);
        Clock::time_point start = Clock::now();
        for (HostObject effect : effects) standin::sendMessage(nullptr, effect, kEvaluateMessage, kEvaluateEffect);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        for (size_t t = 0; t < run.targets.size(); ++t) {
            inputs[t] = standin::inputPoints(run.targets[t].id);
            results[t] = standin::outputPoints(run.targets[t].id);
        }
        FrameView view;
        view.frame = frame;
        view.index = figures.frames;
        view.inputs = &inputs;
        view.outputs = &results;
        try {
            for (auto& output : outputs) output->frame(view);
        } catch (const OutputError& e) {
            writeFailed(e);
            break;
        }
        evalMs.push_back(ms);
        ++figures.frames;
        if (!options.quiet)
            out << "frame " << frame << ": targets=" << figures.targets << " points=" << figures.points
                << " eval_ms=" << formatFixed(ms, 3) << "\n";
    }
    if (status == 0) try {
            for (auto& output : outputs) output->finish();
        } catch (const OutputError& e) {
            writeFailed(e);
        }

    if (status == 0 && !options.saveScenePath.empty()) {
        std::vector<standin::StoredBlockDesc> blocks;
        for (HostObject effect : effects) blocks.push_back(standin::saveEffect(effect));
        try {
            writeSavedScene(scene, blocks, options.saveScenePath);
        } catch (const OutputError& e) {
            std::cerr << "tenvik-run: --save-scene: " << e.what() << "\n";
            status = 1;
        }
    }

    for (HostObject effect : effects) standin::sendMessage(nullptr, effect, kEffectMessage, kEffectDestroy);
    standin::unloadPlugin(true);
    stopTrace();

    figures.setupMs = standin::setupMilliseconds();
    figures.evalMsMedian = median(evalMs);
    if (status == 0 && bundledExample && !options.quiet) {
        std::error_code absEc;
        fs::path where = fs::absolute(options.outDir, absEc);
        out << "wrote " << figures.frames * figures.targets << " mesh" << (figures.frames * figures.targets == 1 ? "" : "es")
            << " and pictures" << " to " << (absEc ? options.outDir : where.lexically_normal().string())
            << "\n";
    }
    out << summaryLine(figures) << "\n";
    out.flush();
    return status;
}

}  // namespace runner
