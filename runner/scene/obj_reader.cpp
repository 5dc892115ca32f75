// The OBJ reader keeps its own line loop: every fault has to name its line, numbers must
// read back exactly what a shortest or 17-digit writer wrote (std::from_chars rounds
// correctly), faces of one or two points must survive (a two-point face is a single
// spring), and a file that is no text (a binary or a huge file of NUL bytes) must be
// refused at its first bad byte, without reading further.
#include "runner/scene/obj_reader.h"
#include "runner/files/native_files.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <utility>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace runner {
namespace {

[[noreturn]] void fail(const std::string& file, size_t line, const std::string& what) {
    throw SceneError(file + ":" + std::to_string(line) + ": " + what);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

/// Splits a line (comment already removed) into tokens; tokens reuses its storage.
void splitTokens(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

/// A '+' before a number is allowed; from_chars takes only '-'.
std::string_view withoutPlus(std::string_view token) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') token.remove_prefix(1);
    return token;
}

enum class NumberRead { Ok, NotANumber, TooLarge };

/// For a decimal number that from_chars found out of range: whether it is below 1 in
/// magnitude (so it underflowed), from the position of its first nonzero digit.
bool belowOne(std::string_view token) {
    size_t i = (!token.empty() && token[0] == '-') ? 1 : 0;
    long long digitsBeforePoint = 0, leadingZeros = 0;
    bool seenPoint = false, seenNonZero = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        if (c == '.') {
            seenPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (!seenPoint) ++digitsBeforePoint;
            if (c != '0') seenNonZero = true;
            if (!seenNonZero) ++leadingZeros;
        } else {
            break;
        }
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
            if (exponent < 1000000000) exponent = exponent * 10 + (token[i] - '0');
        if (negative) exponent = -exponent;
    }
    // The first nonzero digit stands for 10^(digitsBeforePoint - 1 - leadingZeros) before
    // the exponent.
    return exponent + digitsBeforePoint - 1 - leadingZeros < 0;
}

NumberRead parseDouble(std::string_view token, double& value) {
    token = withoutPlus(token);
    const char* end = token.data() + token.size();
    const auto result = std::from_chars(token.data(), end, value);
    if (result.ptr != end) return NumberRead::NotANumber;
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double: the double it rounds to, zero of its sign.
        if (!belowOne(token)) return NumberRead::TooLarge;
        value = token[0] == '-' ? -0.0 : 0.0;
        return NumberRead::Ok;
    }
    if (result.ec != std::errc()) return NumberRead::NotANumber;
    return std::isfinite(value) ? NumberRead::Ok : NumberRead::NotANumber;
}

