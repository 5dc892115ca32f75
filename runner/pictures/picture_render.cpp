#include "runner/pictures/picture_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "threads/parallel.h"

namespace runner {
namespace {

/// Each picture pixel is drawn as 2 x 2 samples and averaged, which smooths every edge.
constexpr int kSamples = 2;
/// A polygon's wireframe shows only when the polygon is at least this wide on screen.
constexpr double kWireSpacingPixels = 6.0;
constexpr float kNoDepth = -std::numeric_limits<float>::infinity();

using Rgb = std::array<uint8_t, 3>;

double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d normalized(const Vec3d& v) {
    double l = std::sqrt(dot(v, v));
    return l > 0 ? Vec3d{v[0] / l, v[1] / l, v[2] / l} : Vec3d{0, 0, 0};
}
Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3d row(const Matrix16& m, int j) { return {m[size_t(4 * j)], m[size_t(4 * j + 1)], m[size_t(4 * j + 2)]}; }

ViewBasis makeBasis() {
    // From 40 degrees round the up axis and 28 degrees above: no axis plane is seen edge-on.
    const double azimuth = 0.6981317007977318, elevation = 0.4886921905584123;
    ViewBasis b;
    b.toViewer = {std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth)};
    b.right = normalized(cross({0, 1, 0}, b.toViewer));
    b.up = cross(b.toViewer, b.right);
    return b;
}

/// The light comes from over the viewer's right shoulder; surfaces are lit on both sides
/// and never below 60 per cent brightness, so no frame is dark.
Vec3d lightDirection() {
    const ViewBasis& b = viewBasis();
    return normalized({b.toViewer[0] + 0.35 * b.right[0] + 0.45 * b.up[0],
                       b.toViewer[1] + 0.35 * b.right[1] + 0.45 * b.up[1],
                       b.toViewer[2] + 0.35 * b.right[2] + 0.45 * b.up[2]});
}

// Viridis, sampled at 1/16 steps.
constexpr uint8_t kViridis[17][3] = {
    {68, 1, 84},    {72, 26, 108},  {71, 47, 125},  {65, 68, 135},  {57, 86, 140},  {49, 104, 142},
    {42, 120, 142}, {35, 136, 142}, {31, 152, 139}, {34, 168, 132}, {53, 183, 121}, {84, 197, 104},
    {122, 209, 81}, {165, 219, 54}, {210, 226, 27}, {236, 229, 27}, {253, 231, 37}};

struct RampTable {
    Rgb entries[256];
    RampTable() {
        for (int i = 0; i < 256; ++i) {
            double t = i / 255.0 * 16.0;
            int k = std::min(15, int(t));
            double f = t - k;
            for (int c = 0; c < 3; ++c)
                entries[i][size_t(c)] = uint8_t(std::lround(kViridis[k][c] + (kViridis[k + 1][c] - kViridis[k][c]) * f));
        }
    }
};
const RampTable& ramp() {
    static const RampTable table;
    return table;
}

/// Runs body(begin, end) over about `threads` parts of [0, n) on up to that many threads
/// (this one included): the runner's parallel-for.
template <typename Body>
void inParts(size_t n, int threads, const Body& body) {
    const size_t parts = std::max<size_t>(1, std::min(n, size_t(std::max(threads, 1))));
    threads::parallelFor(n, (n + parts - 1) / parts, body, unsigned(parts));
}

bool finitePoint(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

/// Sample coordinates far outside any canvas: what is converted to int is kept within them.
constexpr double kFarOut = 1e8;

/// floor(v) as an int, v clamped to [lo, hi] first (NaN gives lo).
int clampedFloor(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return int(std::floor(v));
}
int clampedCeil(double v, int lo, int hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return int(std::ceil(v));
}
bool nearCanvas(double x, double y) { return std::fabs(x) < kFarOut && std::fabs(y) < kFarOut; }

}  // namespace

const ViewBasis& viewBasis() {
    static const ViewBasis basis = makeBasis();
    return basis;
}

void ViewBounds::addPoint(double x, double y, double z) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    const ViewBasis& b = viewBasis();
    const Vec3d p{x, y, z};
    double sx = dot(p, b.right), sy = dot(p, b.up);
    if (empty) {
        minX = maxX = sx;
        minY = maxY = sy;
        empty = false;
        return;
    }
    minX = std::min(minX, sx), maxX = std::max(maxX, sx);
    minY = std::min(minY, sy), maxY = std::max(maxY, sy);
}

void ViewBounds::addEllipsoid(const Matrix16& m) {
    for (double v : m)
        if (!std::isfinite(v)) return;
    const ViewBasis& b = viewBasis();
    // The outline of the unit sphere's image reaches sqrt(sum_j (axis_j . d)^2) along d.
    auto reach = [&](const Vec3d& d) {
        double s = 0;
        for (int j = 0; j < 3; ++j) s += dot(row(m, j), d) * dot(row(m, j), d);
        return std::sqrt(s);
    };
    const Vec3d centre = row(m, 3);
    const double cx = dot(centre, b.right), cy = dot(centre, b.up);
    const double rx = reach(b.right), ry = reach(b.up);
    ViewBounds box;
    box.empty = false;
    box.minX = cx - rx, box.maxX = cx + rx, box.minY = cy - ry, box.maxY = cy + ry;
    merge(box);
}

