// tenvik-farm under Slurm: a one-node cluster started by the test runs a farm run's job
// array and merge job; the merged folder is compared with one tenvik-run of the same options,
// and a task cancelled with scancel is reported by status and mended by --resume.
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "farm_fixtures.h"
#include "slurm_cluster.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using farmtest::lines;

// Runs farm jobs on a Slurm cluster that is started once and shared by the tests, which are
// skipped with a reason where it cannot be started. Both tests submit a run, wait until the queue
// is empty and then read the farm's status, logs and output folder. The wait has to come first,
// because the jobs go on after submit returns. In the end the merged folder must equal that of one
// runner call.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// SetUpTestSuite runs once before the first test and fills either cluster_ or skipReason_. SetUp
// skips a test when there is no cluster, so the test bodies use cluster_ without checking it.
class FarmSlurm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string why = farmtest::SlurmCluster::unavailableReason();
        if (why.empty()) cluster_ = std::make_unique<farmtest::SlurmCluster>();
        else skipReason_ = why;
    }
    // Stops the daemons and removes their folder when the suite ends, instead of leaving that to
    // the destruction of statics at exit.
    static void TearDownTestSuite() { cluster_.reset(); }
    void SetUp() override {
        if (!cluster_) GTEST_SKIP() << skipReason_;
    }
    static std::unique_ptr<farmtest::SlurmCluster> cluster_;
    static std::string skipReason_;
};
std::unique_ptr<farmtest::SlurmCluster> FarmSlurm::cluster_;
std::string FarmSlurm::skipReason_;

/// The job ids that submit printed: the array's, then the merge's.
std::vector<std::string> jobIds(const std::string& out) {
    // In "array job 17: ..." the text " job " is found at 5, so the id starts at 10 and ends
    // before the colon at 12, giving 17. With no colon or space behind it, the id runs to the end
    // of the line, since substr limits the length.
    std::vector<std::string> ids;
    for (const std::string& line : lines(out)) {
        const size_t at = line.find(" job ");
        if (at == std::string::npos) continue;
        const size_t start = at + 5;
        ids.push_back(line.substr(start, line.find_first_of(": ", start) - start));
    }
    return ids;
}

