/*
 * Draws a before-and-after picture of a mesh in software and writes pictures as PNG.
 * renderMeshPicture fits one orthographic view to the input and output points together, then
 * paints in layers on a double-size Canvas: faint input wires, the shaded output, the input wires
 * again, then springs or lone points. The layers share a colour buffer and a depth buffer. Only
 * triangles write depth and depthLine reads it, so the surface must be drawn before the second
 * wire pass. Averaging pixel blocks gives the final Picture, which writePng encodes in memory
 * before anything is written.
 */
#include "runner/png_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "runner/output_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace runner {
namespace {

using V3 = std::array<double, 3>;

double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector comes back as zero instead of dividing by zero, so a degenerate polygon's normal
// stays usable in the shading.
V3 normalized(const V3& v) {
    double l = std::sqrt(dot(v, v));
    return l > 0 ? V3{v[0] / l, v[1] / l, v[2] / l} : V3{0, 0, 0};
}
bool finite(const standin::Point& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Channels run from 0 to 255 but stay doubles, so repeated blending loses nothing to rounding
// until downsample.
struct Rgb {
    double r, g, b;
};

/// Rendering at twice the size and averaging 2x2 blocks smooths the edges.
constexpr int kSupersample = 2;

class Canvas {
public:
    // Depth starts at minus infinity: any finite depth beats it, and depthLine takes it to mean
    // that no surface covers the pixel.
    Canvas(int width, int height) : w_(width), h_(height), color_(size_t(width) * height), depth_(size_t(width) * height, -std::numeric_limits<double>::infinity()) {
        for (int y = 0; y < h_; ++y) {
            // t runs from 0 in the top row to 1 in the bottom one; the max avoids 0 / 0 on a
            // canvas one row high.
            double t = double(y) / std::max(1, h_ - 1);
            Rgb bg{246 - 26 * t, 247 - 24 * t, 250 - 20 * t};
            for (int x = 0; x < w_; ++x) color_[size_t(y) * w_ + x] = bg;
        }
    }

    void blend(int x, int y, const Rgb& c, double alpha) {
        // Clipping here lets line and dot pass coordinates outside the canvas.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        Rgb& d = color_[size_t(y) * w_ + x];
        d = {d.r + (c.r - d.r) * alpha, d.g + (c.g - d.g) * alpha, d.b + (c.b - d.b) * alpha};
    }

    /// A line without depth test (drawn behind or over everything, by order of drawing).
    void line(double x0, double y0, double x1, double y1, const Rgb& c, double alpha) {
        // One step per pixel along the longer axis leaves no gaps: from (0, 0) to (4, 2) there are
        // 4 steps, and y rounds to 0, 1, 1, 2, 2.
        double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
        // Written as a negation so that a NaN count returns too; the limit keeps the cast to int
        // in range.
        if (!(steps < 1e6)) return;
        for (int i = 0; i <= int(steps); ++i) {
            double t = steps > 0 ? i / steps : 0;
            blend(int(std::lround(x0 + (x1 - x0) * t)), int(std::lround(y0 + (y1 - y0) * t)), c, alpha);
        }
    }

    /// A line over the shaded surface: stronger where it lies in front of the surface, a
    /// ghost where the surface hides it.
    void depthLine(const V3& a, const V3& b, const Rgb& c, double frontAlpha, double hiddenAlpha) {
        double steps = std::ceil(std::max(std::fabs(b[0] - a[0]), std::fabs(b[1] - a[1])));
        if (!(steps < 1e6)) return;
        for (int i = 0; i <= int(steps); ++i) {
            double t = steps > 0 ? i / steps : 0;
            int x = int(std::lround(a[0] + (b[0] - a[0]) * t)), y = int(std::lround(a[1] + (b[1] - a[1]) * t));
            if (x < 0 || y < 0 || x >= w_ || y >= h_) continue;
            // Depth is interpolated along the line but never stored, so wires do not hide one
            // another.
            double z = a[2] + (b[2] - a[2]) * t;
            double surface = depth_[size_t(y) * w_ + x];
            if (surface == -std::numeric_limits<double>::infinity()) continue;  // background: drawn already
            // With a bias of 0.01 and a surface at 2.0, a wire at 2.005 still gets hiddenAlpha and
            // one at 2.02 gets frontAlpha.
            blend(x, y, c, z > surface + depthBias_ ? frontAlpha : hiddenAlpha);
        }
    }
    void setDepthBias(double bias) { depthBias_ = bias; }

    void dot(double x, double y, const Rgb& c, int radius) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (dx * dx + dy * dy <= radius * radius) blend(int(std::lround(x)) + dx, int(std::lround(y)) + dy, c, 1.0);
    }

    /// A triangle with depth test; a greater depth is nearer the viewer.
    void triangle(const V3& a, const V3& b, const V3& c, const Rgb& color) {
        // Twice the signed area. Dividing by it makes the weights positive inside for either
        // winding, so no triangle is culled for facing away.
        double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        if (area == 0 || !std::isfinite(area)) return;
        // The bounding box is cut to the canvas, so the loops index both buffers without further
        // checks.
        int minX = std::max(0, int(std::floor(std::min({a[0], b[0], c[0]}))));
        int maxX = std::min(w_ - 1, int(std::ceil(std::max({a[0], b[0], c[0]}))));
        int minY = std::max(0, int(std::floor(std::min({a[1], b[1], c[1]}))));
        int maxY = std::min(h_ - 1, int(std::ceil(std::max({a[1], b[1], c[1]}))));
        for (int y = minY; y <= maxY; ++y) {
            for (int x = minX; x <= maxX; ++x) {
                double px = x + 0.5, py = y + 0.5;
                // Barycentric weights at the pixel's centre. For (0, 0), (4, 0), (0, 4) the area
                // is 16, and pixel (1, 1), sampled at (1.5, 1.5), gets w0 = 0.25 and w1 = w2 =
                // 0.375.
                double w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area;
                double w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area;
                double w2 = 1 - w0 - w1;
                // A weight of exactly 0 counts as inside, so neighbours sharing an edge leave no
                // gap along it.
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                double z = w0 * a[2] + w1 * b[2] + w2 * c[2];
                double& stored = depth_[size_t(y) * w_ + x];
                // At equal depth the triangle drawn first keeps the pixel.
                if (z <= stored) continue;
                stored = z;
                color_[size_t(y) * w_ + x] = color;
            }
        }
    }

    Picture downsample(int factor) const {
        Picture picture;
        // The division drops any remainder; the canvas is made as a multiple of kSupersample, so
        // nothing is lost.
        picture.width = w_ / factor;
        picture.height = h_ / factor;
        picture.rgb.resize(size_t(picture.width) * picture.height * 3);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                Rgb sum{0, 0, 0};
                for (int sy = 0; sy < factor; ++sy)
                    for (int sx = 0; sx < factor; ++sx) {
                        const Rgb& c = color_[size_t(y * factor + sy) * w_ + (x * factor + sx)];
                        sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    }
                double n = factor * factor;
                uint8_t* out = &picture.rgb[(size_t(y) * picture.width + x) * 3];
                out[0] = uint8_t(std::clamp(std::lround(sum.r / n), 0L, 255L));
                out[1] = uint8_t(std::clamp(std::lround(sum.g / n), 0L, 255L));
                out[2] = uint8_t(std::clamp(std::lround(sum.b / n), 0L, 255L));
            }
        return picture;
    }

private:
    int w_, h_;
    std::vector<Rgb> color_;
    std::vector<double> depth_;
    double depthBias_ = 0;
};

}  // namespace

