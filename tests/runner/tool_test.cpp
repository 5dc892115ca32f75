// tenvik-run as a tool: a frame range split over runs, the PC2 cache and --no-obj, the
// report, warnings, --version, the terminal progress bar, and Ctrl-C or a kill mid-run.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_helpers.h"
#include "support/test_paths.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Points = std::vector<std::array<double, 3>>;

/// A 5 x 5 grid of quads whose points ripple differently at each frame.
std::string rippleFrame(int frame) {
    std::string text;
    // Enough for the longest line: %.17g gives at most 24 characters, so a vertex line takes at
    // most 78 bytes with its spaces, newline and NUL.
    char line[128];
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            // Frame 1 is flat on purpose: it is the set-up frame of the ripple scene, and the rest
            // mesh test expects a z of exactly 0 there.
            const double z = frame == 1 ? 0.0 : 0.15 * std::sin(1.3 * i + 0.7 * j + 0.9 * frame);
            // 17 significant digits bring a double back unchanged when the text is read again, and
            // steps of 0.25 are exact in binary, so tests can compare these coordinates with ==.
            std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", 0.25 * i, 0.25 * j, z);
            text += line;
        }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // OBJ counts vertices from 1, and a row has 5 of them. The first quad, with a = 1, is
            // "f 1 2 7 6", the line the rest mesh test looks for.
            const int a = j * 5 + i + 1;
            std::snprintf(line, sizeof line, "f %d %d %d %d\n", a, a + 1, a + 6, a + 5);
            text += line;
        }
    return text;
}

// The sheet's shape and position, the collider's position and the pull all change over the range,
// so a frame evaluated with values of another frame gives a different mesh. Tests edit this text:
// they search for "frames": [1, 12] literally and rely on the opening brace being the first
// character.
const char* const kRippleScene = R"({
  "frames": [1, 12],
  "objects": [
    {"name": "Sheet", "type": "Mesh", "meshSequence": "seq/sheet_%04d.obj",
     "position": {"1": [0, 0, 0], "12": [0.5, 0, 0]}},
    {"name": "Ball", "type": "Null", "position": {"1": [0.5, 0.5, -1], "12": [0.5, 0.5, 0.3]},
     "scale": [0.3, 0.3, 0.3]}
  ],
  "effects": [{"name": "Relax", "targets": ["Sheet"], "iterations": 6, "pull": {"1": 1, "12": 0.4},
               "push": 0.5, "colliders": ["Ball"]}]
})";

class RunnerTool : public runtest::RunnerFixture {
protected:
    // The default covers the 12 frames of kRippleScene. A test that writes fewer files must bring
    // a scene with a shorter range.
    void writeRipple(int frames = 12) {
        for (int f = 1; f <= frames; ++f) {
            char name[64];
            std::snprintf(name, sizeof name, "seq/sheet_%04d.obj", f);
            write(name, rippleFrame(f));
        }
        write("scene.json", kRippleScene);
    }
    // The path is relative to the test's directory, ready for read(), while calls to fs and
    // readObjPoints need path() around it.
    static std::string frameFile(const std::string& dir, int frame) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/Sheet_%04d.obj", dir.c_str(), frame);
        return name;
    }
};

// Compares files byte for byte between one run over 1 to 12, two runs that share the range in one
// folder, and a run of frame 7 alone. A result that depended on the frames evaluated earlier in
// the same run would differ at frame 5 or 7.
TEST_F(RunnerTool, AnySplitOfTheRangeGivesEveryFrameAsOneRunDoes) {
    writeRipple();
    ASSERT_EQ(run({"scene.json", "--out", "whole", "--quiet"}).status, 0);
    ASSERT_EQ(run({"scene.json", "--out", "split", "--quiet", "--frames", "1:4"}).status, 0);
    ASSERT_EQ(run({"scene.json", "--out", "split", "--quiet", "--frames", "5:12"}).status, 0);
    ASSERT_EQ(run({"scene.json", "--out", "alone", "--quiet", "--frames", "7:7"}).status, 0);
    for (int f = 1; f <= 12; ++f) {
        const std::string whole = read(frameFile("whole", f));
        // Two empty reads would compare equal, so an empty file has to end the test before the
        // comparison.
        ASSERT_FALSE(whole.empty()) << f;
        EXPECT_EQ(read(frameFile("split", f)), whole) << "frame " << f;
    }
    EXPECT_EQ(read(frameFile("alone", 7)), read(frameFile("whole", 7)));
    // The run of 7:7 must not leave files for the frames before it.
    EXPECT_FALSE(fs::exists(path(frameFile("alone", 6))));
    // The frames relaxed something: the check above compares real work.
    EXPECT_NE(read(frameFile("whole", 7)), rippleFrame(7));
}

