// Weight maps from files and from the mesh's vertex colours: what a file may hold, every
// fault named with the file and line, and such a map relaxing exactly as the same numbers
// written in the scene.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/weight_file.h"
#include "support/test_paths.h"

namespace {

// The parser is called directly with text, so no file or scene is needed. Going by the cases,
// tabs, spaces, LF, CRLF and a lone CR all separate numbers, and a leading UTF-8 byte order mark
// is skipped.
TEST(WeightFile, ReadsNumbersSeparatedByAnyWhiteSpaceWithComments) {
    struct Case {
        const char* text;
        std::vector<double> weights;
    };
    // In the third case "+.5e0" reads as 0.5 and the lone "\r" parts it from 1. In the fourth "#"
    // ends the number it touches, and -0.25 and 2 come back unclamped.
    const Case cases[] = {
        {"0 0.5 1", {0, 0.5, 1}},
        {"0\n0.5\r\n1\n", {0, 0.5, 1}},
        {"\xEF\xBB\xBF# pinned border\n0 # first\n\t+.5e0\r1", {0, 0.5, 1}},
        {"0#no space before the comment\n-0.25 2", {0, -0.25, 2}},
    };
    // The 3 is the mesh's point count. Exact comparison works because 0.25 and 0.5 have exact
    // binary forms.
    for (const Case& c : cases) EXPECT_EQ(runner::parseWeightFile(c.text, "pin.txt", 3), c.weights) << c.text;
}

// A fault in one number carries its line, while too few numbers is a fault of the whole file and
// carries only its name.
TEST(WeightFile, FaultsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"0 0\n# x\n1 1x\n", "pin.txt:3: \"1x\" is not a number"},
        {"0 nan 1", "pin.txt:1: \"nan\" is not a number"},
        {"0\r0\rinf", "pin.txt:3: \"inf\" is not a number"},
        {"0 1 1e999", "pin.txt:1: \"1e999\" is out of range"},
        {"0 1\n1\n\n0.5\n", "pin.txt:4: a 4th weight, for a mesh of 3 points"},
        {"0 1 # the third is missing\n", "pin.txt: 2 weights for a mesh of 3 points"},
        {"", "pin.txt: 0 weights for a mesh of 3 points"},
        {"0 1 \x01", "pin.txt:1: \"?\" is not a number"},
    };
    for (const Case& c : cases) {
        // Only SceneError is caught, so another exception type fails the test. ADD_FAILURE does
        // not stop the loop, and the remaining cases still run.
        try {
            runner::parseWeightFile(c.text, "pin.txt", 3);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const runner::SceneError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Nine points, row by row with x running fastest, and four quads. The faces count from 1 as OBJ
// requires, so the middle point is 5 there but index 4 in the weights and in the points read back.
const char* const kGrid =
    "v 0 0 0\nv 1 0 0.3\nv 2 0 0\nv 0 1 0.2\nv 1 1 0.9\nv 2 1 0.1\nv 0 2 0\nv 1 2 0.4\nv 2 2 0\n"
    "f 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n";

// The text of pin goes into the JSON unquoted. A file name must therefore bring its own quotes,
// while an array or object is passed as it is. Frame 2 stretches x by 1.5, which gives the springs
// something to pull on.
std::string gridScene(const std::string& pin) {
    return R"({"frames": [1, 2], "setupFrame": 1,
      "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj", "scale": {"1": [1, 1, 1], "2": [1.5, 1, 1]},
                   "weights": {"pin": )" + pin + R"(}}],
      "effects": [{"name": "Relax", "targets": ["Grid"], "weight": {"map": "pin"}, "push": 0.5}]})";
}

