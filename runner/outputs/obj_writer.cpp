// The text is cut into blocks of a bounded size (a run of points, of faces, of vt lines, or
// one kept line), the blocks into pieces of a few hundred kilobytes; a round of pieces at a
// time is formatted on several threads, each piece into its own buffer, and handed on in
// order. The file is the same at any thread count, and a mesh
// of millions of points costs no string per number and no copy of the whole file.
#include "runner/outputs/obj_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "runner/files/output_file.h"
#include "threads/parallel.h"

namespace runner {
namespace {

constexpr size_t kNumberRoom = 24;  ///< the longest shortest form of a double
constexpr size_t kIndexRoom = 10;   ///< a 32-bit index

char* putNumber(char* at, double value) {
    // std::to_chars, unlike printf, is the same on every platform and gives the shortest
    // text that reads back as this double.
    return std::to_chars(at, at + kNumberRoom, value).ptr;
}

char* putIndex(char* at, uint32_t zeroBased) {
    return std::to_chars(at, at + kIndexRoom, uint64_t(zeroBased) + 1).ptr;
}

/// One block of the file: a run of items of one kind.
struct Block {
    enum class Kind { Points, Texcoords, Faces, Line } kind;
    size_t first, last;  ///< items [first, last); for Line, the index of the line
};

/// What the blocks are cut from.
struct ObjSource {
    const std::vector<standin::Point>& points;
    const standin::FaceList& faces;
    const standin::ObjectDesc* mesh;        ///< null: faces alone
    const uint32_t* cornerTexcoords;        ///< per corner, or null
    const double* texcoordW;                ///< per vt line, or null
    const standin::PointExtras* extras;     ///< the `v` lines' extra numbers, or null
    bool withoutObjectLines;                ///< `o` lines left out
    const std::map<size_t, std::string>* replacedLines;  ///< kept lines written otherwise, or null

    const std::string& lineText(size_t k) const {
        if (replacedLines) {
            auto it = replacedLines->find(k);
            if (it != replacedLines->end()) return it->second;
        }
        return mesh->fileLines[k].text;
    }

    size_t cornersBefore(size_t face) const { return faces.cornersBefore(face); }

    /// At most the bytes block b takes.
    size_t bound(const Block& b) const {
        const size_t n = b.last - b.first;
        switch (b.kind) {
            case Block::Kind::Points:
                return n * (4 + 3 * kNumberRoom) +
                       (extras ? (extras->before(b.last) - extras->before(b.first)) * (1 + kNumberRoom) : 0);
            case Block::Kind::Texcoords: return n * (5 + 3 * kNumberRoom);
            case Block::Kind::Faces:
                return n * 2 + (cornersBefore(b.last) - cornersBefore(b.first)) * (2 + 2 * kIndexRoom);
            case Block::Kind::Line: return lineText(b.first).size() + 1;
        }
        return 0;
    }

