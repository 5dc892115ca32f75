// The glTF cache: DIR/scene.glb, glTF 2.0 binary. One mesh per target (its input at the
// set-up frame, world space, with texture coordinates where the OBJ had them; polygons as
// triangle fans), one morph target per evaluated frame holding that frame's output minus
// the base, and one animation whose weights step from target to target at the scene's fps.
#ifndef TENVIK_RUNNER_GLB_CACHE_H
#define TENVIK_RUNNER_GLB_CACHE_H

#include <string>

#include "runner/run_record.h"

namespace runner {

/// Writes the cache, whole or not at all. Throws OutputError.
void writeGlbCache(const RunRecord& record, const std::string& path);

}  // namespace runner

#endif
