// The glTF cache read back with tinygltf's loader: the base and each frame's morph target
// against the OBJ files of the same run, the stepping animation, and texture seams.
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_recording.h"
#include "run_helpers.h"
#include "runner/outputs/glb_cache.h"
#include "runner/outputs/run_record.h"
#include "standin/standin.h"
#include "support/test_paths.h"

// The loader is compiled into the runner library with the cache writer.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace {

namespace fs = std::filesystem;
using Points = std::vector<std::array<double, 3>>;

// A failed load or a loader warning is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value. The model is returned either way, so callers check sizes or use
// at() before indexing into it.
tinygltf::Model loadGlb(const std::string& path) {
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string err, warn;
    const bool ok = loader.LoadBinaryFromFile(&model, &err, &warn, path);
    EXPECT_TRUE(ok) << path << ": " << err;
    EXPECT_TRUE(warn.empty()) << warn;
    return model;
}

/// n values of a buffer view (float or unsigned int components).
std::vector<double> viewValues(const tinygltf::Model& model, int viewIndex, size_t byteOffset, int componentType, size_t n) {
    const tinygltf::BufferView& view = model.bufferViews.at(size_t(viewIndex));
    // The view's offset and the accessor's offset add up to the first value. Values are read
    // tightly packed, value i at 4 * i bytes; the view's byteStride is not consulted, so the data
    // must not be interleaved.
    const unsigned char* data = model.buffers.at(size_t(view.buffer)).data.data() + view.byteOffset + byteOffset;
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        // Both kinds of component are four bytes wide, and a type other than float is read as an
        // unsigned 32-bit integer. memcpy makes no demand on alignment, and a double holds either
        // kind exactly.
        if (componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
            float f;
            std::memcpy(&f, data + 4 * i, 4);
            out[i] = f;
        } else {
            uint32_t u;
            std::memcpy(&u, data + 4 * i, 4);
            out[i] = u;
        }
    }
    return out;
}

/// An accessor's values as floats (float or unsigned int components; a sparse accessor
/// without a view is zeros with its sparse values).
std::vector<double> values(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& a = model.accessors.at(size_t(index));
    // The accessor counts elements, n counts single numbers: 160 VEC3 positions give n = 480.
    const size_t n = a.count * size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type)));
    std::vector<double> out =
        a.bufferView >= 0 ? viewValues(model, a.bufferView, a.byteOffset, a.componentType, n) : std::vector<double>(n, 0.0);
    if (a.sparse.isSparse) {
        const std::vector<double> at = viewValues(model, a.sparse.indices.bufferView, a.sparse.indices.byteOffset,
                                                  a.sparse.indices.componentType, size_t(a.sparse.count));
        const std::vector<double> value = viewValues(model, a.sparse.values.bufferView, a.sparse.values.byteOffset,
                                                     a.componentType, size_t(a.sparse.count));
        // Sparse values overwrite the dense ones or the zeros. An index here addresses one number,
        // as in a SCALAR accessor: index 9 with value 1 sets out[9] to 1. An index past the end
        // makes at() throw, which fails the test.
        for (size_t i = 0; i < at.size(); ++i) out.at(size_t(at[i])) = value[i];
    }
    return out;
}

