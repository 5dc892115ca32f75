// Bad command lines, bad and hostile scene files, and failing disks: every case exits
// non-zero with a message that names the file and the fault (the JSON path or OBJ line, the
// OS reason where the OS gave one), never hangs or crashes, leaves no partial file and never
// reports a frame it did not write. A command line or scene refused writes nothing at all.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "support/test_paths.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A valid mesh of three points and one face. Expected messages such as "a mesh of 3 points" depend
// on its size, so a point added here changes them too.
const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Puts depth copies of open before depth copies of close: nested("[", "]", 2) is "[[]]". It loops
// instead of recursing, so a depth of 200000 costs no stack here. A newline inside open puts each
// level on its own line, which shifts the position the parser reports.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

/// A chain of Null objects, each the parent of the next: the last has `parents` above it.
std::string parentChain(int parents) {
    // Objects are numbered from 0 and each one names the one before it, so an object's index
    // equals the number of parents above it: parentChain(2) gives n0, n1 and n2, and n2 has two.
    // With 100001 the last object is objects[100001], the path its expected message names.
    std::string text = R"({"objects": [{"name": "n0", "type": "Null"})";
    for (int i = 1; i <= parents; ++i)
        text += ",\n{\"name\": \"n" + std::to_string(i) + "\", \"type\": \"Null\", \"parent\": \"n" +
                std::to_string(i - 1) + "\"}";
    return text + "]}";
}

// Both extras are spliced in as raw JSON after an existing member, so a non-empty one must start
// with a comma. effectExtra lands inside the Relax effect, objectsExtra in the object list after
// Ball. The caller has to supply tri.obj among its files.
std::string effectScene(const std::string& effectExtra, const std::string& objectsExtra = "") {
    return R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj"}, {"name": "Ball", "type": "Null"})" +
           objectsExtra + R"(], "effects": [{"name": "Relax", "targets": ["Cloth"])" + effectExtra + "}]}";
}

// objectExtra is spliced into the Cloth object and must start with a comma unless empty, while
// effects replaces the whole array. tri.obj is only named here: a case that leaves it out of its
// files tests the missing mesh.
std::string meshScene(const std::string& objectExtra, const std::string& effects = "[]") {
    return R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj")" + objectExtra +
           "}], \"effects\": " + effects + "}";
}

