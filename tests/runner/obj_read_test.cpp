// Reading mesh files: the forms text files come in (byte order mark, CR or CRLF line ends,
// numbers too small for a double) through the built runner, files that are no OBJ text or
// no regular file refused with the line or the OS reason, and what the reader keeps of a
// file for output (texture coordinates, corner texture references, kept lines).
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/scene/obj_reader.h"
#include "runner/scene/scene_error.h"
#include "support/test_paths.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using standin::Point;

/// Makes the mesh file at path; returns why the case cannot run here, or "".
using MakeMesh = std::function<std::string(const std::string& path)>;

/// Bytes as written, NUL bytes included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

MakeMesh text(const std::string& bytes) {
    return [bytes](const std::string& path) {
        testsupport::writeFile(path, bytes);
        return std::string();
    };
}

struct MeshFileCase {
    const char* name;
    MakeMesh make;              ///< tri.obj, the scene's one mesh
    const char* message;        ///< refused: the one line on standard error contains this; null: read
    std::vector<Point> points = {};  ///< read: the output's points (no relaxation)
};

const std::vector<Point> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

const std::vector<MeshFileCase>& meshFileCases() {
    static const std::vector<MeshFileCase> cases = {
        {"ByteOrderMarkSkipped", text("\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), nullptr, kTriangle},
        {"CarriageReturnLineEnds", text("v 0 0 0\rv 1 0 0\r\rv 0 1 0\rf 1 2 3"), nullptr, kTriangle},
        {"CrLfAndLfLineEnds", text("v 0 0 0\r\nv 1 0 0\nv 0 1 0\r\n\r\nf 1 2 3\r\n"), nullptr, kTriangle},
        {"NumbersTooSmallReadAsTheyRound",
         text("v 1e-400 -1e-400 0\nv 1 4.9e-324 2.4e-324\nv 0 1 1e-310\nf 1 2 3\n"), nullptr,
         {{0, 0, 0}, {1, std::numeric_limits<double>::denorm_min(), 0}, {0, 1, 1e-310}}},
        {"LineNumbersCountCarriageReturns", text("v 0 0 0\rv 1 0 0\r\n\rf 1 2 7\r"),
         "tri.obj:4: face index 7 is out of range (the file has 2 points)"},
        {"Infinity", text("v 0 0 0\nv inf 0 0\n"), "tri.obj:2: \"inf\" is not a finite number"},
        {"NotANumber", text("v 0 0 0\nv 0 nan 0\n"), "tri.obj:2: \"nan\" is not a finite number"},
        {"NumberTooLarge", text("v 0 0 0\nv 0 0 -1e999\n"), "tri.obj:2: \"-1e999\" is not a finite number (too large)"},
        {"NulByte", text(bytes("v 0 0 0\nv 1 0 0\nv 0 1 \0\n")), "tri.obj:3: byte 0x00 is not text"},
        {"ControlByte", text("v 0 0 0\x01\n"), "tri.obj:1: byte 0x01 is not text"},
        {"BinaryGarbage", text(bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR")), "tri.obj:2: byte 0x1A is not text"},
        {"EmptyFile", text(""), "tri.obj: the file is empty"},
        {"NoPointLine", text("# faces only\nf 1 2 3\n"), "tri.obj: the file has no points (no v line in its 2 lines)"},
        {"Directory",
         [](const std::string& path) {
             fs::create_directory(path);
             return std::string();
         },
         "scene.json: objects[0].mesh: cannot open tri.obj: Is a directory"},
#ifndef _WIN32
        {"Fifo",
         [](const std::string& path) {
             if (::mkfifo(path.c_str(), 0600) != 0) return std::string("mkfifo failed");
             return std::string();
         },
         "scene.json: objects[0].mesh: cannot open tri.obj: not a regular file"},
        {"Unreadable",
         [](const std::string& path) {
             testsupport::writeFile(path, "v 0 0 0\n");
             fs::permissions(path, fs::perms::none);
             return ::geteuid() == 0 ? std::string("permissions do not bind the superuser") : std::string();
         },
         "scene.json: objects[0].mesh: cannot open tri.obj: Permission denied"},
        {"LinkLoop",
         [](const std::string& path) {
             fs::create_symlink("tri.obj", path);
             return std::string();
         },
         "scene.json: objects[0].mesh: cannot open tri.obj: Too many levels of symbolic links"},
        // 2 GB of NUL bytes that take no disk: refused at its first byte, not read whole.
        {"SparseFileOfNulBytes",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             const bool made = fd >= 0 && ::ftruncate(fd, off_t(2) << 30) == 0;
             if (fd >= 0) ::close(fd);
             return made ? std::string() : std::string("cannot make a sparse file here");
         },
         "tri.obj:1: byte 0x00 is not text"},
#endif
    };
    return cases;
}

void PrintTo(const MeshFileCase& c, std::ostream* os) { *os << c.name; }

class MeshFileTest : public ::testing::TestWithParam<MeshFileCase> {};

TEST_P(MeshFileTest, ReadOrRefusedWithTheLineOrReason) {
    const MeshFileCase& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("mesh-file-") + c.name);
    runtest::writeIn(dir, "scene.json", R"({"objects": [{"name": "Cloth", "type": "Mesh", "mesh": "tri.obj"}],
      "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 0}]})");
    const std::string skip = c.make((fs::path(dir) / "tri.obj").string());
    if (!skip.empty()) GTEST_SKIP() << skip;

    const runtest::RunResult result = runtest::runTenvik(
        dir, {"scene.json", "--out", "out", "--plugin", testsupport::freshPluginCopy(std::string("mesh-file-plugin-") + c.name)});
    if (c.message) {
        EXPECT_EQ(result.status, 1);
        const auto lines = result.errLines();
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << "stderr: " << result.err;
        EXPECT_FALSE(fs::exists(fs::path(dir) / "out"));
    } else {
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string output = (fs::path(dir) / "out" / "Cloth_0001.obj").string();
        const runner::ObjMesh written = runner::parseObj(testsupport::readFile(output), output);
        ASSERT_EQ(written.points.size(), c.points.size());
        EXPECT_EQ(written.points, c.points);
    }
    std::error_code ec;  // so that the directory can be cleaned away
    fs::permissions(fs::path(dir) / "tri.obj", fs::perms::owner_all, fs::perm_options::add, ec);
}

INSTANTIATE_TEST_SUITE_P(Runner, MeshFileTest, ::testing::ValuesIn(meshFileCases()),
                         [](const ::testing::TestParamInfo<MeshFileCase>& testInfo) { return testInfo.param.name; });

TEST(ObjReader, KeepsTextureCoordinatesAndTheLinesOutputsKeep) {
    const runner::ObjMesh mesh = runner::parseObj(
        "mtllib cloth.mtl\n"
        "o Cloth   # the object\n"
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
        "vt 0 0\nvt 1 0\nvt 1 1 0.5\n"
        "vn 0 0 1\n"
        "g front\nusemtl red\ns 1\n"
        "f 1/1/1 2/2/1 3/-1/1\n"  // -1: the last vt read so far
        "f 1//1 3//1 4//1\n"
        "s off\n"
        "f 4/4 1/1\n"             // vt 4 comes later in the file
        "vt 0 1\n",
        "m.obj");
    EXPECT_EQ(mesh.texcoords, (std::vector<std::array<double, 2>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    EXPECT_EQ(mesh.texcoordW, (std::vector<double>{0, 0, 0.5, 0}));
    const uint32_t none = standin::kNoTexcoord;
    EXPECT_EQ(mesh.cornerTexcoords, (std::vector<uint32_t>{0, 1, 2, none, none, none, 3, 0}));
    EXPECT_EQ(mesh.faces, (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {0, 2, 3}, {3, 0}}));
    // The last entry marks where vt lines follow faces.
    ASSERT_EQ(mesh.fileLines.size(), 7u);
    const std::vector<std::string> texts = {"mtllib cloth.mtl", "o Cloth", "g front", "usemtl red", "s 1", "s off", ""};
    const std::vector<uint32_t> facesBefore = {0, 0, 0, 0, 0, 2, 3}, texcoordsBefore = {0, 0, 3, 3, 3, 3, 3};
    for (size_t k = 0; k < texts.size(); ++k) {
        EXPECT_EQ(mesh.fileLines[k].text, texts[k]) << k;
        EXPECT_EQ(mesh.fileLines[k].facesBefore, facesBefore[k]) << k;
        EXPECT_EQ(mesh.fileLines[k].texcoordsBefore, texcoordsBefore[k]) << k;
    }
}

TEST(ObjReader, TextureReferencesOfAFileWithoutTextureCoordinatesAreDropped) {
    const runner::ObjMesh mesh = runner::parseObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/-2 3/3\n", "m.obj");
    EXPECT_TRUE(mesh.cornerTexcoords.empty());
    EXPECT_TRUE(mesh.texcoords.empty());
    EXPECT_EQ(mesh.faces, (std::vector<std::vector<uint32_t>>{{0, 1, 2}}));
}

TEST(ObjReader, NumbersTooSmallKeepTheirSign) {
    const runner::ObjMesh mesh = runner::parseObj("v -1e-400 1e-99999999999999999999 -0.0000001e-320\n", "m.obj");
    EXPECT_EQ(mesh.points[0], (Point{0, 0, 0}));
    EXPECT_TRUE(std::signbit(mesh.points[0][0]));
    EXPECT_FALSE(std::signbit(mesh.points[0][1]));
    EXPECT_TRUE(std::signbit(mesh.points[0][2]));
}

// The file streams in pieces: a line or a CRLF pair cut between two pieces must read as if
// whole. At every power-of-two offset a piece could end at, either a CRLF pair or a number
// of a v line is cut; a fault on the last line checks the line count.
TEST(ObjReader, LinesCutBetweenPiecesOfTheFile) {
    std::string file;
    size_t lines = 0;
    std::vector<Point> expected;
    for (int k = 12; k <= 22; ++k) {
        const size_t end = size_t(1) << k;
        const bool cutLineEnd = k % 2 == 0;
        // A comment line that ends with its CR on the last byte before the offset, or that
        // ends so that the next line starts 4 bytes before it ("v 0." | "25 ...").
        const size_t commentEnd = cutLineEnd ? end - 1 : end - 6;
        file += "#" + std::string(commentEnd - file.size() - 1, 'x') + "\r\n";
        file += "v 0.25 " + std::to_string(end) + " -1.5\r\n";
        lines += 2;
        expected.push_back({0.25, double(end), -1.5});
    }
    file += "f 1 2 " + std::to_string(expected.size() + 1) + "\r\n";
    ++lines;
    const std::string dir = testsupport::makeTempDir("obj-pieces");
    const std::string path = (fs::path(dir) / "big.obj").string();
    testsupport::writeFile(path, file);
    try {
        runner::readObj(path, "big.obj");
        ADD_FAILURE() << "the face out of range was not found";
    } catch (const runner::SceneError& e) {
        EXPECT_EQ(std::string(e.what()), "big.obj:" + std::to_string(lines) + ": face index " +
                                             std::to_string(expected.size() + 1) + " is out of range (the file has " +
                                             std::to_string(expected.size()) + " points)");
    }
    file.resize(file.rfind("f "));
    testsupport::writeFile(path, file);
    EXPECT_EQ(runner::readObj(path, "big.obj").points, expected);
}

// A line is held only up to a bound, so a file of one endless line cannot take the memory.
TEST(ObjReader, EndlessLineRefused) {
    const std::string dir = testsupport::makeTempDir("obj-endless-line");
    const std::string path = (fs::path(dir) / "long.obj").string();
    testsupport::writeFile(path, "v 0 0 0\nf 1" + std::string((size_t(64) << 20) + 16, ' ') + "1\n");
    try {
        runner::readObj(path, "long.obj");
        ADD_FAILURE() << "an endless line was read";
    } catch (const runner::SceneError& e) {
        EXPECT_EQ(std::string(e.what()), "long.obj:2: the line is longer than 64 MiB");
    }
    // The same length as a comment is skipped as it streams by.
    testsupport::writeFile(path, "v 0 0 0\n#" + std::string((size_t(64) << 20) + 16, 'c') + "\nf 1\n");
    EXPECT_EQ(runner::readObj(path, "long.obj").faces.size(), 1u);
}

}  // namespace
