#include "runner/pictures/picture_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "runner/files/frame_names.h"
#include "runner/files/output_file.h"
#include "threads/parallel.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

constexpr size_t kContactMax = 36;
// A tile is the output panel at two thirds of its size.
constexpr int kTileWidth = 320, kTileHeight = 309;
const std::array<uint8_t, 3> kInk{40, 40, 48}, kSoftInk{95, 95, 110}, kStrip{236, 237, 241};

/// The colour value of every point of target t at this frame, in [0, 1]: its weight, or its
/// move on the target's own scale (its largest move of the run), so that a target that moves
/// little shows its moves beside one that moves much.
std::vector<float> pointValues(const RunRecord& record, const RecordedFrame& frame, size_t t, bool byWeight) {
    const std::vector<float>& in = frame.inputs[t];
    const std::vector<float>& out = frame.outputs[t];
    const size_t n = out.size() / 3;
    std::vector<float> values(n, 0.0f);
    if (byWeight) {
        const std::vector<float>& w = frame.weights[t];
        for (size_t i = 0; i < n; ++i) {
            float v = w.empty() ? 1.0f : (i < w.size() ? w[i] : 0.0f);
            values[i] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        }
        return values;
    }
    const double scale = record.maxMove(t) > 0 ? 1.0 / record.maxMove(t) : 0.0;
    for (size_t i = 0; i < n && 3 * i + 2 < in.size(); ++i) {
        const double dx = double(out[3 * i]) - in[3 * i], dy = double(out[3 * i + 1]) - in[3 * i + 1],
                     dz = double(out[3 * i + 2]) - in[3 * i + 2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz) * scale;
        values[i] = std::isfinite(d) ? float(std::min(d, 1.0)) : 0.0f;
    }
    return values;
}

/// Per target, per collider of the run: whether the collider is one of an effect that deforms
/// the target (a target's pictures show only those).
std::vector<std::vector<bool>> collidersOfTargets(const RunRecord& record) {
    std::vector<std::vector<bool>> of(record.targets().size(), std::vector<bool>(record.colliders().size(), false));
    for (const standin::EffectDesc& effect : record.run().scene->desc.effects) {
        const std::vector<std::string> names = effectColliders(effect);
        for (size_t t = 0; t < record.targets().size(); ++t) {
            if (std::find(effect.targets.begin(), effect.targets.end(), record.targets()[t].name) == effect.targets.end())
                continue;
            for (size_t c = 0; c < record.colliders().size(); ++c)
                if (std::find(names.begin(), names.end(), record.colliders()[c].name) != names.end()) of[t][c] = true;
        }
    }
    return of;
}

/// The polygons of every target and collider, in record order, made once for the run, and
/// which colliders each target's pictures show.
struct RunPolygons {
    std::vector<PolygonList> targets, colliders;
    std::vector<FanTriangles> fans;
    std::vector<std::vector<bool>> colliderOfTarget;
    explicit RunPolygons(const RunRecord& record) : colliderOfTarget(collidersOfTargets(record)) {
        for (const RecordedTarget& t : record.targets()) {
            targets.push_back(polygonList(t.desc->faces));
            fans.push_back(makeFans(targets.back(), t.desc->restPoints.size()));
        }
        for (const RecordedCollider& c : record.colliders())
            colliders.push_back(c.desc && !c.ellipsoid ? polygonList(c.desc->faces) : PolygonList{});
    }
};

/// The colliders at the frame: those of target t's effects, or (t npos: the contact sheet's
/// tiles, which show every target) all of them.
std::vector<ColliderLayer> colliderLayers(const RunRecord& record, const RecordedFrame& frame, const RunPolygons& polygons,
                                          size_t t) {
    std::vector<ColliderLayer> layers;
    for (size_t c = 0; c < record.colliders().size(); ++c) {
        if (t != std::string::npos && !polygons.colliderOfTarget[t][c]) continue;
        const RecordedCollider& collider = record.colliders()[c];
        ColliderLayer layer;
        layer.ellipsoid = collider.ellipsoid;
        layer.matrix = frame.colliderMatrices[c];
        if (!collider.ellipsoid) {
            if (!collider.desc) continue;
            layer.points = frame.colliderPoints[c].data();
            layer.count = frame.colliderPoints[c].size() / 3;
            layer.faces = &polygons.colliders[c];
        }
        layers.push_back(layer);
    }
    return layers;
}

MeshLayer meshLayer(const RecordedTarget& target, const std::vector<float>& points, const float* values,
                    const RunPolygons& polygons, size_t t) {
    MeshLayer layer;
    layer.fans = points.size() / 3 == target.desc->restPoints.size() ? &polygons.fans[t] : nullptr;
    layer.points = points.data();
    layer.count = points.size() / 3;
    layer.faces = &polygons.targets[t];
    layer.values = values;
    return layer;
}