void ViewBounds::merge(const ViewBounds& o) {
    if (o.empty) return;
    if (empty) {
        *this = o;
        return;
    }
    minX = std::min(minX, o.minX), maxX = std::max(maxX, o.maxX);
    minY = std::min(minY, o.minY), maxY = std::max(maxY, o.maxY);
}

Vec3d Camera::project(const Vec3d& p) const {
    const ViewBasis& b = viewBasis();
    return {width / 2.0 + (dot(p, b.right) - centreX) * scale, height / 2.0 - (dot(p, b.up) - centreY) * scale,
            dot(p, b.toViewer)};
}

Camera fitCamera(const ViewBounds& bounds, int width, int height) {
    Camera camera;
    camera.width = std::max(width, 1);
    camera.height = std::max(height, 1);
    if (bounds.empty) return camera;
    // Half spans, so that a box as wide as the largest doubles does not overflow.
    const double halfX = bounds.maxX / 2 - bounds.minX / 2, halfY = bounds.maxY / 2 - bounds.minY / 2;
    const double fill = 0.9;
    double sx = halfX > 0 ? camera.width * fill / 2 / halfX : INFINITY;
    double sy = halfY > 0 ? camera.height * fill / 2 / halfY : INFINITY;
    double scale = std::min(sx, sy);
    camera.scale = std::isfinite(scale) && scale > 0 ? scale : 1;
    camera.centreX = bounds.minX / 2 + bounds.maxX / 2;
    camera.centreY = bounds.minY / 2 + bounds.maxY / 2;
    return camera;
}

std::array<uint8_t, 3> rampColor(double t) {
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    return ramp().entries[int(std::lround(t * 255))];
}

std::string shortNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

FanTriangles makeFans(const MeshFaces& faces, size_t pointCount) {
    FanTriangles fans;
    std::vector<uint32_t> face;
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& source = faces[f];
        face.assign(source.begin(), source.end());
        bool valid = face.size() >= 2;
        for (uint32_t i : face) valid = valid && i < pointCount;
        if (!valid) continue;
        if (face.size() == 2) {
            fans.segments.insert(fans.segments.end(), {face[0], face[1]});
            continue;
        }
        for (size_t k = 1; k + 1 < face.size(); ++k) fans.triangles.insert(fans.triangles.end(), {face[0], face[k], face[k + 1]});
    }
    return fans;
}

// ---------------------------------------------------------------- the canvas

struct Canvas::Impl {
    int W, H;  // samples
    std::vector<uint8_t> color;
    std::vector<float> depth;
    std::vector<uint8_t> mask;  // wire coverage of the panel being drawn
    // The panel being drawn, in samples.
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    int threads = 1;

