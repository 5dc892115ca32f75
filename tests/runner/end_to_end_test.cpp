// tenvik-run end to end: small scenes in a fresh directory, run with a fresh copy of the
// plug-in, outputs compared with values worked out by hand.
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using Points = std::vector<std::array<double, 3>>;

using RunnerEndToEnd = runtest::RunnerFixture;

// Compares component by component, so a failure names the one that is off. A difference equal to
// the tolerance still passes, so a tolerance of 0 asks for equal values.
void expectNear(const std::array<double, 3>& actual, const std::array<double, 3>& expected, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
}

// Two points joined by one spring of rest length 1 (frame 1), pulled 2 apart (frame 2).
const char* const kSpringScene = R"({
  "frames": [1, 2],
  "objects": [{"name": "Spring", "type": "Mesh", "meshSequence": "spring_%d.obj"}],
  "effects": [{"name": "Relax", "targets": ["Spring"], "iterations": ITER, "pull": 1, "push": PUSH}]
})";

// Fills the two placeholders in a copy of kSpringScene, so each call starts from the unfilled
// text. The search is case-sensitive, so ITER and PUSH do not match the keys "iterations" and
// "push"; both are 4 characters long, which is the length replaced. std::to_string writes a double
// with six decimals: a push of 1 goes in as 1.000000, still a JSON number, but a value finer than
// a millionth would be rounded.
std::string springScene(int iterations, double push) {
    std::string scene = kSpringScene;
    scene.replace(scene.find("ITER"), 4, std::to_string(iterations));
    scene.replace(scene.find("PUSH"), 4, std::to_string(push));
    return scene;
}

