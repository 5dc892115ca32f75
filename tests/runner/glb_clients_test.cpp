// What glTF and OBJ clients see of a run: the glb's timing, fps, materials, textures and
// normals read back (and checked by the Khronos validator), the material files copied
// beside the output OBJs, glbs refused before the plug-in loads when they cannot be
// written, and points that float32 cannot hold kept out of the glb.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_recording.h"
#include "run_helpers.h"
#include "runner/outputs/glb_cache.h"
#include "runner/outputs/material_files.h"
#include "runner/outputs/run_record.h"
#include "standin/standin.h"
#include "support/test_paths.h"

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace {

namespace fs = std::filesystem;

// Read-only source of the material tests: the run works on a copy in a temporary folder, and the
// original texture is used for comparison.
const fs::path kFixture = fs::path(TENVIK_SOURCE_DIR) / "tests" / "blender" / "fixture";

tinygltf::Model loadGlb(const std::string& path) {
    tinygltf::Model model;
    // stb_image is compiled out by the macros above the include, so the loader needs a callback
    // for images. This one accepts each image without decoding it.
    tinygltf::TinyGLTF loader;
    // The embedded images are not decoded: their bytes and type are what is checked.
    loader.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                             void*) { return true; },
                          nullptr);
    std::string err, warn;
    // A function that returns a value cannot use ASSERT, so after a failed load the caller still
    // gets a model, possibly an empty one, and its .at() calls then throw. Loader warnings count
    // as failures too.
    EXPECT_TRUE(loader.LoadBinaryFromFile(&model, &err, &warn, path)) << path << ": " << err;
    EXPECT_TRUE(warn.empty()) << warn;
    return model;
}

// Flattens a float accessor into count * components values, so a VEC3 accessor of 90 vertices
// gives 270. byteStride is not looked at, so the data must be tightly packed, and sparse entries
// are not applied.
std::vector<float> floats(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& a = model.accessors.at(size_t(index));
    EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    const size_t n = a.count * size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type)));
    std::vector<float> out(n, 0.0f);
    // An accessor without a buffer view stands for zeros in glTF, which is what `out` already
    // holds.
    if (a.bufferView >= 0) {
        const tinygltf::BufferView& view = model.bufferViews.at(size_t(a.bufferView));
        std::memcpy(out.data(), model.buffers[0].data.data() + view.byteOffset + a.byteOffset, n * 4);
    }
    return out;
}

// Reads scalar 32-bit indices. The component type is not checked, and an accessor without a buffer
// view makes .at() throw, since -1 turns into a huge index.
std::vector<uint32_t> uints(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& a = model.accessors.at(size_t(index));
    const tinygltf::BufferView& view = model.bufferViews.at(size_t(a.bufferView));
    std::vector<uint32_t> out(a.count);
    std::memcpy(out.data(), model.buffers[0].data.data() + view.byteOffset + a.byteOffset, a.count * 4);
    return out;
}

/// The fixture (a cloth of two materials, its .mtl in a subfolder naming a texture through
/// `..`) run for frames 3 to 6 with both caches.
struct FixtureRun {
    // `dir` is the temporary folder holding the copied fixture, and `out` is the output folder
    // inside it.
    std::string dir, out;
    runtest::RunResult result;
};

const FixtureRun& fixtureRun() {
    // The function-local static runs the fixture once per process, on the first call, and later
    // tests reuse the result. Tests must therefore leave the output files as they are, and each
    // one checks the status itself before reading them.
    static const FixtureRun run = [] {
        FixtureRun r;
        r.dir = testsupport::makeTempDir("glb-clients");
        // The folder is copied whole, so the material file's relative reference through .. still
        // finds its texture.
        fs::copy(kFixture, fs::path(r.dir) / "fixture", fs::copy_options::recursive);
        r.out = (fs::path(r.dir) / "out").string();
        r.result = runtest::runTenvik(r.dir, {"fixture/scene.json", "--out", "out", "--frames", "3:6", "--cache", "glb",
                                              "--cache", "pc2", "--quiet", "--plugin",
                                              testsupport::freshPluginCopy("glb-clients")});
        return r;
    }();
    return run;
}