    Impl(int w, int h) : W(w), H(h), color(size_t(w) * h * 3, 0), depth(size_t(w) * h, kNoDepth) {
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            color[i * 3] = 250;
            color[i * 3 + 1] = 250;
            color[i * 3 + 2] = 251;
        }
        clipX1 = w, clipY1 = h;
    }

    void blend(int x, int y, const Rgb& c, double alpha) {
        uint8_t* d = &color[(size_t(y) * W + x) * 3];
        for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::lround(d[k] + (c[size_t(k)] - d[k]) * alpha));
    }

    /// A filled triangle with depth test; values interpolated across it select the ramp.
    void triangle(const float* a, const float* b, const float* c, float ta, float tb, float tc, bool useRamp,
                  const Rgb& plain, float shade, int bandY0, int bandY1) {
        const float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        if (!(area != 0) || !std::isfinite(area)) return;
        // The box in float, clamped to the clip before it becomes int (a point far off
        // screen, or infinite, would overflow the conversion).
        const int x0 = clampedCeil(double(std::min({a[0], b[0], c[0]})) - 0.5, clipX0, clipX1);
        const int x1 = clampedFloor(double(std::max({a[0], b[0], c[0]})) - 0.5, clipX0 - 1, clipX1 - 1);
        const int y0 = clampedCeil(double(std::min({a[1], b[1], c[1]})) - 0.5, bandY0, bandY1);
        const int y1 = clampedFloor(double(std::max({a[1], b[1], c[1]})) - 0.5, bandY0 - 1, bandY1 - 1);
        if (x0 > x1 || y0 > y1) return;
        const float inv = 1.0f / area;
        const RampTable& table = ramp();
        Rgb shadedPlain{uint8_t(plain[0] * shade), uint8_t(plain[1] * shade), uint8_t(plain[2] * shade)};
        for (int y = y0; y <= y1; ++y) {
            const float py = y + 0.5f;
            for (int x = x0; x <= x1; ++x) {
                const float px = x + 0.5f;
                float w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) * inv;
                float w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) * inv;
                float w2 = 1.0f - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
                const size_t at = size_t(y) * W + x;
                if (!(z > depth[at])) continue;
                depth[at] = z;
                uint8_t* d = &color[at * 3];
                if (useRamp) {
                    float t = w0 * ta + w1 * tb + w2 * tc;
                    t = t < 0 ? 0 : (t > 1 ? 1 : t);
                    const Rgb& rc = table.entries[int(t * 255.0f + 0.5f)];
                    d[0] = uint8_t(rc[0] * shade), d[1] = uint8_t(rc[1] * shade), d[2] = uint8_t(rc[2] * shade);
                } else {
                    d[0] = shadedPlain[0], d[1] = shadedPlain[1], d[2] = shadedPlain[2];
                }
            }
        }
    }

    /// A line about one picture pixel wide, without depth test.
    void line(double ax, double ay, double bx, double by, const Rgb& c, double alpha) {
        if (!nearCanvas(ax, ay) || !nearCanvas(bx, by)) return;
        double steps = std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay)));
        if (!(steps < 1e6)) return;
        for (int i = 0; i <= int(steps); ++i) {
            double t = steps > 0 ? i / steps : 0;
            int x = int(std::floor(ax + (bx - ax) * t - 0.5)), y = int(std::floor(ay + (by - ay) * t - 0.5));
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (x + dx >= clipX0 && x + dx < clipX1 && y + dy >= clipY0 && y + dy < clipY1)
                        blend(x + dx, y + dy, c, alpha);
        }
    }

    /// A wire line into the mask, depth-tested against the panel's surface.
    void maskLine(const float* a, const float* b, float bias, uint8_t front, uint8_t hidden) {
        if (!nearCanvas(a[0], a[1]) || !nearCanvas(b[0], b[1])) return;
        double steps = std::ceil(std::max(std::fabs(b[0] - a[0]), std::fabs(b[1] - a[1])));
        if (!(steps < 1e6)) return;
        for (int i = 0; i <= int(steps); ++i) {
            float t = steps > 0 ? float(i / steps) : 0.0f;
            int x = int(std::floor(a[0] + (b[0] - a[0]) * t - 0.5f)), y = int(std::floor(a[1] + (b[1] - a[1]) * t - 0.5f));
            float z = a[2] + (b[2] - a[2]) * t;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int px = x + dx, py = y + dy;
                    if (px < clipX0 || px >= clipX1 || py < clipY0 || py >= clipY1) continue;
                    size_t at = size_t(py) * W + px;
                    uint8_t v = z + bias >= depth[at] ? front : hidden;
                    if (v > mask[at]) mask[at] = v;
                }
        }
    }

    void fill(double x, double y, double w, double h, const Rgb& c, double alpha) {
        const int x0 = clampedFloor(x + 0.5, 0, W), y0 = clampedFloor(y + 0.5, 0, H);
        const int x1 = clampedFloor(x + w + 0.5, 0, W), y1 = clampedFloor(y + h + 0.5, 0, H);
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) {
                if (alpha >= 1) {
                    uint8_t* d = &color[(size_t(py) * W + px) * 3];
                    d[0] = c[0], d[1] = c[1], d[2] = c[2];
                } else {
                    blend(px, py, c, alpha);
                }
            }
    }

    void drawMesh(const MeshLayer& mesh, const Camera& camera, int ox, int oy, std::vector<float>& projected);
    void fillTriangles(const MeshLayer& mesh, const std::vector<uint32_t>& tri, const std::vector<float>& projected,
                       int top, int rows);
    void drawEdges(const FanTriangles& fans, const std::vector<float>& projected, const Rgb& ink);
    void drawPoints(const MeshLayer& mesh, const std::vector<float>& projected, const Rgb& ink);
    void drawWire(const MeshLayer& mesh, const Camera& camera, int ox, int oy, double frontAlpha, double hiddenAlpha);
    void drawEllipsoid(const Matrix16& m, const Camera& camera, int ox, int oy);
    void compositeEllipsoid(int x0, int x1, int y0, int y1, const std::vector<float>& hit,
                            const std::vector<float>& shadeOf, float bias);
    void drawOutline(const ColliderLayer& collider, const Camera& camera, int ox, int oy);
};

namespace {

/// Points projected into sample coordinates of the canvas (x, y, depth), NaN where unusable.
void projectPoints(const MeshLayer& mesh, const Camera& camera, int ox, int oy, std::vector<float>& out, int threads = 1) {
    const ViewBasis& b = viewBasis();
    out.resize(mesh.count * 3);
    const double s = camera.scale * kSamples;
    const double hx = ox + camera.width * kSamples / 2.0, hy = oy + camera.height * kSamples / 2.0;
    inParts(mesh.count, threads, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
        const float* p = mesh.points + 3 * i;
        float* q = &out[3 * i];
        if (!finitePoint(p)) {
            q[0] = q[1] = q[2] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        const double x = p[0], y = p[1], z = p[2];
        q[0] = float(hx + (x * b.right[0] + y * b.right[1] + z * b.right[2] - camera.centreX) * s);
        q[1] = float(hy - (x * b.up[0] + y * b.up[1] + z * b.up[2] - camera.centreY) * s);
        q[2] = float(x * b.toViewer[0] + y * b.toViewer[1] + z * b.toViewer[2]);
    }
    });
}

