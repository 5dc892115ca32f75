/*
 * Builds a LoadedScene from a scene's JSON text, checking keys, types, ranges and name references
 * on the way, and reads the mesh files the scene refers to. loadScene reads the file, parseScene
 * parses it and runs a SceneChecker, whose load() handles frames, then objects, then parent links,
 * then effects. That order is needed: the frame range decides which meshes of a sequence are read,
 * and effects are checked against the objects and weight maps collected before them. A JsonPath is
 * passed down alongside each value, and the first fault throws a SceneError that names the file
 * and that path. The two helpers at the end expand frame patterns and turn object names into file
 * stems.
 */
#include "runner/scene_loader.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runner/obj_reader.h"
#include "runner/scene_error.h"

namespace runner {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// A JSON path such as objects[2].weights.pin, built as the checks descend.
class JsonPath {
public:
    JsonPath() = default;
    // Returns an extended copy and leaves this path alone, so one parent path can serve for many
    // children. From an empty path, key("objects").index(2).key("weights").key("pin") gives
    // objects[2].weights.pin.
    JsonPath key(const std::string& name) const {
        JsonPath p = *this;
        // A key that starts with a digit (a frame) is quoted so it cannot read as an index.
        bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
        // Other keys are written as a quoted JSON string in brackets, with escapes, so frame 1 of
        // a track reads position["1"], and a name holding a dot cannot look like two steps.
        if (plain)
            p.text_ += (p.text_.empty() ? "" : ".") + name;
        else
            p.text_ += "[" + Json(name).dump() + "]";
        return p;
    }
    JsonPath index(size_t i) const {
        JsonPath p = *this;
        p.text_ += "[" + std::to_string(i) + "]";
        return p;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

/// Checks one scene; every fault ends in fail() with the file and JSON path.
class SceneChecker {
public:
    SceneChecker(std::string file, std::string directory)
        : file_(std::move(file)), directory_(std::move(directory)) {}

    // Being noreturn, this lets the value readers end in a call to it without a return statement,
    // and lets callers go on as if the tested condition held. An empty path stands for the scene
    // itself and is left out of the message.
    [[noreturn]] void fail(const JsonPath& at, const std::string& what) const {
        if (at.text().empty()) throw SceneError(file_ + ": " + what);
        throw SceneError(file_ + ": " + at.text() + ": " + what);
    }

    static std::string describe(const Json& value) {
        switch (value.type()) {
            case Json::value_t::null: return "null";
            case Json::value_t::boolean: return "a boolean";
            case Json::value_t::string: return "a string";
            case Json::value_t::array: return "an array";
            case Json::value_t::object: return "an object";
            case Json::value_t::number_float: return "a floating-point number";
            default: return "a number";
        }
    }

    // Refusing unlisted keys turns a misspelt optional setting into an error; otherwise the
    // setting would silently keep its default.
    void onlyKeys(const Json& object, const JsonPath& at, const std::set<std::string>& allowed) const {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!allowed.count(it.key())) fail(at.key(it.key()), "unknown key");
    }

    const Json& requireObject(const Json& value, const JsonPath& at) const {
        if (!value.is_object()) fail(at, "expected an object, found " + describe(value));
        return value;
    }

    int32_t integer(const Json& value, const JsonPath& at) const {
        if (value.is_number_integer()) {
            // The parser stores non-negative integers as unsigned and negative ones as signed.
            // Each is compared in its own 64-bit type before narrowing, so 3000000000 is reported
            // as out of range and does not wrap to a negative number.
            if (value.is_number_unsigned()) {
                if (value.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX))
                    return static_cast<int32_t>(value.get<uint64_t>());
            } else {
                int64_t v = value.get<int64_t>();
                if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
            }
            fail(at, "the integer " + value.dump() + " is out of range");
        }
        // A whole number written with a decimal point (5.0) is still that integer.
        if (value.is_number_float()) {
            const double v = value.get<double>();
            // 5.0 passes as 5, and 1e12 is whole but gets the range message. 2.5 fails this test
            // and drops to the last line as "a floating-point number". The range is tested before
            // the cast because converting a double that does not fit is undefined.
            if (std::isfinite(v) && v == std::floor(v)) {
                if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
                fail(at, "the integer " + value.dump() + " is out of range");
            }
        }
        fail(at, "expected an integer, found " + describe(value));
    }