// Three runs over the same two meshes tell Pull and Push apart. With Push 0, one and three
// iterations must give the same points; with Push 1, a second iteration must open the spring that
// the first one left too short.
TEST_F(RunnerEndToEnd, TwoPointSpringPulledToPointSixAndOnePointFour) {
    write("spring_1.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
    write("spring_2.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    write("one.json", springScene(1, 0));
    write("three.json", springScene(3, 0));
    write("push.json", springScene(2, 1));

    for (const char* scene : {"one.json", "three.json"}) {
        // The output directory takes the scene's whole file name, so "out-one.json" is a directory
        // here. One directory per run keeps a run from passing on the files of the run before.
        const auto result = run({scene, "--out", std::string("out-") + scene, "--quiet"});
        ASSERT_EQ(result.status, 0) << result.err;
        // At rest at frame 1; at frame 2 f = -0.3, s = 0.3: each end moves 0.6 towards the
        // other, and further iterations see a compressed spring and Push 0.
        Points rest = output(std::string("out-") + scene + "/Spring_0001.obj");
        // The count is asserted, not just expected, because the lines after it index the points
        // and would read past the end of a short list.
        ASSERT_EQ(rest.size(), 2u);
        expectNear(rest[1], {1, 0, 0}, 1e-15);
        Points relaxed = output(std::string("out-") + scene + "/Spring_0002.obj");
        ASSERT_EQ(relaxed.size(), 2u);
        // f is the squared rest length over the sum of the squared distance and the squared rest
        // length, less one half: 1 / (4 + 1) - 0.5 = -0.3. An end moves 0.3 * 2 = 0.6, so 0
        // becomes 0.6 and 2 becomes 1.4. The ends are then 0.8 apart, less than the rest length of
        // 1, which is why three iterations give what one gives.
        expectNear(relaxed[0], {0.6, 0, 0}, 1e-12);
        expectNear(relaxed[1], {1.4, 0, 0}, 1e-12);
    }

    const auto result = run({"push.json", "--out", "out-push", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The second iteration, with Push 1: d = 0.8, f = 1 / 1.64 - 0.5, s = -f.
    const double f = 1.0 / (0.64 + 1.0) - 0.5;
    // f is about 0.1098 here, so move is about -0.0878. It is negative, so the same signs as for a
    // stretched spring now send the ends apart: 0.6 - 0.0878 = 0.5122 and 1.4 + 0.0878 = 1.4878.
    const double move = -f * 0.8;
    Points pushed = output("out-push/Spring_0002.obj");
    ASSERT_EQ(pushed.size(), 2u);
    expectNear(pushed[0], {0.6 + move, 0, 0}, 1e-12);
    expectNear(pushed[1], {1.4 - move, 0, 0}, 1e-12);
    // Literal values beside the formula, so that a slip in the formula above cannot pass
    // unnoticed. They are rounded to three decimals, hence the wider tolerance.
    EXPECT_NEAR(pushed[0][0], 0.512, 1e-3);
    EXPECT_NEAR(pushed[1][0], 1.488, 1e-3);
}

// Four points cover the cases of a collider: inside on an axis, inside off the axes, exactly on
// the surface, and outside. The points are judged in the ellipsoid's own space, where it is a unit
// sphere: subtract the centre, divide by the semi-axes, and a length below 1 means inside.
TEST_F(RunnerEndToEnd, NullColliderPushesPointsOutOfItsEllipsoid) {
    // Semi-axes 2, 1, 1 about (3, 0, 0); iterations 0 and weight 1: output = collided input.
    write("points.obj", "v 4 0 0\nv 3.5 0.5 0\nv 5 0 0\nv 0 0 0\nf 1 2 3 4\n");
    // The scene names no frames, and the run then writes frame 1, which is the file read below.
    write("scene.json", R"({
      "objects": [
        {"name": "Points", "type": "Mesh", "mesh": "points.obj"},
        {"name": "Ball", "type": "Null", "position": [3, 0, 0], "scale": [2, 1, 1]}
      ],
      "effects": [{"name": "Relax", "targets": ["Points"], "iterations": 0, "colliders": ["Ball"]}]
    })");
    const auto result = run({"scene.json", "--out", "out", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    Points out = output("out/Points_0001.obj");
    ASSERT_EQ(out.size(), 4u);
    // (4, 0, 0) is (0.5, 0, 0) in the ellipsoid's space. Scaled to length 1 it becomes (1, 0, 0),
    // which is 3 + 2 * 1 = 5 in the world.
    EXPECT_DOUBLE_EQ(out[0][0], 5.0);
    EXPECT_DOUBLE_EQ(out[0][1], 0.0);
    // (3.5, 0.5, 0) is (0.25, 0.5, 0) in the ellipsoid's space, of length 0.5590. Divided by that
    // it is (0.4472, 0.8944, 0), and back in the world 3 + 2 * 0.4472 = 3.8944 and 0.8944. Pushing
    // along the world direction from the centre would give another point, so these values pin the
    // space in which the push is made.
    EXPECT_DOUBLE_EQ(out[1][0], 3.8944271909999157);
    EXPECT_DOUBLE_EQ(out[1][1], 0.8944271909999159);
    EXPECT_EQ(out[1][2], 0.0);
    EXPECT_EQ(out[2], (std::array<double, 3>{5, 0, 0}));  // on the surface: unchanged
    EXPECT_EQ(out[3], (std::array<double, 3>{0, 0, 0}));  // outside: unchanged
}

TEST_F(RunnerEndToEnd, RestLengthsAreMeasuredInWorldSpaceThroughTheParent) {
    // The parent/child pair of the transform example: the child's points (0,0,0) and
    // (1,0,0) lie at (1,5,0) and (1,5,-2) in world space, so the spring's rest length is 2,
    // not 1. At frame 2 the child's scale is 4: the points lie 4 apart, f = 4/20 - 0.5 =
    // -0.3, and each end moves 0.3 * 4 = 1.2 towards the other.
    write("arm.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
    // The quarter turn takes the arm's x axis to -z, so a scale of 2 puts its second point at z =
    // -2. The expected y of 5 is the rig's 5 plus the arm's 1 less the rig's childOffset of 1. The
    // arm's own childOffset must not show in the result: the arm has no children, and a stray 7
    // would be plain to see.
    write("scene.json", R"({
      "frames": [1, 2],
      "objects": [
        {"name": "Arm", "type": "Mesh", "mesh": "arm.obj", "parent": "Rig",
         "position": [1, 1, 0], "angles": [1.5707963267948966, 0, 0],
         "scale": {"1": [2, 2, 2], "2": [4, 4, 4]}, "childOffset": [7, 7, 7]},
        {"name": "Rig", "type": "Null", "position": [0, 5, 0], "childOffset": [0, 1, 0]}
      ],
      "effects": [{"name": "Relax", "targets": ["Arm"], "iterations": 1, "pull": 1, "push": 0}]
    })");
    const auto result = run({"scene.json", "--out", "out", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    Points first = output("out/Arm_0001.obj");
    ASSERT_EQ(first.size(), 2u);
    expectNear(first[0], {1, 5, 0}, 1e-12);
    expectNear(first[1], {1, 5, -2}, 1e-12);
    Points second = output("out/Arm_0002.obj");
    ASSERT_EQ(second.size(), 2u);
    // Before relaxing, the points of frame 2 lie at z = 0 and z = -4. Moving each by 1.2 gives
    // -1.2 and -2.8. A rest length of 1, taken from the untransformed mesh, would give f = 1 / 17
    // - 0.5 and other points.
    expectNear(second[0], {1, 5, -1.2}, 1e-12);
    expectNear(second[1], {1, 5, -2.8}, 1e-12);
}

// Runs the same scene twice, first with progress lines and then with --quiet, and checks whole
// lines with regex_match, so extra text before or after a line's fields fails too. Timings vary
// from run to run, so only their form and number of decimals are fixed.
TEST_F(RunnerEndToEnd, ProgressLinesAndSummary) {
    write("spring_1.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
    write("spring_2.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    write("scene.json", springScene(1, 0));
    const std::regex summary(
        "summary: frames=2 targets=1 points=2 setup_ms=[0-9]+\\.[0-9] eval_ms_median=[0-9]+\\.[0-9]{2}");

    auto result = run({"scene.json", "--out", "out"});
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = result.outLines();
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_TRUE(std::regex_match(lines.back(), summary)) << lines.back();
    const std::string times = " write_ms=[0-9]+\\.[0-9] elapsed=[0-9]+:[0-9]{2} left=[0-9]+:[0-9]{2}";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("frame 1/2: targets=1 points=2 eval_ms=[0-9]+\\.[0-9]{3}" + times)))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("frame 2/2: targets=1 points=2 eval_ms=[0-9]+\\.[0-9]{3}" + times)))
        << lines[1];
    // The run ends by saying where its output went, on standard error: what, where, each file's size.
    const auto err = result.errLines();
    // Other messages may come first on standard error, so the two lines are taken from the end.
    // The size check comes before err.size() - 2, which would wrap round on a shorter list.
    ASSERT_GE(err.size(), 2u) << result.err;
    EXPECT_EQ(err[err.size() - 2],
              "tenvik-run: wrote 2 meshes to " + (fs::path(dir_) / "out").lexically_normal().string() + " (48 B):")
        << result.err;
    // The sizes follow from the text: two lines "v 0 0 0" and "v 1 0 0" of 8 bytes each with their
    // line ends, and "f 1 2" with 6, make 22. Frame 2 writes 0.6 and 1.4, two characters more on
    // each point line, hence 26, and 48 together. More digits or other line ends would change
    // these numbers.
    EXPECT_EQ(err.back(), "  Spring_0001.obj (22 B) and Spring_0002.obj (26 B)") << result.err;

    // --frames narrows the run to one frame of the scene's two, and --quiet leaves the summary as
    // the only line on standard output.
    result = run({"scene.json", "--out", "out", "--quiet", "--frames", "2:2"});
    ASSERT_EQ(result.status, 0) << result.err;
    lines = result.outLines();
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("summary: frames=1 targets=1 points=2 .*"))) << lines[0];
}

TEST_F(RunnerEndToEnd, OutputKeepsFacesAsReadAndSkipsMeshesThatAreNoTarget) {
    // The second face counts back from the last of the four points: -4 is point 1 and -3 is point
    // 2. The output must therefore have "f 1 2", and "f 1 2 3 4" for the first face, without the
    // texture indices.
    write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1/1 2/2 3/3 4/4\nf -4 -3\n");
    write("scene.json", R"({
      "frames": [3, 4],
      "objects": [
        {"name": "Quad", "type": "Mesh", "mesh": "quad.obj", "position": [0, 0, 2]},
        {"name": "Other", "type": "Mesh", "mesh": "quad.obj"}
      ],
      "effects": [{"name": "Relax", "targets": ["Quad"], "iterations": 0}]
    })");
    // "nested" does not exist beforehand, so the run has to create both levels of the output path.
    const auto result = run({"scene.json", "--out", "nested/out", "--quiet", "--png"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testsupport::readFile(path("nested/out/Quad_0003.obj")),
              "v 0 0 2\nv 1 0 2\nv 1 1 2\nv 0 1 2\nf 1 2 3 4\nf 1 2\n");
    EXPECT_TRUE(fs::exists(path("nested/out/Quad_0004.obj")));
    EXPECT_GT(fs::file_size(path("nested/out/Quad_0004.png")), 100u);
    // The first byte of a PNG signature is not a letter; the three after it spell the name.
    EXPECT_EQ(testsupport::readFile(path("nested/out/Quad_0004.png")).substr(1, 3), "PNG");
    EXPECT_FALSE(fs::exists(path("nested/out/Other_0003.obj")));
}

// The ball has radius 0.8 and rises from y = -1 to y = 0.2. At frame 1 its top is at -0.2 and
// clears the cloth; at frame 2 its centre is halfway, at -0.4, and at frame 3 the middle of the
// cloth is 0.2 from its centre, well inside. The first and last of the nine weights are 0, which
// holds two opposite corners. ThreadCountsGiveTheSameOutput inserts text before the key
// "iterations", so that key has to stay in this scene.
const char* const kColliderScene = R"({
  "frames": [1, 3],
  "objects": [
    {"name": "Cloth", "type": "Mesh", "mesh": "meshes/grid.obj",
     "weights": {"pin": [0, 1, 1, 1, 1, 1, 1, 1, 0]}},
    {"name": "Ball", "type": "Null", "position": {"1": [0, -1, 0], "3": [0, 0.2, 0]}, "scale": [0.8, 0.8, 0.8]}
  ],
  "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 3, "pull": 1, "push": 0.5,
               "weight": {"map": "pin"}, "colliders": ["Ball"]}]
})";