// One run writes both the OBJ files and the glTF cache, so the OBJ files serve as the reference
// for the morph targets.
TEST(GlbCache, MorphTargetsGiveEachFramesOutputAndTheAnimationStepsAtTheDefaultFps) {
    const std::string dir = testsupport::makeTempDir("glb-example");
    const std::string plugin = testsupport::freshPluginCopy("glb-example-plugin");
    const fs::path examples = fs::path(TENVIK_SOURCE_DIR) / "examples";
    // Example 04: a moving, growing parent; the scene gives no fps, so 24.
    runtest::writeIn(dir, "scene.json", testsupport::readFile((examples / "04-animated-parent.json").string()));
    // The scene is copied out of the examples folder, so its mesh goes into the same meshes
    // subfolder beside it.
    fs::create_directories(fs::path(dir) / "meshes");
    fs::copy_file(examples / "meshes" / "flag.obj", fs::path(dir) / "meshes" / "flag.obj");
    const auto result = runtest::runTenvik(dir, {"scene.json", "--out", "out", "--cache", "glb", "--quiet", "--plugin", plugin});
    ASSERT_EQ(result.status, 0) << result.err;

    const tinygltf::Model model = loadGlb((fs::path(dir) / "out" / "scene.glb").string());
    ASSERT_EQ(model.meshes.size(), 1u);
    ASSERT_EQ(model.nodes.size(), 1u);
    EXPECT_EQ(model.nodes[0].name, "Flag");
    const tinygltf::Primitive& primitive = model.meshes[0].primitives.at(0);
    EXPECT_EQ(primitive.mode, TINYGLTF_MODE_TRIANGLES);
    EXPECT_EQ(primitive.attributes.count("TEXCOORD_0"), 0u) << "the flag's OBJ has no texture coordinates";
    const std::vector<double> base = values(model, primitive.attributes.at("POSITION"));
    // 15 x 9 quads have 16 x 10 = 160 points. With no texture coordinates no point is split, so
    // vertex i is point i, which the comparisons by index below rely on.
    ASSERT_EQ(base.size(), 160u * 3);
    // 15 x 9 quads, two triangles each.
    EXPECT_EQ(values(model, primitive.indices).size(), 15u * 9 * 2 * 3);

    // The base is the input at the set-up frame (frame 1: the parent at rest, the flag at
    // x + 0.75), world space.
    const Points rest = runtest::readObjPoints((examples / "meshes" / "flag.obj").string());
    for (size_t i = 0; i < rest.size(); ++i) {
        EXPECT_NEAR(base[3 * i], rest[i][0] + 0.75, 1e-6) << i;
        EXPECT_NEAR(base[3 * i + 1], rest[i][1], 1e-6) << i;
        EXPECT_NEAR(base[3 * i + 2], rest[i][2], 1e-6) << i;
    }
    ASSERT_EQ(primitive.targets.size(), 8u);
    for (int frame = 1; frame <= 8; ++frame) {
        // The file number is a fixed 000 plus one digit, which fits frames 1 to 9. Target frame -
        // 1 belongs to that frame.
        const Points obj = runtest::readObjPoints((fs::path(dir) / "out" / ("Flag_000" + std::to_string(frame) + ".obj")).string());
        const std::vector<double> delta = values(model, primitive.targets[size_t(frame - 1)].at("POSITION"));
        ASSERT_EQ(delta.size(), base.size());
        double worst = 0;
        // A morph target stores offsets from the base, so base + delta must give the OBJ's point.
        // The tolerance leaves room for base and delta each being rounded to 32-bit floats before
        // they are added.
        for (size_t i = 0; i < obj.size(); ++i)
            for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(base[3 * i + c] + delta[3 * i + c] - obj[i][c]));
        EXPECT_LT(worst, 1e-5) << "frame " << frame;
    }

    ASSERT_EQ(model.animations.size(), 1u);
    const tinygltf::Animation& animation = model.animations[0];
    ASSERT_EQ(animation.channels.size(), 1u);
    EXPECT_EQ(animation.channels[0].target_path, "weights");
    EXPECT_EQ(animation.channels[0].target_node, 0);
    const tinygltf::AnimationSampler& sampler = animation.samplers.at(size_t(animation.channels[0].sampler));
    // STEP holds one frame's weights until the next key, so no mixture of two frames' shapes
    // appears between keys.
    EXPECT_EQ(sampler.interpolation, "STEP");
    const std::vector<double> times = values(model, sampler.input), weights = values(model, sampler.output);
    ASSERT_EQ(times.size(), 8u);
    ASSERT_EQ(weights.size(), 64u);
    for (size_t k = 0; k < 8; ++k) {
        // Frame 1 is at 1/24 s, not at 0. The expected time is rounded to float first because the
        // file holds 32-bit times, which lets the comparison be exact.
        EXPECT_EQ(times[k], double(float(double(k + 1) / 24.0))) << "frame " << k + 1 << " at time frame / fps";
        // The 64 weights are 8 keys of 8 targets with 1 on the diagonal: key 2 has its 1 at index
        // 2 * 8 + 2 = 18.
        for (size_t j = 0; j < 8; ++j) EXPECT_EQ(weights[k * 8 + j], j == k ? 1.0 : 0.0) << k << "," << j;
    }
}