    double number(const Json& value, const JsonPath& at) const {
        if (!value.is_number()) fail(at, "expected a number, found " + describe(value));
        double v = value.get<double>();
        if (!std::isfinite(v)) fail(at, "the number is not finite");
        return v;
    }

    std::string string(const Json& value, const JsonPath& at) const {
        if (!value.is_string()) fail(at, "expected a string, found " + describe(value));
        return value.get<std::string>();
    }

    standin::Point point(const Json& value, const JsonPath& at) const {
        // The length is checked before the elements are read, and the message adds it only for an
        // array, e.g. "found an array of 2".
        if (!value.is_array() || value.size() != 3)
            fail(at, "expected an array of three numbers, found " + describe(value) +
                         (value.is_array() ? " of " + std::to_string(value.size()) : ""));
        return {number(value[0], at.index(0)), number(value[1], at.index(1)),
                number(value[2], at.index(2))};
    }

    double frameKey(const std::string& key, const JsonPath& at) const {
        double frame = 0;
        const char* end = key.data() + key.size();
        auto result = std::from_chars(key.data(), end, frame);
        // The whole key has to be one finite number. "2.5" is a valid frame, while "1 " leaves a
        // character over, and "+1" is refused because from_chars takes no plus sign.
        if (key.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(frame))
            fail(at, "a key must be a frame number, e.g. \"1\"");
        return frame;
    }

    /// A constant, or keyed {"frame": value}; read(value, path) reads one value.
    template <typename T, typename Read>
    standin::Track<T> track(const Json& value, const JsonPath& at, bool keyedForm, Read read) const {
        standin::Track<T> result;
        if (keyedForm) {
            if (value.empty()) fail(at, "a keyed value needs at least one key");
            for (auto it = value.begin(); it != value.end(); ++it) {
                JsonPath keyPath = at.key(it.key());
                double frame = frameKey(it.key(), keyPath);
                // Keys that differ as text can be the same frame: "1" and "1.0" both parse to 1,
                // and the second would replace the first without notice.
                if (result.keys.count(frame)) fail(keyPath, "the frame is keyed twice");
                result.keys[frame] = read(it.value(), keyPath);
            }
        } else {
            result = standin::Track<T>::constant(read(value, at));
        }
        return result;
    }

    standin::ScalarTrack scalarTrack(const Json& value, const JsonPath& at) const {
        if (!value.is_object() && !value.is_number())
            fail(at, "expected a number or keyed numbers {\"1\": 0.5}, found " + describe(value));
        // An object is taken as keyed and a bare number as constant, which is unambiguous because
        // a single value is never an object.
        return track<double>(value, at, value.is_object(),
                             [this](const Json& v, const JsonPath& p) { return number(v, p); });
    }

    standin::PointTrack pointTrack(const Json& value, const JsonPath& at) const {
        if (!value.is_object() && !value.is_array())
            fail(at, "expected [x, y, z] or keyed {\"1\": [x, y, z]}, found " + describe(value));
        return track<standin::Point>(value, at, value.is_object(),
                                     [this](const Json& v, const JsonPath& p) { return point(v, p); });
    }

    std::string meshDisplayName(const std::string& relative) const {
        // The result serves both as the path to open and as the name in messages. With directory
        // "scenes", "../meshes/a.obj" becomes "meshes/a.obj"; an absolute path replaces the
        // directory, as path's / operator does.
        return (fs::path(directory_) / fs::path(relative)).lexically_normal().generic_string();
    }

    ObjMesh readMesh(const std::string& relative, const JsonPath& at) const {
        // An empty name would join to the scene's directory itself, so it is caught before any
        // file is tried.
        if (relative.empty()) fail(at, "the file name is empty");
        std::string display = meshDisplayName(relative);
        try {
            return readObj(display, display);
        } catch (const ObjFileError& e) {  // the file itself: named with the scene's place for it
            // Only ObjFileError is given the JSON path here; an exception of another type passes
            // through unchanged.
            fail(at, e.what());
        }
    }