bool usableFace(const std::vector<uint32_t>& face, const std::vector<float>& projected, size_t count) {
    for (uint32_t i : face)
        if (i >= count || std::isnan(projected[size_t(i) * 3])) return false;
    return true;
}

}  // namespace

namespace {

/// The lowest and highest projected row of a mesh's points (NaN rows skipped): lowest stays
/// above highest when no row is finite.
void rowSpan(const std::vector<float>& projected, size_t count, int threads, float& lowest, float& highest) {
    lowest = INFINITY, highest = -INFINITY;
    std::mutex merge;
    inParts(count, threads, [&](size_t begin, size_t end) {
        float low = INFINITY, high = -INFINITY;
        for (size_t i = begin; i < end; ++i) {
            const float y = projected[i * 3 + 1];
            if (std::isnan(y)) continue;
            low = std::min(low, y), high = std::max(high, y);
        }
        std::lock_guard<std::mutex> lock(merge);
        lowest = std::min(lowest, low), highest = std::max(highest, high);
    });
}

/// The triangles sorted into the bands of rows they touch, each band's in their order in the
/// mesh; bandStart[band] to bandStart[band + 1] are the band's places in the list returned.
/// The rows from top, rows in all, are split into bands.
std::vector<uint32_t>& binByBand(const std::vector<uint32_t>& tri, const std::vector<float>& projected, int top,
                                 int rows, size_t bands, int threads, std::vector<size_t>& bandStart) {
    const size_t triangleCount = tri.size() / 3;
    const size_t chunks = size_t(std::max(1, threads));
    auto bandRange = [&](size_t t, size_t& first, size_t& last) {
        const float* a = &projected[size_t(tri[3 * t]) * 3];
        const float* b = &projected[size_t(tri[3 * t + 1]) * 3];
        const float* c = &projected[size_t(tri[3 * t + 2]) * 3];
        const float low = std::min({a[1], b[1], c[1]}) - 1 - float(top), high = std::max({a[1], b[1], c[1]}) + 1 - float(top);
        // Comparisons with NaN (a point not drawn) fail, and so leave the triangle out.
        if (!(high >= 0 && low <= float(rows))) return false;
        first = size_t(std::max(0.0f, low) * float(bands) / float(rows));
        last = std::min(bands - 1, size_t(std::min(float(rows), high) * float(bands) / float(rows)));
        return first <= last;
    };
    std::vector<size_t> counts(chunks * bands, 0);  // [chunk][band]
    inParts(chunks, threads, [&](size_t c0, size_t c1) {
        for (size_t chunk = c0; chunk < c1; ++chunk)
            for (size_t t = triangleCount * chunk / chunks; t < triangleCount * (chunk + 1) / chunks; ++t) {
                size_t first, last;
                if (bandRange(t, first, last))
                    for (size_t band = first; band <= last; ++band) ++counts[chunk * bands + band];
            }
    });
    std::vector<size_t> start(chunks * bands + 1, 0);
    bandStart.assign(bands + 1, 0);
    size_t total = 0;
    for (size_t band = 0; band < bands; ++band) {
        bandStart[band] = total;
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            start[chunk * bands + band] = total;
            total += counts[chunk * bands + band];
        }
    }
    bandStart[bands] = total;
    // Kept for this thread's next picture; the workers below reach it through the
    // reference (a thread_local named in their code would be their own).
    thread_local std::vector<uint32_t> binnedScratch;
    std::vector<uint32_t>& binned = binnedScratch;
    binned.resize(total);
    inParts(chunks, threads, [&](size_t c0, size_t c1) {
        for (size_t chunk = c0; chunk < c1; ++chunk) {
            std::vector<size_t> at(start.begin() + long(chunk * bands), start.begin() + long(chunk * bands + bands));
            for (size_t t = triangleCount * chunk / chunks; t < triangleCount * (chunk + 1) / chunks; ++t) {
                size_t first, last;
                if (bandRange(t, first, last))
                    for (size_t band = first; band <= last; ++band) binned[at[band]++] = uint32_t(t);
            }
        }
    });
    return binned;
}

}  // namespace

void Canvas::Impl::drawMesh(const MeshLayer& mesh, const Camera& camera, int ox, int oy, std::vector<float>& projected) {
    if (!mesh.points || !mesh.faces) return;
    FanTriangles own;
    if (!mesh.fans) own = makeFans(*mesh.faces, mesh.count);
    const FanTriangles& fans = mesh.fans ? *mesh.fans : own;
    projectPoints(mesh, camera, ox, oy, projected, threads);
    const Rgb ink{50, 50, 60};
    const std::vector<uint32_t>& tri = fans.triangles;
    // The rows the mesh covers.
    float lowest, highest;
    rowSpan(projected, mesh.count, threads, lowest, highest);
    // No finite row at all leaves lowest above highest: nothing to fill.
    const int top = std::max(clipY0, clampedFloor(double(lowest), -1000000000, 1000000000) - 1);
    const int bottom = std::min(clipY1, clampedCeil(double(highest), -1000000000, 1000000000) + 2);
    const int rows = bottom - top;
    if (rows > 0 && tri.size() / 3 != 0) fillTriangles(mesh, tri, projected, top, rows);
    drawEdges(fans, projected, ink);
    if (tri.empty()) drawPoints(mesh, projected, ink);
}

