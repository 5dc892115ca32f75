// The glb is written in two passes over the recorded frames: the first finds what the JSON
// must hold before the binary chunk (each morph target's bounds, the points that cannot be
// written), the second streams the binary chunk into the output file frame by frame. The
// whole file is therefore never held in memory, and its size is known before it is begun.
#include "runner/outputs/glb_cache.h"
#include "runner/files/native_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "runner/files/json_text.h"
#include "runner/outputs/material_files.h"
#include "runner/files/output_file.h"
#include "standin/standin.h"

// The glb is laid out here and streamed by hand (tinygltf's writer holds the whole file in
// memory, a copy more than the data); tinygltf's loader is compiled into the runner library
// for the tests that read the cache back.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif
#include <tiny_gltf.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kFloat = 5126, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;

/// One material's triangles of a mesh (vertex indices).
struct Part {
    std::string material;  ///< the `usemtl` name; empty for faces before any
    uint32_t line = 0;     ///< the line of that `usemtl` in the mesh's file
    std::vector<uint32_t> triangles;
};

/// A target's glTF vertices and primitives. A vertex is a point with one texture
/// coordinate: a point whose corners have different coordinates becomes one vertex per
/// coordinate; every point has at least one vertex.
struct Layout {
    const standin::ObjectDesc* desc = nullptr;
    size_t points = 0;
    bool withUv = false;
    std::vector<uint32_t> pointOf;  ///< per vertex
    std::vector<float> uv;          ///< per vertex (u, v), glTF's v (1 - OBJ's v); empty without UVs
    std::vector<float> colour;      ///< per vertex (r, g, b) from the OBJ's `v` lines; empty without
    std::vector<Part> parts;        ///< in order of first use; empty: the points alone
};

std::string usemtlName(const std::string& line) {
    if (line.size() < 7 || line.compare(0, 6, "usemtl") != 0 || (line[6] != ' ' && line[6] != '\t')) return {};
    size_t a = 6;
    while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
    return line.substr(a);
}

/// Makes a layout's vertices: one per point without texture coordinates, and per point one
/// for each texture coordinate its corners have (equal in float32: shared).
class VertexMaker {
public:
    VertexMaker(Layout& layout, const standin::ObjectDesc& desc) : layout_(layout), desc_(desc) {
        const size_t pointCount = layout.points;
        plainVertex_.assign(pointCount, standin::kNoTexcoord);
        if (layout.withUv) {
            // Per point, the vertices made for it so far (at most one per corner): slots [start, start + used).
            const uint32_t* corners = desc.faces.corners();
            const size_t cornerCount = desc.faces.cornerCount();
            slotStart_.assign(pointCount + 1, 0);
            for (size_t k = 0; k < cornerCount; ++k)
                if (corners[k] < pointCount) ++slotStart_[corners[k] + 1];
            for (size_t p = 0; p < pointCount; ++p) slotStart_[p + 1] += slotStart_[p];
            slotUsed_.assign(pointCount, 0);
            slots_.assign(slotStart_[pointCount], 0);
        }
    }

    /// The point's vertex without texture coordinates, made at its first use.
    uint32_t plain(uint32_t point) {
        uint32_t& v = plainVertex_[point];
        if (v == standin::kNoTexcoord) v = addVertex(point, 0.0f, 0.0f);
        return v;
    }

    /// The vertex of a corner at point with texture coordinate texcoord.
    uint32_t vertexFor(uint32_t point, uint32_t texcoord) {
        if (!layout_.withUv || texcoord >= desc_.texcoords.size()) return plain(point);
        const std::array<double, 2>& t = desc_.texcoords[texcoord];
        const float u = float(t[0]), v = float(1.0 - t[1]);
        if (!std::isfinite(u) || !std::isfinite(v)) return plain(point);
        // Corners of one point share a vertex when their coordinates are equal in float32.
        uint32_t* own = slots_.data() + slotStart_[point];
        for (uint32_t k = 0; k < slotUsed_[point]; ++k) {
            const uint32_t vertex = own[k];
            if (layout_.uv[2 * size_t(vertex)] == u && layout_.uv[2 * size_t(vertex) + 1] == v) return vertex;
        }
        const uint32_t vertex = addVertex(point, u, v);
        own[slotUsed_[point]++] = vertex;
        return vertex;
    }

    /// Points that no face uses are kept, so every point has a vertex.
    void keepUnused() {
        if (layout_.withUv)
            for (uint32_t p = 0; p < layout_.points; ++p)
                if (plainVertex_[p] == standin::kNoTexcoord && slotUsed_[p] == 0) plain(p);
    }

private:
    uint32_t addVertex(uint32_t point, float u, float v) {
        const uint32_t vertex = uint32_t(layout_.pointOf.size());
        layout_.pointOf.push_back(point);
        if (layout_.withUv) {
            layout_.uv.push_back(u);
            layout_.uv.push_back(v);
        }
        return vertex;
    }

