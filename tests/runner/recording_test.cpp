// Recordings kept in files and read back: the whole-run outputs made from the recordings
// of a run's parts are the run's own, byte for byte; a file that is no complete recording
// of the run, or a frame recorded twice, is refused naming the file.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/run/driver.h"
#include "runner/files/output_file.h"
#include "runner/outputs/run_record.h"
#include "runner/scene/scene_loader.h"
#include "runner/outputs/viewer.h"
#include "runner/outputs/whole_run.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

const std::string kScene = std::string(TENVIK_SOURCE_DIR) + "/examples/02-sphere-through-cloth.json";

class Recordings : public runtest::RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        // A stand-in viewer script, so that the page is written wherever the real one is.
        runtest::writeIn(dir_, "viewer/tenvik-viewer.js", "// viewer\n");
        runner::setViewerScriptFolders({path("viewer")});
    }
    void TearDown() override { runner::setViewerScriptFolders({}); }

    /// Runs frames first..last of the example with the whole-run outputs into out, keeping
    /// the recording at recording.
    runner::RunOptions run(const std::string& out, int first, int last, const std::string& recording) {
        runner::RunOptions options;
        options.outDir = path(out);
        options.pluginPath = plugin_;
        options.png = true;
        options.cacheGlb = true;
        options.viewer = true;
        options.noObj = true;
        options.quiet = true;
        options.recordingPath = recording.empty() ? std::string() : path(recording);
        const runner::LoadedScene scene = runner::loadScene(kScene, runner::FrameRange{first, last});
        std::ostringstream lines;
        ::testing::internal::CaptureStderr();
        const int status = runner::runScene(options, scene, false, lines, nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << err;
        return options;
    }
};

TEST_F(Recordings, OfARunsPartsMakeTheRunsWholeRunOutputsByteForByte) {
    const runner::RunOptions whole = run("whole", 1, 12, "");
    run("part1", 1, 5, "part1.rec");
    run("part2", 6, 12, "part2.rec");
    const runner::LoadedScene scene = runner::loadScene(kScene, std::nullopt);
    // Given in any order: the frames are read in frame order.
    const auto record = runner::RunRecord::open({path("part2.rec"), path("part1.rec")}, scene);
    ASSERT_EQ(record->frameCount(), 12u);
    EXPECT_EQ(record->frameNumber(0), 1);
    EXPECT_EQ(record->frameNumber(11), 12);
    fs::create_directories(path("merged"));
    const std::vector<std::string> written =
        runner::writeWholeRunOutputs(*record, runner::wholeRunOutputs(whole, false), path("merged"));
    // 12 pictures, the contact sheet, scene.glb, the viewer's script, data and page.
    ASSERT_EQ(written.size(), 12u + 1 + 1 + 3);
    for (const std::string& file : written) {
        const std::string name = fs::path(file).filename().string();
        EXPECT_EQ(testsupport::readFile(file), testsupport::readFile(path("whole/" + name))) << name;
    }
    // Each part's own pictures have a camera of their own: not the run's.
    EXPECT_NE(testsupport::readFile(path("part1/Cloth_0001.png")), testsupport::readFile(path("whole/Cloth_0001.png")));
}

TEST_F(Recordings, ThatAreNotOneCompleteRunAreRefusedNamingTheFile) {
    run("a", 1, 3, "a.rec");
    run("b", 3, 4, "b.rec");
    const runner::LoadedScene scene = runner::loadScene(kScene, std::nullopt);
    const std::string bytes = testsupport::readFile(path("a.rec"));
    testsupport::writeFile(path("cut.rec"), bytes.substr(0, bytes.size() - 5));
    testsupport::writeFile(path("other.rec"), "not a recording at all");
    struct Case {
        std::vector<std::string> files;
        std::string told;
    };
    const Case cases[] = {
        {{path("a.rec"), path("b.rec")}, "frame 3 is also in"},
        {{path("cut.rec")}, path("cut.rec") + ": not a recording of this run: it is not complete"},
        {{path("other.rec")}, path("other.rec") + ": not a recording of this run: it does not start as one"},
        {{path("missing.rec")}, path("missing.rec") + ": cannot read it"},
    };
    for (const Case& c : cases) {
        try {
            runner::RunRecord::open(c.files, scene);
            ADD_FAILURE() << "accepted: " << c.told;
        } catch (const runner::OutputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
        }
    }
}

}  // namespace
