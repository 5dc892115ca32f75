// The glTF cache: DIR/scene.glb, glTF 2.0 binary, laid out so that glTF clients (Blender,
// three.js, ...) show the run as it ran:
// - one node and mesh per target: its input at the set-up frame, world space, with vertex
//   normals, and texture coordinates where the OBJ had them; polygons as triangle fans; a
//   point is split into several vertices only where its corners' texture coordinates differ;
// - one primitive per material (`usemtl`), sharing the mesh's vertices, with the material
//   of that name from the OBJ's `.mtl` files: its colour (Kd, opacity d) and its texture
//   (map_Kd, embedded when it is a PNG or JPEG file);
// - one morph target per evaluated frame: that frame's output minus the base, positions and
//   normals;
// - one animation whose weights step from target to target: frame F's target is full at
//   time F / fps, so that a client set to the scene's fps shows frame F at its own frame F
//   (the fps is in the asset's extras as {"fps": N}). Frames before 0 cannot have their time
//   (glTF times start at 0): the animation then starts with the first frame at time 0.
//   The weights are a sparse accessor (one index and value per frame), so the file grows
//   with the frame count, not with its square; clients that expand it hold frames² floats.
// A point that is not finite in float32 (in the output, or as the difference from the
// base) is written as the set-up frame's point, with a warning naming the target and frame.
#ifndef TENVIK_RUNNER_GLB_CACHE_H
#define TENVIK_RUNNER_GLB_CACHE_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner/outputs/run_record.h"

namespace runner {

class MaterialFiles;

/// The largest glb: its header's and chunks' lengths are uint32.
constexpr uint64_t kGlbLimitBytes = uint64_t(1) << 32;
/// The most frames a glb holds: the animation's frames × frames weights are indexed by
/// uint32 in its sparse accessor.
constexpr uint64_t kGlbMaxFrames = 65535;

/// The glb's size for these targets and frames, counted before anything runs (the binary
/// exactly, the JSON from above). materials may be null.
uint64_t estimateGlbBytes(const std::vector<const standin::ObjectDesc*>& targets, uint64_t frames,
                          const MaterialFiles* materials);

/// Empty when the glb of these targets and frames can be written; otherwise why not, naming
/// the limit (4 GiB, 65535 frames, frame times that float32 cannot tell apart).
std::string glbRefusal(const std::vector<const standin::ObjectDesc*>& targets, int64_t firstFrame,
                       int64_t lastFrame, double fps, const MaterialFiles* materials);

/// Each frame's animation time: F / fps in float32 when the first frame is 0 or later and
/// every time is finite and above the one before; else (F - first) / fps. Empty when
/// neither is (the frames cannot be told apart in float32 at this fps).
std::vector<float> glbFrameTimes(const std::vector<int64_t>& frames, double fps);

/// Writes the cache, whole or not at all; returns the warnings (without "warning: "), one
/// per target for the frames that had points which could not be written. materials: the
/// .mtl files' materials and textures (null: every primitive without one).
/// Throws OutputError.
std::vector<std::string> writeGlbCache(const RunRecord& record, const std::string& path,
                                       const MaterialFiles* materials = nullptr);

}  // namespace runner

#endif
