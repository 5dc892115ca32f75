// The pictures checked by their content: tenvik-run --png on small scenes and on the
// bundled examples, the PNG files decoded and their pixels compared with where the
// run's camera puts the points and colliders.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/pictures/picture_output.h"
#include "support/test_paths.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

namespace fs = std::filesystem;
using Points = std::vector<std::array<double, 3>>;
using Rgb = std::array<int, 3>;

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const {
        const size_t i = (size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Image readPng(const std::string& path) {
    Image image;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (!data) {
        ADD_FAILURE() << "cannot decode " << path;
        return image;
    }
    image.rgb.assign(data, data + size_t(image.width) * image.height * 3);
    stbi_image_free(data);
    return image;
}

bool reddish(const Rgb& c) { return c[0] > c[1] + 40 && c[0] > c[2] + 40; }
/// The weight-0 end of the ramp, shaded: dark purple.
bool purple(const Rgb& c) { return c[1] < 70 && c[2] > c[1] + 25 && c[0] > c[1]; }
/// The weight-1 end: yellow.
bool yellow(const Rgb& c) { return c[0] > 120 && c[1] > 120 && c[2] < 90; }
bool background(const Rgb& c) { return c[0] > 240 && c[1] > 240 && c[2] > 240; }

std::string describe(const Rgb& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

using PictureTest = runtest::RunnerFixture;

/// Pixel of a world point in a frame's picture: output panel (right) or input panel (left).
std::array<int, 2> pixelOf(const runner::Camera& camera, const std::array<double, 3>& p, bool outputPanel) {
    const runner::PictureLayout layout;
    const auto s = camera.project(p);
    return {int(std::floor(s[0])) + (outputPanel ? layout.panelWidth() : 0), int(std::floor(s[1])) + layout.header};
}

runner::Matrix16 sphereMatrix(const std::array<double, 3>& centre, double radius) {
    return {radius, 0, 0, 0, 0, radius, 0, 0, 0, 0, radius, 0, centre[0], centre[1], centre[2], 1};
}

// A grid and, beside it, a ball that rises: the ball is drawn where the camera puts its
// centre, in both panels and in every frame, and not where it was in the other frame.
TEST_F(PictureTest, ColliderIsDrawnWhereItsCentreProjects) {
    std::string obj;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) obj += "v " + std::to_string(c * 0.5 - 0.75) + " 0 " + std::to_string(r * 0.5 - 0.75) + "\n";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int a = r * 4 + c + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 5) + " " +
                   std::to_string(a + 4) + "\n";
        }
    runtest::writeIn(dir_, "grid.obj", obj);
    runtest::writeIn(dir_, "scene.json", R"({
      "frames": [1, 2],
      "objects": [
        {"name": "Grid", "type": "Mesh", "mesh": "grid.obj"},
        {"name": "Ball", "type": "Null", "position": {"1": [2.5, -0.5, 0], "2": [2.5, 1.0, 0]}, "scale": [0.4, 0.4, 0.4]}
      ],
      "effects": [{"name": "Relax", "targets": ["Grid"], "colliders": ["Ball"]}]
    })");
    const auto result = run({"scene.json", "--out", "out", "--png", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;

    // The camera holds every frame's input and output points and the ball at both frames.
    const std::array<double, 3> centres[2] = {{2.5, -0.5, 0}, {2.5, 1.0, 0}};
    runner::ViewBounds bounds;
    for (const auto& p : runtest::readObjPoints(path("grid.obj"))) bounds.addPoint(p[0], p[1], p[2]);
    for (const char* f : {"out/Grid_0001.obj", "out/Grid_0002.obj"})
        for (const auto& p : runtest::readObjPoints(path(f))) bounds.addPoint(p[0], p[1], p[2]);
    for (const auto& c : centres) bounds.addEllipsoid(sphereMatrix(c, 0.4));
    const runner::Camera camera = runner::pictureCamera(bounds);

    for (int frame = 0; frame < 2; ++frame) {
        const Image image = readPng(path(frame == 0 ? "out/Grid_0001.png" : "out/Grid_0002.png"));
        ASSERT_EQ(image.width, runner::PictureLayout().width);
        for (bool outputPanel : {false, true}) {
            const auto here = pixelOf(camera, centres[frame], outputPanel);
            const auto there = pixelOf(camera, centres[1 - frame], outputPanel);
            EXPECT_TRUE(reddish(image.at(here[0], here[1])))
                << "frame " << frame + 1 << (outputPanel ? " output" : " input") << " at " << here[0] << ","
                << here[1] << ": " << describe(image.at(here[0], here[1]));
            EXPECT_TRUE(background(image.at(there[0], there[1])))
                << "frame " << frame + 1 << " where the ball is not: " << describe(image.at(there[0], there[1]));
        }
    }
    EXPECT_TRUE(fs::exists(path("out/contact.png")));
    // The recorded frames were a temporary file of the output folder; nothing is left.
    for (const auto& entry : fs::directory_iterator(path("out")))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

// Example 03 with --png weights: the border (weight 0) keeps the ramp's weight-0 colour,
// the inside (weight 1) the other end.
TEST_F(PictureTest, PinnedBorderKeepsTheWeightZeroColour) {
    const fs::path examples = fs::path(TENVIK_SOURCE_DIR) / "examples";
    const auto result = run({(examples / "03-pinned-border.json").string(), "--out", "out", "--png", "weights", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;

    runner::ViewBounds bounds;
    for (const char* f : {"meshes/pinned_sheet_0001.obj", "meshes/pinned_sheet_0002.obj"})
        for (const auto& p : runtest::readObjPoints((examples / f).string())) bounds.addPoint(p[0], p[1], p[2]);
    for (const char* f : {"out/Sheet_0001.obj", "out/Sheet_0002.obj"})
        for (const auto& p : runtest::readObjPoints(path(f))) bounds.addPoint(p[0], p[1], p[2]);
    const runner::Camera camera = runner::pictureCamera(bounds);

    const Points out = runtest::readObjPoints(path("out/Sheet_0002.obj"));
    ASSERT_EQ(out.size(), 441u);
    const Image image = readPng(path("out/Sheet_0002.png"));
    auto point = [&](int row, int column) { return out[size_t(row) * 21 + column]; };
    auto between = [](const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
        return std::array<double, 3>{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
    };
    // Along the two edges nearest the viewer, between two wires and a little inside the
    // outer ring (weight 0) towards the next (0.5), so that the pixel is wholly on the sheet.
    for (int k = 3; k <= 17; k += 2) {
        const auto rowEdge = between(point(20, k), point(20, k + 1), 0.5), rowInner = between(point(19, k), point(19, k + 1), 0.5);
        const auto columnEdge = between(point(k, 20), point(k + 1, 20), 0.5),
                   columnInner = between(point(k, 19), point(k + 1, 19), 0.5);
        for (const auto& [edge, inner] : {std::pair{rowEdge, rowInner}, std::pair{columnEdge, columnInner}}) {
            const auto px = pixelOf(camera, between(edge, inner, 0.3), true);
            EXPECT_TRUE(purple(image.at(px[0], px[1]))) << "border at " << px[0] << "," << px[1] << ": "
                                                        << describe(image.at(px[0], px[1]));
        }
    }
    for (const auto& inside : {point(10, 10), point(5, 15), point(15, 5)}) {
        const auto px = pixelOf(camera, inside, true);
        EXPECT_TRUE(yellow(image.at(px[0], px[1]))) << "inside at " << px[0] << "," << px[1] << ": "
                                                    << describe(image.at(px[0], px[1]));
    }
}

/// A 4 x 4 grid of spacing 0.5 in the plane y = 0, at x offset dx.
std::string gridAt(double dx) {
    std::string obj;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            obj += "v " + std::to_string(c * 0.5 - 0.75 + dx) + " " + "0" + " " +
                   std::to_string(r * 0.5 - 0.75) + "\n";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int a = r * 4 + c + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 5) + " " +
                   std::to_string(a + 4) + "\n";
        }
    return obj;
}

/// Pixels of the output panel in the ramp's upper colours (green to yellow).
int brightPixels(const Image& image) {
    const runner::PictureLayout layout;
    int count = 0;
    for (int y = layout.header + 30; y < layout.header + layout.panelHeight(); ++y)
        for (int x = layout.panelWidth() + 2; x < layout.width - 2; ++x) {
            const Rgb c = image.at(x, y);
            count += !background(c) && c[1] > 110 && c[1] > c[2] ? 1 : 0;
        }
    return count;
}

// Two effects: a ball pushes Big far, Small barely moves. Each target's pictures are
// coloured on its own scale (Small's largest move is as bright as Big's) and show only
// the colliders of the effects that deform it.
TEST_F(PictureTest, EachTargetHasItsOwnScaleAndItsOwnEffectsColliders) {
    runtest::writeIn(dir_, "big.obj", gridAt(0));
    runtest::writeIn(dir_, "small.obj", gridAt(3));
    // Small stretched by a hundredth after its set-up: the relax pulls it back a little.
    runtest::writeIn(dir_, "scene.json", R"({
      "frames": [1, 2],
      "objects": [
        {"name": "Big", "type": "Mesh", "mesh": "big.obj"},
        {"name": "Small", "type": "Mesh", "mesh": "small.obj", "scale": {"1": [1, 1, 1], "2": [1.01, 1, 1.01]}},
        {"name": "Ball", "type": "Null", "position": [0, 0, 0], "scale": [0.6, 0.6, 0.6]}
      ],
      "effects": [{"name": "Push", "targets": ["Big"], "colliders": ["Ball"]},
                  {"name": "Smooth", "targets": ["Small"]}]
    })");
    const auto result = run({"scene.json", "--out", "out", "--png", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Image big = readPng(path("out/Big_0002.png")), small = readPng(path("out/Small_0002.png"));
    EXPECT_GT(brightPixels(big), 0);
    EXPECT_GT(brightPixels(small), 0) << "Small is drawn on Big's scale, dark all over";

    runner::ViewBounds bounds;
    for (const char* f : {"big.obj", "out/Big_0001.obj", "out/Small_0001.obj", "out/Big_0002.obj", "out/Small_0002.obj"})
        for (const auto& p : runtest::readObjPoints(path(f))) bounds.addPoint(p[0], p[1], p[2]);
    for (const auto& p : runtest::readObjPoints(path("small.obj"))) {
        bounds.addPoint(p[0], p[1], p[2]);
        bounds.addPoint(p[0] * 1.01, p[1], p[2] * 1.01);
    }
    bounds.addEllipsoid(sphereMatrix({0, 0, 0}, 0.6));
    const runner::Camera camera = runner::pictureCamera(bounds);
    // Above the ball's centre, off the grid's plane: the ball, or nothing.
    const auto ball = pixelOf(camera, {0, 0.55, 0}, false);
    EXPECT_TRUE(reddish(big.at(ball[0], ball[1]))) << describe(big.at(ball[0], ball[1]));
    EXPECT_TRUE(background(small.at(ball[0], ball[1]))) << describe(small.at(ball[0], ball[1]));
}

/// Pixels of a panel that are not its background.
int drawnPixels(const Image& image, bool outputPanel) {
    const runner::PictureLayout layout;
    int count = 0;
    const int x0 = outputPanel ? layout.panelWidth() + 2 : 2, x1 = x0 + layout.panelWidth() - 4;
    // Below the panel's caption.
    for (int y = layout.header + 30; y < layout.header + layout.panelHeight(); ++y)
        for (int x = x0; x < x1; ++x) count += background(image.at(x, y)) ? 0 : 1;
    return count;
}

// Example 04: the parent grows by half, and with one camera for the run the flag's
// picture grows with it.
TEST_F(PictureTest, AnimatedParentsGrowthShowsInTheScreenSize) {
    const fs::path examples = fs::path(TENVIK_SOURCE_DIR) / "examples";
    const auto result = run({(examples / "04-animated-parent.json").string(), "--out", "out", "--png", "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Image first = readPng(path("out/Flag_0001.png")), last = readPng(path("out/Flag_0008.png"));
    for (bool outputPanel : {false, true}) {
        const int a = drawnPixels(first, outputPanel), b = drawnPixels(last, outputPanel);
        EXPECT_GT(a, 500) << "the flag is not drawn";
        EXPECT_GT(b, a * 1.5) << (outputPanel ? "output" : "input") << ": " << a << " then " << b << " pixels";
    }
}

// A picture that cannot be written fails the run with the file's name and the reason, and
// the recorded frames do not stay behind.
TEST_F(PictureTest, PictureThatCannotBeWrittenFailsTheRunNamingIt) {
    runtest::writeIn(dir_, "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 3\n");
    runtest::writeIn(dir_, "scene.json", R"({
      "frames": [1, 2],
      "objects": [{"name": "Tri", "type": "Mesh", "mesh": "tri.obj"}],
      "effects": [{"name": "Relax", "targets": ["Tri"]}]
    })");
    fs::create_directories(path("out/Tri_0002.png/in-the-way"));
    const auto result = run({"scene.json", "--out", "out", "--png", "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Tri_0002.png"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
    for (const auto& entry : fs::directory_iterator(path("out")))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(ContactSheet, ShowsEveryFrameUpTo36ElseAnEvenSpread) {
    const struct {
        size_t frames;
        size_t expected;
    } cases[] = {{0, 0}, {1, 1}, {12, 12}, {36, 36}, {37, 36}, {1000, 36}};
    for (const auto& c : cases) {
        const std::vector<size_t> chosen = runner::contactFrames(c.frames);
        ASSERT_EQ(chosen.size(), c.expected) << c.frames << " frames";
        if (chosen.empty()) continue;
        EXPECT_EQ(chosen.front(), 0u);
        EXPECT_EQ(chosen.back(), c.frames - 1);
        EXPECT_TRUE(std::adjacent_find(chosen.begin(), chosen.end(), std::greater_equal<size_t>()) == chosen.end())
            << "not strictly increasing for " << c.frames;
    }
}

/// Renders a flat n x n grid of the unit square filling the panel, and counts the pixels
/// darker than the shaded surface (the wireframe).
int wirePixels(int n) {
    std::vector<float> points;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c) points.insert(points.end(), {float(c) / n, 0.0f, float(r) / n});
    runner::MeshFaces faces;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const uint32_t a = uint32_t(r * (n + 1) + c);
            faces.add({a, a + 1, a + uint32_t(n) + 2, a + uint32_t(n) + 1});
        }
    runner::MeshLayer mesh;
    mesh.points = points.data();
    mesh.count = points.size() / 3;
    mesh.faces = &faces;
    runner::ViewBounds bounds;
    for (size_t i = 0; i < mesh.count; ++i) bounds.addPoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    const runner::Camera camera = runner::fitCamera(bounds, 400, 300);
    runner::Canvas canvas(400, 300);
    runner::PanelContent content;
    content.meshes.push_back(mesh);
    content.wire = runner::wireframeReadable(mesh, camera) ? &mesh : nullptr;
    content.wireAlpha = 0.6;
    canvas.drawPanel(0, 0, camera, content);
    const runner::Picture picture = canvas.finish();
    int dark = 0;
    for (size_t i = 0; i < picture.rgb.size(); i += 3) dark += picture.rgb[i] + picture.rgb[i + 1] + picture.rgb[i + 2] < 400;
    return dark;
}

// The wireframe shows on a coarse grid and not on one so fine that its edges would cover
// the surface.
TEST(PictureWireframe, OnlyWhereEdgesAreAFewPixelsApart) {
    EXPECT_GT(wirePixels(8), 2000);
    EXPECT_EQ(wirePixels(400), 0);
}

}  // namespace