void Canvas::Impl::fillTriangles(const MeshLayer& mesh, const std::vector<uint32_t>& tri,
                                 const std::vector<float>& projected, int top, int rows) {
    // The rows of the panel in bands, one thread each. The triangles are first sorted into
    // the bands they touch, keeping their order, so a band draws its triangles in the order
    // one thread would and the result does not depend on the thread count. Each triangle is
    // shaded by the angle of its normal to the light. There are more bands than threads,
    // taken one at a time.
    const Vec3d light = lightDirection();
    const size_t bands = size_t(std::max(1, std::min(threads * 6, rows)));
    std::vector<size_t> bandStart;
    const std::vector<uint32_t>& binned = binByBand(tri, projected, top, rows, bands, threads, bandStart);
    std::atomic<size_t> nextBand{0};
    inParts(size_t(threads), threads, [&](size_t, size_t) {
        for (size_t band = nextBand++; band < bands; band = nextBand++) {
            const int y0 = top + int(size_t(rows) * band / bands), y1 = top + int(size_t(rows) * (band + 1) / bands);
            for (size_t n = bandStart[band]; n < bandStart[band + 1]; ++n) {
                const size_t t = binned[n];
                const uint32_t i = tri[3 * t], j = tri[3 * t + 1], k = tri[3 * t + 2];
                const float* p = mesh.points + size_t(i) * 3;
                const float* q = mesh.points + size_t(j) * 3;
                const float* r = mesh.points + size_t(k) * 3;
                const Vec3d u{double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
                const Vec3d v{double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]};
                const float shade = float(0.6 + 0.4 * std::fabs(dot(normalized(cross(u, v)), light)));
                triangle(&projected[size_t(i) * 3], &projected[size_t(j) * 3], &projected[size_t(k) * 3],
                         mesh.values ? mesh.values[i] : 0.0f, mesh.values ? mesh.values[j] : 0.0f,
                         mesh.values ? mesh.values[k] : 0.0f, mesh.values != nullptr, mesh.plainColor, shade, y0, y1);
            }
        }
    });
}

void Canvas::Impl::drawEdges(const FanTriangles& fans, const std::vector<float>& projected, const Rgb& ink) {
    for (size_t s = 0; s + 1 < fans.segments.size(); s += 2) {
        const float* a = &projected[size_t(fans.segments[s]) * 3];
        const float* b = &projected[size_t(fans.segments[s + 1]) * 3];
        if (!std::isnan(a[0]) && !std::isnan(b[0])) line(a[0], a[1], b[0], b[1], ink, 1.0);
    }
}

void Canvas::Impl::drawPoints(const MeshLayer& mesh, const std::vector<float>& projected, const Rgb& ink) {
    for (size_t i = 0; i < mesh.count; ++i) {
        const float* p = &projected[i * 3];
        if (!nearCanvas(p[0], p[1])) continue;
        Rgb c = mesh.values ? rampColor(mesh.values[i]) : ink;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                int x = int(p[0]) + dx, y = int(p[1]) + dy;
                if (dx * dx + dy * dy <= 9 && x >= clipX0 && x < clipX1 && y >= clipY0 && y < clipY1) blend(x, y, c, 1.0);
            }
    }
}

void Canvas::Impl::drawWire(const MeshLayer& mesh, const Camera& camera, int ox, int oy, double frontAlpha,
                            double hiddenAlpha) {
    if (!mesh.points || !mesh.faces) return;
    thread_local std::vector<float> wireScratch;  // kept for the thread's next picture
    std::vector<float>& projected = wireScratch;
    projectPoints(mesh, camera, ox, oy, projected, threads);
    mask.assign(size_t(W) * H, 0);
    const float bias = float(3.0 / camera.scale);
    const uint8_t front = uint8_t(std::lround(frontAlpha * 255)), hidden = uint8_t(std::lround(hiddenAlpha * 255));
    // Every polygon's edges: whether the wire is drawn at all was decided for the target
    // (wireframeReadable), not polygon by polygon.
    const auto& faces = *mesh.faces;
    bool any = false;
    std::vector<uint32_t> face;
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& source = faces[f];
        face.assign(source.begin(), source.end());
        if (face.size() < 2 || !usableFace(face, projected, mesh.count)) continue;
        any = true;
        const size_t edges = face.size() == 2 ? 1 : face.size();
        for (size_t k = 0; k < edges; ++k)
            maskLine(&projected[size_t(face[k]) * 3], &projected[size_t(face[(k + 1) % face.size()]) * 3], bias, front,
                     hidden);
    }
    if (!any) return;
    const Rgb wire{45, 55, 80};
    for (int y = clipY0; y < clipY1; ++y)
        for (int x = clipX0; x < clipX1; ++x) {
            uint8_t m = mask[size_t(y) * W + x];
            if (m) blend(x, y, wire, m / 255.0);
        }
}