/// The legend of target t's pictures: what the colour means, its scale, and the marks of the
/// colliders they show.
void drawLegend(Canvas& canvas, const RunRecord& record, size_t t, const RunPolygons& polygons, bool byWeight, double y) {
    const double barX = 360, barW = 200, barH = 12;
    std::string caption = byWeight ? "colour: weight map" : "colour: moved (scene units)";
    canvas.text(10, y + 2, caption, 2.0, kInk);
    canvas.rampBar(barX, y, barW, barH);
    const std::string low = byWeight ? "0 pinned" : "0";
    const std::string high = byWeight ? "1 free" : shortNumber(record.maxMove(t));
    canvas.text(barX - Canvas::textWidth(low, 2.0) - 8, y + 2, low, 2.0, kInk);
    canvas.text(barX + barW + 8, y + 2, high, 2.0, kInk);
    double x = barX + barW + 8 + Canvas::textWidth(high, 2.0) + 30;
    bool anyEllipsoid = false, anyOutline = false;
    for (size_t c = 0; c < record.colliders().size(); ++c)
        if (polygons.colliderOfTarget[t][c]) (record.colliders()[c].ellipsoid ? anyEllipsoid : anyOutline) = true;
    if (anyEllipsoid) {
        canvas.fillRect(x, y, 12, 12, {232, 84, 70}, 0.6);
        canvas.text(x + 18, y + 2, "collider", 2.0, kInk);
        x += 18 + Canvas::textWidth("collider", 2.0) + 20;
    }
    if (anyOutline) {
        canvas.fillRect(x, y + 5, 14, 2, {130, 40, 150});
        canvas.text(x + 20, y + 2, "mesh collider", 2.0, kInk);
    }
}

Picture framePicture(const RunRecord& record, const RecordedFrame& frame, size_t t, const PictureLayout& layout,
                     const Camera& camera, bool byWeight, int threads, const RunPolygons& polygons, bool wire) {
    const RecordedTarget& target = record.targets()[t];
    Canvas canvas(layout.width, layout.height);
    canvas.setThreads(threads);
    const std::vector<float> values = pointValues(record, frame, t, byWeight);
    const std::vector<ColliderLayer> colliders = colliderLayers(record, frame, polygons, t);
    const MeshLayer input = meshLayer(target, frame.inputs[t], nullptr, polygons, t);
    const MeshLayer output = meshLayer(target, frame.outputs[t], values.data(), polygons, t);

    PanelContent left;
    left.meshes.push_back(input);
    left.wire = wire ? &input : nullptr;
    left.wireAlpha = 0.55;
    left.hiddenWireAlpha = 0.0;
    left.colliders = colliders;
    left.caption = "input";
    canvas.drawPanel(0, layout.header, camera, left);

    PanelContent right;
    right.meshes.push_back(output);
    right.wire = wire ? &input : nullptr;  // the input as a ghost over the output: where the relax moved it
    right.wireAlpha = 0.3;
    right.hiddenWireAlpha = 0.08;
    right.colliders = colliders;
    right.caption = "relaxed output";
    canvas.drawPanel(layout.panelWidth(), layout.header, camera, right);

    canvas.fillRect(0, 0, layout.width, layout.header, kStrip);
    canvas.fillRect(0, layout.height - layout.footer, layout.width, layout.footer, kStrip);
    canvas.fillRect(layout.panelWidth() - 0.5, layout.header, 1, layout.panelHeight(), {200, 200, 210});
    const std::string title = target.name + "   frame " + std::to_string(frame.frame);
    canvas.text(10, 8, title, 2.4, kInk);
    const std::string range = "frames " + std::to_string(record.frameNumber(0)) + " to " +
                              std::to_string(record.frameNumber(record.frameCount() - 1));
    canvas.text(layout.width - 10 - Canvas::textWidth(range, 2.0), 10, range, 2.0, kSoftInk);
    drawLegend(canvas, record, t, polygons, byWeight, layout.height - layout.footer + 16);
    return canvas.finish();
}