    /// Formats block b into out (at least bound(b) bytes); returns the end of its text.
    char* format(const Block& b, char* out) const {
        switch (b.kind) {
            case Block::Kind::Points:
                for (size_t i = b.first; i < b.last; ++i) {
                    const standin::Point& p = points[i];
                    *out++ = 'v';
                    *out++ = ' ';
                    out = putNumber(out, p[0]);
                    *out++ = ' ';
                    out = putNumber(out, p[1]);
                    *out++ = ' ';
                    out = putNumber(out, p[2]);
                    if (extras)
                        for (size_t k = extras->before(i), end = extras->before(i + 1); k < end; ++k) {
                            *out++ = ' ';
                            out = putNumber(out, extras->values[k]);
                        }
                    *out++ = '\n';
                }
                break;
            case Block::Kind::Texcoords:
                for (size_t i = b.first; i < b.last; ++i) {
                    const std::array<double, 2>& uv = mesh->texcoords[i];
                    std::memcpy(out, "vt ", 3);
                    out = putNumber(out + 3, uv[0]);
                    *out++ = ' ';
                    out = putNumber(out, uv[1]);
                    if (texcoordW) {
                        *out++ = ' ';
                        out = putNumber(out, texcoordW[i]);
                    }
                    *out++ = '\n';
                }
                break;
            case Block::Kind::Faces:
                for (size_t f = b.first; f < b.last; ++f) {
                    const standin::FaceCorners corners = faces[f];
                    const uint32_t* texcoords = cornerTexcoords ? cornerTexcoords + cornersBefore(f) : nullptr;
                    *out++ = 'f';
                    for (size_t k = 0; k < corners.size(); ++k) {
                        *out++ = ' ';
                        out = putIndex(out, corners[k]);
                        if (texcoords && texcoords[k] != standin::kNoTexcoord) {
                            *out++ = '/';
                            out = putIndex(out, texcoords[k]);
                        }
                    }
                    *out++ = '\n';
                }
                break;
            case Block::Kind::Line: {
                const std::string& text = lineText(b.first);
                std::memcpy(out, text.data(), text.size());
                out += text.size();
                *out++ = '\n';
                break;
            }
        }
        return out;
    }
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

/// The blocks of the file in order: the points, then the rest of the file as read: vt
/// lines and faces up to each entry of the mesh's file lines (vt lines first: an entry
/// marks where vt lines come after faces), and the entry's line.
std::vector<Block> cutBlocks(const ObjSource& source) {
    constexpr size_t kPointsPerBlock = 16384, kCornersPerBlock = 65536;
    std::vector<Block> blocks;
    auto run = [&](Block::Kind kind, size_t first, size_t last) {
        for (size_t i = first; i < last; i += kPointsPerBlock)
            blocks.push_back({kind, i, std::min(last, i + kPointsPerBlock)});
    };
    auto faceRun = [&](size_t first, size_t last) {
        while (first < last) {
            // Whole faces up to about kCornersPerBlock corners, at least one face.
            size_t end = first + 1;
            const size_t limit = source.cornersBefore(first) + kCornersPerBlock;
            while (end < last && source.cornersBefore(end + 1) <= limit) ++end;
            blocks.push_back({Block::Kind::Faces, first, end});
            first = end;
        }
    };
    run(Block::Kind::Points, 0, source.points.size());
    const size_t faceCount = source.faces.size();
    const size_t texcoordCount = source.mesh ? source.mesh->texcoords.size() : 0;
    size_t facesDone = 0, texcoordsDone = 0;
    auto upTo = [&](size_t faceEnd, size_t texcoordEnd) {
        texcoordEnd = std::max(texcoordsDone, std::min<size_t>(texcoordEnd, texcoordCount));
        run(Block::Kind::Texcoords, texcoordsDone, texcoordEnd);
        texcoordsDone = texcoordEnd;
        faceEnd = std::max(facesDone, std::min<size_t>(faceEnd, faceCount));
        faceRun(facesDone, faceEnd);
        facesDone = faceEnd;
    };
    if (source.mesh)
        for (size_t k = 0; k < source.mesh->fileLines.size(); ++k) {
            const standin::MeshFileLine& line = source.mesh->fileLines[k];
            upTo(line.facesBefore, line.texcoordsBefore);
            const bool objectLine = line.text.size() >= 2 && line.text[0] == 'o' && (line.text[1] == ' ' || line.text[1] == '\t');
            if (source.withoutObjectLines && (objectLine || line.text == "o")) continue;
            if (!line.text.empty()) blocks.push_back({Block::Kind::Line, k, k + 1});
        }
    upTo(faceCount, texcoordCount);
    return blocks;
}

/// Consecutive blocks formatted together, into one buffer.
struct Piece {
    size_t first, last;  ///< blocks [first, last)
    size_t bound;        ///< at most the bytes they take
};

/// The blocks in pieces of at least kPieceBytes (but the last): a piece is the work of one
/// thread at a time, so that many small blocks (a kept line per face) cost no more than a
/// few large ones.
std::vector<Piece> cutPieces(const ObjSource& source, const std::vector<Block>& blocks) {
    constexpr size_t kPieceBytes = size_t{1} << 18;
    std::vector<Piece> pieces;
    for (size_t b = 0; b < blocks.size();) {
        Piece piece{b, b, 0};
        while (piece.last < blocks.size() && piece.bound < kPieceBytes) piece.bound += source.bound(blocks[piece.last++]);
        pieces.push_back(piece);
        b = piece.last;
    }
    return pieces;
}

void formatPiece(const ObjSource& source, const std::vector<Block>& blocks, const Piece& piece, std::string& text) {
    text.resize(piece.bound);
    char* out = &text[0];
    for (size_t b = piece.first; b < piece.last; ++b) out = source.format(blocks[b], out);
    text.resize(static_cast<size_t>(out - text.data()));
}

/// Formats the blocks and hands their text to the sink in order: a round of pieces at a
/// time (at most kRoundBytes of text held: 16 MiB), the pieces of a round on as many threads as it
/// has pieces (up to 16). The threads depend on the size of the text, not on how many
/// blocks it has, and a small file is formatted on this thread alone.
template <typename Sink>
void formatBlocks(const ObjSource& source, const std::vector<Block>& blocks, Sink& sink) {
    constexpr size_t kRoundBytes = size_t{1} << 24;
    const std::vector<Piece> pieces = cutPieces(source, blocks);
    std::vector<std::string> texts;
    for (size_t first = 0; first < pieces.size();) {
        size_t last = first + 1, bytes = pieces[first].bound;
        while (last < pieces.size() && bytes + pieces[last].bound <= kRoundBytes) bytes += pieces[last++].bound;
        texts.resize(std::max(texts.size(), last - first));
        threads::parallelFor(last - first, 1, [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) formatPiece(source, blocks, pieces[first + k], texts[k]);
        }, 16);
        for (size_t k = 0; k < last - first; ++k) sink(std::string_view(texts[k]));
        first = last;
    }
}

template <typename Sink>
void formatObj(const std::vector<standin::Point>& points, const standin::FaceList& faces,
               const standin::ObjectDesc* mesh, Sink& sink, const ObjWriteOptions& options = {}) {
    const std::vector<uint32_t>* cornerTexcoords =
        mesh && !mesh->cornerTexcoords.empty() ? &mesh->cornerTexcoords : nullptr;
    const size_t texcoordCount = mesh ? mesh->texcoords.size() : 0;
    checkReferences(points.size(), faces, cornerTexcoords, texcoordCount);
    const bool withW = mesh && texcoordCount > 0 && mesh->texcoordW.size() == texcoordCount;
    const standin::PointExtras* extras = mesh && !mesh->pointExtras.empty() ? &mesh->pointExtras : nullptr;
    if (extras && (extras->ends.empty() ? size_t(extras->count) * points.size() != extras->values.size()
                                        : extras->ends.size() != points.size() || extras->ends.back() != extras->values.size()))
        throw std::invalid_argument("the mesh's extra point numbers do not fit its " + std::to_string(points.size()) +
                                    " points");
    const ObjSource source{points, faces, mesh, cornerTexcoords ? cornerTexcoords->data() : nullptr,
                           withW ? mesh->texcoordW.data() : nullptr, extras, options.withoutObjectLines,
                           options.replacedLines};
    formatBlocks(source, cutBlocks(source), sink);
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
               const standin::ObjectDesc* mesh, const ObjWriteOptions& options) {
    AtomicFile file(path);
    FileSink sink{file};
    try {
        formatObj(points, faces, mesh, sink, options);
    } catch (const std::invalid_argument& e) {
        throw OutputError(path, e.what());
    }
    file.commit();
}

}  // namespace


std::string objText(const std::vector<standin::Point>& points, const standin::ObjectDesc& mesh,
                    const ObjWriteOptions& options) {
    StringSink sink;
    formatObj(points, mesh.faces, &mesh, sink, options);
    return std::move(sink.text);
}

std::string objText(const std::vector<standin::Point>& points, const standin::FaceList& faces) {
    StringSink sink;
    formatObj(points, faces, nullptr, sink);
    return std::move(sink.text);
}

void writeObj(const std::string& path, const std::vector<standin::Point>& points, const standin::ObjectDesc& mesh,
              const ObjWriteOptions& options) {
    writeFile(path, points, mesh.faces, &mesh, options);
}

}  // namespace runner