bool wireframeReadable(const MeshLayer& mesh, const Camera& camera) {
    if (!mesh.points || !mesh.faces) return false;
    std::vector<float> projected;
    projectPoints(mesh, camera, 0, 0, projected);
    // Each polygon's width on screen, 4 * area / perimeter: its side for a square, about its
    // height for a triangle. The median of them stands for the mesh.
    std::vector<double> widths;
    std::vector<uint32_t> face;
    const auto& faces = *mesh.faces;
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& source = faces[f];
        face.assign(source.begin(), source.end());
        if (face.size() < 3 || !usableFace(face, projected, mesh.count)) continue;
        double area = 0, perimeter = 0;
        for (size_t k = 0; k < face.size(); ++k) {
            const float* p = &projected[size_t(face[k]) * 3];
            const float* q = &projected[size_t(face[(k + 1) % face.size()]) * 3];
            area += double(p[0]) * q[1] - double(q[0]) * p[1];
            perimeter += std::hypot(double(q[0]) - p[0], double(q[1]) - p[1]);
        }
        const double width = perimeter > 0 ? 4 * (std::fabs(area) / 2) / perimeter : 0;
        if (std::isfinite(width)) widths.push_back(width);
    }
    if (widths.empty()) return false;
    std::nth_element(widths.begin(), widths.begin() + long(widths.size() / 2), widths.end());
    return widths[widths.size() / 2] >= kWireSpacingPixels * kSamples;
}

namespace {

/// An ellipsoid seen along the view: for the ray through view point (u, v) towards the
/// viewer, P(d) = u*right + v*up + d*toViewer, the sphere coordinates are l = a + d*bv with
/// a = a0 + u*au + v*av. k holds the inverse squared length of each axis.
struct EllipsoidRays {
    Vec3d axis[3];
    double k[3];
    double a0[3], au[3], av[3], bv[3];
    double bb = 0;  ///< bv's squared length
};

/// The rays of the ellipsoid of matrix m; false when it has nothing to draw (not finite, or flat).
bool ellipsoidRays(const Matrix16& m, EllipsoidRays& e) {
    for (double v : m)
        if (!std::isfinite(v)) return false;
    const ViewBasis& b = viewBasis();
    for (int j = 0; j < 3; ++j) {
        e.axis[j] = row(m, j);
        double l2 = dot(e.axis[j], e.axis[j]);
        if (!(l2 > 0)) return false;  // flat: nothing to draw
        e.k[j] = 1 / l2;
    }
    const Vec3d centre = row(m, 3);
    for (int j = 0; j < 3; ++j) {
        e.a0[j] = -dot(centre, e.axis[j]) * e.k[j];
        e.au[j] = dot(b.right, e.axis[j]) * e.k[j];
        e.av[j] = dot(b.up, e.axis[j]) * e.k[j];
        e.bv[j] = dot(b.toViewer, e.axis[j]) * e.k[j];
    }
    e.bb = e.bv[0] * e.bv[0] + e.bv[1] * e.bv[1] + e.bv[2] * e.bv[2];
    return e.bb > 0;
}

/// The samples x0..x1, y0..y1 of a canvas that a shape covers, with the mapping of the
/// panel: sample x is view u = (x + 0.5 - hx) / s + centreX, and y likewise downwards.
struct SampleBox {
    int x0, x1, y0, y1;
    double hx, hy, s;
};

/// Each sample's front depth on the ellipsoid (kNoDepth where the ray misses it) and its
/// shade by the angle of the normal to the light, in rows of the box.
void traceEllipsoid(const EllipsoidRays& e, const SampleBox& box, const Camera& camera, std::vector<float>& hit,
                    std::vector<float>& shadeOf) {
    const int bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
    hit.assign(size_t(bw) * bh, kNoDepth);  // front depth, or none
    shadeOf.assign(size_t(bw) * bh, 0);
    const Vec3d light = lightDirection();
    for (int y = box.y0; y <= box.y1; ++y) {
        const double v = camera.centreY - (y + 0.5 - box.hy) / box.s;
        for (int x = box.x0; x <= box.x1; ++x) {
            const double u = (x + 0.5 - box.hx) / box.s + camera.centreX;
            double a[3], ab = 0, aa = 0;
            for (int j = 0; j < 3; ++j) {
                a[j] = e.a0[j] + u * e.au[j] + v * e.av[j];
                ab += a[j] * e.bv[j];
                aa += a[j] * a[j];
            }
            const double disc = ab * ab - e.bb * (aa - 1);
            if (!(disc > 0)) continue;
            const double d = (-ab + std::sqrt(disc)) / e.bb;
            Vec3d n{0, 0, 0};
            for (int j = 0; j < 3; ++j) {
                const double l = a[j] + d * e.bv[j];
                for (int c = 0; c < 3; ++c) n[size_t(c)] += l * e.axis[j][size_t(c)] * e.k[j];
            }
            const size_t at = size_t(y - box.y0) * bw + (x - box.x0);
            hit[at] = float(d);
            shadeOf[at] = float(0.45 + 0.55 * std::fabs(dot(normalized(n), light)));
        }
    }
}

}  // namespace

