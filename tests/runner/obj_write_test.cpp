// Output OBJ files: the output points in the shortest text that reads back as the same
// double, and the rest of the input file kept in its order (texture coordinates, the faces'
// texture references, o/g/s/usemtl/mtllib), normals left out; read back to check.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/scene/obj_reader.h"
#include "runner/outputs/obj_writer.h"
#include "runner/files/output_file.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using standin::Point;

// Runs the built runner on a file that mixes every kind of line, then compares the whole output
// text, so a line lost, added or moved shows up.
TEST(ObjOutput, KeepsTheRestOfTheInputFileInItsOrder) {
    const std::string dir = testsupport::makeTempDir("obj-output-kept");
    // The relative references resolve where they stand: 4/-1/1 follows three vt lines and becomes
    // 4/3, and -4 and -3 follow five points and become 2 and 3. The last face uses the vt line
    // that comes after the first faces, so its 4 holds only if that line keeps its number.
    runtest::writeIn(dir, "cloth.obj",
                     "# made by hand\r\n"
                     "mtllib cloth.mtl\r\n"
                     "o Cloth\r\n"
                     "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nv 2 0 0\r\n"
                     "vt 0 0\r\nvt 1.0 0\r\nvt 1 1 0.25\r\n"
                     "vn 0 0 1\r\n"
                     "g front back   # two groups\r\n"
                     "usemtl red\r\n"
                     "s 1\r\n"
                     "f 1/1/1 2/2/1 3/3/1 4/-1/1\r\n"
                     "l 1 2\r\n"
                     "s off\r\n"
                     "f -4//1 5//1 -3//1\r\n"
                     "vt 0.5 0.5\r\n"
                     "usemtl blue\r\n"
                     "f 5/4 3/4\r\n");
    // Zero iterations leave the shape alone, so the points differ from the file only by the
    // position: 1 1 0 becomes 1.1 1 -2.
    runtest::writeIn(dir, "scene.json", R"({"objects": [
        {"name": "Cloth", "type": "Mesh", "mesh": "cloth.obj", "position": [0.1, 0, -2]}],
      "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 0}]})");
    const runtest::RunResult result =
        runtest::runTenvik(dir, {"scene.json", "--out", "out", "--plugin", testsupport::freshPluginCopy("obj-output-kept")});
    // Stops here on a failed run, so that its error text is reported rather than a missing output
    // file.
    ASSERT_EQ(result.status, 0) << result.err;
    // Points in world space, then every kept line in place; indices absolute, normals gone.
    EXPECT_EQ(testsupport::readFile((fs::path(dir) / "out" / "Cloth_0001.obj").string()),
              "v 0.1 0 -2\nv 1.1 0 -2\nv 1.1 1 -2\nv 0.1 1 -2\nv 2.1 0 -2\n"
              "mtllib cloth.mtl\n"
              "o Cloth\n"
              "vt 0 0 0\nvt 1 0 0\nvt 1 1 0.25\n"  // w for all when one has it
              "g front back\n"
              "usemtl red\n"
              "s 1\n"
              "f 1/1 2/2 3/3 4/3\n"
              "l 1 2\n"
              "s off\n"
              "f 2 5 3\n"
              "vt 0.5 0.5 0\n"
              "usemtl blue\n"
              "f 5/4 3/4\n");
}

TEST(ObjOutput, PointsInTheShortestTextThatReadsBackExactly) {
    // Values at the edges of a double: a negative zero, the smallest subnormal and normal numbers,
    // the largest magnitude, and the neighbour of 1, which a text cut to too few digits would turn
    // into 1.
    const std::vector<Point> points = {
        {0.1, 1.0 / 3.0, -0.0},
        {1e21, 123456789012345680.0, 1e-7},
        {std::nextafter(1.0, 2.0), -std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()},
        {std::numeric_limits<double>::min(), 2.5, -1e300}};
    standin::ObjectDesc mesh;
    mesh.faces = {{0, 1, 2}, {2, 3}};
    mesh.texcoords = {{0.1, 0.7}, {1.0 / 3.0, 5e-324}};
    // One entry per face corner, in face order: the first three belong to the triangle and the
    // last two to the two-point face. Its first corner has no texture reference while its second
    // does, so the mix within one face must survive too.
    mesh.cornerTexcoords = {0, 1, 1, standin::kNoTexcoord, 0};
    const std::string dir = testsupport::makeTempDir("obj-output-numbers");
    const std::string path = (fs::path(dir) / "T_0001.obj").string();
    runner::writeObj(path, points, mesh);
    const std::string text = testsupport::readFile(path);
    EXPECT_EQ(text.substr(0, text.find('\n')), "v 0.1 0.3333333333333333 -0");
    // The line breaks at both ends tie the match to a whole line, so extra digits or a fourth
    // number would fail it.
    EXPECT_NE(text.find("\nv 1e+21 123456789012345680 1e-07\n"), std::string::npos) << text;

    const runner::ObjMesh back = runner::parseObj(text, path);
    ASSERT_EQ(back.points.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(back.points[i][k], points[i][k]) << i << ", " << k;
            // Negative zero compares equal to zero, so the check above cannot see a lost sign.
            EXPECT_EQ(std::signbit(back.points[i][k]), std::signbit(points[i][k])) << i << ", " << k;
        }
    EXPECT_EQ(back.faces, mesh.faces);
    EXPECT_EQ(back.texcoords, mesh.texcoords);
    EXPECT_EQ(back.cornerTexcoords, mesh.cornerTexcoords);
}