bool parseIndex(std::string_view token, int64_t& value) {
    token = withoutPlus(token);
    const char* end = token.data() + token.size();
    const auto result = std::from_chars(token.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !token.empty();
}

/// A positive index beyond what was read so far, to be checked once the count is known.
/// Only those above every earlier one are kept, which is enough to find the first line
/// whose index exceeds the final count.
struct ForwardIndex {
    size_t line;
    int64_t index;
};

class ObjParser {
public:
    explicit ObjParser(const std::string& file) : file_(file) {}

    /// One line without its end and its comment.
    void line(std::string_view text, size_t number) {
        splitTokens(text, tokens_);
        if (tokens_.empty()) return;
        const std::string_view keyword = tokens_[0];
        if (keyword == "v") {
            point(number);
        } else if (keyword == "f") {
            face(number);
            facesSinceMark_ = true;
        } else if (keyword == "vt") {
            // vt lines after faces: marked, so that an output keeps them after those faces.
            if (facesSinceMark_) mark({});
            texcoord(number);
        } else if (keyword == "l" || keyword == "p") {
            element(number, keyword == "l");
        } else if (keyword == "o" || keyword == "g" || keyword == "s" || keyword == "usemtl" || keyword == "mtllib") {
            mark(std::string(trimmed(text)), number);
        }
    }

    /// After the last line (lines: how many the file has).
    ObjMesh finish(size_t lines) {
        if (lines == 0) throw SceneError(file_ + ": the file is empty");
        if (mesh_.points.empty())
            throw SceneError(file_ + ": the file has no points (no v line in its " + std::to_string(lines) +
                             (lines == 1 ? " line)" : " lines)"));
        const int64_t points = static_cast<int64_t>(mesh_.points.size());
        for (const ForwardIndex& f : forwardPoints_)
            if (f.index > points)
                fail(file_, f.line,
                     "face index " + std::to_string(f.index) + " is out of range (the file has " +
                         std::to_string(points) + " points)");
        const int64_t texcoords = static_cast<int64_t>(mesh_.texcoords.size());
        if (texcoords == 0) {
            std::vector<uint32_t>().swap(mesh_.cornerTexcoords);
        } else {
            if (texcoordFault_) fail(file_, texcoordFault_->first, texcoordFault_->second);
            for (const ForwardIndex& f : forwardTexcoords_)
                if (f.index > texcoords)
                    fail(file_, f.line,
                         "texture coordinate index " + std::to_string(f.index) + " is out of range (the file has " +
                             std::to_string(texcoords) + " texture coordinates)");
        }
        writeElements(texcoords > 0);
        if (mesh_.pointExtras.values.empty()) mesh_.pointExtras = standin::PointExtras();
        return std::move(mesh_);
    }

private:
    void mark(std::string text, size_t lineNumber = 0) {
        mesh_.fileLines.push_back({static_cast<uint32_t>(mesh_.faces.size()),
                                   static_cast<uint32_t>(mesh_.texcoords.size()), std::move(text),
                                   static_cast<uint32_t>(lineNumber)});
        facesSinceMark_ = false;
    }

    double number(std::string_view token, size_t line) {
        double value = 0;
        const NumberRead read = parseDouble(token, value);
        if (read == NumberRead::Ok) return value;
        fail(file_, line,
             "\"" + std::string(token) + "\" is not a finite number" + (read == NumberRead::TooLarge ? " (too large)" : ""));
    }

    void point(size_t line) {
        if (tokens_.size() < 4) fail(file_, line, "a point needs three coordinates");
        if (mesh_.points.size() >= UINT32_MAX) fail(file_, line, "the file has more than 2^32 - 1 points");
        standin::Point p{};
        for (size_t k = 1; k <= 3; ++k) p[k - 1] = number(tokens_[k], line);
        // Further numbers (w, or a colour) are kept for the output files.
        standin::PointExtras& extras = mesh_.pointExtras;
        const size_t count = tokens_.size() - 4;
        const size_t index = mesh_.points.size();
        if (extras.ends.empty() && index > 0 && count != extras.count) {
            // The first point whose count differs from those before: each point's end from now.
            extras.ends.resize(index);
            for (size_t i = 0; i < index; ++i) extras.ends[i] = static_cast<uint32_t>((i + 1) * extras.count);
        }
        if (index == 0) extras.count = static_cast<uint32_t>(count);
        if (extras.values.size() + count > UINT32_MAX)
            fail(file_, line, "the file has more than 2^32 - 1 numbers after the points' coordinates");
        for (size_t k = 4; k < tokens_.size(); ++k) extras.values.push_back(number(tokens_[k], line));
        if (!extras.ends.empty()) extras.ends.push_back(static_cast<uint32_t>(extras.values.size()));
        mesh_.points.push_back(p);
    }

    /// An `l` (polyline: points, each with an optional texture coordinate) or `p` (points)
    /// line: its references are read as a face's are, and its text written at the end with
    /// absolute indices.
    void element(size_t line, bool polyline) {
        const char* name = polyline ? "a line element" : "a point element";
        if (tokens_.size() < 2) fail(file_, line, std::string(name) + " needs at least one point");
        Element e;
        e.line = mesh_.fileLines.size();
        e.polyline = polyline;
        for (size_t k = 1; k < tokens_.size(); ++k) {
            const std::string_view corner = tokens_[k];
            const size_t slash = corner.find('/');
            if (!polyline && slash != std::string_view::npos)
                fail(file_, line, "\"" + std::string(corner) + "\" is not a point index");
            e.points.push_back(
                reference(corner.substr(0, slash), corner, line, false, forwardPoints_, maxForwardPoint_));
            uint32_t texcoord = standin::kNoTexcoord;
            if (slash != std::string_view::npos) {
                const std::string_view texText = corner.substr(slash + 1);
                if (!texText.empty())
                    texcoord = reference(texText, corner, line, true, forwardTexcoords_, maxForwardTexcoord_);
            }
            e.texcoords.push_back(texcoord);
        }
        mark(std::string());
        elements_.push_back(std::move(e));
    }

    /// The text of every `l` and `p` line, once every index is known to be in range
    /// (texture references are dropped when the file has no texture coordinates).
    void writeElements(bool withTexcoords) {
        for (const Element& e : elements_) {
            std::string text = e.polyline ? "l" : "p";
            for (size_t k = 0; k < e.points.size(); ++k) {
                text += ' ';
                text += std::to_string(uint64_t(e.points[k]) + 1);
                if (withTexcoords && e.texcoords[k] != standin::kNoTexcoord) {
                    text += '/';
                    text += std::to_string(uint64_t(e.texcoords[k]) + 1);
                }
            }
            mesh_.fileLines[e.line].text = std::move(text);
        }
    }

    void texcoord(size_t line) {
        if (tokens_.size() < 2 || tokens_.size() > 4)
            fail(file_, line, "a texture coordinate has one to three values (u [v [w]])");
        if (mesh_.texcoords.size() >= standin::kNoTexcoord - 1)
            fail(file_, line, "the file has more than 2^32 - 2 texture coordinates");
        std::array<double, 2> uv{0.0, 0.0};
        for (size_t k = 1; k < tokens_.size() && k <= 2; ++k) uv[k - 1] = number(tokens_[k], line);
        if (tokens_.size() == 4) {
            const double w = number(tokens_[3], line);
            if (mesh_.texcoordW.empty()) mesh_.texcoordW.assign(mesh_.texcoords.size(), 0.0);
            mesh_.texcoordW.push_back(w);
        } else if (!mesh_.texcoordW.empty()) {
            mesh_.texcoordW.push_back(0.0);
        }
        mesh_.texcoords.push_back(uv);
    }

    /// A point reference (texture false) or texture coordinate reference of a face corner,
    /// 0-based. A negative one counts back from what was read so far; a positive one
    /// beyond that is kept in forward to be checked at the end.
    uint32_t reference(std::string_view text, std::string_view corner, size_t line, bool texture,
                       std::vector<ForwardIndex>& forward, int64_t& maxForward) {
        int64_t index = 0;
        if (!parseIndex(text, index) || index == 0)
            fail(file_, line,
                 texture ? "\"" + std::string(corner) + "\": \"" + std::string(text) +
                               "\" is not a texture coordinate index"
                         : "\"" + std::string(corner) + "\" is not a point index");
        const int64_t count = static_cast<int64_t>(texture ? mesh_.texcoords.size() : mesh_.points.size());
        if (index < 0) {
            // -1 is the last one read.
            const int64_t absolute = count + index + 1;
            if (absolute >= 1) return static_cast<uint32_t>(absolute - 1);
            const std::string what = std::string(texture ? "texture coordinate" : "face") + " index " +
                                     std::to_string(index) + " is out of range (" + std::to_string(count) +
                                     (texture ? " texture coordinates" : " points") + " read so far)";
            if (!texture) fail(file_, line, what);
            // A file without any vt line has nothing to refer to: its references are
            // dropped at the end, and only a file with texture coordinates is at fault.
            if (!texcoordFault_) texcoordFault_ = std::make_pair(line, what);
            return 0;
        }
        if (index > count && index > maxForward) {
            forward.push_back({line, index});
            maxForward = index;
        }
        // An index past 2^32 is out of range whatever follows, and is refused at the end.
        return index <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint32_t>(index - 1) : 0;
    }

    void face(size_t line) {
        if (tokens_.size() < 2) fail(file_, line, "a face needs at least one point");
        cornerPoints_.clear();
        cornerTexcoords_.clear();
        bool anyTexcoord = false;
        for (size_t k = 1; k < tokens_.size(); ++k) {
            const std::string_view corner = tokens_[k];
            const size_t slash = corner.find('/');
            cornerPoints_.push_back(
                reference(corner.substr(0, slash), corner, line, false, forwardPoints_, maxForwardPoint_));
            uint32_t texcoord = standin::kNoTexcoord;
            if (slash != std::string_view::npos) {
                std::string_view rest = corner.substr(slash + 1);
                // The normal after a second slash is not read: output files leave normals out.
                const std::string_view texText = rest.substr(0, rest.find('/'));
                if (!texText.empty()) {
                    texcoord = reference(texText, corner, line, true, forwardTexcoords_, maxForwardTexcoord_);
                    anyTexcoord = true;
                }
            }
            cornerTexcoords_.push_back(texcoord);
        }
        const size_t before = mesh_.faces.cornerCount();
        if (cornerPoints_.size() > UINT32_MAX - before)
            fail(file_, line, "the file has more than 2^32 - 1 face corners");
        mesh_.faces.append(cornerPoints_.data(), cornerPoints_.size());
        if (anyTexcoord && !withTexcoords_) {
            mesh_.cornerTexcoords.assign(before, standin::kNoTexcoord);
            withTexcoords_ = true;
        }
        if (withTexcoords_)
            mesh_.cornerTexcoords.insert(mesh_.cornerTexcoords.end(), cornerTexcoords_.begin(), cornerTexcoords_.end());
    }

    struct Element {
        size_t line = 0;  ///< its entry in fileLines
        bool polyline = false;
        std::vector<uint32_t> points, texcoords;
    };

    const std::string& file_;
    ObjMesh mesh_;
    std::vector<Element> elements_;
    std::vector<std::string_view> tokens_;
    std::vector<uint32_t> cornerPoints_, cornerTexcoords_;
    std::vector<ForwardIndex> forwardPoints_, forwardTexcoords_;
    int64_t maxForwardPoint_ = 0, maxForwardTexcoord_ = 0;
    bool withTexcoords_ = false;  ///< some corner has a texture reference
    bool facesSinceMark_ = false; ///< a face came after the last entry of fileLines
    std::optional<std::pair<size_t, std::string>> texcoordFault_;  ///< the first, for a file with vt lines
};

/// What the line loop makes of each byte.
enum ByteClass : unsigned char { kPlain, kLineEnd, kComment, kNotText };

struct ByteClasses {
    ByteClass of[256];
    ByteClasses() {
        for (int c = 0; c < 256; ++c) of[c] = (c < 0x20 || c == 0x7F) ? kNotText : kPlain;
        for (unsigned char c : {'\t', '\v', '\f'}) of[c] = kPlain;
        of[static_cast<unsigned char>('\n')] = of[static_cast<unsigned char>('\r')] = kLineEnd;
        of[static_cast<unsigned char>('#')] = kComment;
    }
};

/// Cuts the bytes of a file, given in pieces of any size, into lines for an ObjParser:
/// LF, CRLF or a lone CR end a line; comments are dropped as they stream by; a line is
/// copied only when it spans two pieces.
class LineSplitter {
public:
    LineSplitter(const std::string& file, ObjParser& parser) : file_(file), parser_(parser) {}

    void feed(const char* data, size_t size) {
        static const ByteClasses classes;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
        const unsigned char* const end = p + size;
        while (p < end) {
            if (afterCr_) {
                afterCr_ = false;
                if (*p == '\n') {
                    ++p;
                    continue;
                }
            }
            const unsigned char* start = p;
            while (p < end && classes.of[*p] == kPlain) ++p;
            if (p > start) {
                lineHasBytes_ = true;
                if (!inComment_) keep(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
            }
            if (p == end) break;
            switch (classes.of[*p]) {
                case kComment:
                    inComment_ = lineHasBytes_ = true;
                    ++p;
                    break;
                case kLineEnd:
                    afterCr_ = *p == '\r';
                    ++p;
                    endLine();
                    break;
                default: {
                    char code[8];
                    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(*p));
                    fail(file_, lineNumber_, std::string("byte ") + code + " is not text: this is no OBJ text file");
                }
            }
        }
    }

    /// The caller is about to reuse the piece last fed: the part of a line read so far
    /// is copied out of it.
    void pieceEnds() {
        if (view_ != nullptr) {
            copied_.assign(view_, viewSize_);
            view_ = nullptr;
        }
    }

    /// After the last piece; returns the number of lines the file has.
    size_t finish() {
        if (lineHasBytes_) endLine();  // a last line without a line end
        return lineNumber_ - 1;
    }

private:
    static constexpr size_t kMaxLine = size_t(64) << 20;

    /// Adds bytes to the current line: a view while it lies in one piece, copied once it
    /// spans two.
    void keep(const char* bytes, size_t count) {
        if (view_ == nullptr && copied_.empty()) {
            view_ = bytes;
            viewSize_ = count;
            return;
        }
        pieceEnds();
        if (copied_.size() + count > kMaxLine) fail(file_, lineNumber_, "the line is longer than 64 MiB");
        copied_.append(bytes, count);
    }

    void endLine() {
        parser_.line(view_ != nullptr ? std::string_view(view_, viewSize_) : std::string_view(copied_), lineNumber_);
        view_ = nullptr;
        copied_.clear();
        inComment_ = lineHasBytes_ = false;
        ++lineNumber_;
    }

    const std::string& file_;
    ObjParser& parser_;
    size_t lineNumber_ = 1;  ///< of the line being read
    bool afterCr_ = false;
    bool inComment_ = false;
    bool lineHasBytes_ = false;
    const char* view_ = nullptr;  ///< the line so far, in the piece being fed
    size_t viewSize_ = 0;
    std::string copied_;          ///< the line so far, when it spans pieces
};

/// The length of a UTF-8 byte order mark at the start of bytes (0 or 3).
size_t byteOrderMark(const char* bytes, size_t size) {
    return size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

std::string osReason(int error) { return std::strerror(error); }

/// An open mesh file, read in pieces; only a regular file is read (a FIFO or a device
/// would block or never end).
class MeshFile {
public:
    MeshFile(const std::string& path, const std::string& file) : file_(file) {
#ifdef _WIN32
        FileStatus info;
        if (fileStatus(path, info) != 0) cannotOpen(osReason(errno));
        if (info.st_mode & _S_IFDIR) cannotOpen(osReason(EISDIR));
        if (!(info.st_mode & _S_IFREG)) cannotOpen("not a regular file");
        fd_ = ::_wopen(widePath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        if (fd_ < 0) cannotOpen(osReason(errno));
#else
        // Non-blocking, so that opening a FIFO returns at once and is refused below.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) cannotOpen(osReason(errno));
        struct stat info;
        if (::fstat(fd_, &info) != 0) cannotOpen(osReason(errno));
        if (S_ISDIR(info.st_mode)) cannotOpen(osReason(EISDIR));
        if (!S_ISREG(info.st_mode)) cannotOpen("not a regular file");
#endif
    }
    ~MeshFile() {
        if (fd_ >= 0) {
#ifdef _WIN32
            ::_close(fd_);
#else
            ::close(fd_);
#endif
        }
    }
    MeshFile(const MeshFile&) = delete;
    MeshFile& operator=(const MeshFile&) = delete;

    /// Up to size bytes; 0 at the end. Throws ObjFileError.
    size_t read(char* buffer, size_t size) {
        for (;;) {
#ifdef _WIN32
            const int n = ::_read(fd_, buffer, static_cast<unsigned>(size));
#else
            const ssize_t n = ::read(fd_, buffer, size);
#endif
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            throw ObjFileError("cannot read " + file_ + ": " + osReason(errno));
        }
    }

private:
    [[noreturn]] void cannotOpen(const std::string& reason) {
        throw ObjFileError("cannot open " + file_ + ": " + reason);
    }

    const std::string& file_;
    int fd_ = -1;
};

}  // namespace

ObjMesh parseObj(std::string_view text, const std::string& file) {
    ObjParser parser(file);
    LineSplitter lines(file, parser);
    const size_t mark = byteOrderMark(text.data(), text.size());
    lines.feed(text.data() + mark, text.size() - mark);
    const size_t count = lines.finish();
    return parser.finish(count);
}

/// A mesh this large has grown its arrays through blocks worth giving back.
constexpr size_t kTrimAfterPoints = 100000;

ObjMesh readObj(const std::string& path, const std::string& file) {
    MeshFile in(path, file);
    ObjParser parser(file);
    LineSplitter lines(file, parser);
    constexpr size_t kPiece = size_t(1) << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    // The first piece holds at least the three bytes of a byte order mark, when the file has them.
    size_t n = 0;
    while (n < 3) {
        const size_t got = in.read(buffer.get() + n, kPiece - n);
        if (got == 0) break;
        n += got;
    }
    size_t mark = byteOrderMark(buffer.get(), n);
    while (n > 0) {
        lines.feed(buffer.get() + mark, n - mark);
        lines.pieceEnds();
        mark = 0;
        n = in.read(buffer.get(), kPiece);
    }
    const size_t count = lines.finish();
    ObjMesh mesh = parser.finish(count);
#ifdef __GLIBC__
    // The arrays grew by doubling, and glibc keeps the blocks they left behind in its heap
    // (tens of MB for a mesh of millions of points): they go back to the system now.
    if (mesh.points.size() >= kTrimAfterPoints) malloc_trim(0);
#endif
    return mesh;
}

std::vector<double> vertexColorChannel(const standin::PointExtras& extras, size_t pointCount, int channel,
                                       size_t* firstWithout) {
    std::vector<double> values;
    size_t without = pointCount;
    if (channel >= 0 && channel <= 2 && !extras.empty()) {
        values.assign(pointCount, 0.0);
        bool any = false;
        for (size_t i = 0; i < pointCount; ++i) {
            const size_t count = extras.countOf(i);
            if (count == 3 || count == 4) {
                values[i] = extras.values[extras.before(i) + size_t(channel)];
                any = true;
            } else if (without == pointCount) {
                without = i;
            }
        }
        if (!any) {
            values.clear();
            without = 0;
        }
    } else if (pointCount > 0) {
        without = 0;
    }
    if (firstWithout) *firstWithout = without;
    return values;
}

void takeMesh(standin::ObjectDesc& object, ObjMesh&& mesh) {
    object.pointExtras = std::move(mesh.pointExtras);
    object.restPoints = std::move(mesh.points);
    object.faces = std::move(mesh.faces);
    object.texcoords = std::move(mesh.texcoords);
    object.texcoordW = std::move(mesh.texcoordW);
    object.cornerTexcoords = std::move(mesh.cornerTexcoords);
    object.fileLines = std::move(mesh.fileLines);
}

void dropRestFrameCopies(standin::ObjectDesc& object) {
    const std::vector<standin::Point>& rest = object.restPoints;
    for (auto& entry : object.framePoints) {
        std::vector<standin::Point>& points = entry.second;
        if (!rest.empty() && points.size() == rest.size() &&
            std::memcmp(points.data(), rest.data(), rest.size() * sizeof(standin::Point)) == 0)
            std::vector<standin::Point>().swap(points);
    }
}

}  // namespace runner
