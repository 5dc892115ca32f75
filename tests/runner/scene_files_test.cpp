// Reading and writing the runner's files in process: OBJ in and out, sequence patterns,
// output names, the saved scene, the summary line.
#include <cstdio>
#include <cmath>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "runner/run/driver.h"
#include "runner/scene/obj_reader.h"
#include "runner/outputs/obj_writer.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"
#include "runner/scene/scene_writer.h"

namespace {

// Mixes \r\n and \n line ends, a trailing comment and vt, vn, g and s lines, so the counts below
// hold only if none of these adds a point or a face.
TEST(ObjReader, KeepsPolygonsOfAnySizeAndEveryIndexForm) {
    const runner::ObjMesh mesh = runner::parseObj(
        "# a quad, a spring and a lone corner\r\n"
        "v 0 0 0\nv 1 0 0\r\nv 1 1 0 1.0\nv 0 1 0   # fourth\n"
        "vt 0 0\nvn 0 0 1\ng group\ns off\n"
        "f 1/1/1 2//1 3/1 -1\n"
        "f 1 2\n"
        "f 3\n",
        "m.obj");
    ASSERT_EQ(mesh.points.size(), 4u);
    // The third v line carries a fourth value, 1.0, which has no place in the point read from it.
    EXPECT_EQ(mesh.points[2], (standin::Point{1, 1, 0}));
    // File indices count from 1 and the stored ones from 0. Of 1/1/1, 2//1 and 3/1 only the part
    // before the first slash picks the point, and -1 after four points is the fourth, stored as 3.
    // Faces of two points and of one are kept too.
    EXPECT_EQ(mesh.faces, (std::vector<std::vector<uint32_t>>{{0, 1, 2, 3}, {0, 1}, {2}}));
}

TEST(ObjReader, NegativeIndicesCountBackFromThePointsReadSoFar) {
    // The same -1 means different points on the two f lines: with two points read it is index 1,
    // with three it is index 2. So -2 -1 gives {0, 1}, and -1 1 -2 gives {2, 0, 1}.
    const runner::ObjMesh mesh = runner::parseObj("v 0 0 0\nv 1 0 0\nf -2 -1\nv 2 0 0\nf -1 1 -2\n", "m.obj");
    EXPECT_EQ(mesh.faces, (std::vector<std::vector<uint32_t>>{{0, 1}, {2, 0, 1}}));
}

TEST(ObjReader, SeventeenDigitsReadBackExactly) {
    // Values that a shorter decimal form would change: nextafter(1.0, 2.0) differs from 1 in its
    // last bit only, and denorm_min is the smallest positive double. Seventeen significant digits
    // are enough to tell any two doubles apart.
    const std::vector<standin::Point> points = {
        {0.1, 1.0 / 3.0, -0.0},
        {3.8944271909999157, 0.8944271909999159, 1e-300},
        {std::nextafter(1.0, 2.0), -123456789.123456789, std::numeric_limits<double>::denorm_min()}};
    const runner::ObjMesh mesh = runner::parseObj(runner::objText(points, {{0, 1, 2}}), "m.obj");
    ASSERT_EQ(mesh.points.size(), points.size());
    // EXPECT_EQ on purpose: a near comparison would pass even if the text lost the last bits.
    for (size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.points[i][k], points[i][k]) << i << "," << k;
    // Whole numbers are written without a decimal part, indices go from 0-based back to 1-based,
    // and a face that repeats a point keeps both entries.
    EXPECT_EQ(runner::objText({{1, 2, 3}}, {{0}, {0, 0}}), "v 1 2 3\nf 1\nf 1 1\n");
}

TEST(ObjReader, FaultsNameTheLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\n\nf 1 2 9\n", "m.obj:4: face index 9 is out of range (the file has 2 points)"},
        {"v 0 0 0\nf 1 -2\n", "m.obj:2: face index -2 is out of range (1 points read so far)"},
        {"v 0 0 0\nf 0 1\n", "m.obj:2: \"0\" is not a point index"},
        {"v 0 0 0\nf 1/2 x\n", "m.obj:2: \"x\" is not a point index"},
        {"v 0 0 0\nf\n", "m.obj:2: a face needs at least one point"},
        {"v 0 abc 0\n", "m.obj:1: \"abc\" is not a finite number"},
        {"v 0 0 nan\n", "m.obj:1: \"nan\" is not a finite number"},
        {"v 0 0\n", "m.obj:1: a point needs three coordinates"},
        {"v 0 0 0\nvt 0 0\nf 1/1 1/2\n", "m.obj:3: texture coordinate index 2 is out of range (the file has 1 texture coordinates)"},
        {"v 0 0 0\nf 1/-1\nvt 0 0\n", "m.obj:2: texture coordinate index -1 is out of range (0 texture coordinates read so far)"},
        {"v 0 0 0\nvt 0 0\nf 1/x\n", "m.obj:3: \"1/x\": \"x\" is not a texture coordinate index"},
        {"v 0 0 0\nvt 0 0\nf 1/0\n", "m.obj:3: \"1/0\": \"0\" is not a texture coordinate index"},
        {"v 0 0 0\nvt\n", "m.obj:2: a texture coordinate has one to three values (u [v [w]])"},
        {"v 0 0 0\nvt 0 0 0 0\n", "m.obj:2: a texture coordinate has one to three values (u [v [w]])"},
        {"v 0 0 0\nvt 0 1e999\n", "m.obj:2: \"1e999\" is not a finite number (too large)"},
        {"v 0 0 0\nf 4294967297\n", "m.obj:2: face index 4294967297 is out of range (the file has 1 points)"},
    };
    for (const auto& c : cases) {
        try {
            runner::parseObj(c.text, "m.obj");
            // ADD_FAILURE lets the loop go on, so one text that is wrongly accepted doesn't hide
            // the cases after it.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const runner::SceneError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(FramePattern, OneIntegerConversionOnly) {
    EXPECT_EQ(runner::expandFramePattern("cloth_%04d.obj", 7), "cloth_0007.obj");
    // %% becomes a single percent sign and doesn't count as the one conversion allowed.
    EXPECT_EQ(runner::expandFramePattern("100%%/f%d.obj", -3), "100%/f-3.obj");
    for (const char* bad : {"cloth.obj", "%s.obj", "%d_%d.obj", "%n.obj", "%", "%.2f", "%0256d"})
        EXPECT_THROW(runner::expandFramePattern(bad, 1), runner::SceneError) << bad;
    // Flags and widths as printf formats them, without its fixed-size buffer.
    for (const char* pattern : {"f%5d.obj", "f%-5d|", "f%+d", "f% d", "f%05d", "f%-05d|", "f%+06i", "f%u"})
        for (int frame : {-42, 0, 7, 123456}) {
            // snprintf has no defined result for a negative int given to %u, so there is nothing
            // to compare with.
            if (std::string(pattern).find('u') != std::string::npos && frame < 0) continue;
            char expected[64];
            std::snprintf(expected, sizeof expected, pattern, frame);
            EXPECT_EQ(runner::expandFramePattern(pattern, frame), expected) << pattern << " " << frame;
        }
    // The largest width taken: 254 zeros and the digit make 255 characters, while %0256d is
    // refused above.
    EXPECT_EQ(runner::expandFramePattern("%0255d", 1), std::string(254, '0') + "1");
}

TEST(OutputNames, StayInsideTheOutputDirectory) {
    EXPECT_EQ(runner::fileStem("Cloth"), "Cloth");
    EXPECT_EQ(runner::fileStem("My Cloth (2)"), "My Cloth (2)");
    // Each slash and the colon become an underscore and the dots stay, so no separator is left to
    // lead out of the directory.
    EXPECT_EQ(runner::fileStem("../up/a:b"), ".._up_a_b");
    // Dots alone would name the parent directory, so here they are replaced as well.
    EXPECT_EQ(runner::fileStem(".."), "__");
}

TEST(SavedScene, HoldsTheStoredBlocksAndMeshPathsFromItsOwnDirectory) {
    runner::LoadedScene scene;
    scene.directory = "scenes";
    // These differ from the "frames" of the JSON below, [1, 10], so the saved [2,5] can only come
    // from desc.
    scene.desc.firstFrame = 2;
    scene.desc.lastFrame = 5;
    scene.json = nlohmann::ordered_json::parse(R"({
        "frames": [1, 10],
        "objects": [{"name": "Cloth", "type": "Mesh", "mesh": "meshes/cloth.obj"}],
        "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 9, "threads": 2,
                     "colliders": ["Cloth"], "weight": {"map": "pin"}}]})");
    standin::StoredBlockDesc block;
    standin::StoredItem iterations;
    iterations.intValue = 9;
    standin::StoredItem weight;
    weight.kind = standin::StoredItem::Kind::Weight;
    weight.weight = {1, 2, 0};
    standin::StoredItem collider;
    collider.kind = standin::StoredItem::Kind::Object;
    collider.objectName = "Cloth";
    // The keys are written out exactly as spelled here, and the dump compared below also fixes
    // their order.
    block.items = {{"Iterations", iterations}, {"StregthWeightTool", weight}, {"CollisionItem_0", collider}};

    const auto saved = runner::savedSceneJson(scene, {block}, "saved/scene.json");
    EXPECT_EQ(saved["frames"].dump(), "[2,5]");
    // The mesh lies at scenes/meshes/cloth.obj; seen from saved/, that is one folder up and then
    // down into scenes.
    EXPECT_EQ(saved["objects"][0]["mesh"], "../scenes/meshes/cloth.obj");
    const auto& effect = saved["effects"][0];
    EXPECT_EQ(effect["data"].dump(), R"({"Iterations":9,"StregthWeightTool":[1,2,0],"CollisionItem_0":"Cloth"})");
    // The block's values now stand under "data", so the readable settings they came from are
    // dropped; "threads" has no item in the block and stays.
    EXPECT_FALSE(effect.contains("iterations"));
    EXPECT_FALSE(effect.contains("colliders"));
    EXPECT_FALSE(effect.contains("weight"));
    EXPECT_EQ(effect["threads"], 2);
}

TEST(Summary, HasTheFixedForm) {
    runner::RunFigures figures;
    figures.frames = 24;
    figures.targets = 1;
    figures.points = 10000;
    figures.setupMs = 12.34;
    // 4.555 has no exact binary form, so two decimals may come out as 4.55 or 4.56; the pattern
    // takes either.
    figures.evalMsMedian = 4.555;
    EXPECT_TRUE(std::regex_match(runner::summaryLine(figures),
                                 std::regex("summary: frames=24 targets=1 points=10000 setup_ms=12\\.3 "
                                            "eval_ms_median=4\\.5[56]")))
        << runner::summaryLine(figures);
    EXPECT_EQ(runner::median({3, 1, 2}), 2);
    // With an even count the two middle values are averaged: (2 + 3) / 2. The input need not be
    // sorted.
    EXPECT_EQ(runner::median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(runner::median({}), 0);
}

}  // namespace
