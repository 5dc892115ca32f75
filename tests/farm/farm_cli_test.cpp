// tenvik-farm's command line as a user meets it: every fault in the farm's own words with
// what was expected and the nearest known name, exit status 1 and nothing written; the runner
// options it passes on checked by the runner's own parser; -h within 80 columns.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "farm/cli.h"
#include "farm/plan.h"
#include "farm_fixtures.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using farmtest::lines;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FarmCommandLine, FaultsAreToldInTheFarmsWordsAndNothingIsWritten) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-cli", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    // Only a path; the folder is not created here, so if it exists later, the farm made it.
    const std::string out = (fs::path(scene.dir) / "out").string();
    // A complete submit line. A case with withSubmit puts its words after it, so the only fault is
    // the one being tested, and a second --chunk meets the 2 given here.
    const std::vector<std::string> submit = {"submit", scene.scenePath, "--out", out, "--chunk", "2",
                                             "--scheduler", "print", "--plugin", scene.pluginPath};
    // Each message is a piece of the expected line, long enough to pin the option, the value given
    // and the suggestion. Values are tried both as a separate word and joined, as in --chunk=2.5.
    // The cases for the runner's options use the complete submit line, so that the farm's own
    // checks have nothing to object to first.
    const struct {
        std::vector<std::string> args;  ///< after the submit line above when withSubmit
        bool withSubmit;
        const char* message;  ///< the first line of standard error holds this
    } faults[] = {
        {{}, false, "tenvik-farm: a command is expected: submit, status, merge or task"},
        {{"sumbit", scene.scenePath}, false, "unknown command sumbit (did you mean submit?)"},
        {{"frobnicate"}, false, "unknown command frobnicate; the commands are submit, status, merge and task"},
        {{"submit", scene.scenePath, "--out", out, "--chunk", "0"}, false,
         "--chunk needs a whole number of frames from 1 up, not 0"},
        {{"submit", scene.scenePath, "--out", out, "--chunk=2.5"}, false,
         "--chunk needs a whole number of frames from 1 up, not 2.5"},
        {{"--chunk", "3"}, true, "--chunk is given twice (2 and 3); give it once"},
        {{"--chunks", "2"}, true, "unknown option --chunks (did you mean --chunk?)"},
        {{"--outdir", "x"}, true, "unknown option --outdir (did you mean --out?)"},
        {{"submit", scene.scenePath, "--chunk", "2"}, false, "submit needs --out DIR, the folder of the merged run"},
        {{"submit", scene.scenePath, "--out", out}, false, "submit needs --chunk N, the frames per chunk"},
        {{"submit", "--out", out, "--chunk", "2"}, false, "submit needs the scene (e.g. tenvik-farm submit"},
        {{"other.json"}, true, "\"other.json\": submit takes the scene"},
        {{"submit", scene.scenePath, "--out", out, "--chunk", "2", "--scheduler", "slrum"}, false,
         "--scheduler needs slurm (a job array and a merge job) or print (command lines for any other scheduler), "
         "not slrum (did you mean --scheduler slurm?)"},
        {{"--sbatch"}, true, "--sbatch needs an option for sbatch after it (e.g. --sbatch --partition=render)"},
        {{"--parsable"}, true, "--parsable prints the job ids that Slurm gives; --scheduler print makes no jobs"},
        {{"status"}, false, "status needs the farm run's folder (e.g. tenvik-farm status shots)"},
        {{"status", out, "--png"}, false, "--png is an option of submit, not of status"},
        {{"merge", out, "--json"}, false, "--json is an option of status, not of merge"},
        {{"task", out}, false, "task needs the farm run's folder and the chunk"},
        {{"task", out, "0"}, false, "task needs the chunk K as a whole number from 1 up, not 0"},
        // The runner's options, checked by the runner's own parser.
        {{"--threads", "0"}, true, "--threads needs a whole number of threads from 1 to 1024, not 0"},
        {{"--frames", "4:2"}, true, "--frames 4:2: the first frame comes after the last (did you mean 2:4?)"},
        {{"--cache", "pc"}, true, "--cache needs a cache kind, pc2 or glb (in any case), not pc"},
        {{"--host-lacks", "fxUndoRecrd"}, true, "(did you mean \"fxUndoRecord\"?)"},
        {{"--trace", "t.txt"}, true, "--trace is tenvik-run's, and a farm run does not pass it on; submit passes on"},
        {{"--live"}, true, "--live is tenvik-run's, and a farm run does not pass it on"},
        {{"--recording", "x.rec"}, true, "unknown option --recording"},
    };
    for (const auto& fault : faults) {
        std::vector<std::string> args = fault.withSubmit ? submit : std::vector<std::string>{};
        args.insert(args.end(), fault.args.begin(), fault.args.end());
        std::string shown;
        // Only the case's own words go into the failure text, as the submit line is the same each
        // time.
        for (const std::string& arg : fault.args) shown += " " + arg;
        const farm::ProcessResult result = farmtest::runFarm(args);
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(result.out, "") << shown;
        const std::vector<std::string> errLines = lines(result.err);
        // Stops the test when nothing was printed, since errLines[0] is read next.
        ASSERT_FALSE(errLines.empty()) << shown;
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(errLines[0].rfind("tenvik-farm: ", 0), 0u) << errLines[0];
        EXPECT_TRUE(contains(errLines[0], fault.message)) << shown << "\n" << result.err;
        // A fault may take one more line after the message, but must not print the whole help.
        EXPECT_LE(errLines.size(), 2u) << result.err;
        // Checked after every run, because the folder stays once made and would otherwise be
        // blamed on a later case.
        EXPECT_FALSE(fs::exists(out)) << shown;
    }
}

