// Every bad command line and scene ends with exit status 1 and one message naming the file
// and the JSON path or OBJ line at fault, and nothing is written.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "support/test_paths.h"

namespace {

// Each row of a table pairs the files and arguments of one faulty input with the text its message
// must hold, and one parameterised test runs the runner once per row. The row's files go into a
// directory of its own before the run, and the output options are added to its arguments so that a
// run which wrongly got as far as writing would leave something to find. Status, both streams and
// the disk are then checked. The row's name ties it together: it names the directory, the plugin
// copy and the test. This triangle is the valid mesh that rows use when their fault lies
// elsewhere.
const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

struct BadInput {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest demands of parameter names. It also keeps the
    // directories and plugin copies of the rows apart.
    const char* name;
    // Maps a file name to its text. A file that a row's scene mentions but this map lacks is
    // missing on purpose, as tri.obj is in MissingMeshFile.
    std::map<std::string, std::string> files;  ///< written into the run's directory
    std::vector<std::string> args;             ///< after which --out and --trace are added
    // Only a fragment, matched anywhere in the first line, so a row may stop before wording it
    // does not want to pin down.
    const char* message;                       ///< the one line on standard error contains this
};

// Builds a scene around one Mesh called Cloth by splicing text. objectExtra lands just before the
// object's closing brace, so it must be empty or start with a comma: `, "colour": 1` gives
// {"name": "Cloth", "type": "Mesh", "mesh": "tri.obj", "colour": 1}. effects replaces the whole
// array and so needs its own brackets. Nothing is escaped or checked, which lets a row pass in
// faulty values.
std::string meshScene(const std::string& objectExtra, const std::string& effects = "[]") {
    return R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj")" + objectExtra +
           "}], \"effects\": " + effects + "}";
}

// Keeps the table in a function-local static, so it is built on first use and does not depend on
// the order in which globals are initialised.
const std::vector<BadInput>& badInputs() {
    static const std::vector<BadInput> cases = {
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
         "--frames: \"1-5\" is not A:B"},
        {"FramesOptionReversed", {{"scene.json", "{}"}}, {"scene.json", "--frames", "4:2"},
         "--frames: \"4:2\" is not A:B"},
        {"UnknownOption", {{"scene.json", "{}"}}, {"scene.json", "--colour"}, "--colour"},
        {"HostLacksUnknownName", {{"scene.json", "{}"}}, {"scene.json", "--host-lacks", "fxNoSuchThing"},
         "--host-lacks: \"fxNoSuchThing\" is not a name the host provides"},
    };
    // The static lives until the program ends, so the reference stays valid for the caller.
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Holds no state: all that differs between rows comes from GetParam().
class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Prepares the directory, runs once and then checks. Most checks are EXPECT, so one failing row
// reports its status, text and leftover files together.
TEST_P(BadInputTest, ExitsWithOneMessageAndWritesNothing) {
    const BadInput& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("bad-") + c.name);
    // The files must be in place before the run. A row with an empty map, such as
    // MissingSceneFile, writes none.
    for (const auto& [name, text] : c.files) runtest::writeIn(dir, name, text);
    // Copied because the parameter is const and more arguments are appended below.
    std::vector<std::string> args = c.args;
    // The row's own arguments stay in front, so an option under test comes before these. --plugin
    // must be the last entry, since the path pushed after the loop is its value.
    for (const char* extra : {"--out", "out", "--trace", "trace.txt", "--save-scene", "saved.json",
                              "--plugin"})
        args.push_back(extra);
    args.push_back(testsupport::freshPluginCopy(std::string("bad-plugin-") + c.name));

    // The relative names in the arguments are meant to resolve inside dir, which is also where the
    // checks at the end look.
    const runtest::RunResult result = runtest::runTenvik(dir, args);
    EXPECT_EQ(result.status, 1);
    const auto lines = result.errLines();
    // Must be an ASSERT: the lines after it read lines[0], which does not exist when standard
    // error is empty.
    ASSERT_GE(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << "stderr: " << result.err;
    // CLI11's own errors add one line pointing at --help; a scene fault is one line.
    EXPECT_LE(lines.size(), lines[0].find("--colour") != std::string::npos ? 2u : 1u) << result.err;
    // The fault belongs on standard error alone; a script reading standard output must get
    // nothing.
    EXPECT_EQ(result.out, "");
    // These are the values given to --out, --trace and --save-scene above. The two lists must
    // change together, or a check would look for a file that no option asked for and pass without
    // testing anything.
    for (const char* written : {"out", "trace.txt", "saved.json"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / written)) << written;
}

// The generator makes the row's name the last part of the test name, for example
// Runner/BadInputTest.ExitsWithOneMessageAndWritesNothing/ParentCycle, so one row can be picked
// with a filter instead of by its index.
INSTANTIATE_TEST_SUITE_P(Runner, BadInputTest, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& testInfo) { return testInfo.param.name; });

}  // namespace