TEST(GlbClients, MaterialFilesCopiedAndNamedByTheOutputs) {
    const FixtureRun& run = fixtureRun();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // The .mtl beside the OBJs, its texture reference (through ..) pointing at the copy.
    const std::string mtl = testsupport::readFile((fs::path(run.out) / "cloth.mtl").string());
    // The newlines on both sides make the match a whole line: the -s option survives, and only the
    // path is cut down to the file name.
    EXPECT_NE(mtl.find("\nmap_Kd -s 1 1 1 wood.png\n"), std::string::npos) << mtl;
    EXPECT_NE(mtl.find("\nKd 0.8 0.1 0.1\n"), std::string::npos) << mtl;
    EXPECT_EQ(testsupport::readFile((fs::path(run.out) / "wood.png").string()),
              testsupport::readFile((kFixture / "tex" / "wood.png").string()));
    for (const char* name : {"Cloth_0003.obj", "Cloth_0006.obj", "Cloth_rest.obj"}) {
        const std::string obj = testsupport::readFile((fs::path(run.out) / name).string());
        EXPECT_NE(obj.find("\nmtllib cloth.mtl\n"), std::string::npos) << name;
        EXPECT_NE(obj.find("\nusemtl wood\n"), std::string::npos) << name;
        EXPECT_NE(obj.find(" 0 0 0.5\n"), std::string::npos) << name << ": the vertex colours kept";
        EXPECT_NE(obj.find("\nl 1 2 3\n"), std::string::npos) << name;
        // Compares two truths: an `o` line must be absent from the rest OBJ and present in the
        // frame OBJs. The leading newline means that an `o` on the very first line would not be
        // seen.
        EXPECT_EQ(obj.find("\no ") == std::string::npos, std::string(name) == "Cloth_rest.obj") << name;
    }
    // The two files are cloth.mtl and the texture it names, wood.png.
    EXPECT_NE(run.result.err.find("2 material files"), std::string::npos) << run.result.err;
}