// Two scenes differ only in where the pin weights come from, so their output files must match byte
// for byte.
TEST(WeightFile, MapFromAFileRelaxesAsTheSameNumbersInTheScene) {
    const std::string dir = testsupport::makeTempDir("weight-file-run");
    const std::string plugin = testsupport::freshPluginCopy("weight-file-run-plugin");
    runtest::writeIn(dir, "grid.obj", kGrid);
    runtest::writeIn(dir, "maps/pin.txt", "# border pinned\n0 0 0\n0 1 0  # the middle is free\n0.5 0 0\n");
    // These are the nine numbers of maps/pin.txt in the same order; change both together.
    runtest::writeIn(dir, "inline.json", gridScene("[0, 0, 0, 0, 1, 0, 0.5, 0, 0]"));
    runtest::writeIn(dir, "file.json", gridScene("\"maps/pin.txt\""));
    for (const char* scene : {"inline", "file"}) {
        // Each run writes to a folder named after its scene, which keeps the two results apart for
        // the comparison below.
        const auto result = runtest::runTenvik(
            dir, {std::string(scene) + ".json", "--out", scene, "--quiet", "--plugin", plugin});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    for (const char* frame : {"Grid_0001.obj", "Grid_0002.obj"}) {
        const std::string fromFile = testsupport::readFile(dir + "/file/" + frame);
        EXPECT_EQ(fromFile, testsupport::readFile(dir + "/inline/" + frame)) << frame;
        // A pinned point keeps its input.
        const auto points = runtest::readObjPoints(dir + "/file/" + frame);
        // Stops here on a wrong count, since the lines below index the points.
        ASSERT_EQ(points.size(), 9u);
        EXPECT_EQ(points[1][2], 0.3);
    }
    // The free middle point moved once the scale stretched the springs.
    const auto stretched = runtest::readObjPoints(dir + "/file/Grid_0002.obj");
    // The right-hand side is the middle point's scaled input, x being 1 * 1.5. Equality would mean
    // that its weight of 1 had no effect.
    EXPECT_NE(stretched[4], (std::array<double, 3>{1.5, 1, 0.9}));
}

/// kGrid with a colour on every v line: red 0 on the border and 1 in the middle, green 0.25.
std::string colouredGrid(bool lastWithoutColour = false) {
    std::string text;
    std::istringstream in(kGrid);
    std::string line;
    // The counter i has no step in the loop header because it counts v lines only; face lines pass
    // through unchanged.
    for (int i = 0; std::getline(in, line);) {
        if (line.rfind("v ", 0) == 0 && !(lastWithoutColour && i == 8))
            line += (i == 4 ? " 1 0.25 0" : i == 6 ? " 0.5 0.25 0" : " 0 0.25 0");
        // Counting comes after the colour is added, so i is still the zero-based point index
        // above. The prefix test holds because the colour goes on the end of the line.
        if (line.rfind("v ", 0) == 0) ++i;
        text += line + "\n";
    }
    return text;
}

TEST(WeightFile, MapFromVertexColoursRelaxesAsTheSameNumbersInTheScene) {
    const std::string dir = testsupport::makeTempDir("weight-colour-run");
    const std::string plugin = testsupport::freshPluginCopy("weight-colour-run-plugin");
    runtest::writeIn(dir, "grid.obj", colouredGrid());
    runtest::writeIn(dir, "inline.json", gridScene("[0, 0, 0, 0, 1, 0, 0.5, 0, 0]"));
    runtest::writeIn(dir, "red.json", gridScene(R"({"vertexColor": 0})"));
    runtest::writeIn(dir, "green.json", gridScene(R"({"vertexColor": 1})"));
    runtest::writeIn(dir, "greens.json", gridScene("[0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25]"));
    for (const char* scene : {"inline", "red", "green", "greens"}) {
        const auto result = runtest::runTenvik(
            dir, {std::string(scene) + ".json", "--out", scene, "--quiet", "--plugin", plugin});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    EXPECT_EQ(testsupport::readFile(dir + "/red/Grid_0002.obj"), testsupport::readFile(dir + "/inline/Grid_0002.obj"));
    EXPECT_EQ(testsupport::readFile(dir + "/green/Grid_0002.obj"),
              testsupport::readFile(dir + "/greens/Grid_0002.obj"));
    // Without this the checks above could pass even if the weights changed nothing.
    EXPECT_NE(testsupport::readFile(dir + "/green/Grid_0002.obj"), testsupport::readFile(dir + "/red/Grid_0002.obj"));
}

// Each bad pin must give status 1 and a single error line, and must leave no output folder.
TEST(WeightFile, SceneFaultsNameTheScenePlaceAndTheFile) {
    const std::string dir = testsupport::makeTempDir("weight-file-faults");
    runtest::writeIn(dir, "grid.obj", kGrid);
    runtest::writeIn(dir, "short.txt", "0 0 0\n1 1\n");
    // A folder with a file's name, to tell "it is a folder" from a missing file.
    std::filesystem::create_directories(dir + "/folder.txt");
    struct Case {
        const char* pin;
        const char* message;
    };
    // The misspelt key is rejected with a suggestion. The last case has a valid channel, so its
    // fault comes from the mesh, whose v lines still lack colours here.
    const Case cases[] = {
        {"\"missing.txt\"", "scene.json: objects[0].weights.pin: cannot open missing.txt: No such file or directory"},
        {"\"short.txt\"", "scene.json: objects[0].weights.pin: short.txt: 5 weights for a mesh of 9 points"},
        {"\"folder.txt\"", "scene.json: objects[0].weights.pin: cannot open folder.txt: it is a folder"},
        {"\"\"", "scene.json: objects[0].weights.pin: the file name is empty"},
        {"7", "scene.json: objects[0].weights.pin: expected an array of weights, a file name or keyed"},
        {R"({"vertexColor": 3})", "objects[0].weights.pin.vertexColor: expected the colour channel 0, 1 or 2"},
        {R"({"vertexColour": 0})", "objects[0].weights.pin.vertexColour: unknown key (did you mean \"vertexColor\"?)"},
        {R"({"vertexColor": 0})", "objects[0].weights.pin.vertexColor: grid.obj has no vertex colours"},
    };
    for (const Case& c : cases) {
        runtest::writeIn(dir, "scene.json", gridScene(c.pin));
        const auto result = runtest::runTenvik(dir, {"scene.json", "--out", "out"});
        EXPECT_EQ(result.status, 1) << c.pin;
        EXPECT_EQ(result.errLines().size(), 1u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The cases share one directory, so this also relies on no earlier case having created the
        // folder.
        EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
    }
    // A colour on some v lines only: the first line without one is named.
    runtest::writeIn(dir, "grid.obj", colouredGrid(true));
    // Channel 2 is valid, so the fault can only come from the ninth v line, left without a colour
    // at i == 8.
    runtest::writeIn(dir, "scene.json", gridScene(R"({"vertexColor": 2})"));
    const auto partly = runtest::runTenvik(dir, {"scene.json", "--out", "out"});
    EXPECT_EQ(partly.status, 1);
    EXPECT_NE(partly.err.find("grid.obj: the 9th v line has no vertex colour"), std::string::npos) << partly.err;
}

}  // namespace