// A mesh far larger than one block of the writer comes back whole and in order.
TEST(ObjOutput, LargeMeshReadsBackWhole) {
    // Gives 300 * 300 = 90000 points and 299 * 299 = 89401 quads.
    const uint32_t side = 300;
    standin::ObjectDesc mesh;
    std::vector<Point> points;
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t k = 0; k < side; ++k) {
            // Sevenths and thirds mostly need many digits, and the values vary from point to
            // point, so pieces written out of order would not compare equal.
            points.push_back({k / 7.0, r / 3.0, std::sin(k * 0.1 + r)});
            mesh.texcoords.push_back({k / double(side), r / double(side)});
        }
    for (uint32_t r = 0; r + 1 < side; ++r) {
        // Places a group line before rows 0, 50 and so on up to 250, after the faces pushed so far
        // and r * side texture coordinates. For row 50 that is 50 * 299 = 14950 faces and 15000
        // coordinates.
        if (r % 50 == 0) mesh.fileLines.push_back({uint32_t(mesh.faces.size()), uint32_t(r * side), "g row" + std::to_string(r)});
        for (uint32_t k = 0; k + 1 < side; ++k) {
            const uint32_t i = r * side + k;
            mesh.faces.push_back({i, i + 1, i + 1 + side, i + side});
            // Each point has one texture coordinate at the same index, so the corner references
            // repeat the face's points and must be pushed in the same order.
            for (uint32_t c : {i, i + 1, i + 1 + side, i + side}) mesh.cornerTexcoords.push_back(c);
        }
    }
    const std::string dir = testsupport::makeTempDir("obj-output-large");
    const std::string path = (fs::path(dir) / "T_0001.obj").string();
    runner::writeObj(path, points, mesh);
    const runner::ObjMesh back = runner::readObj(path, path);
    EXPECT_EQ(back.points, points);
    EXPECT_TRUE(back.faces == mesh.faces);
    EXPECT_EQ(back.texcoords, mesh.texcoords);
    EXPECT_EQ(back.cornerTexcoords, mesh.cornerTexcoords);
    ASSERT_EQ(back.fileLines.size(), mesh.fileLines.size());
    for (size_t k = 0; k < back.fileLines.size(); ++k) {
        EXPECT_EQ(back.fileLines[k].text, mesh.fileLines[k].text);
        EXPECT_EQ(back.fileLines[k].facesBefore, mesh.fileLines[k].facesBefore);
    }
}

// A reference the points or texture coordinates do not have is refused before anything is
// written: no broken file, no temporary file left, an older file kept.
TEST(ObjOutput, ReferenceOutOfRangeWritesNothing) {
    const std::string dir = testsupport::makeTempDir("obj-output-refused");
    const std::string path = (fs::path(dir) / "T_0001.obj").string();
    // Stands for an earlier output; its text shows at the end whether a refused write touched it.
    testsupport::writeFile(path, "older\n");
    standin::ObjectDesc mesh;
    // Index 3 counts from zero and there are three points, so it is one past the end. The message
    // counts from one, as OBJ does, hence point 4 of 3.
    mesh.faces = {{0, 1, 3}};
    try {
        runner::writeObj(path, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, mesh);
        ADD_FAILURE() << "written";
    } catch (const runner::OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": a face refers to point 4 of 3");
    }
    // The face is valid from here on, so the two refusals below can come only from the texture
    // references.
    mesh.faces = {{0, 1, 2}};
    mesh.texcoords = {{0, 0}};
    // The last corner asks for coordinate 1 where only coordinate 0 exists.
    mesh.cornerTexcoords = {0, 0, 1};
    EXPECT_THROW(runner::writeObj(path, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, mesh), runner::OutputError);
    // Each reference is now in range, but there are two entries for three corners, and that
    // mismatch is refused as well.
    mesh.cornerTexcoords = {0, 0};
    EXPECT_THROW(runner::writeObj(path, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, mesh), runner::OutputError);
    EXPECT_EQ(testsupport::readFile(path), "older\n");
    // The older file must be the only one in the directory after all three refused writes; a
    // leftover temporary file would raise the count.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

}  // namespace