    // Needs object.type to be set already. A Mesh object must have exactly one of the two keys,
    // and other types must have neither. For a sequence only the frames of this run are read, so
    // frames outside runFrames need no files.
    void loadMesh(standin::ObjectDesc& object, const Json& json, const JsonPath& at,
                  const FrameRange& runFrames) const {
        const bool hasMesh = json.contains("mesh"), hasSequence = json.contains("meshSequence");
        if (object.type != standin::ObjectType::Mesh) {
            if (hasMesh) fail(at.key("mesh"), "only a Mesh object has a mesh");
            if (hasSequence) fail(at.key("meshSequence"), "only a Mesh object has a mesh");
            return;
        }
        if (hasMesh && hasSequence) fail(at.key("meshSequence"), "give either mesh or meshSequence, not both");
        if (!hasMesh && !hasSequence) fail(at, "a Mesh object needs mesh or meshSequence");
        if (hasMesh) {
            JsonPath p = at.key("mesh");
            object.meshPath = string(json["mesh"], p);
            takeMesh(object, readMesh(object.meshPath, p));
            return;
        }
        JsonPath p = at.key("meshSequence");
        object.meshSequencePattern = string(json["meshSequence"], p);
        // expandFramePattern knows nothing of the scene, so its error is thrown again with the
        // JSON path of the pattern.
        auto fileOf = [&](int frame) {
            try {
                return expandFramePattern(object.meshSequencePattern, frame);
            } catch (const SceneError& e) {
                fail(p, e.what());
            }
        };
        // The first frame that runs gives the rest mesh (set-up happens there); every frame
        // that runs gives its points.
        const std::string restFile = fileOf(runFrames.first);
        ObjMesh rest = readMesh(restFile, p);
        // The counter is 64 bits wide because the last frame may be INT32_MAX, where a 32-bit
        // counter would overflow on its final increment.
        for (int64_t f = runFrames.first; f <= runFrames.second; ++f) {
            const int frame = static_cast<int>(f);
            if (frame == runFrames.first) {
                // The points are copied, not moved: rest is still compared with each later frame
                // and handed to takeMesh after the loop.
                object.framePoints[frame] = rest.points;
                continue;
            }
            const std::string frameFile = fileOf(frame);
            ObjMesh mesh = readMesh(frameFile, p);
            if (mesh.points.size() != rest.points.size())
                fail(p, meshDisplayName(frameFile) + " has " + std::to_string(mesh.points.size()) +
                            " points, the first frame's " + meshDisplayName(restFile) + " has " +
                            std::to_string(rest.points.size()));
            // Equal point counts are not enough, since the frames share one set of faces and only
            // their points are kept. For frames 10 to 12, the files of 11 and 12 are each compared
            // with that of 10.
            if (mesh.faces != rest.faces)
                fail(p, meshDisplayName(frameFile) + " has other faces than the first frame's " +
                            meshDisplayName(restFile));
            object.framePoints[frame] = std::move(mesh.points);
        }
        // The rest frame's file is recorded as the mesh path, already joined to the scene's
        // directory, whereas a plain mesh keeps its path as written in the scene.
        object.meshPath = meshDisplayName(restFile);
        takeMesh(object, std::move(rest));
        dropRestFrameCopies(object);
    }

    void loadWeights(standin::ObjectDesc& object, const Json& json, const JsonPath& at) const {
        requireObject(json, at);
        if (object.type != standin::ObjectType::Mesh) fail(at, "only a Mesh object has weight maps");
        // The expected count comes from the rest points, so loadObject has to load the mesh before
        // the weights.
        const size_t count = object.restPoints.size();
        // Reads one complete map. track() calls it once for a constant map and once per frame for
        // a keyed one, so every keyed frame must list a weight for each point.
        auto readMap = [&](const Json& values, const JsonPath& p) {
            if (!values.is_array()) fail(p, "expected an array of weights, found " + describe(values));
            if (values.size() != count)
                fail(p, std::to_string(values.size()) + " weights for a mesh of " + std::to_string(count) +
                            " points");
            std::vector<double> result;
            result.reserve(count);
            for (size_t i = 0; i < values.size(); ++i) result.push_back(number(values[i], p.index(i)));
            return result;
        };
        for (auto it = json.begin(); it != json.end(); ++it) {
            JsonPath p = at.key(it.key());
            if (it.key().empty()) fail(p, "a weight map needs a name");
            standin::WeightMapDesc map;
            map.name = it.key();
            // An object means keyed and an array means constant: {"pin": [0, 1]} holds for all
            // frames, {"pin": {"1": [0, 1]}} is a key at frame 1.
            map.keyed = it.value().is_object();
            if (!map.keyed && !it.value().is_array())
                fail(p, "expected an array of weights or keyed {\"1\": [...]}, found " + describe(it.value()));
            map.values = track<std::vector<double>>(it.value(), p, map.keyed, readMap);
            object.weights.push_back(std::move(map));
        }
    }

