// Reading and checking a scene file (JSON) with every OBJ file it names, before anything
// is loaded or written.
#ifndef TENVIK_RUNNER_SCENE_LOADER_H
#define TENVIK_RUNNER_SCENE_LOADER_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/scene_desc.h"

namespace runner {

using FrameRange = std::pair<int, int>;

struct LoadedScene {
    /// The checked scene; firstFrame and lastFrame are the frames to run (the scene's own,
    /// or the override).
    standin::SceneDesc desc;
    /// The file as read, keys in the order written (the saved scene starts from it).
    nlohmann::ordered_json json;
    std::string path;         ///< the scene file as given
    std::string directory;    ///< where relative mesh paths start
    FrameRange sceneFrames;   ///< the scene's own `frames`
    /// "angleUnit": "degrees": the angles in desc are converted to radians already.
    bool anglesInDegrees = false;
    /// Weight maps' files ({"pin": "pin.txt"}), as read: the scene's directory joined to each.
    std::vector<std::string> weightFiles;
    /// Every file the scene check read, as (role, path) for messages ("the scene", "the mesh
    /// of Cloth", "frame 3 of Cloth's meshSequence"): no output may replace one of them.
    std::vector<std::pair<std::string, std::string>> inputFiles;
};

/// Frames per second that a scene may give (`fps`): caches turn frames into times with it.
constexpr double kMinFps = 0.001;
constexpr double kMaxFps = 1000;

/// Reads the scene at path and every mesh file it names (for a mesh sequence, the file of
/// every frame to run; the first of them is the rest mesh).
/// frames: the --frames override, if given. Throws SceneError with one message naming the
/// file and the JSON path or OBJ line at fault.
LoadedScene loadScene(const std::string& path, const std::optional<FrameRange>& frames);

/// The same for scene text already in memory; path names it in messages and gives the
/// directory for relative mesh paths.
LoadedScene parseScene(const std::string& text, const std::string& path,
                       const std::optional<FrameRange>& frames);

/// Expands a mesh sequence pattern (one integer conversion such as %04d, and %% for a
/// percent sign) for a frame. Throws SceneError(what) when the pattern is not of that form.
std::string expandFramePattern(const std::string& pattern, int frame);

/// The file name stem that output files of an object use: the name with characters that
/// cannot stand in a file name replaced by '_'.
std::string fileStem(const std::string& objectName);

}  // namespace runner

#endif