TEST(GlbClients, FramesAtTheirTimeWithMaterialsNormalsAndTheSceneFps) {
    const FixtureRun& run = fixtureRun();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const tinygltf::Model model = loadGlb((fs::path(run.out) / "scene.glb").string());
    ASSERT_TRUE(model.asset.extras.Has("fps"));
    EXPECT_EQ(model.asset.extras.Get("fps").GetNumberAsDouble(), 25.0);

    ASSERT_EQ(model.meshes.size(), 1u);
    const tinygltf::Mesh& mesh = model.meshes[0];
    ASSERT_EQ(mesh.primitives.size(), 2u) << "one per material";
    ASSERT_EQ(model.materials.size(), 2u);
    const tinygltf::Material& red = model.materials.at(size_t(mesh.primitives[0].material));
    const tinygltf::Material& wood = model.materials.at(size_t(mesh.primitives[1].material));
    EXPECT_EQ(red.name, "red");
    EXPECT_EQ(wood.name, "wood");
    // The colour is the .mtl's Kd 0.8 0.1 0.1 with an alpha of 1 added. In tinygltf a texture
    // index of -1 means there is none.
    EXPECT_EQ(red.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0.8, 0.1, 0.1, 1.0}));
    EXPECT_EQ(red.pbrMetallicRoughness.baseColorTexture.index, -1);
    ASSERT_GE(wood.pbrMetallicRoughness.baseColorTexture.index, 0);
    const tinygltf::Image& image =
        model.images.at(size_t(model.textures.at(size_t(wood.pbrMetallicRoughness.baseColorTexture.index)).source));
    EXPECT_EQ(image.mimeType, "image/png");

    // Both primitives share the vertices: 81 points, the 9 of the seam column twice.
    const tinygltf::Primitive& p = mesh.primitives[0];
    // Equal attribute maps mean equal accessor indices, so the vertex data is stored once and the
    // primitives differ in their indices and material. Reading the first primitive's attributes is
    // then enough for the rest of the test.
    EXPECT_EQ(mesh.primitives[1].attributes, p.attributes);
    const std::vector<float> base = floats(model, p.attributes.at("POSITION"));
    const std::vector<float> normals = floats(model, p.attributes.at("NORMAL"));
    ASSERT_EQ(base.size(), 90u * 3);
    for (size_t v = 0; v < 90; ++v) {
        const double length = std::hypot(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]);
        EXPECT_NEAR(length, 1.0, 1e-6) << v;
    }
    // 81 points form a 9 by 9 grid of 8 * 8 = 64 quads, and each quad becomes two triangles, or 6
    // indices, shared out between the two materials.
    EXPECT_EQ(uints(model, p.indices).size() + uints(model, mesh.primitives[1].indices).size(), 64u * 6);

    // Frame F's morph target is that frame's OBJ; it is full at time F / 25.
    ASSERT_EQ(p.targets.size(), 4u);
    // The glb's base mesh holds the rest positions, so this OBJ is the key for finding which point
    // each of the 90 vertices came from.
    std::vector<std::array<double, 3>> basePoints = runtest::readObjPoints((fs::path(run.out) / "Cloth_rest.obj").string());
    for (int frame = 3; frame <= 6; ++frame) {
        const auto obj = runtest::readObjPoints((fs::path(run.out) / ("Cloth_000" + std::to_string(frame) + ".obj")).string());
        const std::map<std::string, int>& target = p.targets[size_t(frame - 3)];
        ASSERT_EQ(target.count("NORMAL"), 1u) << "normals in every morph target";
        const std::vector<float> delta = floats(model, target.at("POSITION"));
        double worst = 0;
        for (size_t v = 0; v < 90; ++v) {
            // Which point: the one at the base position.
            size_t point = 0;
            // Seam vertices are duplicated, so a vertex number is not a point number. Matching is
            // done at rest, and both copies of a seam point find the same one; the index is then
            // used in the frame's OBJ.
            double nearest = HUGE_VAL;
            for (size_t i = 0; i < basePoints.size(); ++i) {
                const double d = std::hypot(basePoints[i][0] - base[3 * v], basePoints[i][1] - base[3 * v + 1],
                                            basePoints[i][2] - base[3 * v + 2]);
                if (d < nearest) nearest = d, point = i;
            }
            // Morph targets store offsets, so base plus delta must give the frame's position. The
            // largest error is kept, which yields one check per frame.
            for (size_t c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(double(base[3 * v + c]) + delta[3 * v + c] - obj[point][c]));
        }
        EXPECT_LT(worst, 1e-6) << "frame " << frame;
    }
    const tinygltf::AnimationSampler& sampler = model.animations.at(0).samplers.at(0);
    // Keys sit at frame / fps, so the first is at 3 / 25 = 0.12 s and not at 0: the clip keeps its
    // place on the scene's timeline.
    EXPECT_EQ(floats(model, sampler.input), (std::vector<float>{3.0f / 25, 4.0f / 25, 5.0f / 25, 6.0f / 25}));
    const tinygltf::Accessor& weights = model.accessors.at(size_t(sampler.output));
    // Each of the 4 keys sets 4 weights, 16 values in all, of which only the frame's own target is
    // non-zero. Storing just those grows with the number of frames and not with its square.
    EXPECT_TRUE(weights.sparse.isSparse) << "frames weights, not frames x frames";
    EXPECT_EQ(weights.sparse.count, 4);
    const tinygltf::BufferView& indices = model.bufferViews.at(size_t(weights.sparse.indices.bufferView));
    std::vector<uint32_t> at(4);
    std::memcpy(at.data(), model.buffers[0].data.data() + indices.byteOffset, 16);
    // Key k turns on target k, at position k * 4 + k in the flat weights: 0, 5, 10 and 15.
    EXPECT_EQ(at, (std::vector<uint32_t>{0, 5, 10, 15}));
}