// Two quads sharing an edge; across it point 1 has different texture coordinates in the
// two quads (a seam) and point 4 the same coordinate under two `vt` indices. Point 6 is in
// no face.
TEST(GlbCache, SplitsPointsWhoseCornersHaveDifferentTextureCoordinates) {
    const std::string dir = testsupport::makeTempDir("glb-seam");
    standin::ObjectDesc sheet;
    sheet.name = "Sheet";
    sheet.type = standin::ObjectType::Mesh;
    sheet.restPoints = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {5, 5, 5}};
    sheet.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    sheet.texcoords = {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}, {0.6, 0}, {1, 0}, {1, 1}, {0.5, 1}};
    // One texture index per face corner, in face order. Point 1 is corner 1 with (0.5, 0) and
    // corner 4 with (0.6, 0), so it needs two vertices; point 4 is corners 2 and 7, both (0.5, 1),
    // so one is enough.
    sheet.cornerTexcoords = {0, 1, 2, 3, 4, 5, 6, 7};
    sheet.position = standin::PointTrack::constant({0, 1, 0});

    runner::LoadedScene scene = runtest::relaxedMeshScene(sheet);
    scene.desc.fps = 10;
    runtest::MeshRecording rec(std::move(scene), dir);
    // Lifting the output points by 0.5 gives the morph targets a known offset: 0.5 in y and 0 in
    // x.
    for (auto& p : rec.outputs[0]) p[1] += 0.5;
    rec.view.frame = 1;
    rec.record.record(rec.view);
    // The host's frame moves on before the second record, together with the view's frame number
    // and index.
    standin::setFrame(2);
    rec.view.frame = 2;
    rec.view.index = 1;
    rec.record.record(rec.view);
    runner::writeGlbCache(rec.record, (fs::path(dir) / "scene.glb").string());
    standin::resetScene();

    const tinygltf::Model model = loadGlb((fs::path(dir) / "scene.glb").string());
    const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
    const std::vector<double> position = values(model, primitive.attributes.at("POSITION"));
    const std::vector<double> uv = values(model, primitive.attributes.at("TEXCOORD_0"));
    const std::vector<double> delta = values(model, primitive.targets.at(0).at("POSITION"));
    const std::vector<double> indices = values(model, primitive.indices);
    ASSERT_EQ(position.size(), 8u * 3) << "seven points, point 1 twice";
    ASSERT_EQ(uv.size(), 8u * 2);
    ASSERT_EQ(indices.size(), 4u * 3);

    // Every vertex is a point (world space: moved up by 1) with one of its corners' UVs
    // (glTF's v is 1 - OBJ's v), and moves as its point did.
    std::multimap<int, std::array<double, 2>> uvsOf;
    // Vertices are matched to points by position, so no vertex order is assumed. Exact comparison
    // works because these coordinates are small whole numbers and the seven points all differ.
    for (size_t v = 0; v < 8; ++v) {
        int point = -1;
        for (size_t p = 0; p < sheet.restPoints.size(); ++p)
            if (position[3 * v] == sheet.restPoints[p][0] && position[3 * v + 1] == sheet.restPoints[p][1] + 1 &&
                position[3 * v + 2] == sheet.restPoints[p][2])
                point = int(p);
        ASSERT_GE(point, 0) << "vertex " << v << " is no point";
        uvsOf.insert({point, {uv[2 * v], 1 - uv[2 * v + 1]}});
        EXPECT_FLOAT_EQ(float(delta[3 * v + 1]), 0.5f);
        EXPECT_EQ(delta[3 * v], 0.0);
    }
    const auto& sampler = model.animations.at(0).samplers.at(0);
    EXPECT_EQ(values(model, sampler.input), (std::vector<double>{double(0.1f), double(0.2f)})) << "frames at the scene's fps";
    // Point 6 still gets a vertex although no face uses it; with point 1 counted twice, that makes
    // the eight vertices.
    EXPECT_EQ(uvsOf.count(1), 2u);
    EXPECT_EQ(uvsOf.count(4), 1u);
    EXPECT_EQ(uvsOf.count(6), 1u);
    std::vector<std::array<double, 2>> seam;
    for (auto [it, end] = uvsOf.equal_range(1); it != end; ++it) seam.push_back(it->second);
    // Arrays sort by u first, so the order of the two vertices in the file does not matter. 0.6 as
    // a float is off by about 2.4e-8, within the tolerance.
    std::sort(seam.begin(), seam.end());
    EXPECT_NEAR(seam[0][0], 0.5, 1e-7);
    EXPECT_NEAR(seam[1][0], 0.6, 1e-7);
}