void Canvas::Impl::drawEllipsoid(const Matrix16& m, const Camera& camera, int ox, int oy) {
    EllipsoidRays e;
    if (!ellipsoidRays(m, e)) return;
    ViewBounds bounds;
    bounds.addEllipsoid(m);
    SampleBox box;
    box.s = camera.scale * kSamples;
    box.hx = ox + camera.width * kSamples / 2.0, box.hy = oy + camera.height * kSamples / 2.0;
    box.x0 = clampedFloor(box.hx + (bounds.minX - camera.centreX) * box.s - 2, clipX0, clipX1);
    box.x1 = clampedCeil(box.hx + (bounds.maxX - camera.centreX) * box.s + 2, clipX0 - 1, clipX1 - 1);
    box.y0 = clampedFloor(box.hy - (bounds.maxY - camera.centreY) * box.s - 2, clipY0, clipY1);
    box.y1 = clampedCeil(box.hy - (bounds.minY - camera.centreY) * box.s + 2, clipY0 - 1, clipY1 - 1);
    if (box.x0 > box.x1 || box.y0 > box.y1) return;
    std::vector<float> hit, shadeOf;
    traceEllipsoid(e, box, camera, hit, shadeOf);
    compositeEllipsoid(box.x0, box.x1, box.y0, box.y1, hit, shadeOf, float(1.0 / camera.scale));
}

/// The ellipsoid's samples x0..x1, y0..y1 blended in, by the depth and shade traced for each.
void Canvas::Impl::compositeEllipsoid(int x0, int x1, int y0, int y1, const std::vector<float>& hit,
                                      const std::vector<float>& shadeOf, float bias) {
    const int bw = x1 - x0 + 1;
    const Rgb body{232, 84, 70}, rim{140, 30, 25};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const size_t at = size_t(y - y0) * bw + (x - x0);
            if (hit[at] == kNoDepth) continue;
            bool edge = false;  // an outline two samples wide
            for (int r = 1; r <= 2 && !edge; ++r)
                edge = x - r < x0 || x + r > x1 || y - r < y0 || y + r > y1 || hit[at - r] == kNoDepth ||
                       hit[at + r] == kNoDepth || hit[at - size_t(r) * bw] == kNoDepth || hit[at + size_t(r) * bw] == kNoDepth;
            const bool inFront = hit[at] + bias >= depth[size_t(y) * W + x];
            // Composited with depth: where the mesh is in front, only a faint body and
            // rim show through it, so a collider below a surface reads as below it.
            if (edge) {
                blend(x, y, rim, inFront ? 0.9 : 0.3);
            } else {
                const float sh = shadeOf[at];
                Rgb c{uint8_t(body[0] * sh), uint8_t(body[1] * sh), uint8_t(body[2] * sh)};
                blend(x, y, c, inFront ? 0.55 : 0.1);
            }
        }
}

void Canvas::Impl::drawOutline(const ColliderLayer& collider, const Camera& camera, int ox, int oy) {
    if (!collider.points || !collider.faces) return;
    MeshLayer mesh;
    mesh.points = collider.points;
    mesh.count = collider.count;
    mesh.faces = collider.faces;
    std::vector<float> projected;
    projectPoints(mesh, camera, ox, oy, projected);
    // The outline: edges on the mesh's border and edges between a polygon that faces the
    // viewer and one that faces away.
    struct EdgeUse {
        int uses = 0;
        int facing = 0;  // sum of +1 / -1 over the polygons using it
    };
    std::unordered_map<uint64_t, EdgeUse> edges;
    std::vector<uint32_t> face;
    const auto& faces = *collider.faces;
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& source = faces[f];
        face.assign(source.begin(), source.end());
        if (face.size() < 2 || !usableFace(face, projected, mesh.count)) continue;
        double area = 0;
        for (size_t k = 0; k < face.size(); ++k) {
            const float* p = &projected[size_t(face[k]) * 3];
            const float* q = &projected[size_t(face[(k + 1) % face.size()]) * 3];
            area += double(p[0]) * q[1] - double(q[0]) * p[1];
        }
        const int facing = area > 0 ? 1 : -1;
        const size_t n = face.size() == 2 ? 1 : face.size();
        for (size_t k = 0; k < n; ++k) {
            uint32_t i = face[k], j = face[(k + 1) % face.size()];
            if (i == j) continue;
            uint64_t key = (uint64_t(std::min(i, j)) << 32) | std::max(i, j);
            EdgeUse& e = edges[key];
            ++e.uses;
            e.facing += facing;
        }
    }
    const Rgb ink{130, 40, 150};
    for (const auto& [key, use] : edges) {
        if (use.uses >= 2 && std::abs(use.facing) == use.uses) continue;  // inside the outline
        const float* a = &projected[size_t(key >> 32) * 3];
        const float* b = &projected[size_t(key & 0xFFFFFFFFu) * 3];
        line(a[0], a[1], b[0], b[1], ink, 0.9);
    }
}

Canvas::Canvas(int width, int height)
    : impl_(new Impl(std::max(width, 1) * kSamples, std::max(height, 1) * kSamples)),
      width_(std::max(width, 1)),
      height_(std::max(height, 1)) {}

