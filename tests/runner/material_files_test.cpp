// The material files of output OBJs: which name a copy takes in the output folder (never a
// path outside it), the file name in a texture statement, and what is copied and pointed
// at for files in subfolders, behind `..`, at absolute paths, of the same name, missing, or
// already in the output folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/outputs/material_files.h"
#include "runner/scene/obj_reader.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// Three rules are checked together. Folders are dropped at both kinds of slash, so
// "C:\\textures\\wood.png" gives wood.png on any platform. A reference that leaves no usable name,
// such as "..", "tex/.." or an empty one, becomes "material". Characters like ':', '|', '?' and a
// tab each turn into '_', and a dot and space at the end are cut off.
TEST(MaterialFiles, CopyNamesStayInTheOutputFolder) {
    struct Case {
        const char* reference;
        const char* name;
    } cases[] = {
        {"cow.mtl", "cow.mtl"},
        {"../materials/cow.mtl", "cow.mtl"},
        {"/etc/passwd", "passwd"},
        {"C:\\textures\\wood.png", "wood.png"},
        {"..", "material"},
        {"tex/..", "material"},
        {"", "material"},
        {"a:b|c?.png", "a_b_c_.png"},
        {"name. ", "name"},
        {"tab\there.png", "tab_here.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(runner::copyName(c.reference), c.name) << c.reference;
}

// Options take different numbers of values: -s has three here, -o one and -mm two, so the name
// cannot be found by counting words. What follows the last option's values is the name, spaces
// included: after "-bm 0.5 -clamp on" it is "my file.png". When the options use up the whole text
// the result is empty.
TEST(MaterialFiles, TextureStatementsFileNameAfterTheOptions) {
    struct Case {
        const char* arguments;
        const char* file;
    } cases[] = {
        {" wood.png", "wood.png"},
        {" -s 1 1 1 wood.png", "wood.png"},
        {" -o 0.5 tex.png", "tex.png"},
        {" -bm 0.5 -clamp on my file.png", "my file.png"},
        {" -imfchan r -mm 0 1 bump.png", "bump.png"},
        {" -blendu off -blendv off -t 1 2 t.jpg", "t.jpg"},
        {" -s 1 1 1", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(runner::textureReference(c.arguments), c.file) << c.arguments;
}

// Keeps the meshes together with the result, because replacedLines() and materialsOf() are asked
// with the same mesh addresses that find() was given. Adding to meshes later could move them and
// leave those addresses stale.
struct Found {
    runner::MaterialFiles files;
    std::vector<standin::ObjectDesc> meshes;
};

/// The meshes (OBJ texts at paths relative to dir) read, their material files found for out.
Found find(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& objs, const std::string& out) {
    Found found;
    std::vector<std::string> files;
    for (const auto& [name, text] : objs) {
        found.meshes.emplace_back();
        runner::takeMesh(found.meshes.back(), runner::parseObj(text, name));
        // Entry i of files belongs to entry i of meshes, so the two must grow together. The path
        // includes dir, while the parser gets only the relative name.
        files.push_back((fs::path(dir) / name).string());
    }
    // The addresses are taken in a second loop, after the vector has its final size; an
    // emplace_back in the first loop could have moved the earlier meshes.
    std::vector<const standin::ObjectDesc*> meshes;
    for (const auto& m : found.meshes) meshes.push_back(&m);
    found.files = runner::MaterialFiles::find(meshes, files, out);
    return found;
}

std::string lineOf(const Found& found, size_t mesh) {
    // Null and an empty map both count as nothing replaced. Only the first replaced line is
    // returned, which is enough for OBJs with a single mtllib line.
    const auto* lines = found.files.replacedLines(&found.meshes[mesh]);
    return lines && !lines->empty() ? lines->begin()->second : std::string("(as written)");
}

TEST(MaterialFiles, CopiedBesideTheOutputsAndPointedAt) {
    const std::string dir = testsupport::makeTempDir("material-files");
    const std::string out = (fs::path(dir) / "out").string();
    fs::create_directories(out);
    const std::string absoluteTexture = runtest::writeIn(dir, "elsewhere/abs.png", "PNG A");
    // The texture path is relative to the .mtl, not to the OBJ: from a/, "../tex/wood.png" is
    // tex/wood.png under dir. The bump line adds an absolute path behind an option.
    runtest::writeIn(dir, "a/cloth.mtl", "newmtl red\nKd 1 0 0\nmap_Kd ../tex/wood.png\nbump -bm 2 " + absoluteTexture + "\n");
    runtest::writeIn(dir, "b/cloth.mtl", "newmtl blue\nKd 0 0 1\nmap_Kd wood.png\nmap_Ks missing.png\n");
    runtest::writeIn(dir, "tex/wood.png", "PNG W");
    runtest::writeIn(dir, "b/wood.png", "PNG B");
    const std::string v = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const Found found = find(dir,
                             {{"one.obj", "mtllib a/cloth.mtl\n" + v + "usemtl red\nf 1 2 3\n"},
                              {"two.obj", "mtllib b/cloth.mtl gone.mtl\n" + v + "usemtl blue\nf 1 2 3\n"}},
                             out);
    // Two files named cloth.mtl and two named wood.png: the second of each gets _2.
    EXPECT_EQ(lineOf(found, 0), "mtllib cloth.mtl");
    // One mtllib line can name several files. Only the name that was found changes; gone.mtl stays
    // in its place.
    EXPECT_EQ(lineOf(found, 1), "mtllib cloth_2.mtl gone.mtl");
    // The names above were already settled by find(); the copies are read from disk only after
    // this call.
    found.files.writeCopies();
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "cloth.mtl").string()),
              "newmtl red\nKd 1 0 0\nmap_Kd wood.png\nbump -bm 2 abs.png\n");
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "cloth_2.mtl").string()),
              "newmtl blue\nKd 0 0 1\nmap_Kd wood_2.png\nmap_Ks missing.png\n");
    // The contents show which source got which name: the first mesh's texture keeps wood.png and
    // the second's takes wood_2.png, matching the map_Kd lines in the copied .mtl files.
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "wood.png").string()), "PNG W");
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "wood_2.png").string()), "PNG B");
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "abs.png").string()), "PNG A");
    for (const std::string& path : found.files.outputs()) EXPECT_EQ(fs::path(path).parent_path(), fs::path(out)) << path;
    EXPECT_EQ(found.files.inputs().size(), 5u) << "two .mtl files and three textures";
    // What cannot be read is said once each, and left as written.
    ASSERT_EQ(found.files.warnings().size(), 2u);
    // The order follows the reading: b/cloth.mtl, with its missing texture, stands before gone.mtl
    // on the mtllib line.
    EXPECT_NE(found.files.warnings()[0].find("missing.png"), std::string::npos) << found.files.warnings()[0];
    EXPECT_NE(found.files.warnings()[1].find("gone.mtl"), std::string::npos) << found.files.warnings()[1];

    // The glb's view of them: colours and the resolved texture.
    const auto* red = found.files.materialsOf(&found.meshes[0]);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->at("red").diffuse, (std::array<double, 3>{1, 0, 0}));
    // Both sides are normalised, since the resolved path may still hold a step such as "a/..".
    EXPECT_EQ(fs::weakly_canonical(red->at("red").texturePath), fs::weakly_canonical(fs::path(dir) / "tex" / "wood.png"));
}

