// What the scene loader and the run's scene warnings tell a user about a scene that reads but
// is likely not what was meant: angles written in degrees, a Mesh among the colliders, a
// mistyped mesh path.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/run/run_warnings.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

/// A scene of a triangle "Cloth" relaxed by "Relax", a Null "Ball" and a Mesh "Floor";
/// `top` goes before "objects", `ball` and `colliders` into the Ball and the effect.
runner::LoadedScene hintScene(const std::string& dir, const std::string& top, const std::string& ball,
                              const std::string& colliders = "[]") {
    // The mesh must be on disk before parseScene runs, since a mesh file that can't be opened
    // makes it throw.
    runtest::writeIn(dir, "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The pieces are pasted in as raw JSON: `top` has to end with a comma, `ball` has to start
    // with one, and `colliders` is a whole array.
    const std::string text = "{\"frames\": [1, 24], " + top + R"("objects": [
        {"name": "Cloth", "type": "Mesh", "mesh": "tri.obj"},
        {"name": "Floor", "type": "Mesh", "mesh": "tri.obj"},
        {"name": "Ball", "type": "Null")" + ball + R"(}],
      "effects": [{"name": "Relax", "targets": ["Cloth"], "colliders": )" + colliders + "}]}";
    // The scene text itself is never written to disk; the path gives the folder in which tri.obj
    // is looked up and the name used in messages.
    return runner::parseScene(text, (fs::path(dir) / "scene.json").string(), std::nullopt);
}

TEST(SceneHints, AnglesInDegreesAreConvertedOnceOnReading) {
    const std::string dir = testsupport::makeTempDir("hints-degrees");
    const runner::LoadedScene scene = hintScene(dir, R"("angleUnit": "degrees", )",
                                                R"(, "angles": {"1": [90, 0, -45], "24": [360, 0.5, 0]})");
    // Ball is the third entry of "objects" in hintScene; moving it there changes this index.
    const standin::ObjectDesc& ball = scene.desc.objects[2];
    ASSERT_EQ(ball.angles.keys.size(), 2u);
    const standin::Point first = ball.angles.keys.at(1), last = ball.angles.keys.at(24);
    // As Python's math.radians and Blender compute it: degrees times (pi / 180).
    EXPECT_EQ(first, (standin::Point{90 * (kPi / 180), 0, -45 * (kPi / 180)}));
    EXPECT_EQ(last, (standin::Point{360 * (kPi / 180), 0.5 * (kPi / 180), 0}));
    // A raw 360 would draw the warning about degrees, so silence shows that the check sees the
    // converted value, about 6.28.
    EXPECT_TRUE(runner::sceneWarnings(scene).empty());
    // Radians, the default, are taken as written.
    const runner::LoadedScene radians = hintScene(dir, R"("angleUnit": "radians", )", R"(, "angles": [1.5, 0, 0])");
    // Angles given as one array, not by frame, still make a key; begin() finds it whatever frame
    // it is stored under.
    EXPECT_EQ(radians.desc.objects[2].angles.keys.begin()->second, (standin::Point{1.5, 0, 0}));
}

TEST(SceneHints, AnUnknownAngleUnitIsRefusedWithTheNearestOne) {
    const std::string dir = testsupport::makeTempDir("hints-unit");
    try {
        hintScene(dir, R"("angleUnit": "degree", )", "");
        FAIL() << "an unknown unit was taken";
    } catch (const runner::SceneError& e) {
        // Searched for and not compared whole, so the folder that may stand before scene.json
        // doesn't matter.
        EXPECT_NE(std::string(e.what()).find(
                      "scene.json: angleUnit: unknown angle unit \"degree\" (expected \"radians\" or \"degrees\") (did "
                      "you mean \"degrees\"?)"),
                  std::string::npos)
            << e.what();
    }
}

// One scene variant and the exact warnings it must give; an empty list means that it must stay
// quiet. The name becomes both the test's name and part of its folder's, so it has to be unique
// and made of letters, digits or underscores.
struct WarningCase {
    const char* name;
    const char* top;  ///< before "objects"
    const char* ball;
    const char* colliders;
    std::vector<std::string> warnings;
};

class SceneWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SceneWarnings, NameTheObjectTheFrameAndTheValue) {
    const WarningCase& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("hints-") + c.name);
    // Comparing whole vectors checks the number and order of the warnings too, so an extra one
    // fails the case.
    EXPECT_EQ(runner::sceneWarnings(hintScene(dir, c.top, c.ball, c.colliders)), c.warnings);
}

const std::string kRadiansNote = "; angles are radians unless the scene gives \"angleUnit\": \"degrees\"";