/// The contact sheet's tile: every target's output at one frame.
Picture contactTile(const RunRecord& record, const RecordedFrame& frame, const Camera& camera, bool byWeight,
                    int threads, const RunPolygons& polygons) {
    Canvas canvas(kTileWidth, kTileHeight);
    canvas.setThreads(threads);
    std::vector<std::vector<float>> values;
    PanelContent content;
    for (size_t t = 0; t < record.targets().size(); ++t) values.push_back(pointValues(record, frame, t, byWeight));
    for (size_t t = 0; t < record.targets().size(); ++t)
        content.meshes.push_back(meshLayer(record.targets()[t], frame.outputs[t], values[t].data(), polygons, t));
    content.colliders = colliderLayers(record, frame, polygons, std::string::npos);
    canvas.drawPanel(0, 0, camera, content);
    canvas.text(8, 8, "frame " + std::to_string(frame.frame), 2.0, kInk);
    return canvas.finish();
}

/// The tile of a one-target run: the output panel of the frame's picture made smaller (it
/// shows what a tile would draw), its caption replaced by the frame.
Picture tileFromPicture(const Picture& picture, const PictureLayout& layout, int frameNumber) {
    const int pw = layout.panelWidth(), ph = layout.panelHeight();
    std::vector<uint8_t> panel(size_t(pw) * ph * 3);
    for (int y = 0; y < ph; ++y)
        std::copy_n(&picture.rgb[(size_t(y + layout.header) * picture.width + pw) * 3], size_t(pw) * 3, &panel[size_t(y) * pw * 3]);
    Picture small;
    small.width = kTileWidth;
    small.height = kTileHeight;
    small.rgb.resize(size_t(kTileWidth) * kTileHeight * 3);
    stbir_resize_uint8(panel.data(), pw, ph, 0, small.rgb.data(), kTileWidth, kTileHeight, 0, 3);
    Canvas canvas(kTileWidth, kTileHeight);
    canvas.drawPicture(0, 0, small);
    canvas.fillRect(0, 0, 150, 24, {250, 250, 251});
    canvas.text(8, 8, "frame " + std::to_string(frameNumber), 2.0, kInk);
    return canvas.finish();
}

void paste(Picture& sheet, const Picture& tile, int x, int y) {
    for (int row = 0; row < tile.height && y + row < sheet.height; ++row)
        std::copy_n(&tile.rgb[size_t(row) * tile.width * 3], size_t(std::min(tile.width, sheet.width - x)) * 3,
                    &sheet.rgb[(size_t(y + row) * sheet.width + x) * 3]);
}

void writeContactSheet(const RunRecord& record, const std::vector<Picture>& tiles, const std::string& path,
                       bool byWeight) {
    const int n = int(tiles.size());
    const int columns = std::min(n, 6), rows = (n + columns - 1) / columns;
    const int gap = 4, header = 36;
    const int width = std::max(columns * (kTileWidth + gap) + gap, 900);
    const int height = header + rows * (kTileHeight + gap) + gap;
    Canvas canvas(width, height);
    canvas.fillRect(0, 0, width, height, {214, 216, 222});
    canvas.fillRect(0, 0, width, header, kStrip);
    std::string names;
    for (const RecordedTarget& t : record.targets()) names += (names.empty() ? "" : ", ") + t.name;
    canvas.text(10, 11, names + ": relaxed output, " + std::to_string(n) + " of " + std::to_string(record.frameCount()) +
                            " frames", 2.0, kInk);
    // Each target is coloured on its own scale: one target's is given, several are named.
    const bool ownScales = !byWeight && record.targets().size() > 1;
    const std::string high = byWeight     ? "1 (weight)"
                             : !ownScales ? shortNumber(record.maxMove(0)) + " moved"
                                          : "max per target";
    const double barX = ownScales ? width - 20 - 168 - Canvas::textWidth(high, 2.0) : width - 330;
    canvas.rampBar(barX, 12, 160, 12);
    canvas.text(barX - Canvas::textWidth("0", 2.0) - 8, 14, "0", 2.0, kInk);
    canvas.text(barX + 168, 14, high, 2.0, kInk);
    Picture sheet = canvas.finish();
    for (int i = 0; i < n; ++i)
        paste(sheet, tiles[size_t(i)], gap + (i % columns) * (kTileWidth + gap), header + gap + (i / columns) * (kTileHeight + gap));
    writePng(path, sheet);
}

/// How many frames are drawn at once, and (threadsEach) the threads each may draw with.
size_t pictureWorkers(const RunRecord& record, size_t frames, int& threadsEach) {
    const unsigned hardware = threads::hardwareThreads();
    // Each worker holds one frame and its scratch arrays, about 80 bytes a point, and a canvas:
    // no more workers than fit in half a gigabyte.
    double points = 0;
    for (const RecordedTarget& target : record.targets()) points += double(target.desc->restPoints.size());
    const double perWorker = points * 80 + 24e6;
    const size_t memoryWorkers = size_t(std::max(1.0, 512e6 / perWorker));
    const size_t workers = std::min<size_t>({frames, size_t(std::min(hardware, 8u)), memoryWorkers});
    threadsEach = int(std::max<size_t>(1, std::min<size_t>(hardware, 16) / workers));
    return workers;
}

}  // namespace