// The output folder starts empty, so the _2 comes from names set aside for the run and not from
// files found there. Scene.glb differs from the run's scene.glb only in case and still has to give
// way.
TEST(MaterialFiles, ACopyNeverTakesTheNameOfOneOfTheRunsOwnFiles) {
    const std::string dir = testsupport::makeTempDir("material-files-own-names");
    const std::string out = (fs::path(dir) / "out").string();
    fs::create_directories(out);
    runtest::writeIn(dir, "m/cloth.mtl", "newmtl a\nmap_Kd tenvik-run.js\nmap_d Scene.glb\n");
    runtest::writeIn(dir, "m/tenvik-run.js", "a texture");
    runtest::writeIn(dir, "m/Scene.glb", "another");
    const Found found = find(dir, {{"cloth.obj", "mtllib m/cloth.mtl\nv 0 0 0\n"}}, out);
    found.files.writeCopies();
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "cloth.mtl").string()),
              "newmtl a\nmap_Kd tenvik-run_2.js\nmap_d Scene_2.glb\n");
    EXPECT_EQ(testsupport::readFile((fs::path(out) / "tenvik-run_2.js").string()), "a texture");
}

TEST(MaterialFiles, FilesAlreadyInTheOutputFolderAreNotCopiedOntoThemselves) {
    const std::string dir = testsupport::makeTempDir("material-files-same");
    const std::string mtl = "newmtl wood\nmap_Kd tex/wood.png\n";
    runtest::writeIn(dir, "cloth.mtl", mtl);
    runtest::writeIn(dir, "tex/wood.png", "PNG W");
    // A copy of tex/wood.png placed straight in the output folder would be called wood.png and
    // overwrite this file.
    runtest::writeIn(dir, "wood.png", "another picture of the user's");
    // --out . beside the input: the .mtl and its texture resolve as they are.
    const Found found = find(dir, {{"cloth.obj", "mtllib cloth.mtl\nv 0 0 0\n"}}, dir);
    EXPECT_TRUE(found.files.copies().empty());
    EXPECT_EQ(lineOf(found, 0), "(as written)");
    found.files.writeCopies();
    EXPECT_EQ(testsupport::readFile((fs::path(dir) / "cloth.mtl").string()), mtl);
    EXPECT_EQ(testsupport::readFile((fs::path(dir) / "wood.png").string()), "another picture of the user's");
    // Files that need no copy still count as inputs: cloth.mtl and tex/wood.png. The other
    // wood.png is named by nothing.
    EXPECT_EQ(found.files.inputs().size(), 2u);
}