// Three rows of three points in the plane y = 0, joined by four quads. The fifth point, index 4,
// is the middle one at the origin. The count must match the nine weights in kColliderScene.
const char* const kGrid =
    "v -1 0 -1\nv 0 0 -1\nv 1 0 -1\nv -1 0 0\nv 0 0 0\nv 1 0 0\nv -1 0 1\nv 0 0 1\nv 1 0 1\n"
    "f 1 2 5 4\nf 2 3 6 5\nf 4 5 8 7\nf 5 6 9 8\n";

TEST_F(RunnerEndToEnd, SavedSceneRunsToTheSameOutput) {
    write("meshes/grid.obj", kGrid);
    write("scene.json", kColliderScene);
    // The scene is saved one level below the original, so a mesh path copied over unchanged would
    // no longer lead to the file. The saved text has to start again from its own folder:
    // ../meshes/grid.obj.
    fs::create_directories(path("saved"));
    auto result = run({"scene.json", "--out", "first", "--quiet", "--save-scene", "saved/again.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string saved = testsupport::readFile(path("saved/again.json"));
    EXPECT_NE(saved.find("\"data\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"Iterations\": 3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"CollisionItem_0\": \"Ball\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("../meshes/grid.obj"), std::string::npos) << saved;

    result = run({"saved/again.json", "--out", "second", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* file : {"Cloth_0001.obj", "Cloth_0002.obj", "Cloth_0003.obj"}) {
        const std::string first = testsupport::readFile(path(std::string("first/") + file));
        // Two empty texts would compare as equal, so the comparison counts only once the first is
        // known to have content.
        EXPECT_FALSE(first.empty()) << file;
        EXPECT_EQ(first, testsupport::readFile(path(std::string("second/") + file))) << file;
    }
    // The collider acted: the middle point was pushed off the plane at frame 3.
    EXPECT_NE(output("first/Cloth_0003.obj")[4][1], 0.0);
}

TEST_F(RunnerEndToEnd, TraceShowsTheConversationWithTheHost) {
    write("meshes/grid.obj", kGrid);
    write("scene.json", kColliderScene);
    const auto result = run({"scene.json", "--out", "out", "--quiet", "--trace", "trace.txt", "--save-scene",
                             "saved.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string trace = testsupport::readFile(path("trace.txt"));
    // Compares the first place of each text and is false when either is absent, so a missing call
    // cannot pass as being in order.
    auto before = [&](const std::string& a, const std::string& b) {
        size_t i = trace.find(a), j = trace.find(b);
        return i != std::string::npos && j != std::string::npos && i < j;
    };
    // Looks for one complete line of the trace. The pattern is a regular expression, so brackets
    // that stand in the trace itself have to be escaped by the caller.
    auto line = [&](const std::string& pattern) {
        return std::regex_search(trace, std::regex("(^|\\n)" + pattern + "\\n"));
    };
    // The entry's subscriptions come before the module is registered.
    EXPECT_TRUE(line("fxModuleAccess 11 402659333 0")) << trace.substr(0, 2000);
    EXPECT_TRUE(line("fxModuleAccess 10 4096 0"));
    EXPECT_TRUE(before("fxModuleAccess ", "fxModuleRegister "));
    // Channel set-up of the effect object, panel construction, stored items.
    EXPECT_TRUE(line("fxChannelSetup [0-9]+ \"Pull\" 0 4 1 null null 0")) << trace.substr(0, 4000);
    EXPECT_TRUE(line("fxChannelSetup [0-9]+ \"Push\" 1 4 0 null null 0"));
    // One pattern spans two lines, so the position has to be set directly after the control is
    // made, with no other call between them.
    EXPECT_TRUE(std::regex_search(trace, std::regex("fxCC_DragInt \"Iterations\" ptr 1 0 100 1 0\\n"
                                                    "fxConSetPos [0-9]+ 55 10\\n")));
    EXPECT_TRUE(line("fxCC_ObjectPopup \"New\" null 0 150 \\[\"Null\",\"Procedural\"\\] null null 262400"));
    EXPECT_TRUE(line("fxArgSaveInt ptr \"Iterations\" 3 0"));
    EXPECT_TRUE(line("fxArgSaveWeight ptr \"StregthWeightTool\" \\[1,1,0\\] 0"));
    EXPECT_TRUE(line("fxArgSaveInt ptr \"CollisionItemsNum\" 1 0"));
    EXPECT_TRUE(line("fxArgSaveObj ptr \"CollisionItem_0\" 2 [0-9]+"));
    // Per-point calls are counted per message, not listed: one evaluation moves 9 points.
    EXPECT_TRUE(line("# per-point calls: fxMeshPoint=[1-9][0-9]* fxMeshPointWeight=[0-9]+ fxDisplacePoint=9"));
    // The blank after the name matters: it matches a listed call but not the counting line, where
    // "=" follows the name.
    EXPECT_FALSE(std::regex_search(trace, std::regex("(^|\\n)fxMeshPoint ")));
}

TEST_F(RunnerEndToEnd, RefusedEntrySaysWhatTheHostWasTold) {
    write("meshes/grid.obj", kGrid);
    write("scene.json", kColliderScene);
    // The host is made to lack one function, which turns the entry into a refusal. The test
    // follows that refusal through its stages: the plug-in's message, the entry's return value 4,
    // the runner's report and exit status 2. No output directory may appear, but the trace must be
    // written even though the run failed.
    const auto result = run({"scene.json", "--out", "out", "--host-lacks", "fxUndoRecord", "--trace", "trace.txt"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("[Tenvik] fxUndoRecord could not be found!"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("halcyraEntry returned 4"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the host was told: \"fxUndoRecord could not be found!\""), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(path("out")));
    EXPECT_NE(testsupport::readFile(path("trace.txt")).find("fxMessageSend"), std::string::npos);
}

TEST_F(RunnerEndToEnd, MissingPluginExitsWithTwo) {
    write("scene.json", "{}");
    // Calls runTenvik directly so that --plugin can name a file that does not exist. The exit
    // status is 2, the same as for a plug-in whose entry refuses.
    const auto result = runtest::runTenvik(dir_, {"scene.json", "--out", "out", "--plugin", path("none/libTenvik64.so")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot load the plug-in"), std::string::npos) << result.err;
}

TEST_F(RunnerEndToEnd, ThreadCountsGiveTheSameOutput) {
    write("meshes/grid.obj", kGrid);
    std::string scene = kColliderScene;
    for (int threads : {1, 2, 5}) {
        std::string withThreads = scene;
        // A replacement of length 0 inserts: the setting goes in front of "iterations" and brings
        // its own comma, so the JSON stays well formed.
        withThreads.replace(withThreads.find("\"iterations\""), 0, "\"threads\": " + std::to_string(threads) + ", ");
        write("scene" + std::to_string(threads) + ".json", withThreads);
        const auto result = run({"scene" + std::to_string(threads) + ".json", "--out",
                                 "out" + std::to_string(threads), "--quiet"});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // Compared as text, so even a last digit that depends on how nine points are shared among 2 or
    // 5 threads would show. Frame 1 is left out: the cloth is at rest and the ball does not reach
    // it.
    for (const char* file : {"Cloth_0002.obj", "Cloth_0003.obj"})
        for (const char* other : {"out2/", "out5/"})
            EXPECT_EQ(testsupport::readFile(path(std::string("out1/") + file)),
                      testsupport::readFile(path(std::string(other) + file)))
                << other << file;
}

TEST_F(RunnerEndToEnd, KeyedValuesInterpolateAndHoldOutsideTheirKeys) {
    write("spring_1.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
    write("spring_2.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    // Frame 3 repeats the mesh of frame 2, so only the pull can make the outputs of these two
    // frames differ.
    write("spring_3.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    const std::string sequence = R"({"frames": [1, 3],
      "objects": [{"name": "Spring", "type": "Mesh", "meshSequence": "spring_%d.obj"}],
      "effects": [{"name": "Relax", "targets": ["Spring"], "iterations": 1, "push": 0, "pull": PULL}]})";
    auto withPull = [&](const std::string& pull) {
        std::string scene = sequence;
        return scene.replace(scene.find("PULL"), 4, pull);
    };
    write("keyed.json", withPull(R"({"1": 0, "3": 1})"));
    write("half.json", withPull("0.5"));
    // Both runs must succeed before their files are compared; the ASSERT ends the test at the
    // first failure.
    for (const char* scene : {"keyed.json", "half.json"})
        ASSERT_EQ(run({scene, "--out", std::string("out-") + scene, "--quiet"}).status, 0) << scene;
    // Halfway between the keys the pull is 0.5, as the constant 0.5 gives.
    EXPECT_EQ(testsupport::readFile(path("out-keyed.json/Spring_0002.obj")),
              testsupport::readFile(path("out-half.json/Spring_0002.obj")));
    EXPECT_NE(testsupport::readFile(path("out-keyed.json/Spring_0002.obj")),
              testsupport::readFile(path("out-keyed.json/Spring_0003.obj")));

    // Frames before the first key and after the last hold those keys' values, also when
    // --frames runs beyond the scene's own frames.
    write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    write("moving.json", R"({"frames": [2, 3],
      "objects": [{"name": "Quad", "type": "Mesh", "mesh": "quad.obj",
                   "position": {"2": [0, 0, 0], "4": [0, 2, 0]}}],
      "effects": [{"name": "Relax", "targets": ["Quad"], "iterations": 0}]})");
    // The scene covers frames 2 and 3 and has keys at 2 and 4, so frames 1 to 6 go past both ends
    // of each.
    const auto result = run({"moving.json", "--out", "moving", "--frames", "1:6"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    ASSERT_EQ(lines.size(), 7u) << result.out;  // one line per frame, then the summary
    EXPECT_EQ(lines.back().rfind("summary: frames=6 targets=1 points=4 ", 0), 0u) << lines.back();
    const double expectedY[] = {0, 0, 1, 2, 2, 2};
    for (int frame = 1; frame <= 6; ++frame) {
        const Points out = output("moving/Quad_000" + std::to_string(frame) + ".obj");
        ASSERT_EQ(out.size(), 4u) << frame;
        // The third point starts at (1, 1, 0). At frame 3, halfway between the keys, y is 1 + 1 =
        // 2; from frame 4 on it stays at 3. The tolerance is 0 because these sums are exact in a
        // double.
        expectNear(out[2], {1, 1 + expectedY[frame - 1], 0}, 0);
    }
}

TEST_F(RunnerEndToEnd, AnimatedWeightMapIsReadAgainEveryFrame) {
    write("spring_1.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
    write("spring_2.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    const std::string scene = R"({"frames": [1, 2],
      "objects": [{"name": "Spring", "type": "Mesh", "meshSequence": "spring_%d.obj",
                   "weights": {"free": {"1": [0, 0], "2": [1, 1]}}}],
      "effects": [{"name": "Relax", "targets": ["Spring"], "iterations": 1, "pull": 1, "push": 0,
                   "weight": {"map": "free", "animated": ANIMATED}}]})";
    for (const char* animated : {"true", "false"}) {
        std::string text = scene;
        // The text replaced is the 8-letter placeholder; the lower-case key "animated" does not
        // match it. The same word names the scene file and the output directory.
        write(std::string(animated) + ".json", text.replace(text.find("ANIMATED"), 8, animated));
        ASSERT_EQ(run({std::string(animated) + ".json", "--out", animated, "--quiet"}).status, 0) << animated;
    }
    // Animated: frame 2 reads the weights 1 and relaxes; otherwise the set-up's 0 holds.
    const Points animated = output("true/Spring_0002.obj");
    ASSERT_EQ(animated.size(), 2u);
    expectNear(animated[0], {0.6, 0, 0}, 1e-12);
    expectNear(animated[1], {1.4, 0, 0}, 1e-12);
    // Weight 0 has to leave the input exactly as it was, so the points are compared for equality
    // and not within a tolerance.
    EXPECT_EQ(output("false/Spring_0002.obj"), (Points{{0, 0, 0}, {2, 0, 0}}));
}

TEST_F(RunnerEndToEnd, StoredBlockThenPanelSettingsInTheirOrder) {
    // One effect with a stored block naming a Null collider, a Procedural collider through
    // the panel, a whole number written as 1.0 and a thread count the plug-in takes as it
    // comes; an effect before it, with no settings at all, shares its target (each effect
    // reads the input points, so the last one's displacements are written).
    write("line.obj", "v 3.5 0 0\nv 0 0 0\nf 1 2\n");
    write("other.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
    // The Ball is 30 units off on the other side and touches nothing. It is there for its place in
    // the list: it comes from the stored block, and the Shape set through the panel has to be
    // added after it, not replace it.
    write("scene.json", R"({"frames": [1, 2],
      "objects": [
        {"name": "Line", "type": "Mesh", "mesh": "line.obj"},
        {"name": "Other", "type": "Mesh", "mesh": "other.obj"},
        {"name": "Shape", "type": "Procedural", "position": [3, 0, 0]},
        {"name": "Ball", "type": "Null", "position": [-30, 0, 0]}
      ],
      "effects": [
        {"name": "Plain", "targets": ["Other", "Line"]},
        {"name": "Relax", "targets": ["Line"], "threads": 0, "colliders": ["Shape"], "iterations": 1.0,
         "data": {"CollisionItemsNum": 1, "CollisionItem_0": "Ball"}}
      ]})");
    const auto result = run({"scene.json", "--out", "out", "--trace", "trace.txt", "--save-scene", "saved.json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = result.outLines();
    ASSERT_EQ(lines.size(), 3u) << result.out;
    // Distinct target meshes of all effects, and their points together.
    EXPECT_EQ(lines.back().rfind("summary: frames=2 targets=2 points=5 ", 0), 0u) << lines.back();
    EXPECT_TRUE(fs::exists(path("out/Other_0002.obj")));

    // The Procedural collider (unit sphere at x = 3) pushed the first point out to x = 4.
    const Points line = output("out/Line_0001.obj");
    ASSERT_EQ(line.size(), 2u);
    EXPECT_NEAR(line[0][0], 4.0, 1e-12);

    // Creation, the stored block, then Iterations, Weight, the colliders, Threads.
    const std::string trace = testsupport::readFile(path("trace.txt"));
    // The line ends on both sides keep a number such as 2 from matching the start of 20. Each
    // search finds the first such call, and those first places are what the order is checked on.
    const size_t iterations = trace.find("\nfxConGetInt 2 out\n");
    const size_t add = trace.find("\nfxConGetObj 8 out\n");
    const size_t threads = trace.find("\nfxConGetInt 15 out\n");
    ASSERT_NE(iterations, std::string::npos) << trace;
    ASSERT_NE(add, std::string::npos);
    ASSERT_NE(threads, std::string::npos);
    EXPECT_LT(iterations, add);
    EXPECT_LT(add, threads);
    const std::string saved = testsupport::readFile(path("saved.json"));
    // The comma ends the number, so 1.0 in the scene has to be stored as the whole number 1.
    EXPECT_NE(saved.find("\"Iterations\": 1,"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"CollisionItemsNum\": 2,\n        \"CollisionItem_0\": \"Ball\",\n"
                         "        \"CollisionItem_1\": \"Shape\""),
              std::string::npos)
        << saved;
}

// Uses EXPECT inside the loop, so one broken example does not hide the results of those after it.
// Each gets an output directory named after its file, because all of them run in the same
// directory.
TEST_F(RunnerEndToEnd, BundledExamplesRun) {
    const fs::path examples = fs::path(TENVIK_SOURCE_DIR) / "examples";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(examples)) {
        if (entry.path().extension() != ".json") continue;
        ++count;
        const std::string out = "out-" + entry.path().stem().string();
        const auto result = run({entry.path().string(), "--out", out, "--quiet"});
        EXPECT_EQ(result.status, 0) << entry.path() << ": " << result.err;
        EXPECT_TRUE(fs::exists(path(out)) && !fs::is_empty(path(out))) << entry.path();
    }
    // Without a lower bound the loop would pass on a folder with no scenes in it.
    EXPECT_GE(count, 4);

    // Without a scene: the first example, with pictures.
    const auto result = run({"--out", "default", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(path("default/Cloth_0001.obj")));
    EXPECT_TRUE(fs::exists(path("default/Cloth_0001.png")));
}

}  // namespace
