/*
 * Builds small scenes on disk, runs the farm and the plain runner on them as child processes, and
 * compares the folders they leave. A test makes a scene, may edit its JSON, then submits it with
 * the print scheduler, whose output lines are the commands to run through the shell: the chunks'
 * tasks first, the merge last. The folder helpers share one listing that passes over .farm, so
 * they see a run's outputs and inputs but not the farm's own records. The scene's files stay on
 * disk when a test fails.
 */
#include "farm_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/pictures/png_writer.h"
#include "support/test_paths.h"

namespace farmtest {
namespace fs = std::filesystem;

FarmScene makeScene(const std::string& tag, int frames, int columns, int iterations) {
    FarmScene scene;
    scene.dir = testsupport::makeTempDir(tag);
    scene.pluginPath = testsupport::freshPluginCopy(tag + "-plugin");
    std::ostringstream obj;
    obj << "# grid\n";
    // With 5 columns, columns / 2 is 2 in whole numbers, so the points run from -0.4 to 0.4 around
    // the origin.
    for (int r = 0; r < columns; ++r)
        for (int c = 0; c < columns; ++c)
            obj << "v " << (c - columns / 2) * 0.2 << " 0 " << (r - columns / 2) * 0.2 << "\n";
    for (int r = 0; r + 1 < columns; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            // OBJ counts vertices from 1, hence the + 1. With 5 columns, row 1 and column 2 give a
            // = 8 and the face 8 9 14 13, which goes round the square's corners.
            const int a = r * columns + c + 1;
            obj << "f " << a << " " << a + 1 << " " << a + columns + 1 << " " << a + columns << "\n";
        }
    scene.meshPath = (fs::path(scene.dir) / "grid.obj").string();
    testsupport::writeFile(scene.meshPath, obj.str());
    // A second target with a material file, which every chunk copies beside its OBJs.
    std::ostringstream flag;
    flag << "mtllib flag.mtl\nusemtl Red\n";
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) flag << "v " << c * 0.3 - 0.45 << " 0.4 " << r * 0.3 - 0.45 << "\n";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int a = r * 4 + c + 1;
            flag << "f " << a << " " << a + 1 << " " << a + 5 << " " << a + 4 << "\n";
        }
    testsupport::writeFile((fs::path(scene.dir) / "flag.obj").string(), flag.str());
    // Its texture in a subfolder: a run's copy of the .mtl names the texture's copy beside it.
    testsupport::writeFile((fs::path(scene.dir) / "flag.mtl").string(),
                           "newmtl Red\nKd 0.8 0.1 0.1\nmap_Kd tex/flag.png\n");
    fs::create_directories(fs::path(scene.dir) / "tex");
    runner::Picture texture;
    texture.width = texture.height = 2;
    // Two by two pixels of three values each make 12; the list has to grow with width and height.
    texture.rgb = {200, 30, 30, 250, 250, 250, 250, 250, 250, 200, 30, 30};
    runner::writePng((fs::path(scene.dir) / "tex" / "flag.png").string(), texture);
    // The Ball rises from y -1 on the first frame to y 1 on the last, through the Cloth at y 0 and
    // the Flag at y 0.4, so the frames differ from one another.
    nlohmann::ordered_json json = {
        {"frames", {1, frames}},
        {"objects",
         {{{"name", "Cloth"}, {"type", "Mesh"}, {"mesh", "grid.obj"}},
          {{"name", "Flag"}, {"type", "Mesh"}, {"mesh", "flag.obj"}},
          {{"name", "Ball"},
           {"type", "Null"},
           {"position", {{"1", {0.1, -1.0, 0.05}}, {std::to_string(frames), {-0.1, 1.0, 0.0}}}},
           {"scale", {0.6, 0.6, 0.6}}}}},
        {"effects",
         {{{"name", "Relax"},
           {"targets", {"Cloth", "Flag"}},
           {"iterations", iterations},
           {"colliders", {"Ball"}},
           {"threads", 2}}}}};
    scene.scenePath = (fs::path(scene.dir) / "scene.json").string();
    testsupport::writeFile(scene.scenePath, json.dump(2) + "\n");
    return scene;
}

