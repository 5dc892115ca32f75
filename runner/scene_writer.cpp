/*
 * Turns a loaded scene and its stored blocks into JSON text and writes that to a file. The output
 * starts as a copy of the scene's own JSON, so keys not touched here survive. The whole text is
 * built before the file is opened, so an exception while building it leaves an existing file as it
 * was.
 */
#include "runner/scene_writer.h"

#include <filesystem>
#include <fstream>

namespace runner {
namespace {

namespace fs = std::filesystem;

/// A mesh path of the scene, as seen from the directory of the saved file.
std::string rebase(const std::string& relative, const LoadedScene& scene, const fs::path& saveDir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(scene.directory) / relative, ec).lexically_normal();
    if (ec) return relative;
    fs::path target = fs::absolute(saveDir, ec).lexically_normal();
    if (ec) return absolute.generic_string();
    // A mesh at /a/m/x.obj saved into /a/out becomes ../m/x.obj. Where no relative form exists, as
    // between two Windows drives, the result is empty and the absolute path is kept.
    fs::path rebased = absolute.lexically_relative(target);
    return rebased.empty() ? absolute.generic_string() : rebased.generic_string();
}

}  // namespace

nlohmann::ordered_json blockJson(const standin::StoredBlockDesc& block) {
    // Starts as an object, so a block without items is written as {} and not as null.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, item] : block.items) {
        switch (item.kind) {
            case standin::StoredItem::Kind::Int: json[key] = item.intValue; break;
            case standin::StoredItem::Kind::Weight:
                json[key] = {item.weight[0], item.weight[1], item.weight[2]};
                break;
            case standin::StoredItem::Kind::Object: json[key] = item.objectName; break;
        }
    }
    return json;
}

nlohmann::ordered_json savedSceneJson(const LoadedScene& scene,
                                      const std::vector<standin::StoredBlockDesc>& blocks,
                                      const std::string& savePath) {
    nlohmann::ordered_json json = scene.json;
    json["frames"] = {scene.desc.firstFrame, scene.desc.lastFrame};
    const fs::path saveDir = fs::path(savePath).parent_path();
    if (json.contains("objects"))
        for (auto& object : json["objects"]) {
            for (const char* key : {"mesh", "meshSequence"})
                if (object.contains(key))
                    object[key] = rebase(object[key].get<std::string>(), scene, saveDir);
        }
    if (json.contains("effects"))
        for (size_t i = 0; i < json["effects"].size() && i < blocks.size(); ++i) {
            // Blocks pair with effects by index; effects beyond the last block keep their old
            // values.
            auto& effect = json["effects"][i];
            // With data erased too, the new one lands last in the ordered object instead of
            // keeping its old place.
            for (const char* key : {"iterations", "weight", "colliders", "data"}) effect.erase(key);
            effect["data"] = blockJson(blocks[i]);
        }
    return json;
}

bool writeSavedScene(const LoadedScene& scene, const std::vector<standin::StoredBlockDesc>& blocks,
                     const std::string& savePath) {
    const std::string text = savedSceneJson(scene, blocks, savePath).dump(2) + "\n";
    std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, so a failed final flush also returns false.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace runner