// Faces index both point lists. A face that is unusable in one list can still be drawn from the
// other. Sizes below 1 are raised to 1.
Picture renderMeshPicture(const std::vector<standin::Point>& output,
                          const std::vector<standin::Point>& input,
                          const std::vector<std::vector<uint32_t>>& faces, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    const int W = width * kSupersample, H = height * kSupersample;
    Canvas canvas(W, H);

    // Three-quarter view: from 45 degrees round the Y axis (up) and 30 degrees above.
    const double azimuth = 0.7853981633974483, elevation = 0.5235987755982988;
    // Unit length by construction, about (0.61, 0.5, 0.61).
    const V3 toViewer{std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                      std::cos(elevation) * std::cos(azimuth)};
    const V3 right = normalized(cross({0, 1, 0}, toViewer));
    // Needs no normalizing: the cross product of two perpendicular unit vectors is itself a unit
    // vector.
    const V3 up = cross(toViewer, right);
    // The light sits up and to the right of the viewer, so polygons at different angles to the
    // view get different shades.
    const V3 light = normalized({toViewer[0] + 0.4 * right[0] + 0.5 * up[0],
                                 toViewer[1] + 0.4 * right[1] + 0.5 * up[1],
                                 toViewer[2] + 0.4 * right[2] + 0.5 * up[2]});

    // The box starts inverted, so the first finite point sets all four sides and an untouched box
    // fails the test below.
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    for (const auto* set : {&output, &input})
        for (const standin::Point& p : *set) {
            if (!finite(p)) continue;
            double sx = dot(p, right), sy = dot(p, up);
            minX = std::min(minX, sx), maxX = std::max(maxX, sx);
            minY = std::min(minY, sy), maxY = std::max(maxY, sy);
        }
    if (!(minX <= maxX)) return canvas.downsample(kSupersample);  // nothing finite to show
    double spanX = maxX - minX, spanY = maxY - minY;
    // The tighter axis decides, leaving at least 6% free on each side: a canvas of 800 x 600 with
    // spans 4 and 2 gives min(176, 264) = 176. A zero span gives infinity and leaves the choice to
    // the other axis; two zero spans fall back to 1.
    double scale = std::min(spanX > 0 ? W * 0.88 / spanX : INFINITY, spanY > 0 ? H * 0.88 / spanY : INFINITY);
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    auto project = [&](const standin::Point& p) {
        // Height is subtracted because rows count downwards. Depth is not scaled and stays in
        // scene units.
        return V3{W / 2.0 + (dot(p, right) - cx) * scale, H / 2.0 - (dot(p, up) - cy) * scale, dot(p, toViewer)};
    };
    // The range test must come before the point is read. An empty face passes, so callers check
    // the size first.
    auto usable = [](const std::vector<standin::Point>& points, const std::vector<uint32_t>& face) {
        for (uint32_t i : face)
            if (i >= points.size() || !finite(points[i])) return false;
        return true;
    };

    // The input mesh, faint and behind everything.
    const Rgb wire{95, 110, 140};
    for (const auto& face : faces) {
        if (face.size() < 2 || !usable(input, face)) continue;
        const size_t n = face.size();
        // A two-point face has one edge; wrapping round would blend it twice and darken it.
        for (size_t k = 0; k < (n == 2 ? 1 : n); ++k) {
            V3 a = project(input[face[k]]), b = project(input[face[(k + 1) % n]]);
            canvas.line(a[0], a[1], b[0], b[1], wire, 0.35);
        }
    }

    // The output mesh, shaded by the angle of each polygon to the light, both sides lit.
    const Rgb base{226, 132, 64};
    // Set only by polygons whose output points are usable; if none are, the output points are
    // drawn as dots at the end.
    bool anyPolygon = false;
    for (const auto& face : faces) {
        if (face.size() < 3 || !usable(output, face)) continue;
        anyPolygon = true;
        V3 normal{0, 0, 0};  // Newell's normal holds for any planar or near-planar polygon
        for (size_t k = 0; k < face.size(); ++k) {
            const auto& p = output[face[k]];
            const auto& q = output[face[(k + 1) % face.size()]];
            normal[0] += (p[1] - q[1]) * (p[2] + q[2]);
            normal[1] += (p[2] - q[2]) * (p[0] + q[0]);
            normal[2] += (p[0] - q[0]) * (p[1] + q[1]);
        }
        // The absolute value makes winding irrelevant. Shade runs from 0.22, edge-on to the light
        // or with a zero normal, to 1 when facing it, so red runs from about 50 to 226.
        double shade = 0.22 + 0.78 * std::fabs(dot(normalized(normal), light));
        Rgb color{base.r * shade, base.g * shade, base.b * shade};
        V3 first = project(output[face[0]]);
        // A fan from the first corner: corners 0, 1, 2, 3 become triangles (0, 1, 2) and (0, 2,
        // 3), all in the polygon's one flat colour.
        for (size_t k = 1; k + 1 < face.size(); ++k)
            canvas.triangle(first, project(output[face[k]]), project(output[face[k + 1]]), color);
    }

    // Over the surface the input's wireframe is a ghost, and stronger where the input lies
    // in front of the output (what the relax moved back); the bias, in world units, keeps a
    // wire that lies on the surface a ghost.
    canvas.setDepthBias(std::max(spanX, spanY) * 2e-3);
    for (const auto& face : faces) {
        if (face.size() < 2 || !usable(input, face)) continue;
        const size_t n = face.size();
        for (size_t k = 0; k < (n == 2 ? 1 : n); ++k) {
            V3 a = project(input[face[k]]), b = project(input[face[(k + 1) % n]]);
            canvas.depthLine(a, b, wire, 0.45, 0.12);
        }
    }

    // Springs without a polygon (two-point faces) and lone points.
    const Rgb ink{60, 40, 30};
    // Drawn last and without a depth test, so springs show even where the surface lies in front.
    for (const auto& face : faces)
        if (face.size() == 2 && usable(output, face)) {
            V3 a = project(output[face[0]]), b = project(output[face[1]]);
            canvas.line(a[0], a[1], b[0], b[1], ink, 1.0);
        }
    if (!anyPolygon)
        for (const standin::Point& p : output)
            if (finite(p)) {
                V3 s = project(p);
                // The radius is in canvas pixels, so it comes to about 2 pixels in the result.
                canvas.dot(s[0], s[1], ink, 2 * kSupersample);
            }
    return canvas.downsample(kSupersample);
}

void writePng(const std::string& path, const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0) throw OutputError(path, "the picture is empty");
    std::string bytes;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    // Three channels without row padding make the stride width * 3 bytes; rgb must hold height
    // such rows.
    if (!stbi_write_png_to_func(append, &bytes, picture.width, picture.height, 3, picture.rgb.data(),
                                picture.width * 3))
        throw OutputError(path, "the picture could not be encoded");
    // Reached only with a complete encoding, since both failures throw earlier.
    writeFileAtomically(path, bytes);
}

}  // namespace runner
