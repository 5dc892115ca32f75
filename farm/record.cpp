/*
 * Works out which files a chunk's run reads and which it wrote, and keeps the outcome as a JSON
 * record that can be read back. The input side looks at the scene as plain JSON and returns paths
 * without digests, so it has to pick frames the way the scene loader does. The output side walks a
 * folder and digests what it finds. Writing and reading a record are a pair: keys and value types
 * must change in both together, or records already on disk are reported as damaged. JSON and frame
 * pattern faults are turned into FarmError for the caller.
 */
#include "farm/record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "runner/files/json_text.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"

namespace farm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// A frame number as the scene loader takes it: an integer, or a whole number written with
/// a decimal point (1.0), within int32.
std::optional<int> frameNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    if (value.is_number_integer()) {
        // The JSON library parses a non-negative integer as unsigned, so each kind is compared in
        // its own type. Converting first would let 18446744073709551615 become -1 and pass.
        if (value.is_number_unsigned() ? value.get<uint64_t>() > uint64_t(INT32_MAX)
                                       : value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX)
            return std::nullopt;
        return static_cast<int>(value.get<int64_t>());
    }
    // The range is tested before the cast because converting a double that int cannot hold is
    // undefined behaviour. 3.0 gives 3, while 3.5 differs from its floor and gives nothing.
    if (!std::isfinite(v) || v != std::floor(v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

/// The set-up frame as the loader finds it: setupFrame, else the first of frames.
int setupFrameOf(const Json& scene, int fallback) {
    // A setupFrame that is not a valid frame number does not end the search: the first of frames
    // is tried next, then the fallback.
    if (scene.contains("setupFrame"))
        if (std::optional<int> frame = frameNumber(scene["setupFrame"])) return *frame;
    if (scene.contains("frames") && scene["frames"].is_array() && !scene["frames"].empty())
        if (std::optional<int> frame = frameNumber(scene["frames"][0])) return *frame;
    return fallback;
}

}  // namespace

std::vector<std::string> chunkInputFiles(const std::string& scenePath, const Chunk& chunk) {
    std::vector<std::string> files = {absolutePath(scenePath)};
    Json scene;
    try {
        scene = Json::parse(readWholeFile(scenePath));
    } catch (const nlohmann::json::exception& e) {
        throw FarmError(scenePath + ": not JSON: " + e.what());
    }
    const fs::path base = fs::path(absolutePath(scenePath)).parent_path();
    // Names in the scene are taken relative to its folder, not the working folder; an absolute
    // name replaces the base. Normalising is purely textual, and makes "a/../m.obj" and "m.obj"
    // the same string so that the duplicate can be dropped below.
    auto add = [&](const std::string& relative) { files.push_back((base / relative).lexically_normal().string()); };
    const int setupFrame = setupFrameOf(scene, chunk.first);
    const Json objects = scene.contains("objects") && scene["objects"].is_array() ? scene["objects"] : Json::array();
    for (const Json& object : objects) {
        if (!object.is_object()) continue;
        if (object.contains("mesh") && object["mesh"].is_string()) add(object["mesh"].get<std::string>());
        if (object.contains("meshSequence") && object["meshSequence"].is_string()) {
            const std::string pattern = object["meshSequence"].get<std::string>();
            try {
                // The set-up frame may lie outside the chunk, so its file is added separately:
                // frames 5 to 8 with set-up frame 1 give the files of 1, 5, 6, 7 and 8.
                add(runner::expandFramePattern(pattern, setupFrame));
                // long long: a chunk that ends at the last int32 frame ends this loop too.
                for (long long f = chunk.first; f <= chunk.last; ++f)
                    add(runner::expandFramePattern(pattern, static_cast<int>(f)));
            } catch (const runner::SceneError& e) {
                throw FarmError(scenePath + ": meshSequence: " + e.what());
            }
        }
        if (object.contains("weights") && object["weights"].is_object())
            for (const auto& [name, value] : object["weights"].items())
                if (value.is_string()) add(value.get<std::string>());
    }
    // The first entry is left out of the sort so that the scene stays in front. unique drops only
    // equal neighbours, so it depends on the sort.
    std::sort(files.begin() + 1, files.end());
    files.erase(std::unique(files.begin() + 1, files.end()), files.end());
    return files;
}

std::vector<RecordedFile> digestFolder(const std::string& dir, const std::vector<std::string>& skip) {
    std::vector<RecordedFile> files;
    std::error_code ec;
    // An error on opening or advancing the iterator ends the loop through ec and is thrown after
    // it, so that a listing cut short there is not returned as a whole one.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        RecordedFile file;
        file.name = fs::relative(it->path(), dir, ec).generic_string();
        // The whole relative name is compared: an entry "a.log" leaves out that file at the top
        // but not "out/a.log".
        if (std::find(skip.begin(), skip.end(), file.name) != skip.end()) continue;
        file.digest = digestFile(it->path().string());
        files.push_back(file);
    }
    if (ec) throw FarmError("cannot list " + dir + ": " + ec.message());
    // Directory iteration has no defined order; sorting gives equal folders equal lists.
    std::sort(files.begin(), files.end(), [](const RecordedFile& a, const RecordedFile& b) { return a.name < b.name; });
    return files;
}

