// The run as a pipeline of outputs: the closing line is made from what every output says it
// wrote, and every output's prerequisites are checked before the plug-in loads.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/run/driver.h"
#include "runner/scene/scene_loader.h"
#include "runner/outputs/viewer.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// Nine vertices in three rows of three, joined by four quads with OBJ's 1-based indices. Only
// vertex 5, which all four quads share, leaves the z = 0 plane, so Relax gets a surface that is
// not flat.
const char* const kGrid = R"(v 0 0 0
v 1 0 0
v 2 0 0
v 0 1 0
v 1 1 0.4
v 2 1 0
v 0 2 0
v 1 2 0
v 2 2 0
f 1 2 5 4
f 2 3 6 5
f 4 5 8 7
f 5 6 9 8
)";

// Three frames of one mesh: this is where the "3 meshes" and "3 pictures" of the cases below come
// from, and the object's name reappears in "Grid.pc2" and "Grid_rest.obj". A changed range or name
// must be followed there. The mesh path matches the grid.obj that each test writes beside the
// scene.
const char* const kScene = R"({
  "frames": [1, 3],
  "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj"}],
  "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 3}]
})";

// One command line and the text it must produce. The name goes into both the temporary folder's
// name and the test's name, so it has to be unique and made of letters, digits or underscores.
struct ClosingCase {
    const char* name;
    std::vector<std::string> options;
    const char* said;  ///< what the closing line says before " to DIR"
};

class ClosingLine : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingLine, NamesWhatTheOutputsWrote) {
    const ClosingCase& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("closing-") + c.name);
    runtest::writeIn(dir, "grid.obj", kGrid);
    runtest::writeIn(dir, "scene.json", kScene);
    std::vector<std::string> args{"scene.json", "--out", "out", "--plugin", testsupport::freshPluginCopy("closing")};
    // The case's options follow the common ones, so an empty list is the plain run that writes
    // meshes alone.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const runtest::RunResult r = runtest::runTenvik(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> err = r.errLines();
    // The closing lines: "wrote KINDS to DIR (SIZE):", then a line per output with its files.
    while (!err.empty() && err.front().rfind("tenvik-run: wrote ", 0) != 0) err.erase(err.begin());
    // The loop above drops every line before the first "wrote" line and empties the list if there
    // is none; stopping here keeps front() from being called on an empty vector.
    ASSERT_FALSE(err.empty()) << r.err;
    const std::string out = (fs::path(dir) / "out").lexically_normal().string();
    const std::string expected = std::string("tenvik-run: ") + c.said;
    // A prefix comparison: substr shortens itself to the line's length, so a line that is too
    // short compares unequal instead of throwing.
    EXPECT_EQ(err.front().substr(0, expected.size()), expected) << r.err;
    if (std::string(c.said).find("no mesh") == std::string::npos) {
        // The prefix alone would let "wrote 3 meshes" match "wrote 3 meshes and scene.glb".
        // Requiring " to DIR (" straight after it proves that the list ends there; the 4 and the 2
        // are the lengths of " to " and " (".
        EXPECT_EQ(err.front().substr(0, expected.size() + 4 + out.size() + 2), expected + " to " + out + " (") << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runner, ClosingLine,
    ::testing::Values(ClosingCase{"Meshes", {}, "wrote 3 meshes"},
                      ClosingCase{"NoObj", {"--no-obj"}, "wrote no mesh (--no-obj)"},
                      // Once "wrote no mesh" although scene.glb was written.
                      ClosingCase{"NoObjGlb", {"--no-obj", "--cache", "glb"}, "wrote scene.glb"},
                      ClosingCase{"Glb", {"--cache", "glb"}, "wrote 3 meshes and scene.glb"},
                      // Once the page was never named.
                      ClosingCase{"Viewer", {"--no-obj", "--viewer"}, "wrote index.html"},
                      ClosingCase{"Everything",
                                  {"--png", "--cache", "glb", "--viewer", "--cache", "pc2"},
                                  "wrote 3 meshes, 3 pictures, scene.glb, index.html and Grid.pc2 with Grid_rest.obj"}),
    [](const auto& param) { return std::string(param.param.name); });

// Each case breaks one prerequisite and leaves the other satisfied or unasked for, so the message
// in told can come only from that one.
struct PrerequisiteCase {
    const char* name;
    bool viewer;
    std::string reportIn;  ///< a folder for --report under the run's folder ("": none)
    const char* told;
};

class Prerequisites : public ::testing::TestWithParam<PrerequisiteCase> {};

// Once --viewer without its script wrote every frame and failed only at the end.
TEST_P(Prerequisites, AreCheckedBeforeThePluginLoadsAndNothingIsWritten) {
    const PrerequisiteCase& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("prerequisite-") + c.name);
    runtest::writeIn(dir, "grid.obj", kGrid);
    const std::string scenePath = runtest::writeIn(dir, "scene.json", kScene);
    runner::RunOptions options;
    options.outDir = (fs::path(dir) / "out").string();
    options.pluginPath = testsupport::freshPluginCopy(std::string("prerequisite-") + c.name);
    options.viewer = c.viewer;
    if (!c.reportIn.empty()) options.reportPath = (fs::path(dir) / c.reportIn / "report.json").string();
    // The folder is never created, so the script cannot be found even where a real one is
    // installed. The setting outlives the call, hence the reset to an empty list after the run.
    runner::setViewerScriptFolders({(fs::path(dir) / "no-viewer-here").string()});
    const runner::LoadedScene scene = runner::loadScene(scenePath, std::nullopt);
    std::ostringstream out;
    ::testing::internal::CaptureStderr();
    const int status = runner::runScene(options, scene, false, out, nullptr);
    // Ends the capture before any expectation runs, so that failure messages reach the real
    // stderr.
    const std::string err = ::testing::internal::GetCapturedStderr();
    runner::setViewerScriptFolders({});
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(c.told), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(options.outDir)) << "the output folder made for the run is removed again";
    EXPECT_EQ(out.str(), "") << "no frame was evaluated";
}

INSTANTIATE_TEST_SUITE_P(
    Runner, Prerequisites,
    ::testing::Values(PrerequisiteCase{"ViewerScript", true, "", "--viewer: cannot write "},
                      PrerequisiteCase{"ReportFolder", false, "missing", "--report: cannot write "}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Prerequisites, ViewerScriptMissingIsNamedWithHowToInstallIt) {
    const std::string dir = testsupport::makeTempDir("prerequisite-viewer-message");
    runner::setViewerScriptFolders({(fs::path(dir) / "none").string()});
    // ADD_FAILURE records the failure without leaving the test, so the folders are reset below
    // whether or not the check throws.
    try {
        runner::checkViewerScript(dir);
        ADD_FAILURE() << "no script, yet the check passed";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("index.html: the viewer's script tenvik-viewer.js is not installed"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(".ci/setup-viewer.sh"), std::string::npos) << e.what();
    }
    runner::setViewerScriptFolders({});
}

}  // namespace
