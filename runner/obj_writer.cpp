#include "runner/obj_writer.h"

#include <charconv>

#include "runner/output_file.h"

namespace runner {

std::string format17(double value) {
    char buffer[64];
    // std::to_chars, unlike printf, does not depend on the C runtime (MinGW's differs).
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

std::string objText(const std::vector<standin::Point>& points,
                    const std::vector<std::vector<uint32_t>>& faces) {
    std::string text;
    text.reserve(points.size() * 64 + faces.size() * 24);
    for (const standin::Point& p : points) {
        text += "v ";
        text += format17(p[0]);
        text += ' ';
        text += format17(p[1]);
        text += ' ';
        text += format17(p[2]);
        text += '\n';
    }
    for (const auto& face : faces) {
        text += 'f';
        for (uint32_t index : face) {
            text += ' ';
            text += std::to_string(static_cast<uint64_t>(index) + 1);
        }
        text += '\n';
    }
    return text;
}

void writeObj(const std::string& path, const std::vector<standin::Point>& points,
              const std::vector<std::vector<uint32_t>>& faces) {
    writeFileAtomically(path, objText(points, faces));
}

}  // namespace runner