#ifndef _WIN32
TEST(GlbClients, KhronosValidatorReportsNoErrorOrWarning) {
    const FixtureRun& run = fixtureRun();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string glb = (fs::path(run.out) / "scene.glb").string();
    // And the glb of a run without texture coordinates or materials (the flag).
    const std::string flagDir = testsupport::makeTempDir("glb-validator-flag");
    const fs::path examples = fs::path(TENVIK_SOURCE_DIR) / "examples";
    // The second glb comes from a different kind of scene, and --no-obj leaves the cache as the
    // output that matters here.
    const auto flag = runtest::runTenvik(flagDir, {(examples / "04-animated-parent.json").string(), "--out", "out",
                                                   "--cache", "glb", "--no-obj", "--quiet", "--plugin",
                                                   testsupport::freshPluginCopy("glb-validator-flag")});
    ASSERT_EQ(flag.status, 0) << flag.err;
    const std::string report = (fs::path(run.dir) / "validator.txt").string();
    // Both output streams go to a file, so the validator's own messages can be shown when the
    // check fails.
    const std::string command = "node " + (fs::path(TENVIK_SOURCE_DIR) / "tests" / "glb" / "validate_glb.mjs").string() +
                                " '" + glb + "' '" + (fs::path(flagDir) / "out" / "scene.glb").string() + "' >'" +
                                report + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status on POSIX, so it has to be split into "exited normally" and
    // the exit code. These macros are why the test is left out on Windows.
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "(node and gltf-validator come from .ci/setup-viewer.sh)\n"
                                      << testsupport::readFile(report);
}
#endif

TEST(GlbClients, FrameTimes) {
    struct Case {
        const char* name;
        std::vector<int64_t> frames;
        double fps;
        // Empty when the frames cannot be given usable times.
        std::vector<float> times;
    } cases[] = {
        {"frame / fps", {1, 2, 3}, 24, {float(1 / 24.0), float(2 / 24.0), float(3 / 24.0)}},
        {"frames before 0 start at 0", {-2, -1, 0}, 10, {0.0f, 0.1f, 0.2f}},
        {"beyond float32's integers: from the first frame", {16777216, 16777217}, 1, {0.0f, 1.0f}},
        {"fps 5e-324: infinite times", {1, 2}, 5e-324, {}},
        {"fps 1e308: times that underflow to one", {1, 2}, 1e308, {}},
        {"no fps", {1, 2}, 0, {}},
        {"not a number", {1, 2}, std::numeric_limits<double>::quiet_NaN(), {}},
    };
    // Times are compared exactly. Frame -2 at 10 fps would lie before 0, so that run is shifted to
    // begin at 0. 16777217 has no float32 of its own and would round to 16777216, so the times
    // count from the first frame. At fps 1e308 both times underflow to 0, and glTF requires
    // sampler times to increase strictly.
    for (const Case& c : cases) EXPECT_EQ(runner::glbFrameTimes(c.frames, c.fps), c.times) << c.name;
}

TEST(GlbClients, RefusedBeforeThePluginLoadsWhenNoGlbCanHoldTheRun) {
    standin::ObjectDesc big;
    big.type = standin::ObjectType::Mesh;
    // A point costs 24 bytes per frame, 12 for its position and 12 for its normal. With the base
    // mesh, 100 frames take 1000000 * 24 * 101 = 2.4e9 bytes and fit; 200 frames take 4.8e9 and
    // pass the 4 GiB limit.
    big.restPoints.assign(1000000, {0, 0, 0});
    const std::vector<const standin::ObjectDesc*> targets{&big};
    struct Case {
        const char* name;
        int64_t first, last;
        double fps;
        const char* says;  ///< empty: accepted
    } cases[] = {
        {"a million points, 100 frames: 2.3 GiB", 1, 100, 24, ""},
        {"a million points, 200 frames: 4.5 GiB", 1, 200, 24, "a glb holds less than 4 GiB"},
        {"100000 frames", 1, 100000, 24, "more than a glb holds (65535"},
        {"fps 1e308", 1, 2, 1e308, "cannot be told apart"},
    };
    for (const Case& c : cases) {
        // The refusal is the message itself, and an empty string means that the run may go ahead.
        const std::string refusal = runner::glbRefusal(targets, c.first, c.last, c.fps, nullptr);
        if (*c.says == 0)
            EXPECT_EQ(refusal, "") << c.name;
        else
            EXPECT_NE(refusal.find(c.says), std::string::npos) << c.name << ": " << refusal;
    }
    const uint64_t estimate = runner::estimateGlbBytes(targets, 100, nullptr);
    EXPECT_GE(estimate, uint64_t(1000000) * 24 * 101);  // base and 100 frames of positions and normals
    // The estimate may exceed the bare point data, but by less than 200000 bytes.
    EXPECT_LT(estimate, uint64_t(1000000) * 24 * 101 + 200000);

    // Through the runner: refused at once, with nothing written.
    const std::string dir = testsupport::makeTempDir("glb-refused");
    const fs::path examples = fs::path(TENVIK_SOURCE_DIR) / "examples";
    const auto result = runtest::runTenvik(dir, {(examples / "04-animated-parent.json").string(), "--out", "out",
                                                 "--frames", "1:100000", "--cache", "glb", "--quiet", "--plugin",
                                                 testsupport::freshPluginCopy("glb-refused")});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("--cache glb: 100000 frames are more than a glb holds (65535"), std::string::npos)
        << result.err;
    // OBJ output was not switched off, so a run that had got as far as its first frame would have
    // left this file behind.
    EXPECT_FALSE(fs::exists(fs::path(dir) / "out" / "Flag_0001.obj"));
}