Canvas::~Canvas() { delete impl_; }

void Canvas::setThreads(int threads) { impl_->threads = std::max(1, threads); }

void Canvas::fillRect(double x, double y, double w, double h, const std::array<uint8_t, 3>& color, double alpha) {
    impl_->fill(x * kSamples, y * kSamples, w * kSamples, h * kSamples, color, alpha);
}

void Canvas::drawPanel(int x, int y, const Camera& camera, const PanelContent& content) {
    Impl& c = *impl_;
    const int ox = x * kSamples, oy = y * kSamples;
    c.clipX0 = std::max(0, ox), c.clipY0 = std::max(0, oy);
    c.clipX1 = std::min(c.W, ox + camera.width * kSamples), c.clipY1 = std::min(c.H, oy + camera.height * kSamples);
    for (int py = c.clipY0; py < c.clipY1; ++py)
        std::fill(c.depth.begin() + py * c.W + c.clipX0, c.depth.begin() + py * c.W + c.clipX1, kNoDepth);
    thread_local std::vector<float> projected;  // kept for the thread's next picture
    for (const MeshLayer& mesh : content.meshes) c.drawMesh(mesh, camera, ox, oy, projected);
    if (content.wire) c.drawWire(*content.wire, camera, ox, oy, content.wireAlpha, content.hiddenWireAlpha);
    for (const ColliderLayer& collider : content.colliders) {
        if (collider.ellipsoid)
            c.drawEllipsoid(collider.matrix, camera, ox, oy);
        else
            c.drawOutline(collider, camera, ox, oy);
    }
    c.clipX0 = 0, c.clipY0 = 0, c.clipX1 = c.W, c.clipY1 = c.H;
    if (!content.caption.empty()) text(x + 8, y + 8, content.caption, 1.6, {60, 60, 70});
}

std::string drawableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c >= 32 && c < 127)) {
            out += char(c);
        } else if (c < 32 || c == 127) {
            out += ' ';
        } else if (c < 0xC0 || c >= 0xF8) {
            out += '?';  // a stray continuation byte, or no UTF-8 at all
        } else {
            // A UTF-8 sequence: one '?' for its lead byte and continuation bytes.
            out += '?';
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

void Canvas::text(double x, double y, const std::string& rawText, double size, const std::array<uint8_t, 3>& color) {
    // The font's tables cover printable ASCII only.
    const std::string drawn = drawableText(rawText);
    std::vector<char> chars(drawn.begin(), drawn.end());
    chars.push_back('\0');
    std::vector<char> quads(chars.size() * 600 + 64);
    const int n = stb_easy_font_print(0, 0, chars.data(), nullptr, quads.data(), int(quads.size()));
    const double s = size * kSamples;
    for (int q = 0; q < n; ++q) {
        // Four vertices of 16 bytes (x, y, z as floats, then colour), an axis-aligned box.
        float v0[2], v2[2];
        std::memcpy(v0, &quads[size_t(q) * 64], sizeof v0);
        std::memcpy(v2, &quads[size_t(q) * 64 + 32], sizeof v2);
        impl_->fill(x * kSamples + v0[0] * s, y * kSamples + v0[1] * s, (v2[0] - v0[0]) * s, (v2[1] - v0[1]) * s, color, 1);
    }
}

double Canvas::textWidth(const std::string& rawText, double size) {
    const std::string drawn = drawableText(rawText);
    std::vector<char> chars(drawn.begin(), drawn.end());
    chars.push_back('\0');
    return stb_easy_font_width(chars.data()) * size;
}

void Canvas::drawPicture(int x, int y, const Picture& picture) {
    Impl& c = *impl_;
    for (int py = 0; py < picture.height; ++py)
        for (int px = 0; px < picture.width; ++px) {
            const uint8_t* from = &picture.rgb[(size_t(py) * picture.width + px) * 3];
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const int X = (x + px) * kSamples + sx, Y = (y + py) * kSamples + sy;
                    if (X < 0 || Y < 0 || X >= c.W || Y >= c.H) continue;
                    std::memcpy(&c.color[(size_t(Y) * c.W + X) * 3], from, 3);
                }
        }
}

void Canvas::rampBar(double x, double y, double w, double h) {
    const int x0 = int(std::lround(x * kSamples)), x1 = int(std::lround((x + w) * kSamples));
    for (int px = x0; px < x1; ++px)
        impl_->fill(px, y * kSamples, 1, h * kSamples, rampColor(double(px - x0) / std::max(1, x1 - x0 - 1)), 1);
}

Picture Canvas::finish() const {
    const Impl& c = *impl_;
    Picture picture;
    picture.width = width_;
    picture.height = height_;
    picture.rgb.resize(size_t(width_) * height_ * 3);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            for (int k = 0; k < 3; ++k) {
                int sum = 0;
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx)
                        sum += c.color[(size_t(y * kSamples + sy) * c.W + (x * kSamples + sx)) * 3 + k];
                picture.rgb[(size_t(y) * width_ + x) * 3 + k] = uint8_t((sum + kSamples * kSamples / 2) / (kSamples * kSamples));
            }
    return picture;
}

}  // namespace runner
