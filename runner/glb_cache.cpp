/*
 * Writes a recorded run as one binary glTF file that plays back as a morph animation. Each target
 * becomes a mesh and a node whose base shape is its input at the set-up frame, and each recorded
 * frame becomes a morph target holding the offsets from that base. BufferBuilder packs all the
 * numbers into a single buffer, and buildVertices decides which mesh point each glTF vertex
 * copies. Meshes, vertex tables and base points share the target's index, and morph targets share
 * the frame's index, so both orders must stay the same throughout. The finished model is streamed
 * through AtomicFileBuffer, and the file is committed last.
 */
#include "runner/glb_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <ostream>
#include <streambuf>

#include "runner/output_file.h"
#include "standin/standin.h"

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

/// The serialiser's bytes go straight into the output file, without a copy in memory.
class AtomicFileBuffer : public std::streambuf {
public:
    explicit AtomicFileBuffer(AtomicFile& file) : file_(file) {}
    /// The first write failure (the stream itself only sets its bad bit).
    std::exception_ptr error;

protected:
    // An ostream swallows what its buffer throws and only sets a bad bit, so the exception is kept
    // here for writeGlbCache to throw again. After the first failure no more bytes reach the file.
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        if (error) return 0;
        try {
            file_.write(std::string_view(data, static_cast<size_t>(n)));
        } catch (...) {
            error = std::current_exception();
            return 0;
        }
        return n;
    }
    // The buffer has no put area, so single characters arrive here one by one and take the same
    // path as blocks.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = static_cast<char>(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    AtomicFile& file_;
};

/// The model's one buffer, filled view by view.
class BufferBuilder {
public:
    explicit BufferBuilder(tinygltf::Model& model) : model_(model) {
        // A GLB file carries buffer 0 in its binary chunk, so all views must point into this one.
        model_.buffers.resize(1);
    }
    /// A view and an accessor over values (floats or uint32), returning the accessor's index.
    template <typename T>
    int add(const std::vector<T>& values, int type, int components, int target, bool minMax) {
        std::vector<unsigned char>& data = model_.buffers[0].data;
        while (data.size() % 4) data.push_back(0);
        const size_t offset = data.size();
        data.resize(offset + values.size() * sizeof(T));
        // With no values, offset equals the buffer's size and indexing there would be out of
        // range.
        if (!values.empty()) std::memcpy(&data[offset], values.data(), values.size() * sizeof(T));

        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = values.size() * sizeof(T);
        if (target) view.target = target;
        model_.bufferViews.push_back(view);

        tinygltf::Accessor accessor;
        accessor.bufferView = int(model_.bufferViews.size()) - 1;
        accessor.byteOffset = 0;
        accessor.componentType =
            std::is_same<T, float>::value ? TINYGLTF_COMPONENT_TYPE_FLOAT : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        accessor.type = type;
        accessor.count = components ? values.size() / size_t(components) : 0;
        // glTF requires bounds for positions and for animation times. An empty accessor gets none,
        // so the infinities that start the search never reach the file.
        if (minMax && accessor.count > 0) {
            accessor.minValues.assign(size_t(components), std::numeric_limits<double>::infinity());
            accessor.maxValues.assign(size_t(components), -std::numeric_limits<double>::infinity());
            for (size_t i = 0; i < accessor.count; ++i)
                for (int c = 0; c < components; ++c) {
                    const double v = double(values[i * size_t(components) + size_t(c)]);
                    accessor.minValues[size_t(c)] = std::min(accessor.minValues[size_t(c)], v);
                    accessor.maxValues[size_t(c)] = std::max(accessor.maxValues[size_t(c)], v);
                }
        }
        model_.accessors.push_back(accessor);
        return int(model_.accessors.size()) - 1;
    }

private:
    tinygltf::Model& model_;
};

/// A glTF vertex: a point of the mesh with one texture coordinate. Points whose corners
/// have different texture coordinates become one vertex per coordinate.
struct VertexTable {
    std::vector<uint32_t> pointOf;            ///< per vertex
    std::vector<float> uv;                    ///< per vertex (u, v), glTF's v (1 - OBJ's v)
    std::vector<uint32_t> triangles;          ///< vertex indices
};