    standin::ObjectDesc loadObject(const Json& json, const JsonPath& at, const FrameRange& runFrames) const {
        requireObject(json, at);
        onlyKeys(json, at, {"name", "type", "parent", "mesh", "meshSequence", "position", "angles",
                            "scale", "childOffset", "weights"});
        standin::ObjectDesc object;
        // Each lookup is preceded by contains(), because operator[] on a const JSON object is
        // undefined for a key that is not there. Optional keys that are absent leave the member at
        // its default.
        if (!json.contains("name")) fail(at, "an object needs a name");
        object.name = string(json["name"], at.key("name"));
        if (object.name.empty()) fail(at.key("name"), "the name is empty");
        if (!json.contains("type")) fail(at, "an object needs a type (\"Mesh\", \"Null\" or \"Procedural\")");
        const std::string type = string(json["type"], at.key("type"));
        if (type == "Mesh") object.type = standin::ObjectType::Mesh;
        else if (type == "Null") object.type = standin::ObjectType::Null;
        else if (type == "Procedural") object.type = standin::ObjectType::Procedural;
        else fail(at.key("type"), "unknown object type \"" + type + "\" (expected \"Mesh\", \"Null\" or \"Procedural\")");
        // Only the name is stored here. The parent may stand later in the array, so checkParents
        // looks it up once all objects are loaded.
        if (json.contains("parent")) object.parent = string(json["parent"], at.key("parent"));
        if (json.contains("position")) object.position = pointTrack(json["position"], at.key("position"));
        if (json.contains("angles")) object.angles = pointTrack(json["angles"], at.key("angles"));
        if (json.contains("scale")) object.scale = pointTrack(json["scale"], at.key("scale"));
        if (json.contains("childOffset"))
            object.childOffset = pointTrack(json["childOffset"], at.key("childOffset"));
        loadMesh(object, json, at, runFrames);
        if (json.contains("weights")) loadWeights(object, json["weights"], at.key("weights"));
        return object;
    }

    // The JSON type alone decides the kind of item: 3 becomes an Int, [0, 1, 2] a Weight and
    // "ball" an Object. Items keep the order in which the file lists them, since ordered_json
    // preserves it. Booleans, null and nested objects are refused.
    standin::StoredBlockDesc loadBlock(const Json& json, const JsonPath& at,
                                       const std::map<std::string, size_t>& objectIndex) const {
        requireObject(json, at);
        standin::StoredBlockDesc block;
        for (auto it = json.begin(); it != json.end(); ++it) {
            JsonPath p = at.key(it.key());
            const Json& value = it.value();
            standin::StoredItem item;
            if (value.is_number()) {
                item.kind = standin::StoredItem::Kind::Int;
                // is_number also lets floating-point values in; integer() then accepts 2.0 as 2
                // and refuses 2.5.
                item.intValue = integer(value, p);
            } else if (value.is_array()) {
                if (value.size() != 3) fail(p, "a weight selection is an array of three integers");
                item.kind = standin::StoredItem::Kind::Weight;
                for (size_t i = 0; i < 3; ++i) item.weight[i] = integer(value[i], p.index(i));
            } else if (value.is_string()) {
                item.kind = standin::StoredItem::Kind::Object;
                item.objectName = value.get<std::string>();
                if (!objectIndex.count(item.objectName))
                    fail(p, "\"" + item.objectName + "\" is not an object of the scene");
            } else {
                fail(p, "expected an integer, an array of three integers or an object name, found " +
                            describe(value));
            }
            block.items.emplace_back(it.key(), item);
        }
        return block;
    }