void editScene(const FarmScene& scene, const std::function<void(nlohmann::ordered_json&)>& edit) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(testsupport::readFile(scene.scenePath));
    edit(json);
    testsupport::writeFile(scene.scenePath, json.dump(2) + "\n");
}

PrintedRun submitAndRunTasks(const FarmScene& scene, const std::string& out, int chunk,
                             const std::vector<std::string>& options) {
    std::vector<std::string> args = {"submit", scene.scenePath, "--out", out, "--chunk", std::to_string(chunk)};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--plugin", scene.pluginPath, "--scheduler", "print"});
    PrintedRun run;
    run.submitted = runFarm(args);
    // Returned with commands and tasks empty, so a caller has to check the submit before it takes
    // commands.back().
    if (run.submitted.status != 0) return run;
    run.commands = lines(run.submitted.out);
    // The last command is the merge and is left to the caller, who may change files first. i + 1
    // is compared because size() - 1 would wrap round for an empty list.
    for (size_t i = 0; i + 1 < run.commands.size(); ++i) run.tasks.push_back(runShell(run.commands[i]));
    return run;
}

RemovedOnSuccess::~RemovedOnSuccess() {
    // HasFailure speaks for the whole test, so after one failed case the folders of later cases in
    // the same loop are kept too.
    if (::testing::Test::HasFailure()) return;
    std::error_code ec;
    fs::remove_all(scene.dir, ec);
    // The error_code overload is used because an exception thrown out of a destructor would end
    // the program.
    fs::remove_all(fs::path(scene.pluginPath).parent_path(), ec);
}

farm::ProcessResult runFarm(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TENVIK_FARM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return farm::runProcess(argv, true);
}

farm::ProcessResult runRunner(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TENVIK_RUN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return farm::runProcess(argv, true);
}

farm::ProcessResult runShell(const std::string& line) { return farm::runProcess({"/bin/sh", "-c", line}, true); }

std::vector<std::string> filesOf(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;  // a link that loops is no file to list
    // dir has to exist: the iterator is constructed without an error code and throws for a missing
    // folder.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(dir).generic_string();
        if (it->path().filename() == ".farm") {
            // continue still goes through it.increment, which would step into .farm if recursion
            // were not turned off first.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) files.push_back(name);
    }
    // Directory order is unspecified. Sorting makes two listings comparable and is what the binary
    // searches in folderDifferences need.
    std::sort(files.begin(), files.end());
    return files;
}

std::string reportWithoutTimes(const std::string& path) {
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(testsupport::readFile(path));
    // Timings change from run to run; without them two reports of the same work can be compared as
    // text.
    for (auto& frame : report["frames"]) {
        frame.erase("eval_ms");
        frame.erase("write_ms");
    }
    return report.dump(1);
}

std::vector<std::string> folderDifferences(const std::string& a, const std::string& b) {
    std::vector<std::string> differences;
    const std::vector<std::string> inA = filesOf(a), inB = filesOf(b);
    for (const std::string& name : inA)
        if (!std::binary_search(inB.begin(), inB.end(), name)) differences.push_back(name + " only in " + a);
    for (const std::string& name : inB)
        if (!std::binary_search(inA.begin(), inA.end(), name)) differences.push_back(name + " only in " + b);
    for (const std::string& name : inA) {
        // A name lacking in b has been reported above, and there is no second file to read.
        if (!std::binary_search(inB.begin(), inB.end(), name)) continue;
        const std::string pa = (fs::path(a) / name).string(), pb = (fs::path(b) / name).string();
        if (testsupport::readFile(pa) != testsupport::readFile(pb)) differences.push_back(name + " differs");
    }
    return differences;
}

std::string snapshot(const std::string& dir) {
    std::string all;
    for (const std::string& name : filesOf(dir))
        all += name + "\n" + testsupport::readFile((fs::path(dir) / name).string()) + "\n";
    return all;
}

// A newline at the end adds no empty last line, and empty text gives no lines, so size() is the
// number of commands or messages printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

}  // namespace farmtest