#ifndef _WIN32
// A texture that cannot be read is a warning, as an unreadable .mtl is, never a failed copy;
// a copy keeps no more permissions than its source (600 stays 600, never 644).
TEST(MaterialFiles, AnUnreadableTextureIsAWarningAndCopiesKeepTheirSourcesMode) {
    const std::string dir = testsupport::makeTempDir("material-files-modes");
    const std::string out = (fs::path(dir) / "out").string();
    fs::create_directories(out);
    // /proc/self/mem opens but gives an I/O error at its start, for root too.
    runtest::writeIn(dir, "cloth.mtl", "newmtl a\nmap_Kd private.png\nmap_d locked.png\nbump /proc/self/mem\n");
    const std::string secret = runtest::writeIn(dir, "private.png", "PNG P");
    const std::string locked = runtest::writeIn(dir, "locked.png", "PNG L");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    // The mode has to change before find() runs, because that is where an unreadable texture
    // becomes a warning.
    fs::permissions(locked, fs::perms::none);
    // Root can open a file whatever its mode, so the test tries it and picks the matching
    // expectations below.
    std::FILE* probe = std::fopen(locked.c_str(), "rb");
    const bool lockedReadable = probe != nullptr;  // as root
    if (probe) std::fclose(probe);
    const Found found = find(dir, {{"cloth.obj", "mtllib cloth.mtl\nv 0 0 0\n"}}, out);
    std::vector<std::string> written;
    const std::vector<std::string> unread = found.files.writeCopies(&written);
    // The count is one for root and other users alike: locked.png is either left out by find() or
    // copied, and only /proc/self/mem opens and then fails while being read.
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_NE(unread[0].find("/mem cannot be read: Input/output error; it is not copied into the output folder"),
              std::string::npos)
        << unread[0];
    EXPECT_FALSE(fs::exists(fs::path(out) / "mem"));
    EXPECT_EQ(fs::status(fs::path(out) / "private.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The source's mode depends on the umask, so only the write bits for group and others are
    // checked here.
    EXPECT_EQ(fs::status(fs::path(out) / "cloth.mtl").permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    if (!lockedReadable) {
        ASSERT_EQ(found.files.warnings().size(), 1u);
        EXPECT_NE(found.files.warnings()[0].find("names the texture locked.png"), std::string::npos)
            << found.files.warnings()[0];
        EXPECT_NE(found.files.warnings()[0].find("Permission denied"), std::string::npos) << found.files.warnings()[0];
        EXPECT_FALSE(fs::exists(fs::path(out) / "locked.png"));
    } else {
        EXPECT_EQ(fs::status(fs::path(out) / "locked.png").permissions() & fs::perms::all, fs::perms::none);
    }
    // This comes after the mode checks; earlier it would make the file readable and change their
    // outcome.
    fs::permissions(locked, fs::perms::owner_all);
}
#endif

}  // namespace
