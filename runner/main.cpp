// tenvik-run: loads the plug-in into the stand-in host and drives it through a scene.
//
// Exit status: 0 when every frame was evaluated and written; 1 for a bad command line or
// scene (nothing is written) or output that cannot be written; 2 when the plug-in cannot
// be loaded or refuses to load; 3 after a warning under --strict; 130, 143 and 129 after
// SIGINT, SIGTERM and SIGHUP, once the current frame's files are written.
#include <cstdio>
#include <exception>
#include <iostream>

#include "runner/cli/cli.h"
#include "runner/files/shown_text.h"
#include "runner/live/live.h"
#include "runner/run/driver.h"
#include "runner/run/paths.h"
#include "runner/run/progress.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"
#include "standin/standin.h"

#ifndef TENVIK_VERSION
#define TENVIK_VERSION "unknown"
#endif

namespace {

/// --version: the runner's version, then the plug-in's name and the host interface version
/// it reports through its entry points.
int printVersions(const runner::RunOptions& options) {
    std::cout << "tenvik-run " << TENVIK_VERSION << "\n";
    std::cout.flush();
    const std::string path = options.pluginPath.empty() ? runner::defaultPluginPath() : options.pluginPath;
    standin::setPrintMessages(false);
    const standin::LoadResult loaded = standin::loadPlugin(path);
    if (!loaded.opened) {
        std::cerr << "tenvik-run: cannot load the plug-in " << path << ": " << loaded.error << "\n";
        return 2;
    }
    char api[16];
    std::snprintf(api, sizeof api, "0x%X", loaded.apiVersion);
    std::cout << "plug-in " << (loaded.pluginName.empty() ? std::string("(no name)") : loaded.pluginName)
              << ", host interface " << api << ": " << standin::pluginPath() << "\n";
    if (loaded.entryResult == 0) standin::unloadPlugin(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Names and paths from scenes reach the terminal only as text.
    const runner::ShownStandardStreams shown;
    try {
        runner::CommandLine line = runner::parseCommandLine(argc, argv);
        if (line.outcome == runner::CommandLine::Outcome::Exit) return line.exitStatus;
        runner::RunOptions& options = line.options;
        if (options.version) return printVersions(options);

        // The bundled example is a demonstration: it always comes with pictures.
        const bool bundledExample = options.scenePath.empty();
        if (bundledExample) {
            options.scenePath = runner::defaultScenePath();
            if (options.scenePath.empty()) {
                std::cerr << "tenvik-run: no scene given and the bundled examples ("
                          << runner::kDefaultExampleName << ") cannot be found\n";
                return 1;
            }
            if (!options.quiet) std::cout << "scene: " << options.scenePath << std::endl;
        }

        runner::Progress progress(runner::Progress::stderrIsTerminal());
        progress.stage("reading the scene");
        runner::LoadedScene scene;
        try {
            scene = runner::loadScene(options.scenePath, options.frames);
        } catch (const runner::SceneError& e) {
            progress.finish();
            std::cerr << e.what() << "\n";
            return 1;
        }
        if (options.live) return runner::runLive(options, scene, std::cout, &progress);
        return runner::runScene(options, scene, bundledExample, std::cout, &progress);
    } catch (const std::exception& e) {
        std::cerr << "tenvik-run: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "tenvik-run: unexpected failure\n";
        return 1;
    }
}
