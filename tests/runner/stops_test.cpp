// A run that ends early: SIGINT, SIGTERM and SIGHUP after the current frame with 130, 143
// and 129, SIGPIPE on standard output, and --strict after a warning (3). Every output then
// holds exactly the frames written: a PC2 whose header counts them, a glb of them, a report
// of them; and no temporary file is left.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_helpers.h"
#include "support/test_paths.h"

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

/// A PC2 file's header counts and the bytes of samples after the header.
struct Pc2Figures {
    // The -1 defaults equal no real count, so a file that is missing its header or has the wrong
    // magic fails the comparisons of its caller.
    int32_t points = -1, frames = -1;
    uintmax_t sampleBytes = 0;
};

// Reads only what the checks need from the 32-byte header: the point count at byte 16 and the
// frame count at byte 28. A short file or a wrong magic returns the defaults and leaves the
// failure to the caller's expectations.
Pc2Figures readPc2(const std::string& path) {
    Pc2Figures figures;
    const std::string bytes = testsupport::readFile(path);
    // The explicit length 12 keeps the closing NUL as part of the magic; built from the literal
    // alone, the string would end after 11 characters and never equal the 12 bytes compared.
    if (bytes.size() < 32 || bytes.compare(0, 12, std::string("POINTCACHE2\0", 12)) != 0) return figures;
    std::memcpy(&figures.points, bytes.data() + 16, 4);
    std::memcpy(&figures.frames, bytes.data() + 28, 4);
    // Measured from the file size and not from the header, so a cut-off sample or bytes left over
    // show up against the counts.
    figures.sampleBytes = bytes.size() - 32;
    return figures;
}

// Counts frames as the morph targets of the first primitive of the first mesh. A file that does
// not load is a failure at once and gives 0; a model without a mesh or primitive throws from at(),
// which also fails the test.
size_t glbFrames(const std::string& path) {
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string err, warn;
    if (!loader.LoadBinaryFromFile(&model, &err, &warn, path)) {
        ADD_FAILURE() << path << ": " << err;
        return 0;
    }
    return model.meshes.at(0).primitives.at(0).targets.size();
}

/// Files whose names start with '.': the temporary names of files being written.
std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    // Recursive, because the report is written in the directory itself and the meshes and caches
    // in its out folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().string());
    return names;
}

// Gives the frame count of the first summary line, or -1 when there is none, so that a run that
// printed no summary fails the range checks on the count.
int framesInSummary(const std::string& out) {
    std::smatch m;
    const std::regex summary("summary: frames=([0-9]+) ");
    return std::regex_search(out, m, summary) ? std::stoi(m[1]) : -1;
}

/// The checks every early end shares: the outputs hold exactly the written frames.
void expectOutputsHold(const std::string& dir, int written, int points) {
    const Pc2Figures pc2 = readPc2(dir + "/out/Grid.pc2");
    EXPECT_EQ(pc2.points, points);
    EXPECT_EQ(pc2.frames, written);
    // A sample is three 4-byte floats for each point, so 3 frames of 900 points take 3 * 900 * 12
    // = 32400 bytes.
    EXPECT_EQ(pc2.sampleBytes, uintmax_t(written) * uintmax_t(points) * 12u);
    EXPECT_EQ(glbFrames(dir + "/out/scene.glb"), size_t(written));
    // parse throws on a missing or cut-off report, so this line also checks that the JSON was
    // closed properly after the early end.
    const auto report = nlohmann::json::parse(testsupport::readFile(dir + "/report.json"));
    EXPECT_EQ(report["frames"].size(), size_t(written));
    size_t objs = 0;
    // Grid_rest.obj is the rest mesh that goes with the caches, not a frame, and would make the
    // count one too high.
    for (const auto& entry : fs::directory_iterator(dir + "/out"))
        if (entry.path().extension() == ".obj" && entry.path().filename() != "Grid_rest.obj") ++objs;
    EXPECT_EQ(objs, size_t(written));
    EXPECT_EQ(hiddenFiles(dir), std::vector<std::string>());
}

// The range is long enough that the run is still busy when a test stops it, and the animated scale
// gives the effect a different input at each frame.
const char* const kLongScene = R"({"frames": [1, 50000],
  "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj",
               "scale": {"1": [1, 1, 1], "50000": [3, 1, 1]}}],
  "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 2}]})";

#ifndef _WIN32


// The status is 128 plus the signal's number: 130 for SIGINT (2), 143 for SIGTERM (15), 129 for
// SIGHUP (1). The name also goes into the directory, the test name and the expected message, so it
// must be spelled as the run prints it.
struct StopCase {
    const char* name;
    int signal;
    int status;
};

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// Stops a live run by a signal, takes the number of frames from the run's own summary, and then
// holds the message on standard error and every output to that number.
TEST_P(StopSignal, EndsAfterTheFrameWithEveryOutputHoldingTheFramesWritten) {
    const StopCase& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("stop-") + c.name);
    runtest::writeIn(dir, "grid.obj", runtest::unevenGrid(30, 0.3, 5));
    runtest::writeIn(dir, "long.json", kLongScene);
    runtest::LiveRun run(dir, {"long.json", "--out", "out", "--cache", "pc2", "--cache", "glb", "--report", "report.json",
                      "--plugin", testsupport::freshPluginCopy(std::string("stop-plugin-") + c.name)});
    std::string line;
    // One line comes out per frame, so three lines prove that three frames are done before the
    // signal goes out. This is what makes the lower bound of 3 below hold.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(run.nextLine(line));
    run.signal(c.signal);
    // A process killed by the signal itself would give a negative number here, so a positive
    // status shows that the run caught the signal and ended on its own.
    EXPECT_EQ(run.wait(), c.status) << run.all();
    // How many more frames finish before the signal is noticed depends on timing, so the count has
    // to come from the run.
    const int written = framesInSummary(run.all());
    EXPECT_GE(written, 3) << run.all();
    EXPECT_LT(written, 50000);
    const std::string err = testsupport::readFile(dir + "/stderr.txt");
    EXPECT_NE(err.find(std::string("stopped by ") + c.name + ": frames 1 to " + std::to_string(written) + " of 1 to 50000"),
              std::string::npos)
        << err;
    fs::remove(dir + "/stderr.txt");
    // unevenGrid(30, ...) has 30 x 30 = 900 points.
    expectOutputsHold(dir, written, 900);
}