    // Expects every object to be in scene already, with objectIndex giving positions in
    // scene.objects and mapNames the map names of all objects together. Effects refer to objects
    // by name, and the names are stored as written once they are found.
    standin::EffectDesc loadEffect(const Json& json, const JsonPath& at, const standin::SceneDesc& scene,
                                   const std::map<std::string, size_t>& objectIndex,
                                   const std::set<std::string>& mapNames) const {
        requireObject(json, at);
        onlyKeys(json, at, {"name", "targets", "iterations", "pull", "push", "weight", "colliders",
                            "threads", "data"});
        standin::EffectDesc effect;
        if (!json.contains("name")) fail(at, "an effect needs a name");
        effect.name = string(json["name"], at.key("name"));
        if (effect.name.empty()) fail(at.key("name"), "the name is empty");

        JsonPath tp = at.key("targets");
        if (!json.contains("targets")) fail(at, "an effect needs targets (names of Mesh objects)");
        const Json& targets = json["targets"];
        if (!targets.is_array()) fail(tp, "expected an array of object names, found " + describe(targets));
        if (targets.empty()) fail(tp, "an effect needs at least one target");
        for (size_t i = 0; i < targets.size(); ++i) {
            std::string name = string(targets[i], tp.index(i));
            auto found = objectIndex.find(name);
            if (found == objectIndex.end()) fail(tp.index(i), "\"" + name + "\" is not an object of the scene");
            // The index entry is a position in scene.objects; it leads to the object's type, which
            // the name alone does not tell.
            const standin::ObjectDesc& target = scene.objects[found->second];
            if (target.type != standin::ObjectType::Mesh)
                fail(tp.index(i), "\"" + name + "\" is a " +
                                      (target.type == standin::ObjectType::Null ? "Null" : "Procedural") +
                                      " object, not a Mesh");
            // Compares with the targets accepted so far, so the error points at the second
            // mention, not the first.
            for (const std::string& earlier : effect.targets)
                if (earlier == name) fail(tp.index(i), "\"" + name + "\" is a target twice");
            effect.targets.push_back(name);
        }
        if (json.contains("iterations")) effect.iterations = integer(json["iterations"], at.key("iterations"));
        // Handed to the control as written: the plug-in decides what a count below 1 means.
        if (json.contains("threads")) effect.threads = integer(json["threads"], at.key("threads"));
        if (json.contains("pull")) effect.pull = scalarTrack(json["pull"], at.key("pull"));
        if (json.contains("push")) effect.push = scalarTrack(json["push"], at.key("push"));
        if (json.contains("weight")) {
            JsonPath wp = at.key("weight");
            const Json& weight = requireObject(json["weight"], wp);
            onlyKeys(weight, wp, {"map", "animated"});
            if (!weight.contains("map")) fail(wp, "the weight needs a map name: {\"map\": \"pin\"}");
            effect.weightMap = string(weight["map"], wp.key("map"));
            // The name has to match a map of some object in the scene; which object carries it is
            // not tested here.
            if (!mapNames.count(*effect.weightMap))
                fail(wp.key("map"), "\"" + *effect.weightMap + "\" is not a weight map of the scene");
            if (weight.contains("animated")) {
                if (!weight["animated"].is_boolean())
                    fail(wp.key("animated"), "expected true or false, found " + describe(weight["animated"]));
                effect.weightAnimated = weight["animated"].get<bool>();
            }
        }
        if (json.contains("colliders")) {
            JsonPath cp = at.key("colliders");
            const Json& colliders = json["colliders"];
            if (!colliders.is_array()) fail(cp, "expected an array of object names, found " + describe(colliders));
            // Unlike targets, colliders may be objects of any type, and the list may be empty.
            for (size_t i = 0; i < colliders.size(); ++i) {
                std::string name = string(colliders[i], cp.index(i));
                if (!objectIndex.count(name)) fail(cp.index(i), "\"" + name + "\" is not an object of the scene");
                effect.colliders.push_back(name);
            }
        }
        if (json.contains("data")) effect.data = loadBlock(json["data"], at.key("data"), objectIndex);
        return effect;
    }

    // Both ends are included, so [5, 5] is a single frame. The order check lets later code count
    // from first to last and be sure of at least one frame.
    FrameRange frames(const Json& json, const JsonPath& at) const {
        if (!json.is_array() || json.size() != 2)
            fail(at, "expected [first, last], two integers");
        FrameRange range{integer(json[0], at.index(0)), integer(json[1], at.index(1))};
        if (range.first > range.second)
            fail(at, "the first frame " + std::to_string(range.first) + " comes after the last " +
                         std::to_string(range.second));
        return range;
    }

