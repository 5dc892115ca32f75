// Files of an earlier run in the output folder (told, and removed by --clean, never any other
// file), and frame names padded to the run's widest frame.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/files/earlier_outputs.h"
#include "runner/files/frame_names.h"
#include "runner/run/driver.h"
#include "runner/scene/scene_loader.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1.2 0.3\nf 1 2 3\n";

/// A scene of one target, Cloth, relaxed over frames; its mesh is DIR/mesh (a path relative
/// to the scene, which may lie in the output folder).
std::string writeScene(const std::string& dir, const std::string& frames, const std::string& mesh = "tri.obj") {
    runtest::writeIn(dir, mesh, kTriangle);
    return runtest::writeIn(dir, "scene.json", R"({"frames": )" + frames + R"(,
      "objects": [{"name": "Cloth", "type": "Mesh", "mesh": ")" + mesh + R"(", "scale": {"1": [1, 1, 1], "20000": [2, 2, 2]}}],
      "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 2}]})");
}

/// Files in the folder (not its folders), sorted.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct RunEnd {
    int status = 0;
    std::string err;
};

RunEnd runScene(const std::string& scenePath, runner::RunOptions options, const std::string& tag) {
    options.pluginPath = testsupport::freshPluginCopy(tag);
    options.quiet = true;
    const runner::LoadedScene scene = runner::loadScene(scenePath, options.frames);
    std::ostringstream out;
    ::testing::internal::CaptureStderr();
    RunEnd run;
    run.status = runner::runScene(options, scene, false, out, nullptr);
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}

TEST(FrameNames, AreFourDigitsOrTheRunsWidestFrame) {
    const struct {
        long long first, last;
        int asked;
        long long frame;
        const char* text;
    } cases[] = {
        {1, 24, 0, 7, "0007"},         {1, 9999, 0, 9999, "9999"},     {1, 10000, 0, 9999, "09999"},
        {1, 10000, 0, 10000, "10000"}, {9990, 10010, 0, 9990, "09990"}, {-5, 3, 0, -5, "-005"},
        {-12345, 1, 0, 1, "000001"},   {1, 24, 6, 7, "000007"},         {1, 100000, 2, 12, "000012"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runner::frameText(c.frame, runner::frameDigits(c.first, c.last, c.asked)), c.text)
            << c.first << ":" << c.last << " asked " << c.asked;
    long long frame = 0;
    for (const char* text : {"0001", "00012", "-001", "10000"}) EXPECT_TRUE(runner::isFrameText(text, frame)) << text;
    for (const char* text : {"12", "001", "-01", "00a1", "0x10", "", "+0001"})
        EXPECT_FALSE(runner::isFrameText(text, frame)) << text;
}

// What a folder of several earlier runs holds, and which of its files this run (frames 1 to 3,
// OBJs and a PC2) counts as named like its outputs.
TEST(EarlierOutputs, AreTheRunsOwnNamePatternsAndNothingElse) {
    const std::string dir = testsupport::makeTempDir("earlier-patterns");
    const std::string out = (fs::path(dir) / "out").string();
    const std::string scenePath = writeScene(dir, "[1, 3]", "out/Cloth_0099.obj");  // an input in the folder
    const std::vector<std::string> written = {"Cloth.pc2", "Cloth_0001.obj", "Cloth_0003.obj", "Cloth_rest.obj"};
    const std::vector<std::string> notWritten = {"Cloth_00012.obj", "Cloth_0001.png", "Cloth_0004.obj", "Cloth_-002.obj",
                                                 "contact.png",     "index.html",     "scene.glb"};
    const std::vector<std::string> others = {"Cloth_12.obj", "Cloth_final.obj", "Flag_0001.obj", "Cloth_0001.mtl",
                                             "notes.txt",    "tenvik-viewer.js", "Cloth_0001.obj.bak", "Cloth.pc2x"};
    for (const auto* names : {&written, &notWritten, &others})
        for (const std::string& name : *names) runtest::writeIn(out, name, "x");
    fs::create_directories(fs::path(out) / "Cloth_0002.obj");  // a folder is never a run's file
#ifndef _WIN32
    runtest::writeIn(out, "cloth_0005.obj", "x");  // another name where names keep their case
    fs::create_symlink("Cloth_0099.obj", fs::path(out) / "Cloth_0098.obj");  // a link to the input is the input
#endif
    runner::RunOptions options;
    options.outDir = out;
    options.cachePc2 = true;
    const runner::EarlierOutputs earlier = earlierOutputs(options, runner::loadScene(scenePath, std::nullopt), false);
    std::vector<std::string> named = written;
    named.insert(named.end(), notWritten.begin(), notWritten.end());
    std::vector<std::string> expectedNot = notWritten;
    std::sort(named.begin(), named.end());
    std::sort(expectedNot.begin(), expectedNot.end());
    EXPECT_EQ(earlier.named, named);
    EXPECT_EQ(earlier.notWritten, expectedNot);
    EXPECT_EQ(runner::earlierOutputsWarning(earlier, "out"),
              "out holds " + std::to_string(expectedNot.size()) +
                  " files named like this run's outputs that this run does not write (Cloth_-002.obj first): an "
                  "earlier run's other frames or targets; --clean removes them before the run");
}

TEST(EarlierOutputs, AreToldAndKeptWithoutCleanAndRemovedWithIt) {
    const std::string dir = testsupport::makeTempDir("earlier-clean");
    const std::string out = (fs::path(dir) / "out").string();
    const std::string scenePath = writeScene(dir, "[1, 2]", "out/Cloth_0099.obj");
    for (const char* name : {"Cloth_0001.obj", "Cloth_0005.obj", "Cloth_0006.png", "contact.png", "notes.txt"})
        runtest::writeIn(out, name, "earlier");
    runner::RunOptions options;
    options.outDir = out;

    // Told, under --strict a warning that ends the run before anything is written.
    options.strict = true;
    RunEnd strict = runScene(scenePath, options, "earlier-strict");
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_NE(strict.err.find("warning: " + out + " holds 3 files named like this run's outputs that this run does "
                              "not write (Cloth_0005.obj first)"),
              std::string::npos)
        << strict.err;
    EXPECT_EQ(testsupport::readFile(out + "/Cloth_0001.obj"), "earlier");

    options.strict = false;
    RunEnd told = runScene(scenePath, options, "earlier-told");
    EXPECT_EQ(told.status, 0) << told.err;
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"Cloth_0001.obj", "Cloth_0002.obj", "Cloth_0005.obj",
                                                      "Cloth_0006.png", "Cloth_0099.obj", "contact.png", "notes.txt"}));

    // --clean: every file named like the run's outputs goes first, whatever wrote it; the input
    // named like one and every other file stay.
    options.clean = true;
    RunEnd cleaned = runScene(scenePath, options, "earlier-cleaned");
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    EXPECT_EQ(cleaned.err.find("warning:"), std::string::npos) << cleaned.err;
    EXPECT_NE(cleaned.err.find("tenvik-run: --clean removed 5 files named like this run's outputs from " + out),
              std::string::npos)
        << cleaned.err;
    EXPECT_EQ(filesIn(out),
              (std::vector<std::string>{"Cloth_0001.obj", "Cloth_0002.obj", "Cloth_0099.obj", "notes.txt"}));
    EXPECT_EQ(testsupport::readFile(out + "/Cloth_0099.obj"), kTriangle);
}