    Layout& layout_;
    const standin::ObjectDesc& desc_;
    std::vector<uint32_t> plainVertex_;
    std::vector<size_t> slotStart_;
    std::vector<uint32_t> slotUsed_, slots_;
};

/// Where a material starts: the faces before its `usemtl`, its name and that line.
struct MaterialStart {
    size_t facesBefore;
    std::string name;
    uint32_t line;
};

/// The material of each face: the last `usemtl` before it.
std::vector<MaterialStart> materialStarts(const standin::ObjectDesc& desc) {
    std::vector<MaterialStart> materialFrom;
    for (const standin::MeshFileLine& line : desc.fileLines) {
        const std::string name = usemtlName(line.text);
        if (!name.empty()) materialFrom.push_back({line.facesBefore, name, line.lineNumber});
    }
    return materialFrom;
}

/// Every vertex's colour, when every point has one on its `v` line (`v x y z r g b`, an alpha
/// after them left out, as weight maps read it); empty otherwise, as COLOR_0 needs them all.
/// The values as written, held to [0, 1] (glTF's range; not a number: 0).
std::vector<float> vertexColours(const Layout& layout, const standin::ObjectDesc& desc) {
    const standin::PointExtras& extras = desc.pointExtras;
    if (extras.empty() || layout.points == 0) return {};
    for (size_t p = 0; p < layout.points; ++p)
        if (extras.countOf(p) != 3 && extras.countOf(p) != 4) return {};
    std::vector<float> colour(layout.pointOf.size() * 3);
    for (size_t v = 0; v < layout.pointOf.size(); ++v)
        for (size_t c = 0; c < 3; ++c) {
            const double value = extras.values[extras.before(layout.pointOf[v]) + c];
            colour[3 * v + c] = value >= 0 ? float(std::min(value, 1.0)) : 0.0f;
        }
    return colour;
}

Layout buildLayout(const standin::ObjectDesc& desc) {
    Layout layout;
    layout.desc = &desc;
    const size_t pointCount = desc.restPoints.size();
    layout.points = pointCount;
    layout.withUv = !desc.cornerTexcoords.empty();
    const uint32_t* corners = desc.faces.corners();
    VertexMaker maker(layout, desc);
    if (!layout.withUv)
        for (uint32_t p = 0; p < pointCount; ++p) maker.plain(p);

    const std::vector<MaterialStart> materialFrom = materialStarts(desc);
    std::map<std::string, size_t> partOf;
    size_t nextMaterial = 0;
    std::string material;
    uint32_t materialLine = 0;
    std::vector<uint32_t> vertices;
    for (size_t f = 0; f < desc.faces.size(); ++f) {
        while (nextMaterial < materialFrom.size() && materialFrom[nextMaterial].facesBefore <= f) {
            material = materialFrom[nextMaterial].name;
            materialLine = materialFrom[nextMaterial++].line;
        }
        const size_t first = desc.faces.cornersBefore(f), count = desc.faces.cornersBefore(f + 1) - first;
        bool valid = count >= 3;
        for (size_t k = 0; k < count && valid; ++k) valid = corners[first + k] < pointCount;
        if (!valid) continue;
        vertices.clear();
        for (size_t k = 0; k < count; ++k) {
            const size_t c = first + k;
            vertices.push_back(maker.vertexFor(
                corners[c], c < desc.cornerTexcoords.size() ? desc.cornerTexcoords[c] : standin::kNoTexcoord));
        }
        auto [it, added] = partOf.emplace(material, layout.parts.size());
        if (added) layout.parts.push_back({material, materialLine, {}});
        std::vector<uint32_t>& triangles = layout.parts[it->second].triangles;
        for (size_t k = 1; k + 1 < vertices.size(); ++k) {
            triangles.push_back(vertices[0]);
            triangles.push_back(vertices[k]);
            triangles.push_back(vertices[k + 1]);
        }
    }
    maker.keepUnused();
    layout.colour = vertexColours(layout, desc);
    return layout;
}

/// Area-weighted vertex normals of points (x, y, z each) over the layout's triangles, per
/// point; a point of no triangle with area gets fallback's normal (or 0, 0, 1).
std::vector<float> pointNormals(const Layout& layout, const std::vector<double>& points, const float* fallback) {
    std::vector<double> sum(layout.points * 3, 0.0);
    for (const Part& part : layout.parts)
        for (size_t k = 0; k + 2 < part.triangles.size(); k += 3) {
            const size_t a = layout.pointOf[part.triangles[k]], b = layout.pointOf[part.triangles[k + 1]],
                         c = layout.pointOf[part.triangles[k + 2]];
            const double* pa = &points[3 * a];
            const double* pb = &points[3 * b];
            const double* pc = &points[3 * c];
            const double e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
            const double e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) continue;
            for (size_t p : {a, b, c})
                for (int i = 0; i < 3; ++i) sum[3 * p + size_t(i)] += n[i];
        }
    std::vector<float> normals(layout.points * 3);
    for (size_t p = 0; p < layout.points; ++p) {
        const double* s = &sum[3 * p];
        const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        float n[3] = {0.0f, 0.0f, 1.0f};
        if (length > 0 && std::isfinite(length)) {
            for (int i = 0; i < 3; ++i) n[i] = float(s[i] / length);
        } else if (fallback) {
            for (int i = 0; i < 3; ++i) n[i] = fallback[3 * p + size_t(i)];
        }
        for (int i = 0; i < 3; ++i) normals[3 * p + size_t(i)] = n[i];
    }
    return normals;
}

