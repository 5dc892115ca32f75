// The text is formatted into one fixed buffer that is handed on whenever it fills, so a
// mesh of millions of points costs no string per number and no copy of the whole file.
#include "runner/obj_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "runner/output_file.h"

namespace runner {
namespace {

/// Formats OBJ text into a buffer and hands full buffers to a sink.
template <typename Sink>
class ObjFormatter {
public:
    explicit ObjFormatter(Sink& sink) : sink_(sink) {}

    void points(const std::vector<standin::Point>& points) {
        for (const standin::Point& p : points) {
            room(4 + 3 * kNumberRoom);
            put("v ", 2);
            number(p[0]);
            put(' ');
            number(p[1]);
            put(' ');
            number(p[2]);
            put('\n');
        }
    }

    void texcoord(const std::array<double, 2>& uv, const double* w) {
        room(5 + 3 * kNumberRoom);
        put("vt ", 3);
        number(uv[0]);
        put(' ');
        number(uv[1]);
        if (w) {
            put(' ');
            number(*w);
        }
        put('\n');
    }

    void face(standin::FaceCorners corners, const uint32_t* texcoords) {
        room(2);
        put('f');
        for (size_t k = 0; k < corners.size(); ++k) {
            room(2 + 2 * kIndexRoom);
            put(' ');
            index(corners[k]);
            if (texcoords && texcoords[k] != standin::kNoTexcoord) {
                put('/');
                index(texcoords[k]);
            }
        }
        put('\n');
    }

    void line(const std::string& text) {
        room(text.size() + 1);
        put(text.data(), text.size());
        put('\n');
    }

    void finish() {
        if (used_) sink_(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

private:
    static constexpr size_t kBufferBytes = size_t(1) << 18;
    static constexpr size_t kNumberRoom = 32;  ///< a shortest double is at most 24 characters
    static constexpr size_t kIndexRoom = 11;   ///< a 32-bit index + 1

    /// Makes room for bytes more: hands on what the buffer holds when they would not fit.
    void room(size_t bytes) {
        if (used_ + bytes <= buffer_.size()) return;
        finish();
        if (bytes > buffer_.size()) buffer_.resize(bytes);  // a line longer than the buffer
    }
    void put(char c) { buffer_[used_++] = c; }
    void put(const char* text, size_t size) {
        std::memcpy(buffer_.data() + used_, text, size);
        used_ += size;
    }
    void number(double value) {
        // std::to_chars, unlike printf, is the same on every platform and gives the
        // shortest text that reads back as this double.
        char* at = buffer_.data() + used_;
        used_ += static_cast<size_t>(std::to_chars(at, at + kNumberRoom, value).ptr - at);
    }
    void index(uint32_t zeroBased) {
        char* at = buffer_.data() + used_;
        used_ += static_cast<size_t>(std::to_chars(at, at + kIndexRoom, uint64_t(zeroBased) + 1).ptr - at);
    }

    Sink& sink_;
    std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
    size_t used_ = 0;
};

/// Checks that every reference of the mesh is in range before anything is written.
void checkReferences(size_t pointCount, const standin::FaceList& faces, const std::vector<uint32_t>* cornerTexcoords,
                     size_t texcoordCount) {
    const uint32_t* corners = faces.corners();
    const size_t cornerCount = faces.cornerCount();
    uint32_t highest = 0;
    for (size_t k = 0; k < cornerCount; ++k) highest = std::max(highest, corners[k]);
    if (cornerCount && highest >= pointCount)
        throw std::invalid_argument("a face refers to point " + std::to_string(uint64_t(highest) + 1) + " of " +
                                    std::to_string(pointCount));
    if (!cornerTexcoords) return;
    if (cornerTexcoords->size() != cornerCount)
        throw std::invalid_argument("the mesh has " + std::to_string(cornerTexcoords->size()) +
                                    " corner texture references for " + std::to_string(cornerCount) + " face corners");
    for (uint32_t t : *cornerTexcoords)
        if (t != standin::kNoTexcoord && t >= texcoordCount)
            throw std::invalid_argument("a face refers to texture coordinate " + std::to_string(uint64_t(t) + 1) +
                                        " of " + std::to_string(texcoordCount));
}

template <typename Sink>
void formatObj(const std::vector<standin::Point>& points, const standin::FaceList& faces,
               const standin::ObjectDesc* mesh, Sink& sink) {
    const std::vector<uint32_t>* cornerTexcoords =
        mesh && !mesh->cornerTexcoords.empty() ? &mesh->cornerTexcoords : nullptr;
    checkReferences(points.size(), faces, cornerTexcoords, mesh ? mesh->texcoords.size() : 0);

    ObjFormatter<Sink> out(sink);
    out.points(points);
    const size_t faceCount = faces.size();
    const size_t texcoordCount = mesh ? mesh->texcoords.size() : 0;
    const bool withW = mesh && mesh->texcoordW.size() == texcoordCount && texcoordCount > 0;
    size_t facesDone = 0, texcoordsDone = 0;
    // vt lines and faces up to the given counts; vt lines first, as files give them before
    // the faces that use them.
    auto upTo = [&](size_t faceEnd, size_t texcoordEnd) {
        for (texcoordEnd = std::min(texcoordEnd, texcoordCount); texcoordsDone < texcoordEnd; ++texcoordsDone)
            out.texcoord(mesh->texcoords[texcoordsDone], withW ? &mesh->texcoordW[texcoordsDone] : nullptr);
        for (faceEnd = std::min(faceEnd, faceCount); facesDone < faceEnd; ++facesDone) {
            const size_t first = facesDone ? faces.faceEnds()[facesDone - 1] : 0;
            out.face(faces[facesDone], cornerTexcoords ? cornerTexcoords->data() + first : nullptr);
        }
    };
    if (mesh)
        for (const standin::MeshFileLine& line : mesh->fileLines) {
            upTo(line.facesBefore, line.texcoordsBefore);
            out.line(line.text);
        }
    upTo(faceCount, texcoordCount);
    out.finish();
}

struct StringSink {
    std::string text;
    void operator()(std::string_view bytes) { text.append(bytes.data(), bytes.size()); }
};

struct FileSink {
    AtomicFile& file;
    void operator()(std::string_view bytes) { file.write(bytes); }
};

void writeFile(const std::string& path, const std::vector<standin::Point>& points, const standin::FaceList& faces,
               const standin::ObjectDesc* mesh) {
    AtomicFile file(path);
    FileSink sink{file};
    try {
        formatObj(points, faces, mesh, sink);
    } catch (const std::invalid_argument& e) {
        throw OutputError(path, e.what());
    }
    file.commit();
}

}  // namespace

std::string format17(double value) {
    char buffer[64];
    // std::to_chars, unlike printf, does not depend on the C runtime (MinGW's differs).
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

std::string objText(const std::vector<standin::Point>& points, const standin::ObjectDesc& mesh) {
    StringSink sink;
    formatObj(points, mesh.faces, &mesh, sink);
    return std::move(sink.text);
}

std::string objText(const std::vector<standin::Point>& points, const standin::FaceList& faces) {
    StringSink sink;
    formatObj(points, faces, nullptr, sink);
    return std::move(sink.text);
}

void writeObj(const std::string& path, const std::vector<standin::Point>& points, const standin::ObjectDesc& mesh) {
    writeFile(path, points, mesh.faces, &mesh);
}

void writeObj(const std::string& path, const std::vector<standin::Point>& points, const standin::FaceList& faces) {
    writeFile(path, points, faces, nullptr);
}

}  // namespace runner