// An angle is suspected only when it is a whole number and larger than a turn in size: 6 is below
// 6.283, and 7.5 and -100.25 have fractions, so all three are quiet, while 90 is told. In the
// keyed case -180 at frame 12 comes first, and -360 and 45 at frame 24 are the 2 more. Of the
// colliders Ball and Floor, only the Mesh is named.
INSTANTIATE_TEST_SUITE_P(
    Runner, SceneWarnings,
    ::testing::Values(
        WarningCase{"RadiansAreQuiet", "", R"(, "angles": [1.5708, -3.14159, 6])", "[\"Ball\"]", {}},
        WarningCase{"FractionsAboveATurnAreQuiet", "", R"(, "angles": [7.5, 0, -100.25])", "[]", {}},
        WarningCase{"AWholeNumberAboveATurn", "", R"(, "angles": [90, 0, 0])", "[]",
                    {"Ball: the angle 90 at every frame looks like degrees but is 90 radians (5156.62 degrees)" +
                     kRadiansNote}},
        WarningCase{"KeyedOnceWithTheFirstFrameAndTheRestCounted", "",
                    R"(, "angles": {"1": [0, 0, 0], "12": [0, -180, 0], "24": [0, -360, 45]})", "[]",
                    {"Ball: the angle -180 at frame 12 looks like degrees but is -180 radians (-10313.2 degrees) and 2 "
                     "more such values" + kRadiansNote}},
        WarningCase{"DegreesGivenAreQuiet", R"("angleUnit": "degrees", )", R"(, "angles": [90, 0, 0])", "[]", {}},
        WarningCase{"AMeshCollider", "", "", "[\"Ball\", \"Floor\"]",
                    {"Relax: the collider Floor is a Mesh, which moves nothing (only Null and Procedural objects "
                     "push points out)"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SceneHints, AMeshColliderOfTheStoredBlockIsToldToo) {
    const std::string dir = testsupport::makeTempDir("hints-block");
    runtest::writeIn(dir, "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The collider is given only through the effect's "data", with no "colliders" list, and must
    // lead to the same message as the list does.
    const std::string text = R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj"},
        {"name": "Floor", "type": "Mesh", "mesh": "tri.obj"}],
      "effects": [{"name": "Relax", "targets": ["Cloth"],
                   "data": {"CollisionItemsNum": 1, "CollisionItem_0": "Floor"}}]})";
    const auto scene = runner::parseScene(text, (fs::path(dir) / "scene.json").string(), std::nullopt);
    EXPECT_EQ(runner::sceneWarnings(scene),
              std::vector<std::string>{"Relax: the collider Floor is a Mesh, which moves nothing (only Null and "
                                       "Procedural objects push points out)"});
}

// A mistyped mesh path gets the nearest OBJ file of its folder, as a mistyped scene path does;
// the files of a sequence are told as missing, never as another frame's file.
TEST(SceneHints, AMistypedMeshPathGetsTheNearestFile) {
    const std::string dir = testsupport::makeTempDir("hints-mesh-path");
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    runtest::writeIn(dir, "meshes/cloth.obj", tri);
    // A decoy: as near in name as cloth.obj, but not an OBJ file, so it must not be suggested.
    runtest::writeIn(dir, "meshes/cloth.txt", "");
    // Frame 1 of the sequence exists and frame 2 doesn't, so reading frames 1 to 2 fails with a
    // very similar name lying beside the missing one.
    runtest::writeIn(dir, "seq/cloth_0001.obj", tri);
    // Forward slashes on every platform, as the suggestion writes its path.
    const std::string folder = fs::path(dir).generic_string();
    // `told` is the end that the message must have, or empty when no suggestion may appear. A
    // dropped letter (clth) and two swapped ones (cloht) are near enough to cloth; banner is not.
    const struct {
        const char* mesh;
        std::string told;
    } cases[] = {
        {R"("mesh": "meshes/clth.obj")", "(did you mean \"" + folder + "/meshes/cloth.obj\"?)"},
        {R"("mesh": "meshes/cloht.obj")", "(did you mean \"" + folder + "/meshes/cloth.obj\"?)"},
        {R"("mesh": "meshes/banner.obj")", ""},
        {R"("meshSequence": "seq/cloth_%04d.obj")", ""},
    };
    for (const auto& c : cases) {
        // The text stops inside the object, so that each case can supply either "mesh" or
        // "meshSequence" before the brackets are closed.
        const std::string text = std::string(R"({"frames": [1, 2], "objects": [{"name": "Cloth", "type": "Mesh", )") +
                                 c.mesh + "}]}";
        try {
            runner::parseScene(text, (fs::path(dir) / "scene.json").string(), std::nullopt);
            ADD_FAILURE() << c.mesh << " was read";
        } catch (const runner::SceneError& e) {
            const std::string what = e.what();
            // The system's reason has to be there in each case, with or without a suggestion after
            // it.
            EXPECT_NE(what.find("No such file or directory"), std::string::npos) << what;
            if (c.told.empty()) EXPECT_EQ(what.find("did you mean"), std::string::npos) << what;
            else EXPECT_EQ(what.substr(what.size() - c.told.size()), c.told) << what;
        }
    }
}

}  // namespace
