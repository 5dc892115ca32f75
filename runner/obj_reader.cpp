// The OBJ reader keeps its own line loop: every fault has to name its line, numbers must
// read back exactly what a 17-digit writer wrote (std::from_chars rounds correctly), and
// faces of one or two points must survive (a two-point face is a single spring).
#include "runner/obj_reader.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "runner/scene_error.h"

namespace runner {
namespace {

// A face kept back until the points have been read. Negative references are already turned into
// positive 1-based ones here; line lets a later range error name its place.
struct RawFace {
    std::vector<int64_t> indices;  ///< as written, resolved later against the point count
    size_t line = 0;
};

[[noreturn]] void fail(const std::string& file, size_t line, const std::string& what) {
    throw SceneError(file + ":" + std::to_string(line) + ": " + what);
}

// The tokens are views and hold no text of their own, so they are valid only while the parsed text
// lives. Runs of blanks give no empty tokens.
std::vector<std::string_view> splitTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

bool parseDouble(std::string_view token, double& value) {
    // std::from_chars does not take a leading plus sign, so "+1.5" is read as "1.5".
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    const char* end = token.data() + token.size();
    auto result = std::from_chars(token.data(), end, value);
    // The whole token must be used up, which refuses "1.5x"; isfinite refuses "inf" and "nan",
    // which from_chars reads as numbers.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool parseIndex(std::string_view token, int64_t& value) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    const char* end = token.data() + token.size();
    auto result = std::from_chars(token.data(), end, value);
    // Fails for an empty token, for "3.5", where reading stops at the dot, and for a number beyond
    // 64 bits.
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

// Works in two passes: the first collects points and faces line by line, the second checks the
// faces against the final point count and makes them 0-based.
ObjMesh parseObj(const std::string& text, const std::string& file) {
    ObjMesh mesh;
    std::vector<RawFace> faces;
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string_view line(text.data() + pos, eol - pos);
        pos = eol + 1;
        ++lineNumber;
        // Cutting the comment first also drops a carriage return behind it; the next line removes
        // the one that ends a line without a comment.
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> tokens = splitTokens(line);
        if (tokens.empty()) continue;

        if (tokens[0] == "v") {
            if (tokens.size() < 4) fail(file, lineNumber, "a point needs three coordinates");
            standin::Point p{};
            // Further numbers (w, or a colour) are allowed and ignored.
            for (size_t k = 1; k < tokens.size(); ++k) {
                double value = 0;
                if (!parseDouble(tokens[k], value))
                    fail(file, lineNumber, "\"" + std::string(tokens[k]) + "\" is not a finite number");
                // Extra values are dropped only after parsing, so "v 0 1 2 red" still fails.
                if (k <= 3) p[k - 1] = value;
            }
            mesh.points.push_back(p);
        } else if (tokens[0] == "f") {
            if (tokens.size() < 2) fail(file, lineNumber, "a face needs at least one point");
            RawFace face;
            face.line = lineNumber;
            for (size_t k = 1; k < tokens.size(); ++k) {
                std::string_view ref = tokens[k];
                // Keeps what stands before the first slash: "5/2/1" gives "5", and a plain "5"
                // stays whole because find returns npos. "/2" leaves an empty text, which
                // parseIndex refuses.
                std::string_view pointRef = ref.substr(0, ref.find('/'));
                int64_t index = 0;
                if (!parseIndex(pointRef, index) || index == 0)
                    fail(file, lineNumber, "\"" + std::string(ref) + "\" is not a point index");
                if (index < 0) {
                    // Relative to the points read so far: -1 is the last of them.
                    int64_t absolute = static_cast<int64_t>(mesh.points.size()) + index + 1;
                    // With 8 points read, -8 gives 8 - 8 + 1 = 1, the first point, and -9 gives 0,
                    // which is refused.
                    if (absolute < 1)
                        fail(file, lineNumber,
                             "face index " + std::to_string(index) + " is out of range (" +
                                 std::to_string(mesh.points.size()) + " points read so far)");
                    index = absolute;
                }
                face.indices.push_back(index);
            }
            faces.push_back(std::move(face));
        }
        if (eol == text.size()) break;
    }

    // Positive indices may refer to points that come later in the file.
    const int64_t count = static_cast<int64_t>(mesh.points.size());
    // Point numbers have to fit the 32-bit indices made below.
    if (count > static_cast<int64_t>(UINT32_MAX)) fail(file, lineNumber, "too many points");
    mesh.faces.reserve(faces.size());
    for (const RawFace& face : faces) {
        std::vector<uint32_t> indices;
        indices.reserve(face.indices.size());
        for (int64_t index : face.indices) {
            // Only the upper end needs a test, since the first pass lets no index below 1 through.
            if (index > count)
                fail(file, face.line,
                     "face index " + std::to_string(index) + " is out of range (the file has " +
                         std::to_string(count) + " points)");
            indices.push_back(static_cast<uint32_t>(index - 1));
        }
        mesh.faces.push_back(std::move(indices));
    }
    return mesh;
}

ObjMesh readObj(const std::string& path, const std::string& file) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SceneError(file + ": cannot open the file");
    std::ostringstream text;
    // An empty file sets a failure flag on text, not on in, so it passes and yields a mesh without
    // points or faces.
    text << in.rdbuf();
    if (in.bad()) throw SceneError(file + ": cannot read the file");
    return parseObj(text.str(), file);
}

}  // namespace runner