// Splits points into vertices and faces into triangles. Faces with fewer than three corners or
// with an index outside the points are left out, but their points still get vertices.
VertexTable buildVertices(const standin::ObjectDesc& desc, size_t pointCount) {
    VertexTable table;
    const bool withUv = !desc.cornerTexcoords.empty();
    // Corners of one point share a vertex when their coordinates are equal, whatever their
    // `vt` index.
    std::map<std::pair<uint32_t, std::array<double, 2>>, uint32_t> vertexOf;
    // kNoTexcoord also serves here as the mark for a point that has no vertex without a coordinate
    // yet.
    std::vector<uint32_t> plainVertex(pointCount, standin::kNoTexcoord);
    // Returns the vertex for a point and coordinate, adding it on first use. An index out of range
    // or a coordinate that is not finite counts as no coordinate and gets (0, 0). This also keeps
    // NaN out of the map's keys, where it would break their ordering.
    auto vertexFor = [&](uint32_t point, uint32_t texcoord) {
        if (texcoord >= desc.texcoords.size() || !std::isfinite(desc.texcoords[texcoord][0]) ||
            !std::isfinite(desc.texcoords[texcoord][1]))
            texcoord = standin::kNoTexcoord;
        if (!withUv || texcoord == standin::kNoTexcoord) {
            uint32_t& v = plainVertex[point];
            if (v == standin::kNoTexcoord) {
                v = uint32_t(table.pointOf.size());
                table.pointOf.push_back(point);
                table.uv.push_back(0.0f);
                table.uv.push_back(0.0f);
            }
            return v;
        }
        // The index offered is that of the next new vertex; when the key is already there, emplace
        // ignores it and the earlier vertex is returned.
        auto [it, added] = vertexOf.emplace(std::make_pair(point, desc.texcoords[texcoord]), uint32_t(table.pointOf.size()));
        if (added) {
            table.pointOf.push_back(point);
            table.uv.push_back(float(desc.texcoords[texcoord][0]));
            // OBJ measures v from the bottom and glTF from the top, so 0.25 becomes 0.75.
            table.uv.push_back(float(1.0 - desc.texcoords[texcoord][1]));
        }
        return it->second;
    };
    // Without coordinates the vertices are made in point order, so vertex and point numbers are
    // equal.
    if (!withUv)
        for (uint32_t p = 0; p < pointCount; ++p) vertexFor(p, standin::kNoTexcoord);

    size_t corner = 0;  // running index over every corner of every face
    std::vector<uint32_t> face, vertices;
    for (size_t f = 0; f < desc.faces.size(); ++f) {
        const auto& source = desc.faces[f];
        face.assign(source.begin(), source.end());
        const size_t firstCorner = corner;
        // Advanced before the validity check, because cornerTexcoords counts the corners of
        // skipped faces too. After a skipped face of 4 corners, the next face still starts at
        // corner 4.
        corner += face.size();
        bool valid = face.size() >= 3;
        for (uint32_t i : face) valid = valid && i < pointCount;
        if (!valid) continue;
        vertices.clear();
        for (size_t k = 0; k < face.size(); ++k) {
            const size_t c = firstCorner + k;
            vertices.push_back(vertexFor(face[k], c < desc.cornerTexcoords.size() ? desc.cornerTexcoords[c]
                                                                                  : standin::kNoTexcoord));
        }
        // A fan around the first corner: a face a b c d gives a b c and a c d, so n corners make n
        // - 2 triangles.
        for (size_t k = 1; k + 1 < vertices.size(); ++k) {
            table.triangles.push_back(vertices[0]);
            table.triangles.push_back(vertices[k]);
            table.triangles.push_back(vertices[k + 1]);
        }
    }
    // Points that no face uses are kept, so every point has a vertex.
    if (withUv)
        for (uint32_t p = 0; p < pointCount; ++p)
            if (plainVertex[p] == standin::kNoTexcoord) {
                // Keys sort by point first and hold finite coordinates only, so searching from
                // minus infinity finds the point's first vertex if it has one.
                auto it = vertexOf.lower_bound({p, {-HUGE_VAL, -HUGE_VAL}});
                if (it == vertexOf.end() || it->first.first != p) vertexFor(p, standin::kNoTexcoord);
            }
    return table;
}