// Folders a and b come from scenes set up at frame 3, by its first frame and by setupFrame, and
// are compared with c, which evaluates every frame from 3. Folder d is set up at 5 and serves as
// the counterexample.
TEST_F(RunnerTool, SetUpFrameOfTheSceneDecidesTheRestMesh) {
    writeRipple();
    // Set up at frame 3 (its file is the rest mesh) while only frames 5 to 6 run: the run of
    // 5:6 alone matches the run of 3:6 frame for frame, and differs from a set-up at 5.
    std::string scene = kRippleScene;
    // The number is the length of the text replaced, 17 characters here and 16 in the next edit,
    // which works on the result of this one. If the text were not found, replace would throw.
    scene.replace(scene.find("\"frames\": [1, 12]"), 17, "\"frames\": [3, 6]");
    write("from3.json", scene);
    scene.replace(scene.find("\"frames\": [3, 6]"), 16, "\"frames\": [5, 6], \"setupFrame\": 3");
    write("setup3.json", scene);
    fs::remove(path("seq/sheet_0004.obj"));  // not needed: neither set-up nor evaluated
    ASSERT_EQ(run({"from3.json", "--out", "a", "--quiet", "--frames", "5:6"}).status, 0);
    auto r = run({"setup3.json", "--out", "b", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same missing file that did not disturb the runs of 5:6 must fail a run that evaluates
    // frame 4, which proves that those runs really skipped it.
    ASSERT_EQ(run({"setup3.json", "--out", "c", "--quiet", "--frames", "3:6"}).status, 1);  // frame 4's file is gone
    write("seq/sheet_0004.obj", rippleFrame(4));
    ASSERT_EQ(run({"setup3.json", "--out", "c", "--quiet", "--frames", "3:6"}).status, 0);
    for (int f : {5, 6}) {
        EXPECT_EQ(read(frameFile("a", f)), read(frameFile("c", f))) << f;
        EXPECT_EQ(read(frameFile("b", f)), read(frameFile("c", f))) << f;
    }
    // substr(1) drops the scene's opening brace, since the text in front brings its own; the rest,
    // with frames 1 to 12, stays as it is.
    write("setup5.json", R"({"setupFrame": 5, )" + std::string(kRippleScene).substr(1));
    ASSERT_EQ(run({"setup5.json", "--out", "d", "--quiet", "--frames", "5:6"}).status, 0);
    // Without this difference the equalities above would also hold for a runner that ignored the
    // set-up frame.
    EXPECT_NE(read(frameFile("d", 6)), read(frameFile("c", 6)));
}

/// A PC2 file as read by a tool that takes the format as documented.
struct Pc2 {
    // The twelfth byte is a NUL that belongs to the magic, so comparisons give the length 12
    // instead of treating this as a C string.
    char magic[12];
    int32_t version = 0, points = 0, samples = 0;
    float start = 0, rate = 0;
    std::vector<float> values;
};

// Decodes the header and then every float after it, without using the sample count to decide where
// to stop, so the caller can check the count against the data. Fewer than 32 bytes fail the test
// and end the decoding.
Pc2 readPc2(const std::string& bytes) {
    Pc2 pc2;
    EXPECT_GE(bytes.size(), 32u);
    if (bytes.size() < 32) return pc2;
    auto int32At = [&](size_t at) {
        uint32_t v = 0;
        // Builds the little-endian value from its highest byte down, whatever the byte order of
        // the host: 19 00 00 00 in hex gives 0x19 = 25. The cast to unsigned char keeps a byte of
        // 0x80 or more from setting all the bits above it.
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
        return static_cast<int32_t>(v);
    };
    auto floatAt = [&](size_t at) {
        uint32_t v = static_cast<uint32_t>(int32At(at));
        float f;
        // Copies the bits; a cast from the integer would convert its value to a float instead.
        std::memcpy(&f, &v, sizeof f);
        return f;
    };
    std::memcpy(pc2.magic, bytes.data(), 12);
    pc2.version = int32At(12);
    pc2.points = int32At(16);
    pc2.start = floatAt(20);
    pc2.rate = floatAt(24);
    pc2.samples = int32At(28);
    for (size_t at = 32; at + 4 <= bytes.size(); at += 4) pc2.values.push_back(floatAt(at));
    return pc2;
}

// The OBJ files of the same run are the reference for the cache, and a second run with --no-obj
// must then give the same cache byte for byte.
TEST_F(RunnerTool, Pc2CacheHoldsTheObjValuesAndNoObjSkipsTheMeshes) {
    writeRipple();
    auto r = run({"scene.json", "--out", "both", "--frames", "3:9", "--cache", "pc2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Pc2 pc2 = readPc2(read("both/Sheet.pc2"));
    EXPECT_EQ(std::string(pc2.magic, 12), std::string("POINTCACHE2\0", 12));
    EXPECT_EQ(pc2.version, 1);
    EXPECT_EQ(pc2.points, 25);
    // The start is the first frame of the requested range, not of the scene, and 3 to 9 makes 7
    // samples.
    EXPECT_EQ(pc2.start, 3.0f);
    EXPECT_EQ(pc2.rate, 1.0f);
    EXPECT_EQ(pc2.samples, 7);
    // An assertion and not an expectation, because the loops below index into all 525 values.
    ASSERT_EQ(pc2.values.size(), 7u * 25 * 3);
    for (int f = 3; f <= 9; ++f) {
        const Points obj = runtest::readObjPoints(path(frameFile("both", f)));
        ASSERT_EQ(obj.size(), 25u);
        // Samples follow each other by frame, then point, then axis: y of point 2 at frame 5 is
        // value ((5 - 3) * 25 + 2) * 3 + 1 = 157. The comparison is exact, so the OBJ text must
        // keep enough digits to round to the very float in the cache.
        for (size_t i = 0; i < obj.size(); ++i)
            for (size_t k = 0; k < 3; ++k)
                ASSERT_EQ(pc2.values[(size_t(f - 3) * 25 + i) * 3 + k], static_cast<float>(obj[i][k]))
                    << "frame " << f << " point " << i;
    }
    // The rest mesh: the input at the set-up frame (frame 1 of the scene: flat), world space.
    const Points rest = runtest::readObjPoints(path("both/Sheet_rest.obj"));
    ASSERT_EQ(rest.size(), 25u);
    // Point 6 is the second of the second row, at 0.25 in x and y. The object's position is zero
    // at frame 1, so world space adds nothing.
    EXPECT_EQ(rest[6], (std::array<double, 3>{0.25, 0.25, 0.0}));
    EXPECT_NE(read("both/Sheet_rest.obj").find("\nf 1 2 7 6\n"), std::string::npos);

    r = run({"scene.json", "--out", "cacheonly", "--frames", "3:9", "--cache", "pc2", "--no-obj"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("cacheonly/Sheet.pc2"), read("both/Sheet.pc2"));
    EXPECT_FALSE(fs::exists(path(frameFile("cacheonly", 3))));
    EXPECT_NE(r.err.find("wrote Sheet.pc2 with Sheet_rest.obj to "), std::string::npos) << r.err;
}

// Works out the moves again from the input files and the written meshes, and compares them with
// the figures in the report.
TEST_F(RunnerTool, ReportGivesTimesMovesAndUndisplacedPointsPerFrameAndTarget) {
    writeRipple();
    auto r = run({"scene.json", "--out", "out", "--frames", "2:4", "--report", "report.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(read("report.json"));
    ASSERT_EQ(report["frames"].size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const auto& frame = report["frames"][k];
        EXPECT_EQ(frame["frame"], 2 + k);
        EXPECT_GE(frame["eval_ms"].get<double>(), 0.0);
        EXPECT_GE(frame["write_ms"].get<double>(), 0.0);
        ASSERT_EQ(frame["targets"].size(), 1u);
        const auto& target = frame["targets"][0];
        EXPECT_EQ(target["name"], "Sheet");
        EXPECT_EQ(target["not_displaced"], 0);
        // Moves from the input (the frame's file moved by the object's position) to the OBJ.
        char name[64];
        std::snprintf(name, sizeof name, "seq/sheet_%04d.obj", 2 + k);
        const Points input = runtest::readObjPoints(path(name));
        const Points output = runtest::readObjPoints(path(frameFile("out", 2 + k)));
        // The x position goes from 0 to 0.5 in the 11 steps from frame 1 to 12. Frame 2 (k = 0) is
        // one step in, about 0.045, and frame 4 three steps, about 0.136.
        const double shift = 0.5 * (1 + k) / 11.0;
        double largest = 0, sum = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            // The input file is in the object's space and the output in world space, so the shift
            // is added first; without it the object's own motion would count as a move by the
            // effect.
            const double d = std::hypot(output[i][0] - (input[i][0] + shift), output[i][1] - input[i][1],
                                        output[i][2] - input[i][2]);
            largest = std::max(largest, d);
            sum += d;
        }
        // Keeps the two comparisons below from passing on zeros alone.
        EXPECT_GT(largest, 0.0);
        EXPECT_NEAR(target["max_move"].get<double>(), largest, 1e-9);
        EXPECT_NEAR(target["mean_move"].get<double>(), sum / 25, 1e-9);
    }
}

struct WarningCase {
    const char* name;
    const char* effects;  ///< the scene's "effects" value
    // Each is a regular expression that has to match the whole line, hence the escaped brackets
    // and the .* that closes some of them.
    std::vector<std::string> warnings;  ///< each appears once on standard error, in order
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from RunnerTool.
class RunnerWarnings : public RunnerTool, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(RunnerWarnings, AreGivenOnceOnStandardErrorAndKeepTheExitStatus) {
    const WarningCase& c = GetParam();
    writeRipple(4);
    write("w.json", std::string(R"({"frames": [1, 4], "objects": [{"name": "Sheet", "type": "Mesh",
        "meshSequence": "seq/sheet_%04d.obj"}], "effects": )") + c.effects + "}");
    const auto r = run({"w.json", "--out", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> warnings;
    for (const std::string& line : r.errLines())
        if (line.rfind("warning: ", 0) == 0) warnings.push_back(line);
    // Checks the number before the loop indexes both lists; a warning repeated at each frame fails
    // here.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << r.err;
    for (size_t i = 0; i < warnings.size(); ++i)
        EXPECT_TRUE(std::regex_match(warnings[i], std::regex(c.warnings[i]))) << warnings[i];
    EXPECT_EQ(r.outLines().back().rfind("summary: frames=4 ", 0), 0u) << r.out;
}

// Calm stands next to Wild to show that only the effect at fault is named. The two negative cases
// set the iterations by the scene's own key and by stored data, and both must lead to the same
// warning.
INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerWarnings,
    ::testing::Values(
        WarningCase{"Quiet", R"([{"name": "Relax", "targets": ["Sheet"], "pull": 1}])", {}},
        WarningCase{"PullTooStrong",
                    R"([{"name": "Calm", "targets": ["Sheet"]},
                        {"name": "Wild", "targets": ["Sheet"], "pull": 40, "push": 40, "iterations": 30}])",
                    {"warning: Wild: frame [234] moves a point of Sheet [0-9.e+]+ away, farther than the diagonal "
                     "of its input's bounding box \\([0-9.]+\\); is Pull or Push too strong\\?"}},
        WarningCase{"NegativeIterations", R"([{"name": "Relax", "targets": ["Sheet"], "iterations": -3}])",
                    {"warning: Relax: iterations -3 is negative.*"}},
        WarningCase{"NegativeStoredIterations",
                    R"([{"name": "Relax", "targets": ["Sheet"], "data": {"Iterations": -1}}])",
                    {"warning: Relax: iterations -1 is negative.*"}},
        WarningCase{"NoEffects", "[]", {"warning: the scene has no effects.*"}}),
    [](const ::testing::TestParamInfo<WarningCase>& testInfo) { return std::string(testInfo.param.name); });

TEST_F(RunnerTool, VersionNamesTheRunnerAndThePlugin) {
    const auto r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = r.outLines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("tenvik-run [0-9]+\\.[0-9]+\\.[0-9]+"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("plug-in Tenvik, host interface 0x103000: .*"))) << lines[1];
    // Names a plug-in file that was never made. Failing to load it gives status 2, unlike the 1
    // for a missing mesh file.
    const auto missing = runtest::runTenvik(dir_, {"--version", "--plugin", path("none.so")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot load the plug-in"), std::string::npos) << missing.err;
}

#ifndef _WIN32

// Records everything the runner sends to a terminal and checks the order of the control codes in
// it. With -e, script returns the status of the runner, so the status check below covers the
// runner as well.
TEST_F(RunnerTool, TerminalGetsALiveBarThatTheClosingLinesReplace) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    writeRipple();
    // script(1) gives the runner a terminal as standard error (and output).
    const std::string command = "cd " + runtest::detail::quoted(dir_) + " && TERM=xterm script -qec " +
                                runtest::detail::quoted(std::string(TENVIK_RUN_PATH) + " scene.json --out out --plugin " +
                                                        plugin_) +
                                " /dev/null > tty.txt 2>&1 < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string screen = read("tty.txt");
    EXPECT_NE(screen.find("\r"), std::string::npos) << screen;
    EXPECT_NE(screen.find("frame 12/12] ") == std::string::npos ? screen.find("frame 12/12") : 0, std::string::npos);
    EXPECT_NE(screen.find("] frame "), std::string::npos) << screen;  // the bar: [####....] frame n/N
    // The bar is erased before the closing lines, and the summary is the last thing shown.
    const size_t summary = screen.rfind("summary: frames=12 ");
    // The position found here is the limit for both searches below, so the test cannot go on
    // without it.
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_EQ(screen.find("] frame ", summary), std::string::npos) << screen;
    // ESC [K erases to the end of the line. Searching backwards from the summary finds an erase
    // that came before it.
    EXPECT_NE(screen.rfind("\033[K", summary), std::string::npos) << screen;
}

// Interrupts a run after its first frame line and checks that the summary, the folder and the
// report agree on the number of frames.
TEST_F(RunnerTool, CtrlCStopsAfterTheCurrentFramesFilesWithStatus130) {
    // 60 x 60 = 3600 points, the size each mesh is held to below.
    write("grid.obj", runtest::unevenGrid(60, 0.01, 11));
    write("long.json", R"({"frames": [1, 100000], "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj",
        "position": {"1": [0, 0, 0], "100000": [1, 0, 0]}}],
        "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 1}]})");
    runtest::LiveRun run(dir_, {"long.json", "--out", "out", "--report", "report.json", "--plugin", plugin_});
    std::string line;
    // Standard output is a pipe: the frame lines still come one by one, as they happen.
    ASSERT_TRUE(run.nextLine(line));
    EXPECT_EQ(line.rfind("frame 1/100000: ", 0), 0u) << line;
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 130) << run.all();
    const std::string err = testsupport::readFile(path("stderr.txt"));
    EXPECT_NE(err.find("stopped by SIGINT"), std::string::npos) << err;
    std::smatch m;
    // The match points into the string that all() refers to, so it is read before anything else
    // happens to the run.
    ASSERT_TRUE(std::regex_search(run.all(), m, std::regex("summary: frames=([0-9]+) "))) << run.all();
    const int written = std::stoi(m[1]);
    EXPECT_GE(written, 1);
    EXPECT_LT(written, 100000);
    // Exactly the frames counted are there, each whole; nothing else (no temporary file).
    size_t files = 0;
    // No cache is asked for, so no rest mesh is written and each file counts as one frame. A
    // temporary name begins with a dot and would fail the prefix check.
    for (const auto& entry : fs::directory_iterator(path("out"))) {
        ++files;
        EXPECT_EQ(entry.path().filename().string().rfind("Grid_", 0), 0u) << entry.path();
        EXPECT_EQ(runtest::readObjPoints(entry.path().string()).size(), 3600u) << entry.path();
    }
    EXPECT_EQ(files, static_cast<size_t>(written));
    // The report holds exactly those frames.
    const auto report = nlohmann::json::parse(read("report.json"));
    EXPECT_EQ(report["frames"].size(), static_cast<size_t>(written));
}

// SIGKILL cannot be caught, so no clean-up can run. Whole files are then possible only if a mesh
// gets its final name after it is complete.
TEST_F(RunnerTool, KillDuringAWriteLeavesOnlyWholeFiles) {
    write("grid.obj", runtest::unevenGrid(150, 0.01, 11));  // big enough that writing a frame takes a while
    // Nothing is animated, so every frame writes the same mesh, and a file cut short shows by its
    // size alone.
    write("long.json", R"({"frames": [1, 1000], "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj"}],
        "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 0}]})");
    runtest::LiveRun run(dir_, {"long.json", "--out", "out", "--plugin", plugin_});
    std::string line;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(run.nextLine(line));
    // Kill it while the next frame's file is being written (or just before or after).
    usleep(20000);
    run.signal(SIGKILL);
    // wait() gives the negative signal number for a process that was killed, as opposed to one
    // that exited with a status.
    EXPECT_EQ(run.wait(), -SIGKILL);
    // Three frame lines were read before the kill, so frame 1 was finished long before and can
    // serve as the reference size.
    const std::string whole = testsupport::readFile(path("out/Grid_0001.obj"));
    ASSERT_FALSE(whole.empty());
    for (const auto& entry : fs::directory_iterator(path("out"))) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') continue;  // a temporary file, never under a final name
        EXPECT_EQ(testsupport::readFile(entry.path().string()).size(), whole.size()) << name;
    }
}

#endif

}  // namespace