size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

/// The bytes of the binary chunk that belong to a target: base positions, normals, UVs,
/// each part's indices (the morph targets aside).
uint64_t baseBytes(const Layout& layout) {
    const uint64_t vertices = layout.pointOf.size();
    uint64_t bytes = vertices * (12 + 12 + (layout.withUv ? 8 : 0) + (layout.colour.empty() ? 0 : 12));
    for (const Part& part : layout.parts) bytes += uint64_t(part.triangles.size()) * 4;
    return bytes;
}

/// A texture embedded in the glb.
struct Image {
    std::string path;
    std::string mimeType;
    std::string bytes;
};

/// image/png or image/jpeg from a file's first bytes; empty for anything else.
std::string imageType(const std::string& head) {
    if (head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (head.size() >= 3 && std::memcmp(head.data(), "\xFF\xD8\xFF", 3) == 0) return "image/jpeg";
    return {};
}

/// The map_Kd textures of the layouts' materials that the glb can embed (PNG or JPEG, of
/// a mesh with texture coordinates), by path; bytes read when withBytes, else only sized.
std::map<std::string, Image> embeddableImages(const std::vector<Layout>& layouts, const MaterialFiles* materials,
                                              bool withBytes, std::vector<std::string>* warnings) {
    std::map<std::string, Image> images;
    if (!materials) return images;
    for (const Layout& layout : layouts) {
        const auto* byName = materials->materialsOf(layout.desc);
        if (!byName || !layout.withUv) continue;
        for (const Part& part : layout.parts) {
            auto m = byName->find(part.material);
            if (m == byName->end() || m->second.texturePath.empty() || images.count(m->second.texturePath)) continue;
            const std::string& path = m->second.texturePath;
            std::ifstream in(nativePath(path), std::ios::binary);
            std::string bytes;
            if (in) {
                if (withBytes) {
                    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                } else {
                    bytes.resize(8);
                    in.read(bytes.data(), 8);
                    bytes.resize(size_t(in.gcount()));
                }
            }
            const std::string type = imageType(bytes);
            if (type.empty()) {
                if (warnings)
                    warnings->push_back("scene.glb: the texture " + path + " of material " + part.material +
                                        (in ? " is neither PNG nor JPEG, which glTF takes" : " cannot be read: " + lastOsError()) +
                                        "; the material keeps its colour");
                images[path] = Image{path, "", ""};
                continue;
            }
            std::error_code ec;
            const uintmax_t size = fs::file_size(fs::path(path), ec);
            Image image{path, type, std::move(bytes)};
            if (!withBytes) image.bytes.assign(ec ? 0 : size_t(size), '\0');
            images[path] = std::move(image);
        }
    }
    return images;
}

uint64_t estimateFor(const std::vector<Layout>& layouts, uint64_t frames, const std::map<std::string, Image>& images) {
    uint64_t binary = 0, json = 4096;
    for (const Layout& layout : layouts) {
        binary += baseBytes(layout);
        binary += frames * uint64_t(layout.pointOf.size()) * 24;
        json += 1500 + 400 * uint64_t(layout.parts.size());
        // Per frame: two accessors (the position's with bounds), two buffer views, each
        // part's entry in its targets, the target's name and default weight.
        json += frames * (720 + 48 * uint64_t(std::max<size_t>(layout.parts.size(), 1)));
        json += frames * 8 * 2;  // its animation channel's sampler inputs are shared: the weights
    }
    binary += frames * 12;  // times, sparse indices and values
    for (const auto& image : images) {
        binary += padded(image.second.bytes.size());
        json += 600;
    }
    return 12 + 8 + json + 8 + binary;
}

std::vector<Layout> layoutsOf(const std::vector<const standin::ObjectDesc*>& targets) {
    std::vector<Layout> layouts;
    layouts.reserve(targets.size());
    for (const standin::ObjectDesc* desc : targets) layouts.push_back(buildLayout(*desc));
    return layouts;
}

std::string gibText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(uint64_t(1) << 30));
    return text;
}

/// The target's input at the set-up frame in world space, as the host answered it there.
std::vector<double> setupPoints(const RecordedTarget& target) {
    const Matrix16& m = target.setupMatrix;
    const auto& rest = target.desc->restPoints;
    std::vector<double> out(rest.size() * 3);
    for (size_t i = 0; i < rest.size(); ++i) {
        const auto& p = rest[i];
        out[3 * i] = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12];
        out[3 * i + 1] = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13];
        out[3 * i + 2] = p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14];
    }
    return out;
}

bool finiteFloat(double value) { return std::isfinite(float(value)); }

