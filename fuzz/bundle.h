// One fuzz input holding a scene and the files beside it.
//
// Layout: the scene text, then for every file a NUL byte, the file's name, a newline and
// the file's contents (up to the next NUL byte or the end). Names are plain file names
// ([A-Za-z0-9._-], at most 64 characters, not "." or ".."); a piece with any other name is
// dropped, so that the scratch directory is the only place written.
#ifndef TENVIK_FUZZ_BUNDLE_H
#define TENVIK_FUZZ_BUNDLE_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fuzzbundle {

struct File {
    std::string name;
    std::string contents;
};

struct Bundle {
    std::string scene;
    std::vector<File> files;
};

inline bool plainFileName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    if (name == "scene.json") return false;  // the scene's own place
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

inline Bundle split(const std::string& input) {
    Bundle bundle;
    size_t end = input.find('\0');
    bundle.scene = input.substr(0, end);
    while (end != std::string::npos) {
        const size_t start = end + 1;
        end = input.find('\0', start);
        const std::string piece =
            input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t newline = piece.find('\n');
        File file;
        file.name = piece.substr(0, newline);
        if (newline != std::string::npos) file.contents = piece.substr(newline + 1);
        if (plainFileName(file.name)) bundle.files.push_back(std::move(file));
    }
    return bundle;
}

inline std::string join(const Bundle& bundle) {
    std::string out = bundle.scene;
    for (const File& file : bundle.files) {
        out += '\0';
        out += file.name;
        out += '\n';
        out += file.contents;
    }
    return out;
}

/// False when the scene names a mesh file outside its own directory (an absolute path or a
/// path through ".."). Text that is no JSON object passes: the loader refuses it unread.
inline bool staysInside(const std::string& sceneText) {
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(sceneText, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return true;
    auto objects = json.find("objects");
    if (objects == json.end() || !objects->is_array()) return true;
    for (const auto& object : *objects) {
        if (!object.is_object()) continue;
        for (const char* key : {"mesh", "meshSequence"}) {
            auto path = object.find(key);
            if (path == object.end() || !path->is_string()) continue;
            const std::string text = path->get<std::string>();
            if (!text.empty() && (text[0] == '/' || text[0] == '\\')) return false;
            if (text.find("..") != std::string::npos || text.find(':') != std::string::npos)
                return false;
        }
    }
    return true;
}

}  // namespace fuzzbundle

#endif