TEST(FarmCommandLine, HelpAndVersionAnswerAnywhereInTheLine) {
    // Help wins over faults in the same line: --nonsense before -h still ends with status 0 and an
    // empty standard error. In -qh two short options share one dash.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"submit", "--nonsense", "-h"}, {"submit", "-qh"}}) {
        const farm::ProcessResult result = farmtest::runFarm(args);
        EXPECT_EQ(result.status, 0) << args.back();
        EXPECT_EQ(result.err, "");
        // size() counts bytes, which equals columns as long as the help is plain ASCII.
        for (const std::string& line : lines(result.out)) EXPECT_LE(line.size(), 80u) << line;
        EXPECT_TRUE(contains(result.out, "Examples:\n  tenvik-farm submit ")) << result.out;
        EXPECT_TRUE(contains(result.out, "in the reference:\n  ")) << result.out;
        EXPECT_TRUE(contains(result.out, "tenvik-farm.md")) << result.out;
        for (const char* option : {"--out DIR", "--chunk N", "--scheduler", "--sbatch", "--resume", "--parsable",
                                   "--json", "-q, --quiet", "-V, --version", "--threads N", "--strict", "--cache"})
            EXPECT_TRUE(contains(result.out, option)) << option;
    }
    for (const char* flag : {"-V", "--version"}) {
        const farm::ProcessResult result = farmtest::runFarm({flag});
        EXPECT_EQ(result.status, 0);
        // Only the start is compared, so a new version number doesn't break the test.
        EXPECT_EQ(result.out.rfind("tenvik-farm ", 0), 0u) << result.out;
    }
}

// Lines the farm takes, read in process: the runner options kept as given (a path made
// absolute), the runner's parser's reading of them, and the farm's own.
TEST(FarmCommandLine, RunOptionsAreKeptAsGivenAndReadByTheRunnersParser) {
    // Parsed without starting a process, so the list holds no program name. The farm's options and
    // the runner's are mixed on purpose, with -q even before the command, to show that each goes
    // to its own place.
    const farm::FarmCommand c = farm::parseFarmLine(
        {"-q", "submit", "shot.json", "--png", "weights", "--cache", "PC2", "--threads=4", "--report", "r.json",
         "--out", "shots", "--chunk", "10", "--sbatch", "--partition=render", "--strict", "--frames", "7"});
    EXPECT_EQ(c.kind, farm::FarmCommand::Kind::Submit);
    // The flag is kept both on the command and in its submit part, and the two have to agree.
    EXPECT_TRUE(c.quiet && c.submit.quiet);
    EXPECT_EQ(c.submit.scenePath, "shot.json");
    EXPECT_EQ(c.submit.outDir, "shots");
    EXPECT_EQ(c.submit.chunkSize, 10);
    // The word after --sbatch is taken as its value even though it starts with dashes.
    EXPECT_EQ(c.submit.sbatchArguments, std::vector<std::string>{"--partition=render"});
    // The farm's own options are gone and the rest keep their order and spelling: PC2 stays in
    // capitals and --threads=4 stays joined. Only the report path is rewritten, since a relative
    // one would mean another file when read from another working folder.
    EXPECT_EQ(c.submit.runArguments,
              (std::vector<std::string>{"--png", "weights", "--cache", "PC2", "--threads=4",
                                        "--report=" + farm::absolutePath("r.json"), "--strict", "--frames", "7"}));
    const runner::RunOptions& run = c.submit.run;
    // The single option --png weights sets both png and pngWeights, and the cache kind is
    // recognised in capitals.
    EXPECT_TRUE(run.png && run.pngWeights && run.cachePc2 && run.strict);
    EXPECT_EQ(run.threads, 4);
    // One frame number stands for a range that starts and ends there.
    EXPECT_EQ(run.frames, (runner::FrameRange{7, 7}));
    EXPECT_EQ(run.reportPath, farm::absolutePath("r.json"));

    const farm::FarmCommand status = farm::parseFarmLine({"status", "shots", "--json"});
    EXPECT_EQ(status.kind, farm::FarmCommand::Kind::Status);
    EXPECT_TRUE(status.json);
    const farm::FarmCommand task = farm::parseFarmLine({"task", "shots", "12"});
    EXPECT_EQ(task.chunk, 12);
}