TEST(GlbClients, PointsFloat32CannotHoldAreWrittenAsTheSetUpFramesWithAWarning) {
    const std::string dir = testsupport::makeTempDir("glb-non-finite");
    standin::ObjectDesc sheet;
    sheet.name = "Sheet";
    sheet.type = standin::ObjectType::Mesh;
    sheet.restPoints = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    sheet.faces = {{0, 1, 2, 3}};
    runtest::MeshRecording rec(runtest::relaxedMeshScene(sheet), dir);
    const double inf = std::numeric_limits<double>::infinity();
    // Frame 1 lifts the whole sheet by 0.5. Frame 2 has an infinity at point 1 and, at point 2,
    // 1e39, which is finite as a double but beyond float32's largest value of about 3.4e38. Frame
    // 3 has a NaN at point 1.
    const std::vector<std::vector<standin::Point>> frames = {
        {{0, 0.5, 0}, {1, 0.5, 0}, {1, 0.5, 1}, {0, 0.5, 1}},
        {{0, 0.5, 0}, {inf, 0, 0}, {1, 1e39, 1}, {0, 0.5, 1}},
        {{0, 0.5, 0}, {1, std::numeric_limits<double>::quiet_NaN(), 0}, {1, 0.5, 1}, {0, 0.5, 1}},
    };
    // Frames count from 1 and the index from 0. The view and the outputs are filled in before
    // record() is called, since that call takes in the frame.
    for (size_t k = 0; k < frames.size(); ++k) {
        standin::setFrame(int(k) + 1);
        rec.view.frame = int(k) + 1;
        rec.view.index = int(k);
        rec.outputs[0] = frames[k];
        rec.record.record(rec.view);
    }
    const std::vector<std::string> warnings = runner::writeGlbCache(rec.record, (fs::path(dir) / "scene.glb").string());
    standin::resetScene();
    ASSERT_EQ(warnings.size(), 1u);
    // Points numbered from 0, as in the PC2 cache's warning and every other message.
    EXPECT_EQ(warnings[0],
              "scene.glb: target Sheet: points not finite in float32, written as the set-up frame's points, in frames "
              "2 (2 points, the first point 1), 3 (1 point, point 1)");

    const tinygltf::Model model = loadGlb((fs::path(dir) / "scene.glb").string());
    const tinygltf::Primitive& p = model.meshes.at(0).primitives.at(0);
    const std::vector<float> second = floats(model, p.targets.at(1).at("POSITION"));
    // Offsets of frame 2: points 0 and 3 rise by 0.5, while points 1 and 2 are zero in all three
    // components. A point with one bad coordinate is replaced whole, so the valid x and z of point
    // 2 are not used either.
    EXPECT_EQ(second, (std::vector<float>{0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0}));
    // Covers the normals as well as the positions, because a normal worked out from a bad point
    // would carry the NaN or infinity into the file.
    for (const auto& target : p.targets)
        for (const auto& attribute : target)
            for (float value : floats(model, attribute.second)) EXPECT_TRUE(std::isfinite(value));
}

}  // namespace