// The last argument names each case after its signal instead of its index; such names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runner, StopSignal,
                         ::testing::Values(StopCase{"SIGINT", SIGINT, 130}, StopCase{"SIGTERM", SIGTERM, 143},
                                           StopCase{"SIGHUP", SIGHUP, 129}),
                         [](const auto& param) { return std::string(param.param.name); });

// With standard output closed there is no summary to read, so the frame count comes from the
// message on standard error. The expected status is again 128 plus the signal, here 13 for
// SIGPIPE.
TEST(StopOnClosedOutput, APipeClosedUnderTheRunLeavesWholeOutputsAndNoTemporaryFile) {
    const std::string dir = testsupport::makeTempDir("stop-sigpipe");
    runtest::writeIn(dir, "grid.obj", runtest::unevenGrid(30, 0.3, 5));
    runtest::writeIn(dir, "long.json", kLongScene);
    runtest::LiveRun run(dir, {"long.json", "--out", "out", "--cache", "pc2", "--cache", "glb", "--report", "report.json",
                      "--plugin", testsupport::freshPluginCopy("stop-sigpipe-plugin")});
    std::string line;
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(run.nextLine(line));
    run.closeOutput();  // as `tenvik-run ... | head -2` does
    EXPECT_EQ(run.wait(), 141);
    const std::string err = testsupport::readFile(dir + "/stderr.txt");
    std::smatch m;
    // The match keeps iterators into err, so err must stay alive and unchanged until m[1] is read
    // below.
    ASSERT_TRUE(std::regex_search(err, m, std::regex("stopped by SIGPIPE: frames 1 to ([0-9]+) "))) << err;
    fs::remove(dir + "/stderr.txt");
    expectOutputsHold(dir, std::stoi(m[1]), 900);
}

#endif

// Runs one scene three times: without --strict, with it, and with a range that warns before any
// frame. The argument list grows from run to run, so the order of the runs matters.
TEST(Strict, AWarningEndsTheRunWithStatus3AfterItsFrame) {
    const std::string dir = testsupport::makeTempDir("strict");
    const std::string plugin = testsupport::freshPluginCopy("strict-plugin");
    runtest::writeIn(dir, "grid.obj", runtest::unevenGrid(6, 0.3, 5));
    // Pull 50 from frame 4 on: the relax blows up there, and the run warns at that frame.
    runtest::writeIn(dir, "blowup.json", R"({"frames": [1, 8],
      "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj", "scale": {"1": [1, 1, 1], "8": [2, 1, 1]}}],
      "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 20, "pull": {"3": 1, "4": 50}, "push": 1}]})");
    const std::vector<std::string> outputs = {"--cache", "pc2", "--cache", "glb", "--report", "report.json"};
    std::vector<std::string> args = {"blowup.json", "--out", "out", "-q", "--plugin", plugin};
    args.insert(args.end(), outputs.begin(), outputs.end());

    // Without --strict the same warning appears, yet all 8 frames are written and the status stays
    // 0. This shows that the option alone causes the stop below.
    auto lenient = runtest::runTenvik(dir, args);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_NE(lenient.err.find("warning: Relax: frame 4 moves a point"), std::string::npos) << lenient.err;
    EXPECT_EQ(framesInSummary(lenient.out), 8);

    // The first run left meshes for frames 5 to 8 here, which would be counted as frames of the
    // strict run.
    fs::remove_all(dir + "/out");
    args.push_back("--strict");
    auto strict = runtest::runTenvik(dir, args);
    EXPECT_EQ(strict.status, 3) << strict.err;
    EXPECT_NE(strict.err.find("warning: Relax: frame 4 moves a point"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("stopped after a warning (--strict): frames 1 to 4 of 1 to 8"), std::string::npos)
        << strict.err;
    EXPECT_EQ(framesInSummary(strict.out), 4);
    // The frame that warns is still written, so frames 1 to 4 remain, each with 6 x 6 = 36 points.
    expectOutputsHold(dir, 4, 36);

    // A warning before the first frame: nothing is written at all.
    fs::remove_all(dir + "/out");
    // The report of the run before must go too, or its absence could not be checked at the end.
    fs::remove(dir + "/report.json");
    // --strict is still in the list. Frame 0 lies outside the scene's 1 to 8, which is known
    // before anything is evaluated.
    args.insert(args.end(), {"--frames", "0:2"});
    auto early = runtest::runTenvik(dir, args);
    EXPECT_EQ(early.status, 3) << early.err;
    EXPECT_NE(early.err.find("warning: --frames 0:2 reaches outside the scene's frames 1 to 8: frame 0 is outside them"),
              std::string::npos)
        << early.err;
    EXPECT_NE(early.err.find("stopped before the first frame after a warning (--strict)"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/out"));
    EXPECT_FALSE(fs::exists(dir + "/report.json"));
}

}  // namespace
