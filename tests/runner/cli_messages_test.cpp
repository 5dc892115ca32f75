// The command line as a new user meets it: every fault said in the runner's own words with
// what was expected and the nearest known name, the short forms, --png's optional word,
// and --help within 80 columns.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/cli/cli.h"
#include "support/test_paths.h"

namespace {

// One row of the refusal table. It is a separate type from runner::LineFault, the exception that
// the parser throws and a later test catches by its qualified name.
struct LineFault {
    std::vector<std::string> args;  ///< after scene.json
    // Matched as a part of the line, so a row may stop before the line does: the --png=colour row
    // ends inside an open parenthesis.
    const char* message;            ///< the first line of standard error holds this
};

// Gives each test a folder of its own with a small scene that can be run, so a test may add files
// or write output there without touching another test's.
class CommandLine : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body, when current_test_info() already points at the
    // running test; its name goes into the folder's name.
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = testsupport::makeTempDir("cli-" + name);
        // One triangle with three vertices, which is why the "pin" map in the scene below holds
        // three weights: 0, 1, 1.
        runtest::writeIn(dir_, "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // Tests lean on these values: the picture looked for later, Cloth_0002.png, is that of
        // frame 2 of the mesh object, and no frames are given on those command lines.
        runtest::writeIn(dir_, "scene.json", R"({"frames": [1, 2],
            "objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj", "weights": {"pin": [0, 1, 1]}},
                        {"name": "Ball", "type": "Null"}],
            "effects": [{"name": "Relax", "targets": ["Cloth"]}]})");
    }
    // Relative names in args, such as scene.json or an output folder "a", are taken from dir_; the
    // tests look for the results there.
    runtest::RunResult run(const std::vector<std::string>& args) { return runtest::runTenvik(dir_, args); }
    // Set in SetUp and has no trailing slash, so paths are built as dir_ + "/" + name.
    std::string dir_;
};

