// Writing an output mesh as OBJ.
#ifndef TENVIK_RUNNER_OBJ_WRITER_H
#define TENVIK_RUNNER_OBJ_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace runner {

/// The OBJ text: one `v x y z` line per point in order (17 significant digits, so every
/// double reads back exactly), then one `f` line per face with 1-based indices, as read.
std::string objText(const std::vector<standin::Point>& points,
                    const std::vector<std::vector<uint32_t>>& faces);

/// Writes objText to path, whole or not at all. Throws OutputError.
void writeObj(const std::string& path, const std::vector<standin::Point>& points,
              const std::vector<std::vector<uint32_t>>& faces);

/// A double with 17 significant digits in the same text on every platform.
std::string format17(double value);

}  // namespace runner

#endif
