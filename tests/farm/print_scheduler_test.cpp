// tenvik-farm with --scheduler print: the printed task lines run by hand, merges refused for
// missing, failed or mismatched chunks (DIR unchanged), and the merged folder the same as one
// tenvik-run's, byte for byte.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "farm_fixtures.h"
#include "runner/pictures/png_writer.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using farmtest::lines;

// Submits small scenes whose tasks come back as shell lines, runs those lines itself and checks
// what the merge does with the chunks. The lines are in chunk order with the merge last, so
// commands[i] is chunk i + 1 and commands.back() the merge. Where a merge must refuse, a snapshot
// taken before it shows that the folder did not change; where it succeeds, the merged folder is
// mostly compared with that of one runner call. Two tests stop at submit, with sbatch absent from
// PATH or replaced by a script that fails.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The files without the copies of the Flag's material file and texture.
std::vector<std::string> withoutMaterials(std::vector<std::string> files) {
    // remove_if moves the kept names to the front, and erase cuts off the tail. Names are matched
    // whole, so tex/flag.png would stay in the list.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) { return f == "flag.mtl" || f == "flag.png"; }),
                files.end());
    return files;
}

// Chunks of 5 over 23 frames are 1-5, 6-10, 11-15, 16-20 and 21-23. The third is left out at
// first, so the refusal, the status and the resume must agree on frames 11-15. The steps share one
// folder and build on each other.
TEST(FarmPrintScheduler, MergeRefusesAMissingChunkThenGivesOneRunsFiles) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-print", 23);
    const farmtest::RemovedOnSuccess cleanup{scene};
    // A folder name that the shell would split and expand: the printed lines quote it.
    const std::string out = (fs::path(scene.dir) / "out $HOME's `x`").string();
    // The report lies outside the output folder, where snapshot and folderDifferences do not see
    // it, so it is checked separately below.
    const std::string report = (fs::path(scene.dir) / "farm-report.json").string();
    const farm::ProcessResult submitted =
        farmtest::runFarm({"submit", scene.scenePath, "--out", out, "--chunk", "5", "--cache", "pc2", "--cache",
                           "glb", "--png", "--viewer", "--report", report, "--plugin", scene.pluginPath, "--scheduler", "print"});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::vector<std::string> commands = lines(submitted.out);
    ASSERT_EQ(commands.size(), 6u) << submitted.out;  // five chunks (the last of 3 frames), then the merge
    for (const std::string& line : commands) {
        EXPECT_EQ(line.rfind(std::string(TENVIK_FARM_PATH) + " ", 0), 0u) << line;
        // Inside single quotes the shell expands neither $HOME nor backquotes. A single quote
        // cannot stand there, so the string is closed, an escaped quote added and the string
        // opened again.
        EXPECT_TRUE(contains(line, "'" + scene.dir + "/out $HOME'\\''s `x`'")) << line;
    }
    EXPECT_TRUE(contains(commands.back(), " merge ")) << commands.back();

    // Index 2 is chunk 3. Chunks on both sides of the gap are run, so the merge has to find a hole
    // in the middle and not just a missing end.
    for (size_t i = 0; i < 5; ++i)
        if (i != 2) {
            const farm::ProcessResult task = farmtest::runShell(commands[i]);
            ASSERT_EQ(task.status, 0) << commands[i] << "\n" << task.err;
        }
    const std::string before = farmtest::snapshot(out);
    const farm::ProcessResult refused = farmtest::runShell(commands.back());
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "chunk 3 (frames 11-15)")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--resume")) << refused.err;
    // Chunk 2 has run and must not be named. The space after the number keeps the text from
    // matching a longer number such as 23.
    EXPECT_FALSE(contains(refused.err, "chunk 2 ")) << refused.err;
    EXPECT_EQ(farmtest::snapshot(out), before);
    EXPECT_FALSE(fs::exists(report));

    const farm::ProcessResult status = farmtest::runFarm({"status", out});
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(contains(status.out, "chunk 3 frames 11-15: not started")) << status.out;
    EXPECT_TRUE(contains(status.out, "chunk 5 frames 21-23: done")) << status.out;
    // The four finished chunks hold 5 + 5 + 5 + 3 = 18 frames, which leaves 5 of 23.
    EXPECT_TRUE(contains(status.out, "frames left: 5 of 23")) << status.out;

    // --resume prints the one task left, then the merge.
    const farm::ProcessResult resumed = farmtest::runFarm(
        {"submit", scene.scenePath, "--out", out, "--chunk", "5", "--cache", "pc2", "--cache", "glb", "--png",
         "--viewer", "--report", report, "--plugin", scene.pluginPath, "--scheduler", "print", "--resume"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ASSERT_EQ(lines(resumed.out), (std::vector<std::string>{commands[2], commands.back()}));
    ASSERT_EQ(farmtest::runShell(commands[2]).status, 0);
    const farm::ProcessResult merged = farmtest::runShell(commands.back());
    ASSERT_EQ(merged.status, 0) << merged.err;

    const std::string one = (fs::path(scene.dir) / "one").string();
    const std::string oneReport = (fs::path(scene.dir) / "one-report.json").string();
    const farm::ProcessResult run =
        farmtest::runRunner({scene.scenePath, "--out", one, "--cache", "pc2", "--cache", "glb", "--png", "--viewer",
                             "--report", oneReport, "--plugin", scene.pluginPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    // Per frame two OBJs and two pictures (one camera for the whole run); per target its
    // PC2 and rest mesh; contact.png; scene.glb (the Flag's material with its texture); the
    // viewer's index.html, data and script; the copies of flag.mtl and its texture.
    EXPECT_EQ(withoutMaterials(farmtest::filesOf(out)).size(), 4 * 23u + 4u + 1u + 1u + 3u);
    EXPECT_TRUE(fs::exists(fs::path(out) / "flag.mtl") && fs::exists(fs::path(out) / "flag.png"));
    EXPECT_TRUE(contains(merged.out, "\n  index.html: file://")) << merged.out;
    EXPECT_EQ(farmtest::reportWithoutTimes(report), farmtest::reportWithoutTimes(oneReport));

    // A second merge finds every file as it should be and writes none.
    const std::string after = farmtest::snapshot(out);
    // A snapshot holds names and bytes, so it would miss a rewrite with equal bytes; the report's
    // write time would show one.
    const auto reportTime = fs::last_write_time(report);
    const farm::ProcessResult again = farmtest::runShell(commands.back());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.out, ": 0 files written")) << again.out;
    EXPECT_EQ(farmtest::snapshot(out), after);
    EXPECT_EQ(fs::last_write_time(report), reportTime);
}

// Eight frames in chunks of 3 are 1-3, 4-6 and 7-8, so submit prints three tasks and the merge.
// Inputs and outputs share a folder here, and the merge must leave flag.mtl as it was and put no
// flag.png beside it.
TEST(FarmPrintScheduler, MaterialFilesAlreadyInTheFolderAreLeftAsOneRunLeavesThem) {
    // The merged run goes into the scene's own folder, which holds flag.mtl: one run neither
    // copies it onto itself nor copies its texture. One run goes into a copy of that folder.
    const farmtest::FarmScene scene = farmtest::makeScene("farm-in-place", 8);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string copy = testsupport::makeTempDir("farm-in-place-one");
    // Copied before the first submit, so that the single run in the copy starts from the same
    // files as the farm run does.
    fs::copy(scene.dir, copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::string mtl = testsupport::readFile(scene.dir + "/flag.mtl");
    const std::vector<std::string> options = {"--cache", "glb", "--cache", "pc2", "--viewer", "--plugin",
                                              scene.pluginPath};
    // EXPECT is used inside because ASSERT returns without a value, which a lambda that returns
    // the printed lines cannot do.
    auto submit = [&](bool resume) {
        std::vector<std::string> args = {"submit", scene.scenePath, "--out", scene.dir, "--chunk", "3"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--scheduler", "print"});
        if (resume) args.push_back("--resume");
        const farm::ProcessResult submitted = farmtest::runFarm(args);
        EXPECT_EQ(submitted.status, 0) << submitted.err;
        return lines(submitted.out);
    };
    // The condition i + 1 < size() stops before the merge line. The merge's result is returned
    // unchecked for the caller to judge. The list must not be empty, since back() is called on it.
    auto runAll = [&](const std::vector<std::string>& commands) {
        for (size_t i = 0; i + 1 < commands.size(); ++i) EXPECT_EQ(farmtest::runShell(commands[i]).status, 0);
        return farmtest::runShell(commands.back());
    };
    auto runOne = [&]() {
        std::vector<std::string> args = {copy + "/scene.json", "--out", copy};
        args.insert(args.end(), options.begin(), options.end());
        const farm::ProcessResult run = farmtest::runRunner(args);
        EXPECT_EQ(run.status, 0) << run.err;
    };
    const std::vector<std::string> commands = submit(false);
    ASSERT_EQ(commands.size(), 4u);
    const farm::ProcessResult merged = runAll(commands);
    ASSERT_EQ(merged.status, 0) << merged.err;
    runOne();
    EXPECT_EQ(farmtest::folderDifferences(scene.dir, copy), std::vector<std::string>{});
    // Compared with the text read before the first submit, because folderDifferences would pass if
    // both folders' copies had changed in the same way.
    EXPECT_EQ(testsupport::readFile(scene.dir + "/flag.mtl"), mtl);
    EXPECT_FALSE(fs::exists(scene.dir + "/flag.png"));

    // A texture changed since the chunks ran: their copies of it are not what a run copies
    // now, so the merge refuses every chunk and changes nothing; run again, they merge.
    const std::string texture = scene.dir + "/tex/flag.png";
    // One pixel needs three bytes of rgb. Both folders get the same new texture, or the last
    // comparison would report tex/flag.png as a difference.
    runner::Picture picture;
    picture.width = picture.height = 1;
    picture.rgb = {10, 200, 10};
    runner::writePng(texture, picture);
    runner::writePng(copy + "/tex/flag.png", picture);
    const std::string before = farmtest::snapshot(scene.dir);
    const farm::ProcessResult refused = farmtest::runShell(commands.back());
    EXPECT_EQ(refused.status, 1);
    // The first and the last chunk stand for the whole set. The parentheses make the right side a
    // std::string first, since two char pointers cannot be added.
    for (const char* chunk : {"chunk 1 (frames 1-3): ", "chunk 3 (frames 7-8): "})
        EXPECT_TRUE(contains(refused.err, chunk + ("made from another " + texture + " than the one there now")))
            << refused.err;
    EXPECT_EQ(farmtest::snapshot(scene.dir), before);
    // All three chunks are out of date, so the resume prints the same four lines as the first
    // submission.
    EXPECT_EQ(submit(true), commands);
    ASSERT_EQ(runAll(commands).status, 0);
    runOne();
    EXPECT_EQ(farmtest::folderDifferences(scene.dir, copy), std::vector<std::string>{});
    // cleanup handles the scene's folders, not this copy. After a failure, or an ASSERT that
    // returns early, the copy stays to be looked at.
    if (!::testing::Test::HasFailure()) fs::remove_all(copy);
}

// One way to spoil chunk 2 while chunks 1 and 3 stay good. The hooks run just before and just
// after chunk 2, so a case can change an input for that chunk alone and restore it before the
// merge.
struct RefusalCase {
    const char* name;
    /// Done to the farm run after chunk 1 ran and before chunk 2 runs, then after chunk 2 ran.
    std::function<void(const farmtest::FarmScene&, const std::string&out)> beforeChunk2, afterChunk2;
    const char* message;  ///< in the merge's refusal, after "chunk 2 (frames 6-10): "
};

// Twelve frames in chunks of 5 are 1-5, 6-10 and 11-12. Each case must be refused with its own
// message, and running chunk 2 again must then be enough for the merge.
TEST(FarmPrintScheduler, MergeRefusesFailedOrMismatchedChunksAndChangesNothing) {
    auto nothing = [](const farmtest::FarmScene&, const std::string&) {};
    const RefusalCase cases[] = {
        {"another mesh while chunk 2 ran",
         [](const farmtest::FarmScene& s, const std::string&) {
             // The added line is an OBJ comment, so the bytes change but not the geometry. The
             // second hook renames the kept copy over the edited file, so the merge sees the mesh
             // that chunks 1 and 3 read.
             fs::copy_file(s.meshPath, s.meshPath + ".kept");
             testsupport::writeFile(s.meshPath, testsupport::readFile(s.meshPath) + "# edited\n");
         },
         [](const farmtest::FarmScene& s, const std::string&) { fs::rename(s.meshPath + ".kept", s.meshPath); },
         "grid.obj than the one there now"},
        {"a chunk's file changed after its record", nothing,
         [](const farmtest::FarmScene&, const std::string& out) {
             const std::string obj = (fs::path(out) / ".farm/chunk-0002/out/Cloth_0007.obj").string();
             std::string text = testsupport::readFile(obj);
             // A 1 in the middle becomes 2, and another character becomes 1, so the text is sure
             // to change while its length stays the same; a check of the size alone would miss it.
             text[text.size() / 2] = text[text.size() / 2] == '1' ? '2' : '1';
             testsupport::writeFile(obj, text);
         },
         "is not the file its record lists"},
        {"a failed run",
         [](const farmtest::FarmScene& s, const std::string&) { fs::rename(s.meshPath, s.meshPath + ".kept"); },
         [](const farmtest::FarmScene& s, const std::string&) { fs::rename(s.meshPath + ".kept", s.meshPath); },
         "failed: tenvik-run exited with status 1"},
        {"a record removed", nothing,
         [](const farmtest::FarmScene&, const std::string& out) {
             fs::remove(fs::path(out) / ".farm/chunk-0002/record.json");
         },
         "not complete"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const farmtest::FarmScene scene = farmtest::makeScene("farm-refuse", 12);
        const farmtest::RemovedOnSuccess cleanup{scene};
        const std::string out = (fs::path(scene.dir) / "out").string();
        const farm::ProcessResult submitted =
            farmtest::runFarm({"submit", scene.scenePath, "--out", out, "--chunk", "5", "--plugin", scene.pluginPath,
                               "--scheduler", "print"});
        ASSERT_EQ(submitted.status, 0) << submitted.err;
        const std::vector<std::string> commands = lines(submitted.out);
        ASSERT_EQ(commands.size(), 4u);
        ASSERT_EQ(farmtest::runShell(commands[0]).status, 0);
        // Chunks 1 and 3 run before the first hook, so a change to the mesh reaches chunk 2 alone.
        ASSERT_EQ(farmtest::runShell(commands[2]).status, 0);
        c.beforeChunk2(scene, out);
        // The status is not checked, because one case makes the run inside this task fail; what
        // matters is that the merge notices.
        farmtest::runShell(commands[1]);
        c.afterChunk2(scene, out);
        const std::string before = farmtest::snapshot(out);
        const farm::ProcessResult merged = farmtest::runShell(commands.back());
        EXPECT_EQ(merged.status, 1);
        EXPECT_TRUE(contains(merged.err, "chunk 2 (frames 6-10): ")) << merged.err;
        EXPECT_TRUE(contains(merged.err, c.message)) << merged.err;
        EXPECT_FALSE(contains(merged.err, "chunk 1 ")) << merged.err;
        EXPECT_TRUE(contains(merged.err, "--resume")) << merged.err;
        EXPECT_EQ(farmtest::snapshot(out), before);
        // The chunks' own files lie under .farm/, which filesOf leaves out. An empty list means
        // that not even the good chunks were merged.
        EXPECT_EQ(farmtest::filesOf(out), std::vector<std::string>{});

        // --resume runs chunk 2 again, and then the merge goes through.
        const farm::ProcessResult resumed =
            farmtest::runFarm({"submit", scene.scenePath, "--out", out, "--chunk", "5", "--plugin", scene.pluginPath,
                               "--scheduler", "print", "--resume"});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(lines(resumed.out), (std::vector<std::string>{commands[1], commands.back()}));
        EXPECT_EQ(farmtest::runShell(commands[1]).status, 0);
        const farm::ProcessResult mended = farmtest::runShell(commands.back());
        EXPECT_EQ(mended.status, 0) << mended.err;
        EXPECT_EQ(withoutMaterials(farmtest::filesOf(out)).size(), 2 * 12u);  // the frames' OBJs
    }
}

// A null inChunk selects the branch where submit refuses, and refusal is read in that branch
// alone; in the other cases it is null and must not be made into a string.
struct RunOptionsCase {
    const char* name;
    std::vector<std::string> options;  ///< given to submit, and to the one run to compare with
    const char* inChunk;               ///< in every chunk's runner command line; null: submit refuses
    const char* refusal;               ///< in submit's message, when it refuses
};

// Five frames in chunks of 2 are 1-2, 3-4 and 5: three tasks and the merge. An accepted option
// must reach the runner in each chunk; a refused one must stop submit before the output folder
// exists.
TEST(FarmSubmit, RunOptionsReachEveryChunkAndTheMergeIsOneRuns) {
    const RunOptionsCase cases[] = {
        {"--threads", {"--threads", "3", "--cache", "pc2"}, " --threads 3", nullptr},
        {"the glb without OBJs (materials read, not copied)", {"--no-obj", "--cache", "glb"}, "frames.rec --no-obj",
         nullptr},
        {"--threads above the runner's limit", {"--threads", "1025"}, nullptr, "--threads"},
    };
    for (const RunOptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const farmtest::FarmScene scene = farmtest::makeScene("farm-options", 5);
        const farmtest::RemovedOnSuccess cleanup{scene};
        const std::string out = (fs::path(scene.dir) / "out").string();
        std::vector<std::string> args = {"submit", scene.scenePath, "--out", out, "--chunk", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--plugin", scene.pluginPath, "--scheduler", "print"});
        const farm::ProcessResult submitted = farmtest::runFarm(args);
        if (!c.inChunk) {
            EXPECT_EQ(submitted.status, 1);
            EXPECT_TRUE(contains(submitted.err, c.refusal)) << submitted.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(submitted.status, 0) << submitted.err;
        const std::vector<std::string> commands = lines(submitted.out);
        ASSERT_EQ(commands.size(), 4u) << submitted.out;
        for (const std::string& command : commands) {
            const farm::ProcessResult ran = farmtest::runShell(command);
            ASSERT_EQ(ran.status, 0) << command << "\n" << ran.err;
        }
        for (const char* chunk : {"chunk-0001", "chunk-0002", "chunk-0003"}) {
            const std::string log = testsupport::readFile(out + "/.farm/" + chunk + "/run.log");
            // The runner's command line is expected on the log's first line; looking there alone
            // keeps later output from matching by chance.
            EXPECT_TRUE(contains(lines(log).front(), c.inChunk)) << log;
        }
        const std::string one = (fs::path(scene.dir) / "one").string();
        std::vector<std::string> runArgs = {scene.scenePath, "--out", one, "--plugin", scene.pluginPath};
        runArgs.insert(runArgs.end(), c.options.begin(), c.options.end());
        const farm::ProcessResult run = farmtest::runRunner(runArgs);
        ASSERT_EQ(run.status, 0) << run.err;
        // Two empty folders would compare as equal, so the farm's is first shown to hold files.
        EXPECT_FALSE(farmtest::filesOf(out).empty());
        EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    }
}

// PATH names an empty folder, so no sbatch can be found through it. env sets PATH for the child
// alone and is itself called by its full path, so the test's own environment stays as it is.
TEST(FarmSubmit, WithoutSlurmSaysSoInOneLine) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-noslurm", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string out = (fs::path(scene.dir) / "out").string();
    const std::string emptyPath = testsupport::makeTempDir("farm-empty-path");
    const farm::ProcessResult submitted = farm::runProcess({"/usr/bin/env", "PATH=" + emptyPath, TENVIK_FARM_PATH,
                                                            "submit", scene.scenePath, "--out", out, "--chunk", "2"},
                                                           true);
    EXPECT_EQ(submitted.status, 1);
    EXPECT_EQ(lines(submitted.err).size(), 1u) << submitted.err;
    EXPECT_TRUE(contains(submitted.err, "--scheduler print")) << submitted.err;
    EXPECT_EQ(submitted.out, "");
    EXPECT_FALSE(fs::exists(out));
    // fs::remove deletes a folder only when it is empty and throws otherwise, so a file left in it
    // would fail the test.
    fs::remove(emptyPath);
}

// An sbatch that refuses the first submission (a wrong partition, say) leaves no plan
// behind: the same command, mended, is given again without --resume.
TEST(FarmSubmit, AFirstSubmissionThatSbatchRefusesCanBeGivenAgain) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-sbatch-refuses", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string out = (fs::path(scene.dir) / "out").string();
    const std::string bin = testsupport::makeTempDir("farm-refusing-sbatch");
    {
        // The inner block closes the stream, so the script is complete on disk before it is made
        // executable and run.
        std::ofstream script(fs::path(bin) / "sbatch");
        script << "#!/bin/sh\necho 'sbatch: error: invalid partition specified: render' >&2\nexit 1\n";
    }
    fs::permissions(fs::path(bin) / "sbatch", fs::perms::owner_all);
    // The script's folder comes first in PATH, so its sbatch is found before an installed one;
    // /usr/bin and /bin stay for other commands.
    const std::vector<std::string> line = {"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin", TENVIK_FARM_PATH,
                                           "submit", scene.scenePath, "--out", out, "--chunk", "2",
                                           "--plugin", scene.pluginPath};
    // Both attempts must end with sbatch's own message and no mention of --resume. A plan left by
    // the first would show up in the second.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const farm::ProcessResult submitted = farm::runProcess(line, true);
        EXPECT_EQ(submitted.status, 1) << attempt;
        EXPECT_TRUE(contains(submitted.err, "invalid partition")) << attempt << ": " << submitted.err;
        EXPECT_FALSE(contains(submitted.err, "--resume")) << attempt << ": " << submitted.err;
        EXPECT_FALSE(fs::exists(fs::path(out) / ".farm" / "plan.json")) << attempt;
    }
    fs::remove_all(bin);
}

}  // namespace

// Four frames in chunks of 2 give two tasks and the merge. The scene and output folder are given
// relative to the scene's folder, but the printed lines run elsewhere, so they must not depend on
// where submit ran.
TEST(FarmPrintScheduler, TheResumeLineWorksFromAnotherFolder) {
    // Submitted with relative paths; the merge that refuses is run from elsewhere, as a user
    // in another shell (or a scheduler's job in its own folder) runs it.
    const farmtest::FarmScene scene = farmtest::makeScene("farm-resume-elsewhere", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string submit = farm::shellLine({"cd", scene.dir}) + " && " +
                               farm::shellLine({TENVIK_FARM_PATH, "submit", fs::path(scene.scenePath).filename().string(),
                                                "--out", "out", "--chunk", "2", "--plugin", scene.pluginPath,
                                                "--scheduler", "print"});
    const farm::ProcessResult submitted = farmtest::runShell(submit);
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::vector<std::string> commands = lines(submitted.out);
    ASSERT_EQ(commands.size(), 3u) << submitted.out;
    ASSERT_EQ(farmtest::runShell(commands[0]).status, 0);

    const farm::ProcessResult refused = farmtest::runShell("cd / && " + commands.back());
    EXPECT_EQ(refused.status, 1);
    const std::string lead = "run the chunks again with: ";
    const size_t at = refused.err.find(lead);
    ASSERT_NE(at, std::string::npos) << refused.err;
    // Takes the text from behind the lead to the end of its line. at(0) throws if nothing follows,
    // where [0] would be undefined.
    const std::string resumeLine = lines(refused.err.substr(at + lead.size())).at(0);
    const farm::ProcessResult resumed = farmtest::runShell("cd / && " + resumeLine);
    ASSERT_EQ(resumed.status, 0) << resumeLine << "\n" << resumed.err;
    // Equal lines show that the resume command, run from /, led back to the same plan and paths.
    EXPECT_EQ(lines(resumed.out), (std::vector<std::string>{commands[1], commands.back()}));
}