void writeRecord(const std::string& path, const ChunkRecord& r) {
    Json files = Json::array();
    for (const RecordedFile& f : r.files)
        files.push_back({{"name", f.name}, {"size", f.digest.size}, {"sha256", f.digest.sha256}});
    Json inputs = Json::object();
    for (const auto& [file, sha] : r.inputs) inputs[file] = sha;
    Json json;
    json["chunk"] = r.index;
    json["frames"] = {r.first, r.last};
    json["files"] = files;
    json["scene_sha256"] = r.sceneSha256;
    json["inputs"] = inputs;
    json["plugin_sha256"] = r.pluginSha256;
    json["runner_version"] = r.runnerVersion;
    json["runner_sha256"] = r.runnerSha256;
    json["host"] = r.host;
    json["started"] = r.startedAt;
    json["seconds"] = r.seconds;
    json["complete"] = true;
    writeWholeFile(path, runner::jsonDump(json, 1) + "\n");
}

ChunkRecord readRecord(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw FarmError("no record (" + path + " does not exist)");
    ChunkRecord r;
    try {
        const Json json = Json::parse(readWholeFile(path));
        // This FarmError is not a JSON exception, so it passes the catch below with its own
        // message. A missing key or a value of the wrong type does throw one and is reported as
        // damage.
        if (!json.at("complete").get<bool>()) throw FarmError("its record " + path + " is not complete");
        r.index = json.at("chunk").get<int>();
        r.first = json.at("frames").at(0).get<int>();
        r.last = json.at("frames").at(1).get<int>();
        for (const Json& f : json.at("files")) {
            RecordedFile file;
            file.name = f.at("name").get<std::string>();
            file.digest.size = f.at("size").get<uint64_t>();
            file.digest.sha256 = f.at("sha256").get<std::string>();
            r.files.push_back(file);
        }
        r.sceneSha256 = json.at("scene_sha256").get<std::string>();
        for (const auto& [file, sha] : json.at("inputs").items()) r.inputs[file] = sha.get<std::string>();
        r.pluginSha256 = json.at("plugin_sha256").get<std::string>();
        r.runnerVersion = json.at("runner_version").get<std::string>();
        r.runnerSha256 = json.at("runner_sha256").get<std::string>();
        r.host = json.at("host").get<std::string>();
        r.startedAt = json.at("started").get<double>();
        r.seconds = json.at("seconds").get<double>();
    } catch (const nlohmann::json::exception& e) {
        throw FarmError("its record " + path + " is damaged: " + e.what());
    }
    return r;
}

}  // namespace farm