/// A frame's points of one target as glTF takes them: the output where it and its
/// difference from the base are finite in float32, the base elsewhere. Returns how many
/// points were replaced and the first of them.
size_t writablePoints(const std::vector<float>& out, const std::vector<double>& base, std::vector<double>& points,
                      size_t& firstBad) {
    const size_t count = base.size() / 3;
    points.resize(base.size());
    size_t bad = 0;
    for (size_t p = 0; p < count; ++p) {
        bool ok = 3 * p + 2 < out.size();
        for (size_t c = 0; c < 3 && ok; ++c)
            ok = std::isfinite(out[3 * p + c]) && finiteFloat(double(out[3 * p + c]) - base[3 * p + c]);
        for (size_t c = 0; c < 3; ++c) points[3 * p + c] = ok ? double(out[3 * p + c]) : base[3 * p + c];
        if (!ok && bad++ == 0) firstBad = p;
    }
    return bad;
}

/// Writes the binary chunk's pieces into the file, each padded to 4 bytes.
class BinaryWriter {
public:
    explicit BinaryWriter(AtomicFile& file) : file_(file) {}
    template <typename T>
    void put(const std::vector<T>& values) {
        putBytes(values.data(), values.size() * sizeof(T));
    }
    void putBytes(const void* data, size_t size) {
        file_.write(std::string_view(static_cast<const char*>(data), size));
        static const char zeros[4] = {0, 0, 0, 0};
        if (size % 4) file_.write(std::string_view(zeros, 4 - size % 4));
        written_ += padded(size);
    }
    uint64_t written() const { return written_; }

private:
    AtomicFile& file_;
    uint64_t written_ = 0;
};

void putUint32(std::string& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes += char((value >> shift) & 0xFFu);
}

}  // namespace

std::vector<float> glbFrameTimes(const std::vector<int64_t>& frames, double fps) {
    if (frames.empty() || !(fps > 0) || !std::isfinite(fps)) return {};
    auto make = [&](int64_t origin) {
        std::vector<float> times;
        times.reserve(frames.size());
        for (int64_t frame : frames) {
            const float t = float(double(frame - origin) / fps);
            if (!std::isfinite(t) || t < 0 || (!times.empty() && !(t > times.back()))) return std::vector<float>();
            times.push_back(t);
        }
        return times;
    };
    if (frames.front() >= 0) {
        std::vector<float> times = make(0);
        if (!times.empty()) return times;
    }
    return make(frames.front());
}

uint64_t estimateGlbBytes(const std::vector<const standin::ObjectDesc*>& targets, uint64_t frames,
                          const MaterialFiles* materials) {
    const std::vector<Layout> layouts = layoutsOf(targets);
    return estimateFor(layouts, frames, embeddableImages(layouts, materials, false, nullptr));
}

std::string glbRefusal(const std::vector<const standin::ObjectDesc*>& targets, int64_t firstFrame, int64_t lastFrame,
                       double fps, const MaterialFiles* materials) {
    const uint64_t frames = lastFrame >= firstFrame ? uint64_t(lastFrame - firstFrame) + 1 : 0;
    if (frames > kGlbMaxFrames)
        return "--cache glb: " + std::to_string(frames) + " frames are more than a glb holds (" +
               std::to_string(kGlbMaxFrames) +
               ": its animation's weights, frames x frames, are indexed by 32-bit numbers); use --cache pc2, or "
               "split the frames with --frames";
    std::vector<int64_t> numbers;
    for (int64_t f = firstFrame; f <= lastFrame; ++f) numbers.push_back(f);
    if (!numbers.empty() && glbFrameTimes(numbers, fps).empty())
        return "--cache glb: at fps " + Json(fps).dump() + " the times of frames " + std::to_string(firstFrame) + " to " +
               std::to_string(lastFrame) +
               " cannot be told apart in a glb's 32-bit floats; use --cache pc2, or a scene fps that separates them";
    const uint64_t bytes = estimateGlbBytes(targets, frames, materials);
    if (bytes >= kGlbLimitBytes)
        return "--cache glb: the glb of this run would be about " + gibText(bytes) +
               ", and a glb holds less than 4 GiB (its lengths are 32-bit numbers); use --cache pc2, fewer frames "
               "(--frames) or fewer points";
    return {};
}

