// Writing a scene back (--save-scene) with each effect's stored block in "data".
#ifndef TENVIK_RUNNER_SCENE_WRITER_H
#define TENVIK_RUNNER_SCENE_WRITER_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runner/scene/scene_loader.h"
#include "standin/scene_desc.h"

namespace runner {

/// The stored block as a scene's "data" value: integers, weight selections as [a, b, c],
/// object references by name.
nlohmann::ordered_json blockJson(const standin::StoredBlockDesc& block);

/// The scene as it was run, to be written at savePath: the frames that ran (and the set-up
/// frame when it is not the first of them), mesh paths
/// made relative to savePath's directory, and for each effect (blocks[i] for effects[i])
/// its stored block as "data", in place of the settings the block now holds (iterations,
/// weight, colliders), so that running the saved scene sets every one of them once.
nlohmann::ordered_json savedSceneJson(const LoadedScene& scene,
                                      const std::vector<standin::StoredBlockDesc>& blocks,
                                      const std::string& savePath);

/// Writes savedSceneJson to savePath, whole or not at all. Throws OutputError.
void writeSavedScene(const LoadedScene& scene, const std::vector<standin::StoredBlockDesc>& blocks,
                     const std::string& savePath);

/// Writes a scene's JSON at savePath as the bundled scenes are laid out, whole or not at
/// all (e.g. savedSceneJson with changes made after it). Throws OutputError.
void writeSceneJson(const nlohmann::ordered_json& json, const std::string& savePath);

}  // namespace runner

#endif
