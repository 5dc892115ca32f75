// Reading the OBJ subset that scenes use: `v x y z` and `f i j k ...` lines.
#ifndef TENVIK_RUNNER_OBJ_READER_H
#define TENVIK_RUNNER_OBJ_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace runner {

struct ObjMesh {
    std::vector<standin::Point> points;           ///< in file order
    std::vector<std::vector<uint32_t>> faces;     ///< 0-based point indices, as read
};

/// Reads an OBJ file. Indices are 1-based; `i/t/n`, `i//n` and `i/t` forms are allowed
/// (only the point index is kept); negative indices count back from the last point read so
/// far. Polygons of any vertex count are kept as they are (no triangulation). Lines other
/// than `v` and `f` are ignored.
/// displayName: how the file is named in messages. Throws SceneError
/// ("cloth.obj:12: face index 9 is out of range (the file has 8 points)") on any fault.
ObjMesh readObj(const std::string& path, const std::string& displayName);

/// The same for OBJ text already in memory.
ObjMesh parseObj(const std::string& text, const std::string& displayName);

}  // namespace runner

#endif