TEST_F(CommandLine, FaultsAreToldInTheRunnersWordsWithWhatWasExpected) {
    // Near misses sit beside plain unknowns: --qiuet is close enough to --quiet to be suggested,
    // while --colour expects no suggestion. Limits are tried just outside the range, such as 0 and
    // 1025 threads for 1 to 1024. The first row holds two faults, and the stray "x" is the one
    // told because it comes before --outdir.
    const LineFault faults[] = {
        {{"x", "--outdir", "y"}, "\"x\": one scene is run at a time, and \"scene.json\" is already given"},
        {{"--outdir", "y"}, "unknown option --outdir (did you mean --out?)"},
        {{"--frame", "1:2"}, "unknown option --frame (did you mean --frames?)"},
        {{"--qiuet"}, "unknown option --qiuet (did you mean --quiet?)"},
        {{"--colour"}, "unknown option --colour"},
        {{"-out", "x"}, "-out: long options start with two dashes (did you mean --out?)"},
        {{"-x"}, "unknown option -x; the short options are -o, -q, -V, -h"},
        {{"--frames", "1:2", "--frames", "3:4"}, "--frames is given twice (1:2 and 3:4); give it once"},
        {{"--out"}, "--out needs a folder after it (e.g. --out tenvik-out)"},
        {{"-o", "--quiet"}, "-o needs a folder after it (e.g. -o tenvik-out); found the option --quiet"},
        {{"--frames", "1-3"}, "--frames needs frames A:B or one frame F, whole numbers (e.g. 1:24 or 5), not 1-3"},
        {{"--frames", "5:3"}, "--frames 5:3: the first frame comes after the last (did you mean 3:5?)"},
        {{"--frames="}, "--frames needs frames A:B or one frame F, whole numbers (e.g. 1:24 or 5), not an empty value"},
        {{"--cache", "pc"}, "--cache needs a cache kind, pc2 or glb (in any case), not pc (did you mean --cache pc2?)"},
        {{"--cache", "obj"}, "--cache needs a cache kind, pc2 or glb (in any case), not obj"},
        {{"--threads", "0"}, "--threads needs a whole number of threads from 1 to 1024, not 0"},
        {{"--threads", "2.5"}, "--threads needs a whole number of threads from 1 to 1024, not 2.5"},
        {{"--threads", "1025"}, "--threads needs a whole number of threads from 1 to 1024, not 1025"},
        {{"--port", "8080"}, "--port 8080: the port is the live page's; give --live with it"},
        {{"--live", "--port", "65536"}, "--port needs a whole number from 0 to 65535, not 65536"},
        {{"--live", "--port", "-1"}, "--port needs a whole number from 0 to 65535, not -1"},
        {{"--live", "--cache", "pc2"}, "--cache is for a run of the frames, and --live runs none"},
        {{"--clean=yes"}, "--clean takes no value, found --clean=yes"},
        {{"--clean", "--clean"}, "--clean is given twice; give it once"},
        // The farm's own options are no user's: not suggested, but checked as any other.
        {{"--recordin", "x"}, "unknown option --recordin"},
        {{"--frame-digits", "3"}, "--frame-digits needs a whole number of characters from 4 to 11, not 3"},
        {{"--quiet=yes"}, "--quiet takes no value, found --quiet=yes"},
        {{"--quiet", "y"}, "\"y\": one scene is run at a time, and \"scene.json\" is already given; --quiet takes no value"},
        {{"--png=colour"}, "--png=colour: --png takes one value, weights (--png=weights colours the pictures"},
        {{"--png", "weight"}, "\"weight\" after --png: did you mean --png=weights?"},
        {{"--out="}, "--out: the path is empty; expected a folder"},
        {{"-o="}, "-o: the path is empty; expected a folder"},
        {{"--host-lacks", "fxUndoRecrd"}, "\"fxUndoRecrd\" is not a name the host provides (did you mean \"fxUndoRecord\"?)"},
    };
    for (const LineFault& fault : faults) {
        // The scene comes first, so any loose word in a row is a second scene: "x" is refused
        // because scene.json already holds the place.
        std::vector<std::string> args = {"scene.json"};
        args.insert(args.end(), fault.args.begin(), fault.args.end());
        const auto result = run(args);
        // The row's own words joined with spaces, used as the label that tells which row of the
        // table failed.
        std::string shown;
        for (const std::string& arg : fault.args) shown += " " + arg;
        // A refused line ends with status 1 and leaves standard output empty, so whatever reads
        // that output never finds an error message in it.
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(result.out, "") << shown;
        const auto lines = result.errLines();
        // ASSERT rather than EXPECT, since lines[0] is read next and would be out of bounds on an
        // empty list. A failure here ends the whole test, with the later rows untried.
        ASSERT_FALSE(lines.empty()) << shown;
        // rfind with position 0 can match only at the very start, so this is a "starts with"
        // check.
        EXPECT_EQ(lines[0].rfind("tenvik-run: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(fault.message), std::string::npos) << shown << "\n" << result.err;
        // The fault itself and at most one more line; a refusal must not print the whole help.
        EXPECT_LE(lines.size(), 2u) << result.err;
        // None of the parser's own words.
        for (const char* raw : {"The following argument", "required but received", "Could not convert", "not in {"})
            EXPECT_EQ(result.err.find(raw), std::string::npos) << result.err;
        // tenvik-out is the folder used when --out is absent. Its absence shows that the line was
        // refused before any output was prepared.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/tenvik-out")) << shown;
    }
}

// Lines the runner takes, read in process: what each sets.
TEST(CommandLineOptions, EachFormSetsItsOption) {
    using runner::RunOptions;
    // Each row pairs a line with a test of the options read from it. The lambdas capture nothing,
    // which is what lets them convert to the plain function pointer in holds.
    const struct {
        // The whole line here, with no scene.json put in front. The first row is empty and still
        // expects the defaults, so reading a line does not itself demand a scene.
        std::vector<std::string> args;
        bool (*holds)(const RunOptions&);
        const char* what;
    } cases[] = {
        {{}, [](const RunOptions& o) { return o.outDir == "tenvik-out" && !o.frames && o.threads == 0 && !o.clean; },
         "the defaults"},
        {{"--frames", "5"}, [](const RunOptions& o) { return o.frames == runner::FrameRange{5, 5}; }, "one frame"},
        {{"--frames=-3"}, [](const RunOptions& o) { return o.frames == runner::FrameRange{-3, -3}; }, "frame -3"},
        {{"--frames", "-3:+4"}, [](const RunOptions& o) { return o.frames == runner::FrameRange{-3, 4}; }, "signs"},
        {{"--cache", "PC2", "--cache=Glb"}, [](const RunOptions& o) { return o.cachePc2 && o.cacheGlb; }, "any case"},
        {{"--png", "weights"}, [](const RunOptions& o) { return o.png && o.pngWeights; }, "--png weights"},
        {{"--png"}, [](const RunOptions& o) { return o.png && !o.pngWeights; }, "--png"},
        {{"--live", "--port", "0"}, [](const RunOptions& o) { return o.live && o.port == 0; }, "any port"},
        {{"--live", "--port=65535"}, [](const RunOptions& o) { return o.live && o.port == 65535; }, "the last port"},
        {{"--clean", "-qo", "x"}, [](const RunOptions& o) { return o.clean && o.quiet && o.outDir == "x"; }, "grouped"},
        {{"--threads", "1024"}, [](const RunOptions& o) { return o.threads == 1024; }, "the most threads"},
        {{"--frame-digits", "5", "--recording", "a.rec", "--recording-weights"},
         [](const RunOptions& o) { return o.frameDigits == 5 && o.recordingPath == "a.rec" && o.pngWeights && !o.png; },
         "the farm's chunk options"},
        {{"--host-lacks", "fxUndoRecord", "--host-lacks=fxMessageSend"},
         [](const RunOptions& o) { return o.hostLacks == std::vector<std::string>{"fxUndoRecord", "fxMessageSend"}; },
         "repeated"},
        {{"--", "-scene.json"}, [](const RunOptions& o) { return o.scenePath == "-scene.json"; }, "after --"},
    };
    for (const auto& c : cases) {
        // A refusal is thrown as runner::LineFault and is not caught here, so a row that the
        // parser wrongly refuses fails the test through the exception.
        const runner::ParsedRunLine line = runner::parseRunArguments(c.args);
        // Help is reported beside the options, not among them, and none of these rows asks for it.
        EXPECT_FALSE(line.help) << c.what;
        EXPECT_TRUE(c.holds(line.options)) << c.what;
    }
}

// Every line of up to three words from awkward pieces is read, or refused with a message;
// nothing else escapes the parser (run under the sanitizers in CI).
TEST(CommandLineOptions, AnyLineIsReadOrRefusedInWords) {
    // Thirty pieces in three places make 30 * 30 * 30 = 27,000 lines, each of exactly three
    // arguments, where "" is passed as an empty word. The long run of nines is too large for 64
    // bits, and "\xff\xfe" is not valid UTF-8.
    const std::vector<std::string> pieces = {
        "", "-", "--", "-=", "--=", "---", "-o", "-o=", "-qo", "-oq", "--out=", "--png", "weights", "--png=",
        "--frames", "-5", "5:3", ":", "--cache", "PC2", "--port", "--live", "--threads", "99999999999999999999",
        "scene.json", "--host-lacks", "--frame-digits", "\xff\xfe", "-V", "--recording"};
    // Counts refusals so that the test can show at its end that the catch branch was really
    // reached.
    size_t refused = 0;
    for (const std::string& a : pieces)
        for (const std::string& b : pieces)
            for (const std::string& c : pieces) try {
                    // The result is dropped, as either outcome is fine. Only runner::LineFault is
                    // caught below: an exception of another type, say from a number conversion,
                    // leaves the loops and fails the test.
                    runner::parseRunArguments({a, b, c});
                } catch (const runner::LineFault& fault) {
                    ++refused;
                    EXPECT_FALSE(fault.text.empty()) << a << " " << b << " " << c;
                }
    // Lines such as --frames 5:3 must be refused, so a count of zero would mean that the text
    // check above never ran.
    EXPECT_GT(refused, 0u);
}

// Two groups of faults are checked: scenes that open but name something unknown, and scene files
// that cannot be opened at all.
TEST_F(CommandLine, ScenesNameTheNearestFileMapAndObject) {
    // The effect asks for map "pn" while the only map is "pin", one letter away.
    runtest::writeIn(dir_, "maps.json", R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj",
        "weights": {"pin": [0, 1, 1]}}, {"name": "Ball", "type": "Null"}],
        "effects": [{"name": "Relax", "targets": ["Cloth"], "weight": {"map": "pn"}}]})");
    runtest::writeIn(dir_, "objects.json", R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj"},
        {"name": "Ball", "type": "Null"}], "effects": [{"name": "Relax", "targets": ["Cloth"], "colliders": ["Bal"]}]})");
    // Differs from the object's name only in case, so this row shows that names are matched case
    // by case and that the suggestion still finds "Cloth".
    runtest::writeIn(dir_, "targets.json", R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj"}],
        "effects": [{"name": "Relax", "targets": ["cloth"]}]})");
    // Must exist on disk: the suggestion for the misspelt pni.txt is the name of a real file
    // beside the scene.
    runtest::writeIn(dir_, "pin.txt", "0 1 1");
    runtest::writeIn(dir_, "weightfile.json", R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj",
        "weights": {"pin": "pni.txt"}}], "effects": [{"name": "Relax", "targets": ["Cloth"]}]})");
    const std::pair<const char*, const char*> cases[] = {
        {"maps.json", "effects[0].weight.map: \"pn\" is not a weight map of the scene (did you mean \"pin\"?)"},
        {"objects.json", "effects[0].colliders[0]: \"Bal\" is not an object of the scene (did you mean \"Ball\"?)"},
        {"targets.json", "effects[0].targets[0]: \"cloth\" is not an object of the scene (did you mean \"Cloth\"?)"},
        {"weightfile.json", "objects[0].weights.pin: cannot open pni.txt: No such file or directory (did you mean \"pin.txt\"?)"},
    };
    // One letter from notes.tx, yet the second row below expects no suggestion: a file being near
    // in name is not enough when it is not a .json one.
    runtest::writeIn(dir_, "notes.txt", "");
    const std::pair<const char*, const char*> missing[] = {
        {"scene.jsn", "scene.jsn: cannot open the scene file: No such file or directory (did you mean \"scene.json\"?)"},
        {"notes.tx", "notes.tx: cannot open the scene file: No such file or directory"},
    };
    for (const auto& [scene, message] : missing) {
        const auto result = run({scene});
        EXPECT_EQ(result.status, 1);
        // Compares the complete list of lines, so a suggestion added to the notes.tx message, or a
        // second line after it, would fail.
        EXPECT_EQ(result.errLines(), std::vector<std::string>{message}) << result.err;
    }
    for (const auto& [scene, message] : cases) {
        const auto result = run({scene});
        EXPECT_EQ(result.status, 1);
        // Looks for the message anywhere in standard error, so other text may stand around it,
        // unlike the exact comparison above.
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

TEST_F(CommandLine, ShortFormsAndPngsOptionalWordRunAsTheLongForms) {
    // One copy of the plugin serves all the runs in this test, the version query included.
    const std::string plugin = testsupport::freshPluginCopy("cli-short-forms");
    // --png never takes the scene for its word: the scene may come right after it.
    const std::vector<std::vector<std::string>> lines = {
        {"--png", "scene.json", "-q", "-o", "a"},
        {"scene.json", "--png", "weights", "--quiet", "--out", "b"},
        {"scene.json", "--png=weights", "-qo", "c"},
    };
    // Each row must end with its output folder, because the folder is found by its position
    // further down.
    for (const auto& line : lines) {
        std::vector<std::string> args = line;
        args.insert(args.end(), {"--plugin", plugin});
        const auto result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        // Quiet: the summary is the only line of standard output.
        EXPECT_EQ(result.outLines().size(), 1u) << result.out;
        // The two words just added follow the folder, so it is third from the end: the first row
        // has 5 words, 7 with the plugin, and args[4] is "a".
        const std::string out = dir_ + "/" + args[args.size() - 3];
        EXPECT_TRUE(std::filesystem::exists(out + "/Cloth_0002.png")) << out;
    }
    // The weight pictures differ from the displacement ones.
    EXPECT_NE(testsupport::readFile(dir_ + "/a/Cloth_0002.png"), testsupport::readFile(dir_ + "/b/Cloth_0002.png"));
    // The separate and the joined spelling of the word must give the same bytes, so this also
    // relies on two runs of one scene drawing identical pictures.
    EXPECT_EQ(testsupport::readFile(dir_ + "/b/Cloth_0002.png"), testsupport::readFile(dir_ + "/c/Cloth_0002.png"));

    // No scene is given: the version is answered without one.
    const auto version = run({"-V", "--plugin", plugin});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("tenvik-run ", 0), 0u) << version.out;
}