// One row of the table: what to put in an empty folder, how to call the program there, and what
// its first line on stderr must contain.
struct HostileScene {
    // Used for the temporary folder, the plug-in copy and the test's name, so it must be unique in
    // the table and made of characters gtest accepts in a test name.
    const char* name;
    // Path relative to the case's folder, mapped to the file's full text.
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    // Looked for as a substring of the first line of stderr, so a row may give just the beginning
    // or the decisive part of a message.
    const char* message;
    // Runs after the files are written, so it can change one of them, as the unreadable scene does
    // with chmod, or make what plain text cannot, such as a folder or a FIFO. Left null when the
    // files are enough.
    std::function<bool(const std::string& dir)> prepare = nullptr;  ///< false: skip the case here
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid and nothing depends on the order in which globals are initialised.
const std::vector<HostileScene>& hostileScenes() {
    static const std::vector<HostileScene> cases = {
        // Command lines and scenes that are plainly wrong.
        {"MissingSceneFile", {}, {"nope.json"}, "nope.json: cannot open the scene file"},
        {"InvalidJson", {{"scene.json", "{\"objects\": [}"}}, {"scene.json"},
         "scene.json: invalid JSON: parse error at line 1, column 14"},
        {"SceneNotAnObject", {{"scene.json", "[1, 2]"}}, {"scene.json"},
         "scene.json: the scene must be a JSON object"},
        {"UnknownTopLevelKey", {{"scene.json", R"({"frame": [1, 2]})"}}, {"scene.json"},
         "scene.json: frame: unknown key"},
        {"UnknownObjectKey", {{"scene.json", meshScene(R"(, "colour": 1)")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].colour: unknown key"},
        {"WrongValueType", {{"scene.json", meshScene(R"(, "position": "up")")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].position: expected [x, y, z] or keyed"},
        {"WrongKeyedValue", {{"scene.json", meshScene(R"(, "scale": {"1": [1, 1], "5": [2, 2, 2]})")},
                             {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].scale[\"1\"]: expected an array of three numbers"},
        {"BadFrameKey", {{"scene.json", meshScene(R"(, "angles": {"one": [0, 0, 0]})")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].angles.one: a key must be a frame number"},
        {"UnknownObjectType",
         {{"scene.json", R"({"objects": [{"name": "Box", "type": "Cube"}]})"}}, {"scene.json"},
         "scene.json: objects[0].type: unknown object type \"Cube\""},
        {"ObjectWithoutName", {{"scene.json", R"({"objects": [{"type": "Null"}]})"}}, {"scene.json"},
         "scene.json: objects[0]: an object needs a name"},
        {"DuplicateObjectName",
         {{"scene.json", R"({"objects": [{"name": "A", "type": "Null"}, {"name": "A", "type": "Null"}]})"}},
         {"scene.json"}, "scene.json: objects[1].name: \"A\" names two objects"},
        {"MeshWithoutFile", {{"scene.json", R"({"objects": [{"name": "Cloth", "type": "Mesh"}]})"}},
         {"scene.json"}, "scene.json: objects[0]: a Mesh object needs mesh or meshSequence"},
        {"MissingMeshFile", {{"scene.json", meshScene("")}}, {"scene.json"},
         "scene.json: objects[0].mesh: cannot open tri.obj: No such file or directory"},
        {"FaceIndexOutOfRange", {{"scene.json", meshScene("")}, {"tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 1 2 4\n"}},
         {"scene.json"}, "tri.obj:5: face index 4 is out of range (the file has 3 points)"},
        {"BadObjNumber", {{"scene.json", meshScene("")}, {"tri.obj", "v 0 0 0\nv 1 zero 0\n"}}, {"scene.json"},
         "tri.obj:2: \"zero\" is not a finite number"},
        {"WeightMapOfWrongLength", {{"scene.json", meshScene(R"(, "weights": {"pin": [1, 0]})")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].weights.pin: 2 weights for a mesh of 3 points"},
        {"KeyedWeightMapOfWrongLength",
         {{"scene.json", meshScene(R"(, "weights": {"pin": {"1": [1, 1, 1], "9": [1]}})")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].weights.pin[\"9\"]: 1 weights for a mesh of 3 points"},
        {"UnknownParent",
         {{"scene.json", R"({"objects": [{"name": "A", "type": "Null"}, {"name": "B", "type": "Null"},
                                          {"name": "C", "type": "Null", "parent": "Arm"}]})"}},
         {"scene.json"}, "scene.json: objects[2].parent: \"Arm\" is not an object of the scene"},
        {"ParentCycle",
         {{"scene.json", R"({"objects": [{"name": "A", "type": "Null", "parent": "B"},
                                          {"name": "B", "type": "Null", "parent": "A"}]})"}},
         {"scene.json"}, "scene.json: objects[0].parent: the parents form a cycle: A -> B -> A"},
        {"OwnParent", {{"scene.json", R"({"objects": [{"name": "A", "type": "Null", "parent": "A"}]})"}},
         {"scene.json"}, "scene.json: objects[0].parent: the parents form a cycle: A -> A"},
        {"TargetNotAMesh",
         {{"scene.json", R"({"objects": [{"name": "Ball", "type": "Null"}],
                             "effects": [{"name": "Relax", "targets": ["Ball"]}]})"}},
         {"scene.json"}, "scene.json: effects[0].targets[0]: \"Ball\" is a Null object, not a Mesh"},
        {"TargetUnknown", {{"scene.json", meshScene("", R"([{"name": "Relax", "targets": ["Cloth", "Ghost"]}])")},
                           {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].targets[1]: \"Ghost\" is not an object of the scene"},
        {"NoTargets", {{"scene.json", meshScene("", R"([{"name": "Relax", "targets": []}])")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].targets: an effect needs at least one target"},
        {"ColliderUnknown",
         {{"scene.json", meshScene("", R"([{"name": "Relax", "targets": ["Cloth"], "colliders": ["Ball"]}])")},
          {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].colliders[0]: \"Ball\" is not an object of the scene"},
        {"WeightMapUnknown",
         {{"scene.json", meshScene("", R"([{"name": "Relax", "targets": ["Cloth"], "weight": {"map": "pin"}}])")},
          {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].weight.map: \"pin\" is not a weight map of the scene"},
        {"IterationsNotAnInteger",
         {{"scene.json", meshScene("", R"([{"name": "Relax", "targets": ["Cloth"], "iterations": 2.5}])")},
          {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].iterations: expected an integer"},
        {"DataNamesNoObject",
         {{"scene.json", meshScene("", R"([{"name": "Relax", "targets": ["Cloth"], "data": {"CollisionItem_0": "Ball"}}])")},
          {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].data.CollisionItem_0: \"Ball\" is not an object of the scene"},
        {"FramesReversed", {{"scene.json", R"({"frames": [5, 1]})"}}, {"scene.json"},
         "scene.json: frames: the first frame 5 comes after the last 1"},
        {"SequencePatternWithoutNumber",
         {{"scene.json", R"({"objects": [{"name": "C", "type": "Mesh", "meshSequence": "seq.obj"}]})"}},
         {"scene.json"}, "scene.json: objects[0].meshSequence: the pattern \"seq.obj\" must hold"},
        {"SequenceFrameWithOtherPointCount",
         {{"scene.json", R"({"frames": [1, 3], "objects": [{"name": "C", "type": "Mesh", "meshSequence": "seq_%04d.obj"}]})"},
          {"seq_0001.obj", kTriangle},
          {"seq_0002.obj", kTriangle},
          {"seq_0003.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n"}},
         {"scene.json"},
         "scene.json: objects[0].meshSequence: seq_0003.obj has 2 points, the set-up frame's seq_0001.obj has 3"},
        {"SequenceFrameMissing",
         {{"scene.json", R"({"frames": [1, 2], "objects": [{"name": "C", "type": "Mesh", "meshSequence": "seq_%04d.obj"}]})"},
          {"seq_0001.obj", kTriangle}},
         {"scene.json"}, "scene.json: objects[0].meshSequence: cannot open seq_0002.obj: No such file or directory"},
        {"SequenceFrameBadLine",
         {{"scene.json", R"({"frames": [1, 2], "objects": [{"name": "C", "type": "Mesh", "meshSequence": "seq_%04d.obj"}]})"},
          {"seq_0001.obj", kTriangle},
          {"seq_0002.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n"}},
         {"scene.json"}, "seq_0002.obj:4: face index 7 is out of range (the file has 3 points)"},
        {"FramesOptionMalformed", {{"scene.json", "{}"}}, {"scene.json", "--frames", "1-5"},
         "--frames needs frames A:B or one frame F, whole numbers (e.g. 1:24 or 5), not 1-5"},
        {"FramesOptionReversed", {{"scene.json", "{}"}}, {"scene.json", "--frames", "4:2"},
         "--frames 4:2: the first frame comes after the last (did you mean 2:4?)"},
        {"UnknownOption", {{"scene.json", "{}"}}, {"scene.json", "--colour"}, "--colour"},
        {"HostLacksUnknownName", {{"scene.json", "{}"}}, {"scene.json", "--host-lacks", "fxNoSuchThing"},
         "--host-lacks: \"fxNoSuchThing\" is not a name the host provides"},
        // Hostile scene files.
        {"UnknownKeyNamesTheNearest", {{"scene.json", R"({"frame": [1, 2]})"}}, {"scene.json"},
         "scene.json: frame: unknown key (did you mean \"frames\"?)"},
        {"UnknownEffectKeyNamesTheNearest", {{"scene.json", effectScene(R"(, "iteration": 3)")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].iteration: unknown key (did you mean \"iterations\"?)"},
        {"SetupFrameNotAnInteger", {{"scene.json", R"({"setupFrame": "1"})"}}, {"scene.json"},
         "scene.json: setupFrame: expected an integer, found a string"},
        {"FpsNotPositive", {{"scene.json", R"({"fps": 0})"}}, {"scene.json"},
         "scene.json: fps: frames per second must be above 0"},
        {"SetupFrameFileMissing",
         {{"scene.json", R"({"frames": [1, 2], "objects": [{"name": "C", "type": "Mesh", "meshSequence": "s_%d.obj"}]})"},
          {"s_2.obj", kTriangle}},
         {"scene.json", "--frames", "2:2"}, "scene.json: objects[0].meshSequence: cannot open s_1.obj"},
        {"SceneFramesAboveAMillion", {{"scene.json", R"({"frames": [1, 1000000000]})"}}, {"scene.json"},
         "scene.json: frames: 1000000000 frames (1 to 1000000000) are more than 1000000; this is taken for a typo"},
        {"FramesOptionAboveAMillion", {{"scene.json", "{}"}}, {"scene.json", "--frames", "0:1000000"},
         "--frames: 1000001 frames (0 to 1000000) are more than 1000000"},
        {"ArraysNested200000Deep", {{"scene.json", nested("[", "]", 200000)}}, {"scene.json"},
         "scene.json: line 1, column 65: the JSON nests deeper than 64 levels"},
        {"ObjectsNested10000Deep", {{"scene.json", "{\"objects\": " + nested("{\"a\":\n", "}", 10000) + "}"}},
         {"scene.json"}, "scene.json: line 64, column 1: the JSON nests deeper than 64 levels"},
        {"StoredIterationsAnArray",
         {{"scene.json", effectScene(R"(, "data": {"Iterations": [1, 2, 3]})")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].data.Iterations: expected an integer, found an array"},
        {"StoredWeightANumber",
         {{"scene.json", effectScene(R"(, "data": {"StregthWeightTool": 7})")}, {"tri.obj", kTriangle}},
         {"scene.json"},
         "scene.json: effects[0].data.StregthWeightTool: expected a weight selection, an array of three integers, "
         "found a number"},
        {"StoredCountAString",
         {{"scene.json", effectScene(R"(, "data": {"CollisionItemsNum": "3"})")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].data.CollisionItemsNum: expected an integer, found a string"},
        {"StoredColliderANumber",
         {{"scene.json", effectScene(R"(, "data": {"CollisionItem_0": 2})")}, {"tri.obj", kTriangle}},
         {"scene.json"}, "scene.json: effects[0].data.CollisionItem_0: expected the name of an object of the scene"},
        {"TargetNamesDifferOnlyInCase",
         {{"scene.json", R"({"objects": [{"name": "x", "type": "Mesh", "mesh": "tri.obj"},
                                          {"name": "X", "type": "Mesh", "mesh": "tri.obj"}],
                             "effects": [{"name": "A", "targets": ["x"]}, {"name": "B", "targets": ["X"]}]})"},
          {"tri.obj", kTriangle}},
         {"scene.json"},
         "scene.json: effects[1].targets[0]: \"X\" and \"x\" would be written to the same files (file names on "
         "Windows and macOS ignore case and Unicode normalisation)"},
        {"PatternWiderThanAFileName",
         {{"scene.json", R"({"objects": [{"name": "C", "type": "Mesh", "meshSequence": "%0999d.obj"}]})"}},
         {"scene.json"},
         "scene.json: objects[0].meshSequence: the pattern \"%0999d.obj\" asks for a field width of 999, more than "
         "the 255 characters a file name can hold"},
        {"ParentChainDeeperThanThePluginFollows", {{"scene.json", parentChain(100001)}}, {"scene.json"},
         "scene.json: objects[100001].parent: \"n100001\" has 100001 parents above it; the plug-in follows at most "
         "100000"},
        {"SceneIsADirectory", {}, {"scene.json"}, "scene.json: is a directory, not a scene file",
         [](const std::string& dir) { return fs::create_directory(fs::path(dir) / "scene.json"); }},
#ifndef _WIN32
        {"SceneIsAFifo", {}, {"scene.json"}, "scene.json: cannot open the scene file: it is not a regular file",
         [](const std::string& dir) { return mkfifo((fs::path(dir) / "scene.json").c_str(), 0644) == 0; }},
        {"SceneUnreadable", {{"scene.json", "{}"}}, {"scene.json"}, "scene.json: cannot open the scene file: Permission denied",
         [](const std::string& dir) {
             // Root reads every file: the case needs an ordinary user.
             return geteuid() != 0 && chmod((fs::path(dir) / "scene.json").c_str(), 0) == 0;
         }},
#endif
        {"SceneMissing", {}, {"scene.json"}, "scene.json: cannot open the scene file: No such file or directory"},
        // Output paths are checked before the plug-in loads: nothing runs, nothing is written.
        {"SaveSceneIntoAMissingFolder", {{"scene.json", effectScene("")}, {"tri.obj", kTriangle}}, {"scene.json", "--save-scene", "nowhere/saved.json"},
         "--save-scene: cannot write nowhere/saved.json: the folder nowhere does not exist"},
        {"TraceIsAFolder", {{"scene.json", effectScene("")}, {"tri.obj", kTriangle}}, {"scene.json", "--trace", "folder"},
         "--trace: cannot write folder: it is a folder",
         [](const std::string& dir) { return fs::create_directory(fs::path(dir) / "folder"); }},
        {"ReportUnderAFile", {{"scene.json", effectScene("")}, {"tri.obj", kTriangle}, {"file.txt", "x"}}, {"scene.json", "--report", "file.txt/r.json"},
         "--report: cannot write file.txt/r.json: file.txt is not a folder"},
#ifndef _WIN32
        {"ReportToADevice", {{"scene.json", effectScene("")}, {"tri.obj", kTriangle}}, {"scene.json", "--report", "/dev/null"},
         "--report: cannot write /dev/null: it is not a regular file"},
#endif
        {"OutIsAFile", {{"scene.json", effectScene("")}, {"tri.obj", kTriangle}, {"taken", "x"}}, {"scene.json", "--out", "taken"},
         "--out: cannot write taken: it is not a folder"},
    };
    return cases;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of HostileScene.
// It prints a parameter as its name; without it gtest would fall back to dumping the struct's
// bytes.
void PrintTo(const HostileScene& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it only binds the parameter type to the tests. What a case needs is
// made in the test body.
class HostileSceneTest : public ::testing::TestWithParam<HostileScene> {};

// Follows one row through a real run: write the files, prepare the folder, fill in the outputs the
// row does not mention, run, then check the message and that the folder gained nothing.
TEST_P(HostileSceneTest, ExitsWithOneClearMessageAndWritesNothing) {
    const HostileScene& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("hostile-") + c.name);
    // Files come before prepare, which may act on them.
    for (const auto& [name, text] : c.files) runtest::writeIn(dir, name, text);
    // prepare returns false when the condition cannot be set up, for example unreadable files when
    // running as root. The case is then skipped and not counted as a failure.
    if (c.prepare && !c.prepare(dir)) GTEST_SKIP() << "this machine cannot make the case";
    std::vector<std::string> args = c.args;
    // A copy of its own for each case, because the check on tenvik.log below looks in the
    // plug-in's folder and a log from another run would break it.
    const std::string plugin = testsupport::freshPluginCopy(std::string("hostile-plugin-") + c.name);
    // Every output the case does not name itself: none of them may be written either.
    std::vector<std::string> unwritten{"out"};
    // Adds the options the row leaves out, so that a refused run had every chance to write them. A
    // row that passes --save-scene nowhere/saved.json keeps its own path and gets just --out out
    // and --trace trace.txt.
    for (const auto& [option, path] : {std::pair<std::string, std::string>{"--out", "out"},
                                       {"--trace", "trace.txt"}, {"--save-scene", "saved.json"}}) {
        // An option the row gives itself is neither repeated nor put on the unwritten list, since
        // its path may exist on purpose, like the folder given to --trace.
        if (std::find(args.begin(), args.end(), option) != args.end()) continue;
        args.insert(args.end(), {option, path});
        // "out" is on the list from the start, so even a row with its own --out checks that no
        // default folder appears.
        if (path != "out") unwritten.push_back(path);
    }
    args.insert(args.end(), {"--plugin", plugin});

    const runtest::RunResult result = runtest::runTenvik(dir, args);
    // Exactly 1 is expected, so a different non-zero status fails the case too.
    EXPECT_EQ(result.status, 1);
    const auto lines = result.errLines();
    // Stops the test here when stderr is empty, because lines[0] is read next.
    ASSERT_GE(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << "stderr: " << result.err;
    // A command-line fault adds one line pointing at --help; a scene fault is one line.
    EXPECT_LE(lines.size(), lines[0].find("--colour") != std::string::npos ? 2u : 1u) << result.err;
    // A refused run prints no summary, so nothing on stdout can be mistaken for a count of frames.
    EXPECT_EQ(result.out, "");
    for (const std::string& written : unwritten) EXPECT_FALSE(fs::exists(fs::path(dir) / written)) << written;
    // The plug-in was never loaded (it empties or creates its log at entry).
    EXPECT_FALSE(fs::exists(fs::path(testsupport::directoryOf(plugin)) / "tenvik.log"));
    // A name with a leading dot is taken for a temporary file. The iterator does not report "."
    // and "..", so an untouched folder passes. Just the top level is searched, which is enough
    // because the out folder must not exist.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// Each row becomes a test of its own, named after the row, so a single case can be picked with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(Runner, HostileSceneTest, ::testing::ValuesIn(hostileScenes()),
                         [](const ::testing::TestParamInfo<HostileScene>& testInfo) { return testInfo.param.name; });

TEST(RunnerPatterns, AnyWidthUpToAFileNameWorks) {
    const std::string dir = testsupport::makeTempDir("pattern-wide");
    // 99 zeros and the digit 1 make the 100 characters that %0100d gives for frame 1. With the s
    // and .obj the file name has 105 characters, well within the 255 a name can hold; the refused
    // counterpart in the table asks for a width of 999.
    const std::string wide = std::string(99, '0') + "1";  // %0100d of frame 1
    runtest::writeIn(dir, "s" + wide + ".obj", kTriangle);
    runtest::writeIn(dir, "scene.json",
                     R"({"objects": [{"name": "C", "type": "Mesh", "meshSequence": "s%0100d.obj"}],
                         "effects": [{"name": "Relax", "targets": ["C"]}]})");
    const auto r = runtest::runTenvik(dir, {"scene.json", "--quiet", "--out", "out", "--plugin",
                                            testsupport::freshPluginCopy("pattern-wide-plugin")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The output keeps its own four-digit frame number, whatever width the input pattern has.
    EXPECT_TRUE(fs::exists(fs::path(dir) / "out" / "C_0001.obj"));
}

// The accepted side of the limit whose refused side is the chain of 100001 in the table. The long
// chain must not only load but give the same file as a single parent.
TEST(RunnerParents, TheLongestChainThePluginFollowsGivesTheShortChainsResult) {
    const std::string dir = testsupport::makeTempDir("parents-long");
    runtest::writeIn(dir, "tri.obj", kTriangle);
    // 100,000 parents above the mesh, only the top one moved, against a single parent.
    auto scene = [](int parents) {
        // The top object alone carries a position and a scale. The ones below it are given no
        // transform, so a chain of any length should place the mesh just as n0 does.
        std::string text = R"({"objects": [{"name": "n0", "type": "Null", "position": [1, 2, 3], "scale": [2, 2, 2]})";
        for (int i = 1; i < parents; ++i)
            text += ",\n{\"name\": \"n" + std::to_string(i) + "\", \"type\": \"Null\", \"parent\": \"n" +
                    std::to_string(i - 1) + "\"}";
        // The mesh hangs from the last Null, number parents - 1. scene(100000) makes n0 to n99999,
        // which is 100000 parents above the mesh; scene(1) hangs it straight from n0.
        return text + R"(, {"name": "M", "type": "Mesh", "mesh": "tri.obj", "parent": "n)" + std::to_string(parents - 1) +
               R"("}], "effects": [{"name": "Relax", "targets": ["M"]}]})";
    };
    runtest::writeIn(dir, "long.json", scene(100000));
    runtest::writeIn(dir, "short.json", scene(1));
    const std::string plugin = testsupport::freshPluginCopy("parents-long-plugin");
    auto r = runtest::runTenvik(dir, {"long.json", "--quiet", "--out", "long", "--plugin", plugin});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runtest::runTenvik(dir, {"short.json", "--quiet", "--out", "short", "--plugin", plugin});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shortChain = testsupport::readFile((fs::path(dir) / "short" / "M_0001.obj").string());
    // The triangle's first point is the origin: scaled by 2 it stays there, and moved by (1, 2, 3)
    // it becomes "v 1 2 3". This shows that the parent acts at all; without it, two files that
    // both ignored their parents would compare equal.
    EXPECT_NE(shortChain.find("v 1 2 3\n"), std::string::npos) << shortChain;
    // The whole text is compared, so even a rounding difference in the last printed digit, built
    // up along the chain, would fail.
    EXPECT_EQ(testsupport::readFile((fs::path(dir) / "long" / "M_0001.obj").string()), shortChain);
}

#ifndef _WIN32

// ---- failing disks: a file-size limit in the child (SIGXFSZ ignored, so a write past the
// limit fails with EFBIG as on a full disk), and a small tmpfs where the machine allows it.

/// 100 points; frame 3's coordinates need 17 digits, frames 1 and 2 one digit.
std::string hundredPoints(bool longDigits, int count = 100) {
    // A short line is 8 bytes, so 100 points and the face make 808 bytes; a long line is 60 bytes
    // plus the digits of i, which makes 6198. A limit of 3000 lies between the two. With 100000
    // points the sizes are 800008 and 6488898 bytes, on either side of the 2000000 limit.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += longDigits ? "v 0.12345678901234568 " + std::to_string(i) + ".1234567890123457 0.98765432109876543\n"
                           : "v 0 " + std::to_string(i % 10) + " 0\n";
    // The face line comes last and is exactly 8 bytes long. The whole-file check compares the last
    // 8 bytes of an OBJ with it, so a file cut short is recognised by its missing end.
    return text + "f 1 2 3\n";
}

// One row: a command line, the size at which writing starts to fail, and what must be on disk and
// in the summary afterwards.
struct DiskCase {
    const char* name;
    // The scene file must come first, since the test looks at args[0] to decide whether the large
    // meshes are needed.
    std::vector<std::string> args;
    // Applies to each file separately, not to the total written, so many small files can pass
    // under it while one larger file fails.
    long limitBytes;
    const char* failingFile;         ///< named in the message, with the OS reason
    std::vector<const char*> kept;   ///< whole files that stay
    std::vector<const char*> absent; ///< files that must not exist
    // Depends on which output fails. A cut OBJ of frame 3 leaves 2, and a failing first picture
    // leaves 0. A trace or report that fails still leaves all the frames of its run counted.
    int framesCounted;               ///< the summary's frames=
};

const std::vector<DiskCase>& diskCases() {
    // The cache limits follow from the data, three 32-bit floats or 12 bytes a point. 100 frames
    // of a triangle take 3600 bytes, over the limit of 3000. A frame of 100000 points takes
    // 1200000 bytes, so two fit under 3000000 and the third crosses it, which is why that row
    // counts 2 frames.
    static const std::vector<DiskCase> cases = {
        {"ObjCutShort", {"seq.json"}, 3000, "out/Seq_0003.obj", {"out/Seq_0001.obj", "out/Seq_0002.obj"},
         {"out/Seq_0003.obj"}, 2},
        // The pictures are drawn at the end from the recorded frames (4800 bytes here), so the
        // limit lets the recording through and stops the first picture.
        {"PictureCutShort", {"seq.json", "--frames", "1:2", "--png"}, 10000, "out/Seq_0001.png", {}, {"out/Seq_0001.png"}, 0},
        {"TraceCutShort", {"seq.json", "--frames", "1:2", "--trace", "trace.txt"}, 1500, "trace.txt", {"out/Seq_0002.obj"}, {"trace.txt"}, 2},
        // (Saving over the scene itself is refused before the plug-in loads: tests/runner/outputs_over_inputs_test.cpp.)
        {"SavedSceneOverItsInput", {"seq.json", "--frames", "1:2", "--save-scene", "saved.json"}, 3000, "saved.json",
         {"seq.json", "out/Seq_0002.obj"}, {"saved.json"}, 2},
        {"ReportCutShort", {"many.json", "--quiet", "--report", "report.json"}, 3000, "report.json", {}, {"report.json"}, 100},
        {"CacheCutShort", {"many.json", "--quiet", "--cache", "pc2", "--no-obj"}, 3000, "out/Tri.pc2", {}, {"out/Tri.pc2"}, 100},
        // Frames this large are written on a thread of their own while the next one evaluates:
        // the failure still names the file and the frame it belonged to is not counted.
        {"LargeObjCutShort", {"big.json"}, 2000000, "out/Big_0003.obj", {"out/Big_0001.obj", "out/Big_0002.obj"},
         {"out/Big_0003.obj"}, 2},
        {"LargeCacheCutShort", {"big.json", "--cache", "pc2", "--no-obj"}, 3000000, "out/Big.pc2", {"out/Big_rest.obj"},
         {"out/Big.pc2"}, 2},
    };
    return cases;
}

// Prints the row's name in gtest's messages, and has to stay beside DiskCase to be found.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class DiskFullTest : public ::testing::TestWithParam<DiskCase> {};

// Writes the input files without a limit, runs the program under one, then checks the message, the
// frame count and that each file left behind is complete.
TEST_P(DiskFullTest, FailsWithTheOsReasonAndKeepsOnlyWholeFiles) {
    const DiskCase& c = GetParam();
    // The limit is set with the prlimit command, so the case is skipped where the shell cannot
    // find it.
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
    const std::string dir = testsupport::makeTempDir(std::string("disk-") + c.name);
    // The sequence has two small frames and then a large one, so the limit is met in frame 3 after
    // two files have been finished.
    runtest::writeIn(dir, "f_1.obj", hundredPoints(false));
    runtest::writeIn(dir, "f_2.obj", hundredPoints(false));
    runtest::writeIn(dir, "f_3.obj", hundredPoints(true));
    // Keys enough that the saved scene is larger than the limit.
    std::string keys;
    // The 200 keys come to 3490 characters, which alone is more than the 3000 the saved scene may
    // take. All of them are zero, so the mesh stays where its files put it.
    for (int k = 1; k <= 200; ++k) keys += (k > 1 ? ", \"" : "\"") + std::to_string(k) + "\": [0, 0, 0]";
    const std::string seqScene = R"({"frames": [1, 3], "objects": [{"name": "Seq", "type": "Mesh",
        "meshSequence": "f_%d.obj", "position": {)" + keys + R"(}}],
        "effects": [{"name": "Relax", "targets": ["Seq"], "iterations": 0}]})";
    runtest::writeIn(dir, "seq.json", seqScene);
    runtest::writeIn(dir, "tri.obj", kTriangle);
    // The three large meshes are about 8 MB together and are written just for the rows that use
    // them.
    if (std::string(c.args[0]) == "big.json") {
        for (int f = 1; f <= 3; ++f)
            runtest::writeIn(dir, "big_" + std::to_string(f) + ".obj", hundredPoints(f == 3, 100000));
        runtest::writeIn(dir, "big.json", R"({"frames": [1, 3], "objects": [{"name": "Big", "type": "Mesh",
            "meshSequence": "big_%d.obj"}], "effects": [{"name": "Relax", "targets": ["Big"], "iterations": 0}]})");
    }
    // A single triangle over 100 frames: no frame is large, but a report or cache that covers all
    // of them grows past 3000 bytes.
    runtest::writeIn(dir, "many.json", R"({"frames": [1, 100], "objects": [{"name": "Tri", "type": "Mesh", "mesh": "tri.obj"}],
        "effects": [{"name": "Relax", "targets": ["Tri"]}]})");

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", "out", "--plugin", testsupport::freshPluginCopy(std::string("disk-plugin-") + c.name)});
    // The prefix runs in the shell that starts the program. An ignored signal stays ignored across
    // exec, so a write past the limit returns an error the program can report; otherwise SIGXFSZ
    // would end the process before it could print anything. The limit holds for the child alone,
    // so the test's own files are unaffected.
    const auto r = runtest::runTenvik(dir, args, "trap '' XFSZ; prlimit --fsize=" + std::to_string(c.limitBytes) + " ");
    EXPECT_EQ(r.status, 1) << r.err;
    // "File too large" is the system's text for EFBIG, so this checks that the OS reason reaches
    // the user along with the file's name.
    EXPECT_NE(r.err.find("cannot write " + std::string(c.failingFile) + ": File too large"), std::string::npos) << r.err;
    // The space after the number ends it: without it, an expected count of 10 would also match
    // 100.
    EXPECT_NE(r.out.find("summary: frames=" + std::to_string(c.framesCounted) + " "), std::string::npos) << r.out;
    for (const char* kept : c.kept) EXPECT_TRUE(fs::exists(fs::path(dir) / kept)) << kept;
    for (const char* absent : c.absent) EXPECT_FALSE(fs::exists(fs::path(dir) / absent)) << absent;
    if (std::string(c.name) == "SavedSceneOverItsInput") {
        // Saving under another name must leave the scene that was read unchanged, byte for byte.
        EXPECT_EQ(testsupport::readFile((fs::path(dir) / "seq.json").string()), seqScene);
    }
    // Each OBJ present is whole; no temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << "left behind: " << entry.path();
        // Looks at OBJ files directly inside out, which leaves the input meshes alone. This also
        // covers files the row does not list, such as a frame that should have been removed.
        if (entry.path().extension() == ".obj" && entry.path().parent_path().filename() == "out") {
            const std::string text = testsupport::readFile(entry.path().string());
            EXPECT_EQ(text.substr(text.size() - 8), "f 1 2 3\n") << entry.path();
        }
    }
}

// Names each test after its row, as for the table of scenes above.
INSTANTIATE_TEST_SUITE_P(Runner, DiskFullTest, ::testing::ValuesIn(diskCases()),
                         [](const ::testing::TestParamInfo<DiskCase>& testInfo) { return testInfo.param.name; });

// A really full disk: a 1 MB tmpfs as --out, where the machine lets the test mount one.
TEST(RunnerDiskFull, SmallTmpfsAsOutputFailsWithNoSpaceAndCountsOnlyWholeFrames) {
    // Unlike the size limit, a full disk counts all files together: each OBJ is small enough by
    // itself, and the space runs out after several of them.
    const std::string dir = testsupport::makeTempDir("disk-tmpfs");
    const fs::path mountPoint = fs::path(dir) / "out";
    // The folder must exist before something can be mounted on it, and the mount then hides it
    // until umount.
    fs::create_directory(mountPoint);
    // The user is checked first, so mount is tried just as root. A refused mount, as in many
    // containers, skips the test with nothing left to undo.
    if (geteuid() != 0 || mount("tenvik-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here; the file-size limit cases cover the failure";
    std::string grid;
    // 6000 such lines and the face are about 185 KB. Twenty frames of that size need about 3.7 MB,
    // so a few fit in the 1 MB and the rest cannot.
    for (int i = 0; i < 6000; ++i) grid += "v 0.1234567890123456" + std::to_string(i % 10) + " 1.5 " + std::to_string(i) + "\n";
    grid += "f 1 2 3\n";
    runtest::writeIn(dir, "grid.obj", grid);
    runtest::writeIn(dir, "scene.json", R"({"frames": [1, 20], "objects": [{"name": "G", "type": "Mesh", "mesh": "grid.obj"}],
        "effects": [{"name": "Relax", "targets": ["G"], "iterations": 0}]})");
    const auto r = runtest::runTenvik(dir, {"scene.json", "--out", "out", "--plugin", testsupport::freshPluginCopy("disk-tmpfs-plugin")});
    // Files are counted and checked while the disk is still mounted, because its contents are gone
    // after umount.
    size_t whole = 0;
    bool allWhole = true;
    for (const auto& entry : fs::directory_iterator(mountPoint)) {
        const std::string text = testsupport::readFile(entry.path().string());
        // A file passes if its name has no leading dot and its text ends with the face line. The
        // length is tested before substr, so an empty or very short file gives false and does not
        // make substr throw.
        allWhole = allWhole && entry.path().filename().string()[0] != '.' && text.size() > 8 &&
                   text.substr(text.size() - 8) == "f 1 2 3\n";
        ++whole;
    }
    // Unmounts before the first expectation. The results are kept in variables until then, so a
    // failed check cannot leave the disk mounted.
    umount(mountPoint.c_str());
    EXPECT_EQ(r.status, 1) << r.err;
    // The system's text for ENOSPC, which tells this failure apart from the size limit's "File too
    // large".
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(allWhole);
    // With an empty folder allWhole would stay true without a file having been checked, so at
    // least one is required.
    EXPECT_GT(whole, 0u);
    // The summary must agree with the disk: if five files were completed before the space ran out,
    // it has to say frames=5 and leave out the frame that failed.
    EXPECT_NE(r.out.find("summary: frames=" + std::to_string(whole) + " "), std::string::npos) << r.out;
}

#endif

}  // namespace