namespace {

/// Each target's base, its points at the set-up frame (a point beyond float32 written as
/// 0, 0, 0, with a warning), and the base's normals.
void writableBases(const RunRecord& record, const std::vector<Layout>& layouts, std::vector<std::vector<double>>& bases,
                   std::vector<std::vector<float>>& baseNormals, std::vector<std::string>& warnings) {
    const size_t targetCount = record.targets().size();
    const int setupFrame = record.run().scene->desc.setupFrame;
    bases.assign(targetCount, {});
    baseNormals.assign(targetCount, {});
    for (size_t t = 0; t < targetCount; ++t) {
        bases[t] = setupPoints(record.targets()[t]);
        size_t bad = 0, first = 0;
        for (size_t p = 0; p < bases[t].size() / 3; ++p) {
            bool ok = true;
            for (size_t c = 0; c < 3; ++c) ok = ok && finiteFloat(bases[t][3 * p + c]);
            if (ok) continue;
            if (bad++ == 0) first = p;
            for (size_t c = 0; c < 3; ++c) bases[t][3 * p + c] = 0;
        }
        if (bad)
            warnings.push_back("scene.glb: target " + record.targets()[t].name + ", set-up frame " +
                               std::to_string(setupFrame) + ": " + std::to_string(bad) +
                               " points beyond float32 (the first: point " + std::to_string(first) +
                               ") written as 0 0 0");
        baseNormals[t] = pointNormals(layouts[t], bases[t], nullptr);
    }
}

/// Pass 1: each morph target's bounds, [frame * targets + target], with a warning for each
/// target naming the frames whose points cannot all be written.
std::vector<std::array<double, 6>> morphBounds(const RunRecord& record, const std::vector<std::vector<double>>& bases,
                                               std::vector<std::string>& warnings) {
    const size_t frames = record.frameCount();
    const size_t targetCount = record.targets().size();
    std::vector<std::array<double, 6>> bounds(frames * targetCount);
    std::vector<std::vector<std::string>> badFrames(targetCount);
    std::vector<double> points;
    for (size_t k = 0; k < frames; ++k) {
        const RecordedFrame frame = record.read(k);
        for (size_t t = 0; t < targetCount; ++t) {
            size_t firstBad = 0;
            const size_t bad = writablePoints(frame.outputs[t], bases[t], points, firstBad);
            if (bad)
                badFrames[t].push_back(std::to_string(record.frameNumber(k)) + " (" + std::to_string(bad) +
                                       (bad == 1 ? " point, " : " points, the first ") + "point " +
                                       std::to_string(firstBad) + ")");
            std::array<double, 6>& b = bounds[k * targetCount + t];
            b = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            for (size_t p = 0; p < bases[t].size() / 3; ++p)
                for (size_t c = 0; c < 3; ++c) {
                    const double d = double(float(points[3 * p + c] - bases[t][3 * p + c]));
                    b[c] = std::min(b[c], d);
                    b[3 + c] = std::max(b[3 + c], d);
                }
        }
    }
    for (size_t t = 0; t < targetCount; ++t) {
        if (badFrames[t].empty()) continue;
        std::string list;
        for (size_t i = 0; i < badFrames[t].size() && i < 5; ++i) list += (i ? ", " : "") + badFrames[t][i];
        if (badFrames[t].size() > 5) list += " and " + std::to_string(badFrames[t].size() - 5) + " more frames";
        warnings.push_back("scene.glb: target " + record.targets()[t].name +
                           ": points not finite in float32, written as the set-up frame's points, in frame" +
                           (badFrames[t].size() == 1 ? " " : "s ") + list);
    }
    return bounds;
}

/// The binary chunk, in the order of its buffer views: images, each target's base, the
/// frames' morph targets, the animation.
void writeBinaryChunk(BinaryWriter& out, const RunRecord& record, const std::map<std::string, Image>& images,
                      const std::vector<Layout>& layouts, const std::vector<std::vector<double>>& bases,
                      const std::vector<std::vector<float>>& baseNormals, const std::vector<float>& times) {
    const size_t frames = record.frameCount();
    const size_t targetCount = record.targets().size();
    std::vector<double> points;
    for (const auto& entry : images)
        if (!entry.second.mimeType.empty()) out.putBytes(entry.second.bytes.data(), entry.second.bytes.size());
    for (size_t t = 0; t < targetCount; ++t) {
        const Layout& layout = layouts[t];
        std::vector<float> positions(layout.pointOf.size() * 3), normals(positions.size());
        for (size_t v = 0; v < layout.pointOf.size(); ++v)
            for (size_t c = 0; c < 3; ++c) {
                positions[3 * v + c] = float(bases[t][3 * size_t(layout.pointOf[v]) + c]);
                normals[3 * v + c] = baseNormals[t][3 * size_t(layout.pointOf[v]) + c];
            }
        out.put(positions);
        out.put(normals);
        if (layout.withUv) out.put(layout.uv);
        if (!layout.colour.empty()) out.put(layout.colour);
        for (const Part& part : layout.parts) out.put(part.triangles);
    }
    std::vector<float> delta, normalDelta;
    for (size_t k = 0; k < frames; ++k) {
        const RecordedFrame frame = record.read(k);
        for (size_t t = 0; t < targetCount; ++t) {
            const Layout& layout = layouts[t];
            size_t firstBad = 0;
            writablePoints(frame.outputs[t], bases[t], points, firstBad);
            const std::vector<float> normals = pointNormals(layout, points, baseNormals[t].data());
            delta.resize(layout.pointOf.size() * 3);
            normalDelta.resize(delta.size());
            for (size_t v = 0; v < layout.pointOf.size(); ++v)
                for (size_t c = 0; c < 3; ++c) {
                    const size_t i = 3 * size_t(layout.pointOf[v]) + c;
                    delta[3 * v + c] = float(points[i] - bases[t][i]);
                    normalDelta[3 * v + c] = normals[i] - baseNormals[t][i];
                }
            out.put(delta);
            out.put(normalDelta);
        }
    }
    if (frames && targetCount) {
        std::vector<uint32_t> indices(frames);
        std::vector<float> ones(frames, 1.0f);
        for (size_t k = 0; k < frames; ++k) indices[k] = uint32_t(uint64_t(k) * frames + k);
        out.put(times);
        out.put(indices);
        out.put(ones);
    }
}

/// The glTF JSON's arrays as they are built, with every buffer view's place in the binary
/// chunk: the views are added in the order their bytes are written.
struct GltfParts {
    const MaterialFiles* materials = nullptr;
    std::vector<std::string>* warnings = nullptr;  ///< names that are not UTF-8
    Json bufferViews = Json::array(), accessors = Json::array();
    Json materialsJson = Json::array(), texturesJson = Json::array(), imagesJson = Json::array();
    std::map<std::string, size_t> imageIndex, materialIndex;
    uint64_t offset = 0;