// Forty frames in chunks of 6 are six full chunks and a seventh with frames 37-40.
TEST_F(FarmSlurm, MergedFolderIsOneRunsAndThePluginFilesStayWhole) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-slurm-run", 40);
    const farmtest::RemovedOnSuccess cleanup{scene};
    // '%' in the folder's name: Slurm's --output= patterns would expand it.
    const std::string out = (fs::path(scene.dir) / "out %x").string();
    const std::string report = (fs::path(scene.dir) / "farm-report.json").string();
    const std::vector<std::string> runOptions = {"--cache",  "pc2",  "--cache",  "glb",           "--png",
                                                 "--report", report, "--plugin", scene.pluginPath};

    std::vector<std::string> args = {
        "submit",   scene.scenePath,         "--out", out, "--chunk", "6", "--sbatch=--cpus-per-task=1",
        "--sbatch", "--job-name=tenvik-test", "--parsable"};
    args.insert(args.end(), runOptions.begin(), runOptions.end());
    const farm::ProcessResult submitted = farmtest::runFarm(args);
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    // --parsable: only the job ids, ARRAY;MERGE, as sbatch --parsable prints one.
    const size_t semicolon = submitted.out.find(';');
    ASSERT_NE(semicolon, std::string::npos) << submitted.out;
    // Takes what follows the semicolon, less the final newline: in "12;13\n" the size is 6 and the
    // semicolon is at 2, so two characters remain, 13. The next check rebuilds the text and fails
    // if it did not end in a newline.
    const std::string mergeJob = submitted.out.substr(semicolon + 1, submitted.out.size() - semicolon - 2);
    EXPECT_EQ(submitted.out, submitted.out.substr(0, semicolon) + ";" + mergeJob + "\n");
    EXPECT_EQ(submitted.out.find_first_not_of("0123456789;\n"), std::string::npos) << submitted.out;
    ASSERT_TRUE(cluster_->waitForEmptyQueue(90)) << cluster_->logs();

    const std::string mergeLog = out + "/.farm/merge-" + mergeJob + ".out";
    const farm::ProcessResult status = farmtest::runFarm({"status", out, "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    const nlohmann::json state = nlohmann::json::parse(status.out);
    EXPECT_EQ(state["framesLeft"], 0) << status.out << testsupport::readFile(mergeLog);
    EXPECT_EQ(state["merge"]["state"], "done") << status.out;
    EXPECT_EQ(state["merge"]["slurmJob"], mergeJob) << status.out;
    EXPECT_EQ(state["chunks"].size(), 7u);
    for (const auto& chunk : state["chunks"]) EXPECT_EQ(chunk["state"], "done") << chunk.dump();
    ASSERT_TRUE(fs::exists(report)) << "the merge job did not merge: " << testsupport::readFile(mergeLog);

    // The chunks ran side by side with one plug-in folder: its settings file is one whole
    // file, and every log line is one that a single run writes.
    const std::string pluginDir = fs::path(scene.pluginPath).parent_path().string();
    // Read before the single run below, which uses the same plug-in folder and rewrites the
    // settings file.
    const std::string settings = testsupport::readFile(pluginDir + "/Tenvik.ini");
    const std::vector<std::string> farmLog = lines(testsupport::readFile(pluginDir + "/tenvik.log"));

    const std::string one = (fs::path(scene.dir) / "one").string();
    const std::string oneReport = (fs::path(scene.dir) / "one-report.json").string();
    const farm::ProcessResult run =
        farmtest::runRunner({scene.scenePath, "--out", one, "--cache", "pc2", "--cache", "glb", "--png", "--report",
                             oneReport, "--plugin", scene.pluginPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    // Checked by name, because a file absent from both folders would not show as a difference.
    // Cloth_0040.png is the last frame's picture.
    EXPECT_TRUE(fs::exists(out + "/scene.glb") && fs::exists(out + "/contact.png") &&
                fs::exists(out + "/Cloth_0040.png"));
    EXPECT_EQ(farmtest::reportWithoutTimes(report), farmtest::reportWithoutTimes(oneReport));

    EXPECT_EQ(settings, testsupport::readFile(pluginDir + "/Tenvik.ini"));
    const std::vector<std::string> oneLog = lines(testsupport::readFile(pluginDir + "/tenvik.log"));
    // A set, because lines from chunks running side by side can come in a varying order; what
    // counts is that each one is whole and known.
    const std::set<std::string> known(oneLog.begin(), oneLog.end());
    // An empty log would let the loop below pass without checking a line.
    EXPECT_FALSE(farmLog.empty());
    for (const std::string& line : farmLog) EXPECT_TRUE(known.count(line)) << "torn or unknown log line: " << line;
}

TEST_F(FarmSlurm, CancelledTaskIsReportedAndMendedByResume) {
    // Frames slow enough (about 0.1 s each) that a chunk is still running when it is cancelled.
    const farmtest::FarmScene scene = farmtest::makeScene("farm-slurm-cancel", 24, 60, 2000);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string out = (fs::path(scene.dir) / "out $HOME's").string();  // quoted in the batch scripts
    const std::vector<std::string> args = {"submit",   scene.scenePath,  "--out",
                                           out,        "--chunk",        "8",
                                           "--plugin", scene.pluginPath, "--sbatch=--job-name=tenvik-cancel"};
    const farm::ProcessResult submitted = farmtest::runFarm(args);
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::vector<std::string> ids = jobIds(submitted.out);
    ASSERT_EQ(ids.size(), 2u) << submitted.out;

    // Chunk 2's task is cancelled once its runner has written a frame.
    const std::string log = out + "/.farm/chunk-0002/run.log";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 20 ms for at most 60 s. Frame 9 is the first of chunk 2, so its line shows the
    // runner at work. The file is tested for first, as it may not be there yet. The ASSERT after
    // the loop tells a found line from a timeout.
    while (!(fs::exists(log) && contains(testsupport::readFile(log), "frame 9/")) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(contains(testsupport::readFile(log), "frame 9/")) << cluster_->logs();
    // The array's id, an underscore and 2 name a single task of the array to Slurm, so chunks 1
    // and 3 are left to finish.
    ASSERT_EQ(farm::runProcess({"scancel", ids[0] + "_2"}, true).status, 0);
    ASSERT_TRUE(cluster_->waitForEmptyQueue(90)) << cluster_->logs();

    const farm::ProcessResult status = farmtest::runFarm({"status", out});
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(contains(status.out, "chunk 1 frames 1-8: done")) << status.out;
    // scancel sends SIGTERM first, which is signal 15.
    EXPECT_TRUE(contains(status.out, "chunk 2 frames 9-16: failed (stopped by signal 15")) << status.out;
    EXPECT_TRUE(contains(status.out, "chunk 3 frames 17-24: done")) << status.out;
    // Frame 9 was already written, yet all 8 frames of chunk 2 count as left: an unfinished chunk
    // is run again as a whole.
    EXPECT_TRUE(contains(status.out, "frames left: 8 of 24")) << status.out;
    // The merge job ran after the array and refused, naming the chunk.
    const std::string mergeOut = testsupport::readFile(out + "/.farm/merge-" + ids[1] + ".out");
    EXPECT_TRUE(contains(mergeOut, "chunk 2 (frames 9-16)")) << mergeOut;
    EXPECT_EQ(farmtest::filesOf(out), std::vector<std::string>{});

    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    const farm::ProcessResult resumed = farmtest::runFarm(resume);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(contains(resumed.out, "1 of 3 chunks (2)")) << resumed.out;
    ASSERT_TRUE(cluster_->waitForEmptyQueue(90)) << cluster_->logs();
    const farm::ProcessResult after = farmtest::runFarm({"status", out});
    EXPECT_TRUE(contains(after.out, "frames left: 0 of 24")) << after.out;

    const std::string one = (fs::path(scene.dir) / "one").string();
    const farm::ProcessResult run = farmtest::runRunner({scene.scenePath, "--out", one, "--plugin", scene.pluginPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
}

}  // namespace