    // The first pass makes sure every parent name exists, and the second relies on it when it
    // calls objectIndex.at() without a test of its own.
    void checkParents(const standin::SceneDesc& scene, const std::map<std::string, size_t>& objectIndex) const {
        JsonPath objectsPath = JsonPath().key("objects");
        for (size_t i = 0; i < scene.objects.size(); ++i) {
            const standin::ObjectDesc& object = scene.objects[i];
            if (object.parent.empty()) continue;
            JsonPath p = objectsPath.index(i).key("parent");
            if (!objectIndex.count(object.parent))
                fail(p, "\"" + object.parent + "\" is not an object of the scene");
        }
        // Walk up from every object; coming back to it is a cycle.
        for (size_t i = 0; i < scene.objects.size(); ++i) {
            // With A under B, B under C and C under B, the walk from A never returns to A and
            // stops when chain grows past the object count plus one. The walk from B then returns
            // to its start and reports "B -> C -> B". An object that is its own parent gives "A ->
            // A".
            std::vector<std::string> chain{scene.objects[i].name};
            size_t at = i;
            while (!scene.objects[at].parent.empty()) {
                at = objectIndex.at(scene.objects[at].parent);
                chain.push_back(scene.objects[at].name);
                if (at == i) {
                    std::string text;
                    for (size_t k = 0; k < chain.size(); ++k) text += (k ? " -> " : "") + chain[k];
                    fail(objectsPath.index(i).key("parent"), "the parents form a cycle: " + text);
                }
                if (chain.size() > scene.objects.size() + 1) break;  // a cycle above, found from its own start
            }
        }
    }

    // Two ranges are kept: sceneFrames is what the file says, or [1, 1] without "frames", and desc
    // holds the range to run, which is the override if there is one. "frames" in the file is
    // checked even when an override replaces it.
    LoadedScene load(const Json& json, const std::optional<FrameRange>& override) const {
        LoadedScene loaded;
        loaded.json = json;
        if (!json.is_object()) fail(JsonPath(), "the scene must be a JSON object, found " + describe(json));
        onlyKeys(json, JsonPath(), {"frames", "objects", "effects"});
        loaded.sceneFrames = {1, 1};
        if (json.contains("frames")) loaded.sceneFrames = frames(json["frames"], JsonPath().key("frames"));
        const FrameRange run = override.value_or(loaded.sceneFrames);
        standin::SceneDesc& scene = loaded.desc;
        scene.firstFrame = run.first;
        scene.lastFrame = run.second;

        std::map<std::string, size_t> objectIndex;
        std::set<std::string> mapNames;
        if (json.contains("objects")) {
            JsonPath op = JsonPath().key("objects");
            const Json& objects = json["objects"];
            if (!objects.is_array()) fail(op, "expected an array of objects, found " + describe(objects));
            for (size_t i = 0; i < objects.size(); ++i) {
                standin::ObjectDesc object = loadObject(objects[i], op.index(i), run);
                if (objectIndex.count(object.name))
                    fail(op.index(i).key("name"), "\"" + object.name + "\" names two objects");
                // The size before push_back is the position this object is about to take. The
                // index and the map names have to be filled first, because the push moves the
                // object away.
                objectIndex[object.name] = scene.objects.size();
                for (const auto& map : object.weights) mapNames.insert(map.name);
                scene.objects.push_back(std::move(object));
            }
        }
        checkParents(scene, objectIndex);

        if (json.contains("effects")) {
            JsonPath ep = JsonPath().key("effects");
            const Json& effects = json["effects"];
            if (!effects.is_array()) fail(ep, "expected an array of effects, found " + describe(effects));
            std::set<std::string> effectNames;
            std::map<std::string, std::string> outputStems;  // file stem -> target name
            for (size_t i = 0; i < effects.size(); ++i) {
                standin::EffectDesc effect = loadEffect(effects[i], ep.index(i), scene, objectIndex, mapNames);
                JsonPath np = ep.index(i).key("name");
                // Effects and objects share one set of names, so an effect may not repeat an
                // object's name either.
                if (objectIndex.count(effect.name))
                    fail(np, "\"" + effect.name + "\" is already the name of an object");
                if (!effectNames.insert(effect.name).second)
                    fail(np, "\"" + effect.name + "\" names two effects");
                for (size_t t = 0; t < effect.targets.size(); ++t) {
                    const std::string& name = effect.targets[t];
                    // Different names can give one stem: "a:b" and "a_b" both become "a_b", so
                    // their files would collide. The map spans all effects, and the same target in
                    // two effects is allowed because the stored name is equal.
                    auto [it, added] = outputStems.emplace(fileStem(name), name);
                    if (!added && it->second != name)
                        fail(ep.index(i).key("targets").index(t),
                             "\"" + name + "\" and \"" + it->second + "\" would be written to the same files");
                }
                scene.effects.push_back(std::move(effect));
            }
        }
        return loaded;
    }

private:
    std::string file_;
    std::string directory_;
};

}  // namespace

