// Software rendering of the run's pictures: an orthographic camera from a fixed
// three-quarter view, fitted once to everything the run shows, and a canvas that draws
// shaded meshes coloured per point, wireframes, translucent ellipsoids, outlines and text.
#ifndef TENVIK_RUNNER_PICTURE_RENDER_H
#define TENVIK_RUNNER_PICTURE_RENDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runner/pictures/png_writer.h"
#include "standin/scene_desc.h"

namespace runner {

using Vec3d = std::array<double, 3>;
using Matrix16 = std::array<double, 16>;  ///< rows 0-2 the axes, row 3 the translation
/// Polygons in two flat arrays: polygon p is corners[starts[p]] to corners[starts[p + 1] - 1]
/// (0-based point indices). polygons[p] is a range with begin, end and size.
struct PolygonList {
    std::vector<uint32_t> corners;
    std::vector<size_t> starts{0};

    struct Range {
        const uint32_t* first;
        const uint32_t* last;
        const uint32_t* begin() const { return first; }
        const uint32_t* end() const { return last; }
        size_t size() const { return size_t(last - first); }
    };
    size_t size() const { return starts.size() - 1; }
    Range operator[](size_t p) const { return {corners.data() + starts[p], corners.data() + starts[p + 1]}; }
    template <typename Iterator>
    void add(Iterator begin, Iterator end) {
        corners.insert(corners.end(), begin, end);
        starts.push_back(corners.size());
    }
    void add(std::initializer_list<uint32_t> polygon) { add(polygon.begin(), polygon.end()); }
};
/// The faces of a mesh as the scene holds them (faces[i] a range of point indices).
template <typename Faces>
PolygonList polygonList(const Faces& faces) {
    PolygonList list;
    for (size_t f = 0; f < faces.size(); ++f) {
        const auto& face = faces[f];
        list.add(face.begin(), face.end());
    }
    return list;
}
using MeshFaces = PolygonList;

/// The fixed view: screen right, screen up and the direction towards the viewer, unit and
/// at right angles (Y is up in the scene).
struct ViewBasis {
    Vec3d right, up, toViewer;
};
const ViewBasis& viewBasis();

/// What the camera must hold, in view coordinates (along right and up).
struct ViewBounds {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool empty = true;
    void addPoint(double x, double y, double z);
    /// The image of the unit sphere under the matrix (its projected outline's box).
    void addEllipsoid(const Matrix16& m);
    void merge(const ViewBounds& other);
};

/// Orthographic camera over one panel of width x height pixels.
struct Camera {
    double scale = 1;        ///< pixels per scene unit
    double centreX = 0, centreY = 0;  ///< view coordinates at the panel's centre
    int width = 1, height = 1;
    /// Panel pixel coordinates (x right, y down) and depth (greater is nearer).
    Vec3d project(const Vec3d& p) const;
};
/// Fits the bounds into the panel with a margin; a point or an empty box gets scale 1 (or
/// the one span that is not zero).
Camera fitCamera(const ViewBounds& bounds, int width, int height);

/// A mesh's polygons as triangle fans (three point indices each) and its two-point faces,
/// polygons with an index outside the points left out. Made once per mesh.
struct FanTriangles {
    std::vector<uint32_t> triangles;
    std::vector<uint32_t> segments;
};
FanTriangles makeFans(const MeshFaces& faces, size_t pointCount);

/// One mesh to draw: points as x, y, z floats (count points), faces as 0-based indices.
/// values: one number per point in [0, 1] for the colour ramp, or null for the plain colour.
struct MeshLayer {
    const float* points = nullptr;
    size_t count = 0;
    const MeshFaces* faces = nullptr;
    const float* values = nullptr;
    std::array<uint8_t, 3> plainColor{205, 210, 222};
    /// The faces as fans, when made already (else drawing makes them).
    const FanTriangles* fans = nullptr;
};

/// A collider at one frame: an ellipsoid (the unit sphere under matrix) or a mesh outline.
struct ColliderLayer {
    bool ellipsoid = true;
    Matrix16 matrix{};
    const float* points = nullptr;  ///< mesh: world points, count of them
    size_t count = 0;
    const MeshFaces* faces = nullptr;
};

/// What one panel shows.
struct PanelContent {
    std::vector<MeshLayer> meshes;
    /// The input wireframe, every polygon's edges (null: none; wireframeReadable() decides,
    /// once per target for the run), with the alpha of its parts in front of the surface
    /// and hidden by it.
    const MeshLayer* wire = nullptr;
    double wireAlpha = 0.5, hiddenWireAlpha = 0.0;
    std::vector<ColliderLayer> colliders;
    std::string caption;
};

/// Whether a mesh's wireframe is worth drawing at this camera: when its median polygon is
/// a few pixels wide (its edges a few pixels apart). Decided once per target for the run,
/// so that a wire never outlines a few isolated polygons of an irregular mesh.
bool wireframeReadable(const MeshLayer& mesh, const Camera& camera);

/// Text as the compiled-in font can draw it: printable ASCII, a newline kept, a tab or
/// other control character as a space, each other character (a UTF-8 sequence) as '?'.
std::string drawableText(const std::string& text);

/// A picture being drawn, supersampled; pixel coordinates here are those of the result.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    /// Threads that drawing a panel may use (1 by default); the result does not depend on it.
    void setThreads(int threads);
    void fillRect(double x, double y, double w, double h, const std::array<uint8_t, 3>& color, double alpha = 1);
    /// Draws a panel at (x, y) with the camera (its size is the panel's size).
    void drawPanel(int x, int y, const Camera& camera, const PanelContent& content);
    /// Text in the compiled-in font, top-left at (x, y); size: pixels per font unit.
    void text(double x, double y, const std::string& text, double size, const std::array<uint8_t, 3>& color);
    static double textWidth(const std::string& text, double size);
    /// Copies a picture in with its top-left at (x, y).
    void drawPicture(int x, int y, const Picture& picture);
    /// A horizontal bar of the colour ramp from 0 (left) to 1.
    void rampBar(double x, double y, double w, double h);
    Picture finish() const;

private:
    struct Impl;
    Impl* impl_;
    int width_, height_;
};

/// The perceptual ramp (viridis) at t in [0, 1].
std::array<uint8_t, 3> rampColor(double t);

/// Short text of a number for labels: up to 3 significant digits.
std::string shortNumber(double value);

}  // namespace runner

#endif