Camera pictureCamera(const ViewBounds& bounds, const PictureLayout& layout) {
    return fitCamera(bounds, layout.panelWidth(), layout.panelHeight());
}

std::vector<size_t> contactFrames(size_t frameCount) {
    std::vector<size_t> chosen;
    if (frameCount <= kContactMax) {
        for (size_t i = 0; i < frameCount; ++i) chosen.push_back(i);
        return chosen;
    }
    for (size_t k = 0; k < kContactMax; ++k)
        chosen.push_back(size_t(std::llround(double(k) * double(frameCount - 1) / double(kContactMax - 1))));
    return chosen;
}

namespace {

/// The pictures of a run: what every frame's pictures share once the camera is fixed.
struct PictureRun {
    PictureRun(const RunRecord& r, const std::string& dir, bool weights)
        : record(r), outDir(dir), byWeight(weights), camera(pictureCamera(r.bounds(), layout)),
          tileCamera(fitCamera(r.bounds(), kTileWidth, kTileHeight)), chosen(contactFrames(r.frameCount())),
          slotOf(r.frameCount(), -1), tiles(chosen.size()), polygons(r), wires(r.targets().size(), 0),
          written(r.frameCount()) {
        for (size_t k = 0; k < chosen.size(); ++k) slotOf[chosen[k]] = int(k);
        // Whether each target shows its input wireframe: decided once for the run, from its
        // first frame at the run's camera.
        const RecordedFrame first = record.read(0);
        for (size_t t = 0; t < record.targets().size(); ++t)
            wires[t] = wireframeReadable(meshLayer(record.targets()[t], first.inputs[t], nullptr, polygons, t), camera);
    }
    /// Frame i's pictures, and its tile of the contact sheet when it has one.
    void draw(size_t i) {
        const RecordedFrame frame = record.read(i);
        for (size_t t = 0; t < record.targets().size(); ++t) {
            if (frame.outputs[t].empty() && frame.inputs[t].empty()) continue;
            const std::string path =
                (fs::path(outDir) / (record.targets()[t].stem + "_" + frameText(frame.frame, record.run().frameDigits) + ".png")).string();
            const Picture picture = framePicture(record, frame, t, layout, camera, byWeight, threadsEach, polygons,
                                                   wires[t] != 0);
            writePng(path, picture);
            written[i].push_back(path);
            if (slotOf[i] >= 0 && record.targets().size() == 1)
                tiles[size_t(slotOf[i])] = tileFromPicture(picture, layout, frame.frame);
        }
        if (slotOf[i] >= 0 && tiles[size_t(slotOf[i])].width == 0)
            tiles[size_t(slotOf[i])] = contactTile(record, frame, tileCamera, byWeight, threadsEach, polygons);
    }

    const RunRecord& record;
    const std::string& outDir;
    const bool byWeight;
    const PictureLayout layout;
    const Camera camera, tileCamera;
    const std::vector<size_t> chosen;
    std::vector<int> slotOf;
    std::vector<Picture> tiles;
    const RunPolygons polygons;
    std::vector<char> wires;  ///< per target: whether its input wireframe is drawn
    int threadsEach = 1;
    std::vector<std::vector<std::string>> written;  ///< per frame
};

}  // namespace

std::vector<std::string> writePictures(const RunRecord& record, const std::string& outDir, bool byWeight) {
    const size_t frames = record.frameCount();
    if (frames == 0 || record.targets().empty()) return {};
    PictureRun run(record, outDir, byWeight);
    // Frames are independent once the camera is fixed: each worker takes the next one, and
    // draws with the threads that the other workers leave. The failure told is that of the
    // earliest frame that failed, whichever worker met it.
    const size_t workers = pictureWorkers(record, frames, run.threadsEach);
    threads::parallelFor(frames, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) try {
                run.draw(i);
            } catch (const OutputError&) {
                throw;
            } catch (const std::exception& e) {
                throw OutputError(outDir, std::string("the pictures failed: ") + e.what());
            }
    }, unsigned(workers));
    const std::string contact = (fs::path(outDir) / "contact.png").string();
    writeContactSheet(record, run.tiles, contact, byWeight);
    std::vector<std::string> paths;
    for (const std::vector<std::string>& frame : run.written) paths.insert(paths.end(), frame.begin(), frame.end());
    paths.push_back(contact);
    return paths;
}

}  // namespace runner
