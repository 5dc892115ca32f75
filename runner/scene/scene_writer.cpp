#include "runner/scene/scene_writer.h"

#include "runner/files/json_text.h"

#include "runner/files/output_file.h"

#include <filesystem>
#include <fstream>

namespace runner {
namespace {

namespace fs = std::filesystem;

/// A mesh path of the scene, as seen from the directory of the saved file.
std::string rebase(const std::string& relative, const LoadedScene& scene, const fs::path& saveDir) {
    std::error_code ec;
    const fs::path sceneDir = scene.directory.empty() ? fs::path(".") : fs::path(scene.directory);
    fs::path absolute = fs::absolute(sceneDir / relative, ec).lexically_normal();
    if (ec) return relative;
    fs::path target = fs::absolute(saveDir.empty() ? fs::path(".") : saveDir, ec).lexically_normal();
    if (!target.empty() && !target.has_filename()) target = target.parent_path();  // drop a trailing "/"

    if (ec) return absolute.generic_string();
    fs::path rebased = absolute.lexically_relative(target);
    return rebased.empty() ? absolute.generic_string() : rebased.generic_string();
}

/// JSON with objects spread over lines and arrays of plain values on one line, as the
/// bundled scenes are written.
void dumpReadable(const nlohmann::ordered_json& value, int indent, std::string& out) {
    const std::string pad(static_cast<size_t>(indent + 1) * 2, ' ');
    const std::string closePad(static_cast<size_t>(indent) * 2, ' ');
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            out += first ? "" : ",\n";
            first = false;
            out += pad + jsonDump(nlohmann::ordered_json(it.key())) + ": ";
            dumpReadable(it.value(), indent + 1, out);
        }
        out += "\n" + closePad + "}";
        return;
    }
    bool nested = false;
    if (value.is_array())
        for (const auto& item : value) nested = nested || item.is_object() || (item.is_array() && !item.empty());
    if (!nested) {
        std::string flat = jsonDump(value);
        if (value.is_array()) {  // "[1,2,3]" -> "[1, 2, 3]", outside strings
            std::string spaced;
            bool inString = false;
            for (size_t i = 0; i < flat.size(); ++i) {
                char c = flat[i];
                if (c == '"' && (i == 0 || flat[i - 1] != '\\')) inString = !inString;
                spaced += c;
                if (c == ',' && !inString) spaced += ' ';
            }
            flat = spaced;
        }
        out += flat;
        return;
    }
    out += "[\n";
    for (size_t i = 0; i < value.size(); ++i) {
        out += i ? ",\n" : "";
        out += pad;
        dumpReadable(value[i], indent + 1, out);
    }
    out += "\n" + closePad + "]";
}

/// A folder's path as it stands in a mesh sequence pattern: every '%' doubled, so that the
/// folder is read back as written and only the pattern's own conversion is one.
std::string escapePercent(const std::string& path) {
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

/// A sequence pattern of the scene, as seen from the directory of the saved file: the same
/// rebasing as a mesh path, over the folders' paths with their '%' escaped, so that the
/// pattern's own text (its conversion, its "%%") is kept as it was.
std::string rebasePattern(const std::string& pattern, const LoadedScene& scene, const fs::path& saveDir) {
    std::error_code ec;
    const fs::path sceneDir = scene.directory.empty() ? fs::path(".") : fs::path(scene.directory);
    fs::path absoluteScene = fs::absolute(sceneDir, ec).lexically_normal();
    if (ec) return pattern;
    fs::path target = fs::absolute(saveDir.empty() ? fs::path(".") : saveDir, ec).lexically_normal();
    if (ec) return pattern;
    if (!target.empty() && !target.has_filename()) target = target.parent_path();
    if (!absoluteScene.empty() && !absoluteScene.has_filename()) absoluteScene = absoluteScene.parent_path();
    if (fs::path(pattern).is_absolute()) return pattern;
    const fs::path escapedScene(escapePercent(absoluteScene.generic_string()));
    const fs::path escapedTarget(escapePercent(target.generic_string()));
    const fs::path absolute = (escapedScene / pattern).lexically_normal();
    fs::path rebased = absolute.lexically_relative(escapedTarget);
    return rebased.empty() ? absolute.generic_string() : rebased.generic_string();
}

}  // namespace

nlohmann::ordered_json blockJson(const standin::StoredBlockDesc& block) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // What the plug-in stored may hold a name cut in the middle of a character.
    for (const auto& [stored, item] : block.items) {
        const std::string key = asUtf8(stored);
        switch (item.kind) {
            case standin::StoredItem::Kind::Int: json[key] = item.intValue; break;
            case standin::StoredItem::Kind::Weight:
                json[key] = {item.weight[0], item.weight[1], item.weight[2]};
                break;
            case standin::StoredItem::Kind::Object: json[key] = asUtf8(item.objectName); break;
        }
    }
    return json;
}

nlohmann::ordered_json savedSceneJson(const LoadedScene& scene,
                                      const std::vector<standin::StoredBlockDesc>& blocks,
                                      const std::string& savePath) {
    nlohmann::ordered_json json = scene.json;
    json["frames"] = {scene.desc.firstFrame, scene.desc.lastFrame};
    // The saved scene sets up where this run did, also when only part of the range ran.
    if (json.contains("setupFrame") || scene.desc.setupFrame != scene.desc.firstFrame)
        json["setupFrame"] = scene.desc.setupFrame;
    const fs::path saveDir = fs::path(savePath).parent_path();
    if (json.contains("objects"))
        for (auto& object : json["objects"]) {
            if (object.contains("mesh")) object["mesh"] = rebase(object["mesh"].get<std::string>(), scene, saveDir);
            if (object.contains("meshSequence"))
                object["meshSequence"] = rebasePattern(object["meshSequence"].get<std::string>(), scene, saveDir);
        }
    if (json.contains("effects"))
        for (size_t i = 0; i < json["effects"].size() && i < blocks.size(); ++i) {
            auto& effect = json["effects"][i];
            for (const char* key : {"iterations", "weight", "colliders", "data"}) effect.erase(key);
            effect["data"] = blockJson(blocks[i]);
        }
    return json;
}

void writeSavedScene(const LoadedScene& scene, const std::vector<standin::StoredBlockDesc>& blocks,
                     const std::string& savePath) {
    writeSceneJson(savedSceneJson(scene, blocks, savePath), savePath);
}

void writeSceneJson(const nlohmann::ordered_json& json, const std::string& savePath) {
    std::string text;
    dumpReadable(json, 0, text);
    text += "\n";
    std::error_code ec;
    const fs::path parent = fs::path(savePath).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    writeFileAtomically(savePath, text);
}

}  // namespace runner
