// Farm runs in tests: a small animated scene written into a fresh folder, tenvik-farm and
// tenvik-run run on it, and folders compared file by file (the report's timings aside).
#ifndef TENVIK_TESTS_FARM_FARM_FIXTURES_H
#define TENVIK_TESTS_FARM_FARM_FIXTURES_H

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "farm/process.h"

namespace farmtest {

struct FarmScene {
    std::string dir;         ///< the test's own folder
    std::string scenePath;   ///< dir/scene.json
    std::string meshPath;    ///< dir/grid.obj
    std::string pluginPath;  ///< a fresh copy of the plug-in (its log and settings the test's own)
};

/// Two targets, a grid of columns x columns points (Cloth) and a small one with a material
/// file naming a texture (Flag: flag.mtl, tex/flag.png), with a ball passing through them over frames 1..frames; one effect with
/// iterations and Threads set (so every run rewrites the settings file beside the plug-in).
FarmScene makeScene(const std::string& tag, int frames, int columns = 12, int iterations = 4);

/// Rewrites the scene file through edit.
void editScene(const FarmScene& scene, const std::function<void(nlohmann::ordered_json&)>& edit);

/// A farm run with the print scheduler: submit's result, its lines, each task's results.
struct PrintedRun {
    farm::ProcessResult submitted;
    std::vector<std::string> commands;  ///< the tasks' lines, then the merge's
    std::vector<farm::ProcessResult> tasks;
};
/// submit SCENE --out out --chunk chunk OPTIONS --plugin PLUGIN --scheduler print, then every
/// task line run (not the merge).
PrintedRun submitAndRunTasks(const FarmScene& scene, const std::string& out, int chunk,
                             const std::vector<std::string>& options);

/// Removes the scene's folders when the test has passed (a failed test's are kept to look at).
struct RemovedOnSuccess {
    const FarmScene& scene;
    ~RemovedOnSuccess();
};

farm::ProcessResult runFarm(const std::vector<std::string>& args);
farm::ProcessResult runRunner(const std::vector<std::string>& args);
/// A shell command line, as a scheduler would run it.
farm::ProcessResult runShell(const std::string& line);

/// The files of dir (relative names, sorted), every .farm/ left out.
std::vector<std::string> filesOf(const std::string& dir);

/// Differences between two output folders (.farm/ left out): files only in one, files whose
/// bytes differ. Reports (names ending in .json given in reports) are compared with eval_ms
/// and write_ms taken out.
std::vector<std::string> folderDifferences(const std::string& a, const std::string& b);

/// The JSON report with every frame's eval_ms and write_ms removed, as text.
std::string reportWithoutTimes(const std::string& path);

/// Every file of dir outside any .farm/ with its bytes, for "nothing changed" checks.
std::string snapshot(const std::string& dir);

std::vector<std::string> lines(const std::string& text);

}  // namespace farmtest

#endif