// Frame 10000 and the frames before it, written by one run or by a farm chunk told the whole
// run's width: every name of the run has as many digits as its widest frame.
TEST(FrameNames, OfARunArePaddedToItsWidestFrame) {
    const std::string dir = testsupport::makeTempDir("frame-names-wide");
    const std::string scenePath = writeScene(dir, "[9999, 10000]");
    runner::RunOptions options;
    options.outDir = (fs::path(dir) / "whole").string();
    options.png = true;
    options.cachePc2 = true;
    ASSERT_EQ(runScene(scenePath, options, "frame-names-whole").status, 0);
    EXPECT_EQ(filesIn(options.outDir),
              (std::vector<std::string>{"Cloth.pc2", "Cloth_09999.obj", "Cloth_09999.png", "Cloth_10000.obj",
                                        "Cloth_10000.png", "Cloth_rest.obj", "contact.png"}));
    // A chunk of frame 9999 alone, as the farm runs it.
    options.outDir = (fs::path(dir) / "chunk").string();
    options.png = options.cachePc2 = false;
    options.frames = runner::FrameRange{9999, 9999};
    options.frameDigits = 5;
    ASSERT_EQ(runScene(scenePath, options, "frame-names-chunk").status, 0);
    EXPECT_EQ(filesIn(options.outDir), std::vector<std::string>{"Cloth_09999.obj"});
    EXPECT_EQ(testsupport::readFile(options.outDir + "/Cloth_09999.obj"),
              testsupport::readFile(dir + "/whole/Cloth_09999.obj"));
}

}  // namespace
