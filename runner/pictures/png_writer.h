// Pictures as RGB pixels, written as PNG files.
#ifndef TENVIK_RUNNER_PNG_WRITER_H
#define TENVIK_RUNNER_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  ///< width * height * 3 bytes, rows from the top
};

/// Writes the picture as PNG, whole or not at all. Throws OutputError.
void writePng(const std::string& path, const Picture& picture);

}  // namespace runner

#endif