/// The target's input at the set-up frame in world space, as the host answers it there.
std::vector<double> setupPoints(const RecordedTarget& target, int setupFrame) {
    const Matrix16 m = standin::worldMatrix(target.id, setupFrame);
    const auto& rest = target.desc->restPoints;
    std::vector<double> out(rest.size() * 3);
    for (size_t i = 0; i < rest.size(); ++i) {
        const auto& p = rest[i];
        // The point is a row vector multiplied from the left, with the translation in m[12] to
        // m[14]. With no rotation or scale and m[12] = 5, x = 1 becomes 6.
        out[3 * i] = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12];
        out[3 * i + 1] = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13];
        out[3 * i + 2] = p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14];
    }
    return out;
}

}  // namespace

void writeGlbCache(const RunRecord& record, const std::string& path) {
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "tenvik-run";
    BufferBuilder buffer(model);
    const size_t frames = record.frameCount();
    const int setupFrame = record.run().scene->desc.setupFrame;

    // Kept for the frame loop below, which looks up tables, bases and meshes by the same target
    // index t.
    std::vector<VertexTable> tables;
    std::vector<std::vector<double>> bases;
    tinygltf::Scene scene;
    for (size_t t = 0; t < record.targets().size(); ++t) {
        const RecordedTarget& target = record.targets()[t];
        bases.push_back(setupPoints(target, setupFrame));
        // This reference and table below hold only until the next target is pushed, which may move
        // the vectors' elements.
        const std::vector<double>& base = bases.back();
        const size_t points = base.size() / 3;
        tables.push_back(buildVertices(*target.desc, points));
        const VertexTable& table = tables.back();

        std::vector<float> positions(table.pointOf.size() * 3);
        // Vertices split from one point get the same position, so the surface stays closed where
        // texture coordinates differ.
        for (size_t v = 0; v < table.pointOf.size(); ++v)
            for (int c = 0; c < 3; ++c) positions[3 * v + size_t(c)] = float(base[3 * size_t(table.pointOf[v]) + size_t(c)]);

        tinygltf::Primitive primitive;
        primitive.attributes["POSITION"] =
            buffer.add(positions, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
        if (!target.desc->cornerTexcoords.empty())
            primitive.attributes["TEXCOORD_0"] =
                buffer.add(table.uv, TINYGLTF_TYPE_VEC2, 2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
        if (!table.triangles.empty()) {
            primitive.indices =
                buffer.add(table.triangles, TINYGLTF_TYPE_SCALAR, 1, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, false);
            primitive.mode = TINYGLTF_MODE_TRIANGLES;
        } else {
            // With no triangles to index, the mesh is drawn as its bare points.
            primitive.mode = TINYGLTF_MODE_POINTS;
        }
        tinygltf::Mesh mesh;
        mesh.name = target.name;
        mesh.primitives.push_back(primitive);
        model.meshes.push_back(mesh);

        tinygltf::Node node;
        node.name = target.name;
        node.mesh = int(model.meshes.size()) - 1;
        model.nodes.push_back(node);
        scene.nodes.push_back(int(model.nodes.size()) - 1);
    }

    // One morph target per frame: that frame's output minus the base.
    std::vector<tinygltf::Value> targetNames;
    for (size_t k = 0; k < frames; ++k) targetNames.emplace_back("frame " + std::to_string(record.frameNumber(k)));
    // Frames form the outer loop so that each is read once and serves all targets. Every mesh thus
    // receives its morph targets in frame order, which the weights rely on.
    for (size_t k = 0; k < frames; ++k) {
        const RecordedFrame frame = record.read(k);
        for (size_t t = 0; t < record.targets().size(); ++t) {
            const VertexTable& table = tables[t];
            const std::vector<double>& base = bases[t];
            const std::vector<float>& out = frame.outputs[t];
            std::vector<float> delta(table.pointOf.size() * 3, 0.0f);
            for (size_t v = 0; v < table.pointOf.size(); ++v) {
                const size_t p = table.pointOf[v];
                // A point beyond the recorded output keeps a zero offset and stays at its base: 6
                // floats hold points 0 and 1, so point 2 is skipped.
                if (3 * p + 2 >= out.size()) continue;
                for (size_t c = 0; c < 3; ++c) {
                    // Subtracted in double, so a small movement far from the origin is not lost to
                    // a base rounded to float first. A result that is not finite becomes 0, since
                    // one such value would also spoil the accessor's bounds.
                    const double d = double(out[3 * p + c]) - base[3 * p + c];
                    delta[3 * v + c] = std::isfinite(d) ? float(d) : 0.0f;
                }
            }
            std::map<std::string, int> morph;
            morph["POSITION"] = buffer.add(delta, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
            model.meshes[t].primitives[0].targets.push_back(morph);
        }
    }
    for (tinygltf::Mesh& mesh : model.meshes) {
        mesh.weights.assign(frames, 0.0);
        if (frames) {
            // A viewer that does not play the animation then shows the first recorded frame rather
            // than the set-up shape.
            mesh.weights[0] = 1.0;
            tinygltf::Value::Object extras;
            extras["targetNames"] = tinygltf::Value(targetNames);
            mesh.extras = tinygltf::Value(extras);
        }
    }

    // The animation: at frame k's time exactly morph target k has weight 1.
    if (frames > 0 && !model.meshes.empty()) {
        double fps = record.run().scene->desc.fps;
        // Written as a negation so that NaN is caught along with zero and negative rates; infinity
        // needs its own test.
        if (!(fps > 0) || !std::isfinite(fps)) fps = 24;
        std::vector<float> times(frames), weights(frames * frames, 0.0f);
        for (size_t k = 0; k < frames; ++k) {
            // Times count from the first recorded frame: frames 10, 11 and 12 at 24 fps give 0,
            // 1/24 and 2/24 seconds.
            times[k] = float((record.frameNumber(k) - record.frameNumber(0)) / fps);
            // glTF expects one weight per morph target for each key, so this is a square matrix
            // with ones on its diagonal. Three frames give 1 0 0, 0 1 0, 0 0 1. Its size grows
            // with the square of the frame count: 1000 frames take 4 million bytes.
            weights[k * frames + k] = 1.0f;
        }
        const int input = buffer.add(times, TINYGLTF_TYPE_SCALAR, 1, 0, true);
        const int output = buffer.add(weights, TINYGLTF_TYPE_SCALAR, 1, 0, false);
        tinygltf::Animation animation;
        animation.name = "relax";
        for (size_t n = 0; n < model.nodes.size(); ++n) {
            tinygltf::AnimationSampler sampler;
            // All nodes can share these two accessors because each mesh has exactly one morph
            // target per frame.
            sampler.input = input;
            sampler.output = output;
            // STEP holds a frame until the next key; linear interpolation would blend neighbouring
            // frames into shapes that were never recorded.
            sampler.interpolation = "STEP";
            animation.samplers.push_back(sampler);
            tinygltf::AnimationChannel channel;
            channel.sampler = int(animation.samplers.size()) - 1;
            channel.target_node = int(n);
            channel.target_path = "weights";
            animation.channels.push_back(channel);
        }
        model.animations.push_back(animation);
    }
    model.scenes.push_back(scene);
    model.defaultScene = 0;

    AtomicFile file(path);
    AtomicFileBuffer streamBuffer(file);
    std::ostream stream(&streamBuffer);
    tinygltf::TinyGLTF writer;
    // The last two arguments turn off indented JSON and choose the binary form.
    const bool written = writer.WriteGltfSceneToStream(&model, stream, false, true);
    // The stored exception comes first because it carries the real cause; the general error below
    // covers a failure that left none. Either one leaves before commit is reached.
    if (streamBuffer.error) std::rethrow_exception(streamBuffer.error);
    if (!written || !stream)
        throw OutputError(path, "the glTF data could not be written");
    file.commit();
}

}  // namespace runner
