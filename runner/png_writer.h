// A picture of an output mesh: shaded from a fixed three-quarter view that fits the mesh,
// with its input mesh as a faint wireframe behind it.
#ifndef TENVIK_RUNNER_PNG_WRITER_H
#define TENVIK_RUNNER_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace runner {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  ///< width * height * 3 bytes, rows from the top
};

/// Renders output (the relaxed points) over input (the points before the relax), both
/// world space and with the same faces (0-based indices, any vertex count). Points that are
/// not finite are left out. The view is the same for every picture; the framing fits both
/// point sets.
Picture renderMeshPicture(const std::vector<standin::Point>& output,
                          const std::vector<standin::Point>& input,
                          const std::vector<std::vector<uint32_t>>& faces, int width = 640,
                          int height = 480);

/// Writes the picture as PNG, whole or not at all. Throws OutputError.
void writePng(const std::string& path, const Picture& picture);

}  // namespace runner

#endif