    size_t view(uint64_t bytes, int target) {
        Json v = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}};
        if (target) v["target"] = target;
        bufferViews.push_back(v);
        offset += padded(size_t(bytes));
        return bufferViews.size() - 1;
    }
    size_t accessor(size_t viewIndex, int componentType, size_t count, const char* type) {
        accessors.push_back({{"bufferView", viewIndex}, {"componentType", componentType}, {"count", count}, {"type", type}});
        return accessors.size() - 1;
    }
    void withBounds(size_t index, const std::array<double, 6>& b) {
        accessors[index]["min"] = {b[0], b[1], b[2]};
        accessors[index]["max"] = {b[3], b[4], b[5]};
    }

    /// The images embedded, each with its buffer view.
    void addImages(const std::map<std::string, Image>& images) {
        for (const auto& entry : images) {
            if (entry.second.mimeType.empty()) continue;
            const size_t v = bufferViews.size();
            imageIndex[entry.first] = imagesJson.size();
            // A name that is not UTF-8 was told of where its .mtl was read.
            imagesJson.push_back({{"bufferView", v}, {"mimeType", entry.second.mimeType},
                                  {"name", asUtf8(fs::path(entry.first).filename().string())}});
            view(entry.second.bytes.size(), 0);
        }
    }

    /// Materials: one per name and texture, shared by the meshes that use it; -1 for none.
    int materialFor(const Layout& layout, const Part& part) {
        const std::string& name = part.material;
        if (name.empty()) return -1;
        const auto* byName = materials ? materials->materialsOf(layout.desc) : nullptr;
        const Material* m = nullptr;
        if (byName) {
            auto it = byName->find(name);
            if (it != byName->end()) m = &it->second;
        }
        int image = -1;
        if (m && layout.withUv && imageIndex.count(m->texturePath)) image = int(imageIndex[m->texturePath]);
        const std::string key = name + '\n' + (m ? m->texturePath : "") + '\n' + std::to_string(image) +
                                (m ? "" : "\n(undefined)");
        auto known = materialIndex.find(key);
        if (known != materialIndex.end()) return int(known->second);
        std::array<double, 4> colour{0.8, 0.8, 0.8, 1.0};
        if (m && m->diffuse)
            for (size_t c = 0; c < 3; ++c) colour[c] = std::clamp((*m->diffuse)[c], 0.0, 1.0);
        if (m && m->opacity) colour[3] = std::clamp(*m->opacity, 0.0, 1.0);
        Json pbr = {{"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
        if (image >= 0) {
            // The texture replaces the colour, as OBJ clients show it.
            colour[0] = colour[1] = colour[2] = 1.0;
            pbr["baseColorTexture"] = {{"index", texturesJson.size()}};
            texturesJson.push_back({{"source", image}, {"sampler", 0}});
        }
        pbr["baseColorFactor"] = {colour[0], colour[1], colour[2], colour[3]};
        std::vector<std::string> unused;
        const std::string where = layout.desc->meshPath + " line " + std::to_string(part.line) + " (usemtl)";
        Json material = {{"name", asUtf8(name, where, warnings ? *warnings : unused)},
                         {"pbrMetallicRoughness", pbr},
                         {"doubleSided", true}};
        if (colour[3] < 1) material["alphaMode"] = "BLEND";
        materialIndex[key] = materialsJson.size();
        materialsJson.push_back(material);
        return int(materialsJson.size() - 1);
    }

    /// Each target's primitives, one a part, over its base's vertices.
    std::vector<std::vector<Json>> basePrimitives(const std::vector<Layout>& layouts,
                                                  const std::vector<std::vector<double>>& bases) {
        const size_t targetCount = layouts.size();
        std::vector<std::vector<Json>> primitivesOf(targetCount);
        for (size_t t = 0; t < targetCount; ++t) {
            const Layout& layout = layouts[t];
            const size_t vertices = layout.pointOf.size();
            std::array<double, 6> b = {HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            for (size_t v = 0; v < vertices; ++v)
                for (size_t c = 0; c < 3; ++c) {
                    const double x = double(float(bases[t][3 * size_t(layout.pointOf[v]) + c]));
                    b[c] = std::min(b[c], x);
                    b[3 + c] = std::max(b[3 + c], x);
                }
            Json attributes;
            attributes["POSITION"] = accessor(view(vertices * 12, kArrayBuffer), kFloat, vertices, "VEC3");
            if (vertices) withBounds(attributes["POSITION"].get<size_t>(), b);
            attributes["NORMAL"] = accessor(view(vertices * 12, kArrayBuffer), kFloat, vertices, "VEC3");
            if (layout.withUv) attributes["TEXCOORD_0"] = accessor(view(vertices * 8, kArrayBuffer), kFloat, vertices, "VEC2");
            if (!layout.colour.empty())
                attributes["COLOR_0"] = accessor(view(vertices * 12, kArrayBuffer), kFloat, vertices, "VEC3");
            std::vector<Json>& primitives = primitivesOf[t];
            for (const Part& part : layout.parts) {
                Json primitive = {{"attributes", attributes}, {"mode", 4}};
                primitive["indices"] = accessor(view(part.triangles.size() * 4, kElementArrayBuffer), kUnsignedInt,
                                                part.triangles.size(), "SCALAR");
                const int material = materialFor(layout, part);
                if (material >= 0) primitive["material"] = material;
                primitives.push_back(primitive);
            }
            if (primitives.empty()) primitives.push_back({{"attributes", attributes}, {"mode", 0}});
        }
        return primitivesOf;
    }

    /// Morph targets, frame by frame in the binary chunk.
    void addMorphTargets(size_t frames, const std::vector<Layout>& layouts,
                         const std::vector<std::array<double, 6>>& bounds, std::vector<std::vector<Json>>& primitivesOf) {
        const size_t targetCount = layouts.size();
        for (size_t k = 0; k < frames; ++k)
            for (size_t t = 0; t < targetCount; ++t) {
                const size_t vertices = layouts[t].pointOf.size();
                Json morph;
                morph["POSITION"] = accessor(view(vertices * 12, kArrayBuffer), kFloat, vertices, "VEC3");
                if (vertices) withBounds(morph["POSITION"].get<size_t>(), bounds[k * targetCount + t]);
                morph["NORMAL"] = accessor(view(vertices * 12, kArrayBuffer), kFloat, vertices, "VEC3");
                for (Json& primitive : primitivesOf[t]) primitive["targets"].push_back(morph);
            }
    }

    /// The animation: at frame k's time exactly morph target k has weight 1. The weights,
    /// frames x frames, are a sparse accessor holding the ones.
    Json animations(size_t frames, size_t targetCount, const std::vector<float>& times) {
        const size_t input = accessor(view(frames * 4, 0), kFloat, frames, "SCALAR");
        accessors[input]["min"] = {double(times.front())};
        accessors[input]["max"] = {double(times.back())};
        const size_t indicesView = view(frames * 4, 0), valuesView = view(frames * 4, 0);
        accessors.push_back({{"componentType", kFloat}, {"count", uint64_t(frames) * frames}, {"type", "SCALAR"},
                             {"sparse", {{"count", frames},
                                         {"indices", {{"bufferView", indicesView}, {"componentType", kUnsignedInt}}},
                                         {"values", {{"bufferView", valuesView}}}}}});
        const size_t output = accessors.size() - 1;
        Json samplers = Json::array(), channels = Json::array();
        for (size_t t = 0; t < targetCount; ++t) {
            samplers.push_back({{"input", input}, {"output", output}, {"interpolation", "STEP"}});
            channels.push_back({{"sampler", t}, {"target", {{"node", t}, {"path", "weights"}}}});
        }
        return Json::array({{{"name", "relax"}, {"samplers", samplers}, {"channels", channels}}});
    }
};

/// Each frame's time in the animation; throws OutputError when two cannot be told apart in
/// 32-bit floats, and warns of frames before 0.
std::vector<float> animationTimes(const RunRecord& record, double fps, const std::string& path,
                                  std::vector<std::string>& warnings) {
    const size_t frames = record.frameCount();
    std::vector<int64_t> frameNumbers;
    for (size_t k = 0; k < frames; ++k) frameNumbers.push_back(record.frameNumber(k));
    std::vector<float> times = glbFrameTimes(frameNumbers, fps);
    if (frames && times.empty())
        throw OutputError(path, "the frames' times cannot be told apart in 32-bit floats at fps " + Json(fps).dump());
    if (frames && frameNumbers.front() < 0)
        warnings.push_back("scene.glb: frames before 0 cannot be at their time (frame / fps) in glTF; the animation "
                           "starts with frame " +
                           std::to_string(frameNumbers.front()) + " at time 0");
    return times;
}

/// The glTF JSON of the run; offset is set to the binary chunk's length.
Json gltfJson(const RunRecord& record, double fps, const std::vector<Layout>& layouts,
              const std::map<std::string, Image>& images, const std::vector<std::vector<double>>& bases,
              const std::vector<std::array<double, 6>>& bounds, const std::vector<float>& times,
              const MaterialFiles* materials, uint64_t& offset, std::vector<std::string>& warnings) {
    const size_t frames = record.frameCount();
    const size_t targetCount = record.targets().size();
    Json gltf;
    gltf["asset"] = {{"version", "2.0"}, {"generator", "tenvik-run"}, {"extras", {{"fps", fps}}}};
    Json meshes = Json::array(), nodes = Json::array();
    GltfParts parts;
    parts.materials = materials;
    parts.warnings = &warnings;
    parts.addImages(images);
    std::vector<std::vector<Json>> primitivesOf = parts.basePrimitives(layouts, bases);
    parts.addMorphTargets(frames, layouts, bounds, primitivesOf);
    Json targetNames = Json::array();
    for (size_t k = 0; k < frames; ++k) targetNames.push_back("frame " + std::to_string(record.frameNumber(k)));
    Json scene = {{"nodes", Json::array()}};
    for (size_t t = 0; t < targetCount; ++t) {
        Json mesh = {{"name", record.targets()[t].name}, {"primitives", primitivesOf[t]}};
        if (frames) {
            std::vector<double> weights(frames, 0.0);
            weights[0] = 1.0;
            mesh["weights"] = weights;
            mesh["extras"] = {{"targetNames", targetNames}};
        }
        meshes.push_back(mesh);
        nodes.push_back({{"name", record.targets()[t].name}, {"mesh", t}});
        scene["nodes"].push_back(t);
    }
    if (frames && targetCount) gltf["animations"] = parts.animations(frames, targetCount, times);
    gltf["scene"] = 0;
    gltf["scenes"] = Json::array({scene});
    gltf["nodes"] = nodes;
    gltf["meshes"] = meshes;
    if (!parts.materialsJson.empty()) gltf["materials"] = parts.materialsJson;
    if (!parts.texturesJson.empty()) {
        gltf["textures"] = parts.texturesJson;
        gltf["images"] = parts.imagesJson;
        gltf["samplers"] = Json::array({{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
    } else if (!parts.imagesJson.empty()) {
        gltf["images"] = parts.imagesJson;
    }
    gltf["accessors"] = parts.accessors;
    gltf["bufferViews"] = parts.bufferViews;
    if (parts.offset) gltf["buffers"] = Json::array({{{"byteLength", parts.offset}}});
    offset = parts.offset;
    return gltf;
}

/// The glb's header, its JSON chunk, and the binary chunk's header when it has one.
void writeGlbHead(AtomicFile& file, const std::string& jsonText, uint64_t total, uint64_t offset) {
    std::string head("glTF", 4);
    putUint32(head, 2);
    putUint32(head, uint32_t(total));
    putUint32(head, uint32_t(jsonText.size()));
    head += "JSON";
    file.write(head);
    file.write(jsonText);
    if (offset) {
        std::string binHead;
        putUint32(binHead, uint32_t(offset));
        binHead += std::string("BIN\0", 4);
        file.write(binHead);
    }
}

}  // namespace

std::vector<std::string> writeGlbCache(const RunRecord& record, const std::string& path,
                                       const MaterialFiles* materials) {
    std::vector<std::string> warnings;
    double fps = record.run().scene->desc.fps;
    if (!(fps > 0) || !std::isfinite(fps)) fps = 24;

    std::vector<const standin::ObjectDesc*> descs;
    for (const RecordedTarget& target : record.targets()) descs.push_back(target.desc);
    const std::vector<Layout> layouts = layoutsOf(descs);
    std::map<std::string, Image> images = embeddableImages(layouts, materials, true, &warnings);

    std::vector<std::vector<double>> bases;
    std::vector<std::vector<float>> baseNormals;
    writableBases(record, layouts, bases, baseNormals, warnings);

    const std::vector<std::array<double, 6>> bounds = morphBounds(record, bases, warnings);

    const std::vector<float> times = animationTimes(record, fps, path, warnings);

    // The JSON, with every buffer view's place in the binary chunk.
    uint64_t offset = 0;
    const Json gltf = gltfJson(record, fps, layouts, images, bases, bounds, times, materials, offset, warnings);
    std::string jsonText = jsonDump(gltf);
    while (jsonText.size() % 4) jsonText += ' ';
    const uint64_t total = 12 + 8 + uint64_t(jsonText.size()) + (offset ? 8 + offset : 0);
    if (total >= kGlbLimitBytes)
        throw OutputError(path, "the glb would be " + gibText(total) + ", and a glb holds less than 4 GiB");

    AtomicFile file(path);
    writeGlbHead(file, jsonText, total, offset);
    BinaryWriter out(file);
    writeBinaryChunk(out, record, images, layouts, bases, baseNormals, times);
    if (out.written() != offset)
        throw OutputError(path, "internal fault: the binary chunk has " + std::to_string(out.written()) +
                                    " bytes, its JSON says " + std::to_string(offset));
    file.commit();
    return warnings;
}

}  // namespace runner