// The OBJ's vertex colours (v x y z r g b) as COLOR_0, per vertex from its point (a seam's
// two vertices alike), held to glTF's [0, 1]; none when a point has no colour (a `w`).
TEST(GlbCache, VertexColoursOfTheObjAreColor0) {
    const std::string dir = testsupport::makeTempDir("glb-colours");
    for (const bool coloured : {true, false}) {
        standin::ObjectDesc sheet;
        sheet.name = "Sheet";
        sheet.type = standin::ObjectType::Mesh;
        sheet.restPoints = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
        sheet.faces = {{0, 1, 3, 2}};
        sheet.texcoords = {{0, 0}, {0.5, 0}, {0.6, 0}, {0, 1}};
        sheet.cornerTexcoords = {0, 1, 3, 3};
        if (coloured) {
            sheet.pointExtras.count = 3;
            // Three numbers per point. Point 2 has (2, -1, 0.5), partly outside the range, and is
            // expected back as (1, 0, 0.5).
            sheet.pointExtras.values = {1, 0, 0, 0.25, 0.5, 0.75, 2, -1, 0.5, 0, 0, 1};
        } else {
            sheet.pointExtras.count = 1;  // v x y z w
            sheet.pointExtras.values = {1, 1, 1, 1};
        }
        runner::LoadedScene scene = runtest::relaxedMeshScene(sheet);
        runtest::MeshRecording rec(std::move(scene), dir);
        rec.view.frame = 1;
        rec.record.record(rec.view);
        const std::string path = (fs::path(dir) / (coloured ? "coloured.glb" : "plain.glb")).string();
        runner::writeGlbCache(rec.record, path);
        standin::resetScene();

        const tinygltf::Model model = loadGlb(path);
        const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
        if (!coloured) {
            EXPECT_EQ(primitive.attributes.count("COLOR_0"), 0u);
            continue;
        }
        const std::vector<double> position = values(model, primitive.attributes.at("POSITION"));
        const std::vector<double> colour = values(model, primitive.attributes.at("COLOR_0"));
        ASSERT_EQ(colour.size(), position.size()) << "a colour per vertex";
        const std::array<std::array<double, 3>, 4> expected = {
            {{1, 0, 0}, {0.25, 0.5, 0.75}, {1, 0, 0.5}, {0, 0, 1}}};
        for (size_t v = 0; v < position.size() / 3; ++v) {
            // Recovers the point from the vertex's position: x = 1 adds 1 and z = 1 adds 2, so (1,
            // 0, 1) is point 3.
            const size_t point = (position[3 * v] == 1 ? 1 : 0) + (position[3 * v + 2] == 1 ? 2 : 0);
            for (size_t c = 0; c < 3; ++c) EXPECT_EQ(colour[3 * v + c], double(float(expected[point][c]))) << v;
        }
    }
}

}  // namespace
