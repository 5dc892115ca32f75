// Pictures as a reader sees them and as hostile input meets them: colliders composited with
// depth against the mesh, the wireframe shown for a whole target or not at all, names
// outside the font's characters, and meshes whose screen coordinates overflow an int.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/pictures/picture_render.h"

namespace {

/// A flat n x n grid over [-1, 1]² at height y (x, z), its faces as quads.
struct Grid {
    std::vector<float> points;
    runner::MeshFaces faces;
    runner::MeshLayer layer() const {
        runner::MeshLayer mesh;
        mesh.points = points.data();
        mesh.count = points.size() / 3;
        mesh.faces = &faces;
        return mesh;
    }
};

Grid grid(int n, float y = 0, float scale = 1) {
    Grid g;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            g.points.insert(g.points.end(), {scale * (2.0f * c / n - 1), y, scale * (2.0f * r / n - 1)});
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const uint32_t a = uint32_t(r * (n + 1) + c);
            g.faces.add({a, a + 1, a + uint32_t(n) + 2, a + uint32_t(n) + 1});
        }
    return g;
}

runner::Matrix16 ball(double y, double radius) {
    return {radius, 0, 0, 0, 0, radius, 0, 0, 0, 0, radius, 0, 0, y, 0, 1};
}

runner::Camera cameraFor(const Grid& g, int width, int height) {
    runner::ViewBounds bounds;
    for (size_t i = 0; i + 2 < g.points.size(); i += 3) bounds.addPoint(g.points[i], g.points[i + 1], g.points[i + 2]);
    bounds.addEllipsoid(ball(-0.6, 0.4));
    bounds.addEllipsoid(ball(0.6, 0.4));
    return runner::fitCamera(bounds, width, height);
}

/// The panel's red surplus (red minus the mean of green and blue) summed over its pixels.
double redness(const runner::Picture& picture) {
    double sum = 0;
    for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        sum += std::max(0.0, picture.rgb[i] - (picture.rgb[i + 1] + picture.rgb[i + 2]) / 2.0);
    return sum;
}

runner::Picture drawn(const Grid& g, const std::vector<runner::ColliderLayer>& colliders, const runner::MeshLayer* wire,
                      const std::string& caption = "") {
    const runner::Camera camera = cameraFor(g, 320, 240);
    runner::Canvas canvas(320, 240);
    runner::PanelContent content;
    content.meshes.push_back(g.layer());
    content.wire = wire;
    content.colliders = colliders;
    content.caption = caption;
    canvas.drawPanel(0, 0, camera, content);
    return canvas.finish();
}

TEST(PictureDepth, ABallBelowTheClothIsFainterThanTheSameBallAbove) {
    const Grid cloth = grid(4, 0, 2);  // wide enough to hide the whole ball below it
    runner::ColliderLayer above, below;
    above.matrix = ball(0.6, 0.4);
    below.matrix = ball(-0.6, 0.4);
    const double seenAbove = redness(drawn(cloth, {above}, nullptr));
    const double seenBelow = redness(drawn(cloth, {below}, nullptr));
    EXPECT_GT(seenAbove, 3 * seenBelow) << "above " << seenAbove << ", below " << seenBelow;
    EXPECT_GT(seenBelow, 0) << "a hidden ball still shows faintly through";
}

/// Pixels of the wire's colour (dark blue-grey), over a grid drawn with or without its wire.
int wirePixels(const runner::Picture& picture) {
    int n = 0;
    for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        n += picture.rgb[i] + picture.rgb[i + 1] + picture.rgb[i + 2] < 400;
    return n;
}

TEST(PictureWireframe, DecidedForTheWholeTarget) {
    // Mostly fine polygons with a few large ones: no wire at all (it would outline the few).
    Grid mostlyFine = grid(200);
    for (uint32_t k = 0; k < 20; ++k) mostlyFine.faces.add({k * 10, k * 10 + 5, 201 * 150 + k * 10});
    const runner::Camera camera = cameraFor(mostlyFine, 320, 240);
    EXPECT_FALSE(runner::wireframeReadable(mostlyFine.layer(), camera));
    // Mostly coarse polygons with a few slivers: the wire over all of them.
    Grid mostlyCoarse = grid(6);
    for (uint32_t k = 0; k < 3; ++k) mostlyCoarse.faces.add({k, k + 1, k + 8});
    EXPECT_TRUE(runner::wireframeReadable(mostlyCoarse.layer(), cameraFor(mostlyCoarse, 320, 240)));
    const runner::MeshLayer wire = mostlyCoarse.layer();
    EXPECT_GT(wirePixels(drawn(mostlyCoarse, {}, &wire)), wirePixels(drawn(mostlyCoarse, {}, nullptr)) + 500);
}

TEST(PictureText, CharactersOutsideTheFontAreDrawnAsQuestionMarks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\xC3\x84rmel_\xC3\xBC", "?rmel_?"},
        {"a\tb", "a b"},
        {"\xE2\x82\xAC 5", "? 5"},
        {"\xF0\x9F\x98\x80!", "?!"},
        {"\x80\xFF", "??"},
        {"two\nlines", "two\nlines"},
    };
    for (const Case& c : cases) EXPECT_EQ(runner::drawableText(c.in), c.out) << c.in;
    // Drawn and measured without reading outside the font's table (the sanitizers watch).
    const Grid cloth = grid(2);
    const runner::Picture picture = drawn(cloth, {}, nullptr, "\xC3\x84rmel_\xC3\xBC\t\x01\x7F\xFF");
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(runner::Canvas::textWidth("\xC3\x84", 1), runner::Canvas::textWidth("?", 1));
}

TEST(PictureRaster, MeshesBeyondAnyScreenAndNonFiniteOutputsDrawWithoutOverflow) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Grid mesh;
    } cases[] = {
        {"a finite mesh 2e300 wide (float: infinite)", grid(3, 0, 1e30f)},
        {"float's largest", grid(3, 0, std::numeric_limits<float>::max())},
        {"infinite and NaN points", [&] {
             Grid g = grid(3);
             g.points[0] = inf;
             g.points[4] = -inf;
             g.points[8] = nan;
             return g;
         }()},
        {"every point infinite", [&] {
             Grid g = grid(2);
             for (float& v : g.points) v = inf;
             return g;
         }()},
    };
    for (const Case& c : cases) {
        runner::ViewBounds bounds;
        bounds.addPoint(-1e300, 0, 0);
        bounds.addPoint(1e300, 0, 0);
        bounds.addPoint(std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 0);
        bounds.addPoint(-std::numeric_limits<double>::max(), 0, 0);
        for (const runner::Camera& camera : {runner::fitCamera(bounds, 200, 150), cameraFor(grid(2), 200, 150)}) {
            EXPECT_TRUE(std::isfinite(camera.scale) && camera.scale > 0) << c.name;
            EXPECT_TRUE(std::isfinite(camera.centreX) && std::isfinite(camera.centreY)) << c.name;
            runner::Canvas canvas(200, 150);
            runner::PanelContent content;
            const runner::MeshLayer mesh = c.mesh.layer();
            content.meshes.push_back(mesh);
            content.wire = &mesh;
            runner::ColliderLayer far;
            far.matrix = ball(1e300, 1e300);
            runner::ColliderLayer outline;
            outline.ellipsoid = false;
            outline.points = mesh.points;
            outline.count = mesh.count;
            outline.faces = mesh.faces;
            content.colliders = {far, outline};
            canvas.drawPanel(0, 0, camera, content);
            EXPECT_EQ(canvas.finish().width, 200) << c.name;
            (void)runner::wireframeReadable(mesh, camera);
        }
    }
}

}  // namespace
