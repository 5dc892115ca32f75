// The closing lines made from what the outputs wrote, the warnings about --frames, and the
// warning for a run in which no point moved, with the reason the scene gives.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/run/closing_lines.h"
#include "runner/run/run_warnings.h"
#include "runner/scene/scene_loader.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// Sizes are chosen so the sums can be followed by hand: the files of the first three summaries add
// up to 4500 + 2501999 + 571200 = 3077699 bytes, which the first line gives as 3.1 MB.
TEST(ClosingLines, NameEveryFileWithItsSizeAndThePageAsALink) {
    const std::string dir = "/data/my shot";
    std::vector<runner::OutputSummary> summaries(5);
    summaries[0].inOutDir = "3 meshes";
    // Three consecutive frames with one stem and extension fold into a single range with their
    // summed size, 3 * 1500 = 4.5 kB. The fixed "000" prefix gives four digits only while f is
    // below 10.
    for (int f = 1; f <= 3; ++f) summaries[0].files.push_back({dir + "/Cloth_000" + std::to_string(f) + ".obj", 1500});
    summaries[1].inOutDir = "2 pictures";
    // Two frames are too few for a range, so both pictures are listed by name with their own
    // sizes. 999 and 1000 sit on either side of the step from B to kB.
    summaries[1].files = {{dir + "/Cloth_0001.png", 999}, {dir + "/Cloth_0002.png", 1000}, {dir + "/contact.png", 2500000}};
    summaries[2].inOutDir = "index.html";
    // The script is pushed before the page, yet the expected line leads with index.html and joins
    // the two under one size: 570000 + 1200 = 571200, shown as 571 kB.
    summaries[2].files = {{dir + "/tenvik-viewer.js", 570000}, {dir + "/index.html", 1200}};
    // An empty inOutDir keeps the report out of the "wrote ..." line; it gets a line of its own,
    // made of its label, its path and its size.
    summaries[3] = {{}, "report", "/data/report.json", {{"/data/report.json", 4200}}};
    // summaries[4]: an output that wrote nothing.
    // The folder as this system writes it ("/data/my shot", or "Z:\\data\\my shot" on Windows).
    const std::string folder = fs::absolute(dir).lexically_normal().string();
    std::string url = fs::absolute(dir).lexically_normal().generic_string();
    url = "file://" + std::string(url[0] == '/' ? "" : "/") + url.replace(url.find(' '), 1, "%20") + "/index.html";
    const std::vector<std::string> expected = {
        "wrote 3 meshes, 2 pictures and index.html to " + folder + " (3.1 MB):",
        "  Cloth_0001.obj to Cloth_0003.obj (4.5 kB)",
        "  Cloth_0001.png (999 B), Cloth_0002.png (1.0 kB) and contact.png (2.5 MB)",
        "  index.html with tenvik-viewer.js (571 kB): " + url,
        "report: " + fs::absolute("/data/report.json").lexically_normal().string() + " (4.2 kB)",
    };
    EXPECT_EQ(runner::closingLines(summaries, dir), expected);
    // With no summaries there is no heading either: the result is an empty list, not a "wrote"
    // line with nothing in it.
    EXPECT_EQ(runner::closingLines({}, dir), std::vector<std::string>());
}