// Replaces the single integer conversion by the frame and "%%" by "%": "cloth.%04d.obj" at frame 7
// gives "cloth.0007.obj".
std::string expandFramePattern(const std::string& pattern, int frame) {
    std::string result;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            result += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            result += '%';
            ++i;
            continue;
        }
        // %[flags][width]d|i|u, nothing else: the pattern never reaches printf as it stands.
        size_t j = i + 1;
        // In "%04d" the 0 is taken as a flag and the 4 as the width.
        std::string flags;
        while (j < pattern.size() && std::string("0-+ ").find(pattern[j]) != std::string::npos) flags += pattern[j++];
        std::string width;
        // At most three digits are taken; a fourth would then stand where the conversion letter
        // must be and is refused.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width.size() < 3)
            width += pattern[j++];
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u'))
            throw SceneError("the pattern \"" + pattern +
                             "\" must hold one integer conversion such as %04d (and %% for a percent sign)");
        char buffer[64];
        // The format is rebuilt from the accepted parts and always ends in d, which matches the
        // int argument, so "%u" also prints a negative frame with its sign.
        std::string format = "%" + flags + width + "d";
        std::snprintf(buffer, sizeof buffer, format.c_str(), frame);
        result += buffer;
        ++conversions;
        // Leaves i on the conversion letter, and the loop's own increment steps past it.
        i = j;
    }
    // Without a conversion every frame would name the same file, and with two it would be unclear
    // which one is the frame.
    if (conversions != 1)
        throw SceneError("the pattern \"" + pattern + "\" must hold exactly one integer conversion such as %04d");
    return result;
}

// Replaces each control byte and each character with a special meaning in file paths by '_', so
// "arm/left" becomes "arm_left". Bytes from 128 up are kept, which leaves UTF-8 names intact.
// Distinct names may end up equal, and load() checks targets for that.
std::string fileStem(const std::string& objectName) {
    std::string stem;
    for (char c : objectName) {
        unsigned char u = static_cast<unsigned char>(c);
        bool bad = u < 32 || u == 127 || std::string("/\\:*?\"<>|").find(c) != std::string::npos;
        stem += bad ? '_' : c;
    }
    // These two names mean directories, so they become "_" and "__".
    if (stem == "." || stem == "..") stem = std::string(stem.size(), '_');
    return stem;
}

LoadedScene parseScene(const std::string& text, const std::string& path,
                       const std::optional<FrameRange>& frames) {
    // A range given by the caller is checked here because frames() sees only the one in the file,
    // and loadMesh counts on first not exceeding last.
    if (frames && frames->first > frames->second)
        throw SceneError("--frames: the first frame " + std::to_string(frames->first) + " comes after the last " +
                         std::to_string(frames->second));
    Json json;
    try {
        json = Json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // also a number too large for a double
        std::string what = e.what();
        if (size_t close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
            what = what.substr(close + 2);
        throw SceneError(path + ": invalid JSON: " + what);
    }
    // Mesh paths are resolved against the folder of the scene file: "scenes/a.json" gives
    // "scenes", and a bare "a.json" gives an empty directory, which means the current one.
    std::string directory = std::filesystem::path(path).parent_path().string();
    SceneChecker checker(path, directory);
    LoadedScene loaded = checker.load(json, frames);
    loaded.path = path;
    loaded.directory = directory;
    return loaded;
}

LoadedScene loadScene(const std::string& path, const std::optional<FrameRange>& frames) {
    std::error_code ec;
    // Some platforms open a directory as a stream that yields no text, which would surface as a
    // puzzling JSON error. With the error_code overload a missing path does not throw here; it is
    // reported by the failed open below.
    if (std::filesystem::is_directory(path, ec)) throw SceneError(path + ": is a directory, not a scene file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SceneError(path + ": cannot open the scene file");
    std::ostringstream text;
    text << in.rdbuf();
    return parseScene(text.str(), path, frames);
}

}  // namespace runner