TEST_F(CommandLine, HelpFitsIn80ColumnsWithExamplesAndTheReference) {
    // Both spellings go through the full set of checks, so the short one cannot drift from the
    // long one.
    for (const char* flag : {"--help", "-h"}) {
        const auto result = run({flag});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // Rebuilt from the split lines, which lets the searches below span a line break, such as
        // "Examples:" followed directly by an indented command.
        std::string text;  // with \n line ends on every system
        for (const std::string& line : result.outLines()) {
            // The reference's path is on a line of its own, as long as it is.
            if (line.find("tenvik-run.md") == std::string::npos) {
                // size() counts bytes, so a character outside ASCII would use up more than one of
                // the 80.
                EXPECT_LE(line.size(), 80u) << line;
            }
            text += line + "\n";
        }
        EXPECT_NE(text.find("Examples:\n  tenvik-run "), std::string::npos) << text;
        // Run from the build directory: the source tree's reference, found.
        EXPECT_NE(text.find("in the reference:\n  "), std::string::npos) << text;
        EXPECT_NE(text.find("tenvik-run.md\n"), std::string::npos) << text;
        // Guards the reference's path: the help must not say that the file is missing when it runs
        // beside the source tree.
        EXPECT_EQ(text.find("not found"), std::string::npos) << text;
        // The commas in "-q," and "-V," tie the match to the place where a short form is listed
        // before its long one. In the loop after this, the search for --recording also covers
        // --recording-weights, which contains it.
        for (const char* option : {"--out", "--frames", "--png=weights", "--cache", "--threads", "--strict", "-q,",
                                   "-V,", "--viewer", "--report", "--no-obj", "--host-lacks", "--clean", "--live",
                                   "--port"})
            EXPECT_NE(text.find(option), std::string::npos) << option;
        // The farm's chunk options are not the user's.
        for (const char* hidden : {"--recording", "--frame-digits"})
            EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    }
    // --help answers even when the rest of the line is wrong.
    EXPECT_EQ(run({"--nonsense", "-h"}).status, 0);
}

}  // namespace