// Two targets' frames come interleaved (each frame writes every target); a range per target,
// whatever the frames' widths, and each cache by its own name.
TEST(ClosingLines, GiveEachTargetItsRangeOfFramesAndEachCacheItsName) {
    const std::string dir = "/data/shot";
    std::vector<runner::OutputSummary> summaries(3);
    summaries[0].inOutDir = "8 meshes";
    // The frames cross from 09999 to 10000, so a range has to follow the number through the change
    // from a padded to a full five-digit name. The inner loop over targets produces the order
    // Cloth, Flag, Cloth, Flag, and each target still sums to 4 * 1000 = 4.0 kB.
    for (const char* frame : {"09998", "09999", "10000", "10001"})
        for (const char* target : {"Cloth", "Flag"})
            summaries[0].files.push_back({dir + "/" + target + "_" + frame + ".obj", 1000});
    summaries[1].inOutDir = "2 point caches with their rest meshes";
    summaries[1].files = {{dir + "/Cloth.pc2", 100}, {dir + "/Cloth_rest.obj", 200},
                          {dir + "/Flag.pc2", 300}, {dir + "/Flag_rest.obj", 400}};
    summaries[2].inOutDir = "2 pictures";
    // Part1_0001 and Part2_0001 differ only in a digit of the target's name and share one frame,
    // so they must not be read as a run of frames.
    summaries[2].files = {{dir + "/Part1_0001.png", 10}, {dir + "/Part2_0001.png", 10}, {dir + "/contact.png", 10}};
    const std::string folder = fs::absolute(dir).lexically_normal().string();
    const std::vector<std::string> expected = {
        "wrote 8 meshes, 2 point caches with their rest meshes and 2 pictures to " + folder + " (9.0 kB):",
        "  Cloth_09998.obj to Cloth_10001.obj (4.0 kB) and Flag_09998.obj to Flag_10001.obj (4.0 kB)",
        "  Cloth.pc2 (100 B), Cloth_rest.obj (200 B), Flag.pc2 (300 B) and Flag_rest.obj (400 B)",
        "  Part1_0001.png (10 B), Part2_0001.png (10 B) and contact.png (10 B)",
    };
    EXPECT_EQ(runner::closingLines(summaries, dir), expected);
}