// Every line of a command and up to three words from awkward pieces is read, or refused
// with a message; nothing else escapes the parser (run under the sanitizers in CI).
TEST(FarmCommandLine, AnyLineIsReadOrRefusedInWords) {
    // The pieces include an empty word, bare dashes, a dash with an equals sign, options with
    // their value cut off, and a byte that is not valid UTF-8.
    const std::vector<std::string> pieces = {
        "", "-", "--", "-=", "---", "--out", "--chunk", "0", "7", "--sbatch", "-q", "--png", "weights",
        "--threads", "--trace", "--recording", "--json", "submit", "shots", "-V", "--frames", "1:2", "\xff"};
    // The 23 pieces in three places under three commands make 3 × 23³ = 36501 lines, which is
    // practical only because the parser runs in process.
    for (const char* command : {"submit", "status", "task"})
        for (const std::string& a : pieces)
            for (const std::string& b : pieces)
                for (const std::string& c : pieces) try {
                        // The result is ignored, since either outcome is fine. Only LineFault is
                        // caught; any other exception reaches GoogleTest and fails the test.
                        farm::parseFarmLine({command, a, b, c});
                    } catch (const runner::LineFault& fault) {
                        EXPECT_FALSE(fault.text.empty()) << command << " " << a << " " << b << " " << c;
                    }
}

// A chunk's runner line: the farm's own forms, then what is passed on, as given; a plan of
// the earlier form (its run options as a record) still reads.
TEST(FarmCommandLine, ChunksGetThePassedOnOptionsAsGiven) {
    farm::FarmPlan plan;
    plan.outDir = "/farm/out";
    plan.scenePath = "/farm/shot.json";
    plan.runnerPath = "/bin/tenvik-run";
    plan.pluginPath = "/lib/libTenvik64.so";
    // The range holds 21 frames, so chunks of 20 give 9990 to 10009 and then 10010 alone. The last
    // frame also has one digit more than the first, which makes --frame-digits 5 instead of 4.
    plan.firstFrame = 9990;
    plan.lastFrame = 10010;
    plan.chunkSize = 20;
    plan.runArguments = {"--threads", "3", "--png", "--host-lacks=fxUndoRecord", "--no-obj", "--strict"};
    // A plan filled in by hand has to get its parsed options here, so that they agree with
    // runArguments.
    plan.options = runner::parseRunArguments(plan.runArguments).options;
    // chunks() counts from 0 while the folders count from 1, so element 1 writes below chunk-0002.
    const std::vector<std::string> args = plan.runnerArguments(plan.chunks()[1]);
    // The separate --threads 3 and the joined --host-lacks=fxUndoRecord come through as they were
    // given. --png is in the plan but not in the chunk's line.
    const std::vector<std::string> expected = {
        "/bin/tenvik-run", "/farm/shot.json", "--frames", "10010:10010", "--out",
        "/farm/out/.farm/chunk-0002/out", "--plugin", "/lib/libTenvik64.so", "--recording",
        "/farm/out/.farm/chunk-0002/frames.rec", "--frame-digits", "5", "--threads", "3",
        "--host-lacks=fxUndoRecord", "--no-obj", "--strict"};
    EXPECT_EQ(args, expected);

    // The same options in another order and spelling are the same run for --resume.
    farm::FarmPlan again = plan;
    again.runArguments = {"--strict", "--no-obj", "--host-lacks", "fxUndoRecord", "--png", "--threads=3"};
    EXPECT_TRUE(plan.sameRun(again));
    // Replaces the last word, --threads=3. Only runArguments changes, while again.options is still
    // the copy from plan, so the false below shows that sameRun goes by the arguments.
    again.runArguments.back() = "--threads=4";
    EXPECT_FALSE(plan.sameRun(again));

    const std::string dir = testsupport::makeTempDir("farm-plan-v1");
    fs::create_directories(fs::path(dir) / ".farm");
    // Here the run options are a record under "options", with no list of arguments, and readPlan
    // has to fill plan.options from it. The raw string is closed and reopened around dir to put
    // the folder in.
    testsupport::writeFile(farm::planPath(dir), R"({"version": 1, "out": ")" + dir + R"(", "scene": "/s.json",
        "frames": [1, 4], "framesGiven": false, "chunk": 2, "options": {"cachePc2": true, "cacheGlb": false,
        "png": true, "pngWeights": true, "noObj": false, "viewer": false, "threads": 2, "hostLacks": [],
        "report": "/r.json"}, "runner": "/bin/tenvik-run", "plugin": "/p.so", "farm": "/bin/tenvik-farm",
        "submit": [], "slurm": []})");
    const farm::FarmPlan old = farm::readPlan(dir);
    EXPECT_TRUE(old.options.cachePc2 && old.options.png && old.options.pngWeights && !old.options.cacheGlb);
    EXPECT_EQ(old.options.threads, 2);
    EXPECT_EQ(old.options.reportPath, "/r.json");
    std::error_code ec;
    // With an error code remove_all doesn't throw for a file system error, so a folder that can't
    // be removed doesn't fail the test.
    fs::remove_all(dir, ec);
}

}  // namespace