TEST(ClosingLines, SizesReadAsAPersonWritesThem) {
    // Units step by 1000, with one decimal below 10 and none from there on. The edges are where
    // rounding would add a digit: 9950 would become 10.0 and is written 10 kB, and 999500 would
    // become 1000 kB and moves up to 1.0 MB. The last size does not fit in 32 bits.
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0 B"}, {999, "999 B"}, {1000, "1.0 kB"}, {9949, "9.9 kB"}, {9950, "10 kB"}, {999499, "999 kB"},
        {999500, "1.0 MB"}, {4600000000ULL, "4.6 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(runner::formatBytes(bytes), text) << bytes;
}

/// A scene of one Mesh whose frames and set-up frame are given, run over `run`.
runner::LoadedScene sceneWith(const std::string& frames, const std::string& setup, const runner::FrameRange& run,
                              const std::string& dir) {
    runtest::writeIn(dir, "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // `setup` is pasted straight after the frames array, so it is either empty or starts with its
    // own comma, as in `, "setupFrame": 10`.
    const std::string text = "{\"frames\": " + frames + setup +
                             R"(, "objects": [{"name": "T", "type": "Mesh", "mesh": "tri.obj"}]})";
    // The scene is parsed from memory; scene.json is not written here. Its path places the scene
    // in the folder where tri.obj was just written.
    return runner::parseScene(text, (fs::path(dir) / "scene.json").string(), run);
}

// Two separate rules are checked: frames outside the scene's range, and a start before the set-up
// frame. The run -1:13 breaks both and expects two warnings in that order. With no setupFrame
// given, the scene's first frame, 1, is the set-up frame.
TEST(FrameRangeWarnings, SayWhichFramesFallOutsideTheSceneOrBeforeItsSetUp) {
    const std::string dir = testsupport::makeTempDir("frame-range-warnings");
    struct Case {
        const char* frames;
        const char* setup;
        runner::FrameRange run;
        std::vector<std::string> warnings;
    };
    // Shared ending of the out-of-range warnings. The set-up warnings do not carry it.
    const std::string keys = " (keyed values there hold their first or last key)";
    const Case cases[] = {
        {"[1, 12]", "", {1, 12}, {}},
        {"[1, 12]", "", {3, 5}, {}},
        {"[1, 12]", "", {20, 30}, {"--frames 20:30 reaches outside the scene's frames 1 to 12: every frame is outside them" + keys}},
        {"[1, 12]", "", {10, 14}, {"--frames 10:14 reaches outside the scene's frames 1 to 12: frames 13 to 14 are outside them" + keys}},
        {"[1, 12]", "", {-1, 13},
         {"--frames -1:13 reaches outside the scene's frames 1 to 12: frames -1 to 0 are outside them, and frame 13 is "
          "outside them" + keys,
          "--frames -1:13 starts before the set-up frame 1: the effects are still set up there (rest lengths measured at "
          "frame 1), whatever frames run"}},
        {"[1, 24]", ", \"setupFrame\": 10", {4, 6},
         {"--frames 4:6 starts before the set-up frame 10: the effects are still set up there (rest lengths measured at "
          "frame 10), whatever frames run"}},
        // The scene's own frames never warn, even when they start before the set-up frame.
        {"[1, 24]", ", \"setupFrame\": 10", {1, 24}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runner::frameRangeWarnings(sceneWith(c.frames, c.setup, c.run, dir)), c.warnings)
            << c.run.first << ":" << c.run.second;
}

TEST(StillRun, IsWarnedWithTheReasonTheSceneGives) {
    const std::string dir = testsupport::makeTempDir("still-run");
    const std::string plugin = testsupport::freshPluginCopy("still-run-plugin");
    runtest::writeIn(dir, "sheet.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0.5\nv 0 1 0\nf 1 2 3 4\n");
    // Both arguments are spliced in behind an existing property, so each is empty or begins with a
    // comma. Ball is in every scene, far from the unit-sized sheet, but it only counts as a
    // collider when the effect names it.
    auto scene = [](const std::string& object, const std::string& effect) {
        return R"({"frames": [1, 3], "objects": [{"name": "Sheet", "type": "Mesh", "mesh": "sheet.obj")" + object +
               R"(}, {"name": "Ball", "type": "Null", "position": [9, 9, 9]}],
                  "effects": [{"name": "Relax", "targets": ["Sheet"])" + effect + "}]}";
    };
    // This prefix serves twice: it starts each expected warning, and searching for it alone shows
    // that no still-run warning of any wording was printed.
    const std::string still = "warning: no point moved in any frame: ";
    struct Case {
        const char* name;
        std::string scene;
        std::string warning;  ///< empty: none
    };
    // The cases that key the scale stretch x from 1 at frame 1 to 2 at frame 3, so their input
    // does leave the rest shape. That rules out the "equals its rest shape" reason and leaves the
    // pin map or the zero strengths as the one to report.
    const Case cases[] = {
        {"rest", scene("", ""),
         still + "the input equals its rest shape (as set up at frame 1), so there is nothing to relax; animate it (a "
                 "meshSequence, or keyed scale or parents) or add a collider"},
        {"far collider", scene("", R"(, "colliders": ["Ball"])"),
         still + "the input equals its rest shape (as set up at frame 1) and no collider reaches it, so there is "
                 "nothing to relax"},
        {"pinned", scene(R"(, "scale": {"1": [1, 1, 1], "3": [2, 1, 1]}, "weights": {"pin": [0, 0, 0, 0]})",
                         R"(, "weight": {"map": "pin"})"),
         still + "Relax's weight map \"pin\" is 0 at every point, and a weight of 0 pins a point (1 frees it)"},
        {"no strength", scene(R"(, "scale": {"1": [1, 1, 1], "3": [2, 1, 1]})", R"(, "pull": 0, "push": 0)"),
         still + "Relax's Pull and Push are 0 and it has no collider"},
        {"stretched", scene(R"(, "scale": {"1": [1, 1, 1], "3": [2, 1, 1]})", ""), ""},
        // Told before the run already: not told again.
        {"negative iterations", scene("", R"(, "iterations": -1)"), ""},
    };
    for (const Case& c : cases) {
        runtest::writeIn(dir, "scene.json", c.scene);
        const auto result = runtest::runTenvik(dir, {"scene.json", "-q", "--out", "out", "--plugin", plugin});
        // A still run is a warning and not a failure, so the status stays 0 in every case here,
        // and the text reaches stderr in spite of -q.
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        const size_t at = result.err.find(still);
        if (c.warning.empty()) {
            EXPECT_EQ(at, std::string::npos) << c.name << ": " << result.err;
        } else {
            EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.name << ": " << result.err;
        }
    }
    // Under --strict the run, complete, ends with status 3.
    runtest::writeIn(dir, "scene.json", cases[0].scene);
    const auto strict = runtest::runTenvik(dir, {"scene.json", "-q", "--out", "strict", "--strict", "--plugin", plugin});
    EXPECT_EQ(strict.status, 3) << strict.err;
    // The last frame's file shows that the warning came after the frames were written: --strict
    // changes the status, not the output.
    EXPECT_TRUE(fs::exists(dir + "/strict/Sheet_0003.obj"));
}

}  // namespace
