/*
 * Turns scene JSON into a LoadedScene, or throws a SceneError whose text names the file and
 * usually the JSON path at fault. Text is read by loadScene, then parseScene checks its nesting
 * depth, parses it and hands the tree to a SceneChecker. The checker's load() goes strictly in
 * order: global settings, then objects with their meshes and weights, then the parent links, then
 * effects, because each stage looks up what the earlier ones stored. Mesh and weight files are
 * opened during these checks, and their paths gather in mutable lists that parseScene collects
 * once load() has returned. The frame pattern and file stem helpers at the end also serve the
 * checks.
 */
#include "runner/scene/scene_loader.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdint>

#include "runner/files/file_names.h"
#include "runner/scene/mesh_sequence.h"
#include "runner/scene/obj_reader.h"
#include "runner/scene/scene_error.h"
#include "runner/cli/suggest.h"
#include "runner/scene/weight_file.h"

namespace runner {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// A JSON path such as objects[2].weights.pin, built as the checks descend.
class JsonPath {
public:
    JsonPath() = default;
    // Returns an extended copy and leaves this path as it was, so one parent path can serve all
    // its children. key("pin") on objects[2].weights gives objects[2].weights.pin, while key("10")
    // or key("my-map") gives the bracketed form ["10"] or ["my-map"].
    JsonPath key(const std::string& name) const {
        JsonPath p = *this;
        // A key that starts with a digit (a frame) is quoted so it cannot read as an index.
        bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        for (char c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
        // The dot is left out at the root, so the first key reads objects and not .objects. In the
        // other branch dump() supplies the quotes and escapes any quote or control character
        // inside the key.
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

/// Scene JSON nested deeper than this is refused before parsing: real scenes need six
/// levels, and the parser's copies and the checks recurse once per level.
constexpr int kMaxJsonDepth = 64;

/// More frames than this in one range is taken for a typo (an extra digit or two).
constexpr int64_t kMaxFrameCount = 1000000;

/// The plug-in's world-transform walk follows at most this many parents; a deeper chain
/// would give another result than the host's own transform.
constexpr size_t kMaxParentDepth = 100000;

/// A file name component longer than this cannot be made on the usual file systems.
constexpr size_t kMaxFieldWidth = 255;

/// "angleUnit": "degrees" turns every angles value into radians with this factor.
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

/// Why a range of frames is refused (empty: it is not).
std::string frameCountFault(const FrameRange& range) {
    // The bounds are widened before subtracting, since the full 32-bit range holds 4294967296
    // frames and would overflow an int. Callers refuse a reversed range first; here it would give
    // a count of zero or less and pass as faultless.
    const int64_t count = int64_t(range.second) - int64_t(range.first) + 1;
    if (count <= kMaxFrameCount) return {};
    return std::to_string(count) + " frames (" + std::to_string(range.first) + " to " + std::to_string(range.second) +
           ") are more than " + std::to_string(kMaxFrameCount) + "; this is taken for a typo";
}

/// The allowed key nearest to an unknown one, when it is near enough to be a slip.
std::string nearestKey(const std::string& key, const std::set<std::string>& allowed) {
    return nearestName(key, std::vector<std::string>(allowed.begin(), allowed.end()));
}

/// Refuses text whose brackets nest deeper than kMaxJsonDepth, before the parser sees it.
void checkJsonDepth(const std::string& text, const std::string& path) {
    // One pass over the raw bytes without recursion, so the depth of the text costs no stack. Only
    // brackets outside strings count, which is why the scan has to follow quotes and escapes. Line
    // and column are kept for the message, the column in bytes from 1.
    int depth = 0;
    size_t line = 1, column = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        ++column;
        if (c == '\n') ++line, column = 0;
        if (inString) {
            // A backslash shields exactly one following character. In "a\\" the second backslash
            // is the shielded one, so the closing quote still ends the string; in "a\"[" the quote
            // is shielded and the bracket stays text.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // The 64th open bracket still passes and the 65th throws. The limit applies to arrays
            // and objects together, as both cost the parser and the checks a level.
            if (++depth > kMaxJsonDepth)
                throw SceneError(path + ": line " + std::to_string(line) + ", column " + std::to_string(column) +
                                 ": the JSON nests deeper than " + std::to_string(kMaxJsonDepth) +
                                 " levels of arrays and objects; a scene needs far fewer");
        } else if (c == ']' || c == '}') {
            // Unmatched closing brackets can take the depth below zero. Nothing is reported for
            // them here, because Json::parse refuses such text right afterwards.
            --depth;
        }
    }
}

// Declared ahead because readMesh and weightsFromFile below add its suggestion to their messages,
// while its body follows the class.
std::string nearbyFile(const std::string& path, const std::string& extension);

/// Checks one scene; every fault ends in fail() with the file and JSON path.
class SceneChecker {
public:
    // file is only the prefix of messages; directory is what mesh and weight file names in the
    // scene are resolved against, and may be empty for a scene in the current directory.
    SceneChecker(std::string file, std::string directory)
        : file_(std::move(file)), directory_(std::move(directory)) {}

    // Marked noreturn so that value-returning checks such as integer() can end in a call to it. An
    // empty path means the fault belongs to the scene as a whole, and the message then goes
    // straight from the file name to the text.
    [[noreturn]] void fail(const JsonPath& at, const std::string& what) const {
        if (at.text().empty()) throw SceneError(file_ + ": " + what);
        throw SceneError(file_ + ": " + at.text() + ": " + what);
    }

    // Gives the "found ..." half of type messages. Floating-point numbers have their own wording
    // so that 2.5 in an integer's place reads "expected an integer, found a floating-point number"
    // and not the puzzling "found a number".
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

    // Stops at the first key outside the allowed set, in the order the scene lists them, since
    // ordered_json keeps that order. Callers run it before looking for required keys, so a
    // misspelt "nmae" is reported as an unknown key and not as a missing name.
    void onlyKeys(const Json& object, const JsonPath& at, const std::set<std::string>& allowed) const {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!allowed.count(it.key())) {
                const std::string nearest = nearestKey(it.key(), allowed);
                fail(at.key(it.key()),
                     nearest.empty() ? "unknown key" : "unknown key (did you mean \"" + nearest + "\"?)");
            }
    }

    /// "\"Bal\" is not an object of the scene (did you mean \"Ball\"?)".
    static std::string notAnObject(const std::string& name, const std::map<std::string, size_t>& objectIndex) {
        std::vector<std::string> names;
        names.reserve(objectIndex.size());
        for (const auto& entry : objectIndex) names.push_back(entry.first);
        return "\"" + name + "\" is not an object of the scene" + didYouMean(name, names);
    }

    // Hands back the very reference it was given, so the check can sit inside an initialisation,
    // as loadEffect does for the weight. The result lives only as long as the JSON tree.
    const Json& requireObject(const Json& value, const JsonPath& at) const {
        if (!value.is_object()) fail(at, "expected an object, found " + describe(value));
        return value;
    }

    // Accepts a value that fits 32 bits, whichever way the JSON writes it: 5, -5, 5.0 and 1e3
    // pass, 2147483648 is out of range, and 2.5 is not an integer. Text, booleans and null end in
    // the last fail().
    int32_t integer(const Json& value, const JsonPath& at) const {
        if (value.is_number_integer()) {
            // The parser stores non-negative integers as unsigned and negative ones as signed. The
            // unsigned case has to be read as uint64_t, because a value above INT64_MAX would turn
            // negative in the signed read and could pass the range test.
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
            // A double holds every 32-bit integer exactly, so the range test and the cast lose
            // nothing. An integer too long for 64 bits also arrives here, because the parser falls
            // back to a double for it, and is then refused as out of range.
            const double v = value.get<double>();
            if (std::isfinite(v) && v == std::floor(v)) {
                if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
                fail(at, "the integer " + value.dump() + " is out of range");
            }
        }
        fail(at, "expected an integer, found " + describe(value));
    }

    // Integers and floating-point numbers are both taken and become a double. The range a value
    // must have is left to the caller, as load() does for fps.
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
        if (!value.is_array() || value.size() != 3)
            fail(at, "expected an array of three numbers, found " + describe(value) +
                         (value.is_array() ? " of " + std::to_string(value.size()) : ""));
        // Braced initialisers are evaluated from left to right, so the first bad component is the
        // one reported, with its own index, such as position[1].
        return {number(value[0], at.index(0)), number(value[1], at.index(1)),
                number(value[2], at.index(2))};
    }

    // The whole key must be one number: "1" and "1.5" pass, "1a" leaves characters over and " 1"
    // or "+1" does not parse. from_chars ignores the locale, so the decimal point is a dot
    // everywhere. It does read "inf" and "nan", which is why finiteness is tested separately.
    double frameKey(const std::string& key, const JsonPath& at) const {
        double frame = 0;
        const char* end = key.data() + key.size();
        auto result = std::from_chars(key.data(), end, frame);
        if (key.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(frame))
            fail(at, "a key must be a frame number, e.g. \"1\"");
        return frame;
    }

    /// A constant, or keyed {"frame": value}; read(value, path) reads one value.
    template <typename T, typename Read>
    standin::Track<T> track(const Json& value, const JsonPath& at, bool keyedForm, Read read) const {
        // The form is decided by the caller, because only it knows whether an object can mean
        // something other than keys. Both forms go through the same read function, so each keyed
        // value meets the same checks as a constant one.
        standin::Track<T> result;
        if (keyedForm) {
            if (value.empty()) fail(at, "a keyed value needs at least one key");
            for (auto it = value.begin(); it != value.end(); ++it) {
                JsonPath keyPath = at.key(it.key());
                double frame = frameKey(it.key(), keyPath);
                // Keys that differ as text can be the same frame: "1" and "1.0" both give 1.0.
                // Without this test the later value would silently replace the earlier one.
                if (result.keys.count(frame)) fail(keyPath, "the frame is keyed twice");
                result.keys[frame] = read(it.value(), keyPath);
            }
        } else {
            result = standin::Track<T>::constant(read(value, at));
        }
        return result;
    }

    // Tests the shape before track() so that the message can name both accepted forms; number()
    // alone would mention only a plain number. pointTrack does the same for points.
    standin::ScalarTrack scalarTrack(const Json& value, const JsonPath& at) const {
        if (!value.is_object() && !value.is_number())
            fail(at, "expected a number or keyed numbers {\"1\": 0.5}, found " + describe(value));
        return track<double>(value, at, value.is_object(),
                             [this](const Json& v, const JsonPath& p) { return number(v, p); });
    }

    standin::PointTrack pointTrack(const Json& value, const JsonPath& at) const {
        if (!value.is_object() && !value.is_array())
            fail(at, "expected [x, y, z] or keyed {\"1\": [x, y, z]}, found " + describe(value));
        return track<standin::Point>(value, at, value.is_object(),
                                     [this](const Json& v, const JsonPath& p) { return point(v, p); });
    }

    /// "angleUnit": "radians" (the default) or "degrees".
    bool angleUnitIsDegrees(const Json& json) const {
        // An absent key means radians. The answer covers the whole scene, so load() asks once and
        // keeps it for the objects.
        if (!json.contains("angleUnit")) return false;
        const JsonPath at = JsonPath().key("angleUnit");
        const std::string unit = string(json["angleUnit"], at);
        if (unit == "degrees") return true;
        if (unit == "radians") return false;
        fail(at, "unknown angle unit \"" + unit + "\" (expected \"radians\" or \"degrees\")" +
                     didYouMean(unit, {"radians", "degrees"}));
    }

    // Despite its name the result is also the path that gets opened, for meshes and weight files
    // alike. It is joined and tidied as text alone: with the directory "scenes", "../meshes/a.obj"
    // becomes "meshes/a.obj". An absolute name replaces the directory, as fs::path's / does.
    std::string meshDisplayName(const std::string& relative) const {
        return (fs::path(directory_) / fs::path(relative)).lexically_normal().generic_string();
    }

    /// suggest: a file that is not there gets the nearest OBJ of its folder (a `mesh`; the
    /// files of a sequence differ in their frames, which is no slip).
    ObjMesh readMesh(const std::string& relative, const JsonPath& at, const std::string& role,
                     bool suggest = false) const {
        // An empty name has to be caught here, because joined to the directory it would name the
        // folder itself.
        if (relative.empty()) fail(at, "the file name is empty");
        std::string display = meshDisplayName(relative);
        // Recorded once per read with the part it plays, such as "the mesh of Ball", so a file
        // shared by two objects is listed twice. parseScene later puts the list into
        // LoadedScene::inputFiles.
        inputFiles_.emplace_back(role, display);
        try {
            // Only ObjFileError is caught and given the JSON path. A fault in the text of the OBJ
            // is a plain SceneError that already names its file and line, so it passes through
            // unchanged.
            return readObj(display, display);
        } catch (const ObjFileError& e) {  // the file itself: named with the scene's place for it
            std::error_code ec;
            // symlink_status looks at the entry itself without following it, so a link whose
            // target is gone counts as present and gets no suggestion. An error in the lookup is
            // not thrown but left in ec.
            const bool missing = suggest && fs::symlink_status(display, ec).type() == fs::file_type::not_found;
            fail(at, e.what() + (missing ? nearbyFile(display, ".obj") : std::string()));
        } catch (const std::bad_alloc&) {
            // Caught close to the read so that the message names the mesh; the handler in
            // parseScene could only name the scene.
            fail(at, display + ": out of memory while reading it");
        }
    }

    // Needs object.type and object.name already set, as the type decides which keys are allowed
    // and the name goes into the file's recorded role. Afterwards the object has its rest points,
    // which loadWeights counts.
    void loadMesh(standin::ObjectDesc& object, const Json& json, const JsonPath& at,
                  const FrameRange& runFrames, int setupFrame) const {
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
            // For a single mesh meshPath keeps the name as the scene writes it, relative to the
            // scene's folder. The sequence branch stores the joined path instead, and
            // weightsFromColours relies on that difference.
            object.meshPath = string(json["mesh"], p);
            takeMesh(object, readMesh(object.meshPath, p, "the mesh of " + object.name, true));
            return;
        }
        JsonPath p = at.key("meshSequence");
        object.meshSequencePattern = string(json["meshSequence"], p);
        // expandFramePattern knows nothing of the JSON, so its error is caught and thrown again
        // with the path of meshSequence in front.
        auto fileOf = [&](int frame) {
            try {
                return expandFramePattern(object.meshSequencePattern, frame);
            } catch (const SceneError& e) {
                fail(p, e.what());
            }
        };
        // The set-up frame's file gives the rest mesh (read even when that frame is not
        // evaluated); every frame that runs gives its points. Each file is read and checked
        // now, then let go: the run reads a frame's file again when it gets there.
        const std::string restFile = fileOf(setupFrame);
        const std::string sequenceRole = object.name + "'s meshSequence";
        // Read before the loop because its point count and faces are what every other frame is
        // measured against.
        ObjMesh rest = readMesh(restFile, p, "frame " + std::to_string(setupFrame) + " of " + sequenceRole);
        // The function object copies the directory and the pattern, since the object keeps this
        // frame source after the checker and the locals here are gone. It builds the same path as
        // meshDisplayName, so the run opens the files that were checked.
        auto frames = std::make_shared<MeshSequenceFrames>(
            [directory = directory_, pattern = object.meshSequencePattern](int frame) {
                return (fs::path(directory) / fs::path(expandFramePattern(pattern, frame))).lexically_normal().generic_string();
            },
            rest.points.size(), rest.faces);
        bool restAdded = false;
        // Slots the set-up frame in where it belongs by number, so addFrame is called in rising
        // order. With frames 1 to 3 and set-up frame 2 the calls are 1, 2, 3: frame 2 is skipped
        // in the loop and added when 3 comes up. The flag stops it from being added twice.
        auto addRest = [&] {
            frames->addFrame(setupFrame, true);
            restAdded = true;
        };
        // Counts in 64 bits because the last frame may be INT32_MAX, where incrementing a 32-bit
        // counter would overflow before the loop could end.
        for (int64_t f = runFrames.first; f <= runFrames.second; ++f) {
            const int frame = static_cast<int>(f);
            if (!restAdded && setupFrame < frame) addRest();
            // This frame's file was read above as the rest mesh, so it is neither read again nor
            // compared with itself.
            if (frame == setupFrame) continue;
            const std::string frameFile = fileOf(frame);
            ObjMesh mesh = readMesh(frameFile, p, "frame " + std::to_string(frame) + " of " + sequenceRole);
            // Points are matched between frames by index, so an equal count is the least that is
            // needed. The faces are compared too, since the object has one face list, the rest
            // mesh's, for all its frames.
            if (mesh.points.size() != rest.points.size())
                fail(p, meshDisplayName(frameFile) + " has " + std::to_string(mesh.points.size()) +
                            " points, the set-up frame's " + meshDisplayName(restFile) + " has " +
                            std::to_string(rest.points.size()));
            if (mesh.faces != rest.faces)
                fail(p, meshDisplayName(frameFile) + " has other faces than the set-up frame's " +
                            meshDisplayName(restFile));
            // The comparison is of bits, not of values: 0.0 and -0.0 count as different, so a
            // frame marked as equal to the rest mesh is an exact repeat. The test for empty comes
            // first because memcmp must not be given a null pointer, even for zero bytes.
            const bool sameAsRest =
                rest.points.empty() || std::memcmp(mesh.points.data(), rest.points.data(),
                                                   rest.points.size() * sizeof(standin::Point)) == 0;
            frames->addFrame(frame, sameAsRest);
        }
        // Reached with the flag unset when the set-up frame is the last frame of the run or comes
        // after it, for example set-up frame 5 with frames 1 to 3.
        if (!restAdded) addRest();
        object.meshPath = meshDisplayName(restFile);
        // The rest mesh is moved out only now, because every pass of the loop above still compares
        // against its points and faces.
        takeMesh(object, std::move(rest));
        object.frameSource = std::move(frames);
    }

    /// {"pin": "pin.txt"}: one weight per point from a file beside the scene.
    std::vector<double> weightsFromFile(const Json& value, const JsonPath& at, size_t count) const {
        // loadWeights has already made sure the value is a string. The count is the number of rest
        // points, and goes to the reader as the number of weights wanted.
        const std::string relative = value.get<std::string>();
        if (relative.empty()) fail(at, "the file name is empty");
        const std::string display = meshDisplayName(relative);
        // Kept apart from inputFiles_ because LoadedScene also reports weight files as a list of
        // their own; parseScene adds them to the input files at the end.
        weightFiles_.push_back(display);
        try {
            return readWeightFile(display, display, count);
        } catch (const SceneError& e) {  // a file that is not there gets the nearest of its kind
            std::error_code ec;
            const bool missing = fs::symlink_status(display, ec).type() == fs::file_type::not_found;
            // Every SceneError of the reader gets the JSON path, but only a missing file gets a
            // suggestion. It is sought among files with the extension that was asked for, so
            // "pn.txt" can lead to "pin.txt" but not to "pin.obj".
            fail(at, e.what() + (missing ? nearbyFile(display, fs::path(display).extension().string()) : std::string()));
        }
    }

    /// {"vertexColor": 0}, or any object whose keys are not frame numbers (which then gets
    /// the nearest known key): the keyed form has only frame numbers for keys.
    static bool isVertexColourForm(const Json& value) {
        // A single key that does not begin like a number is enough. {"1": [...]} is keyed,
        // {"vertexColour": 0} goes to weightsFromColours, whose key check reports it, and {} is
        // neither, so track() refuses it for having no keys.
        if (!value.is_object()) return false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const char first = it.key().empty() ? '\0' : it.key()[0];
            if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' || first == '.'))
                return true;
        }
        return false;
    }

    /// {"pin": {"vertexColor": 0}}: channel 0, 1 or 2 (r, g, b) of the vertex colours on the
    /// `v` lines of the mesh file (the set-up frame's file of a sequence).
    std::vector<double> weightsFromColours(const standin::ObjectDesc& object, const Json& value,
                                           const JsonPath& at) const {
        onlyKeys(value, at, {"vertexColor"});
        if (!value.contains("vertexColor")) fail(at, "expected {\"vertexColor\": 0, 1 or 2}");
        const JsonPath cp = at.key("vertexColor");
        const int32_t channel = integer(value["vertexColor"], cp);
        if (channel < 0 || channel > 2)
            fail(cp, "expected the colour channel 0, 1 or 2 (r, g, b), found " + std::to_string(channel));
        // Relies on loadMesh having filled restPoints and pointExtras, both taken from the same
        // OBJ file and therefore in the same order.
        const size_t count = object.restPoints.size();
        // A sequence's meshPath already names its set-up frame's file as messages do.
        const std::string file =
            object.meshSequencePattern.empty() ? meshDisplayName(object.meshPath) : object.meshPath;
        // Starts at count, the value that means every point has a colour. Two failures are told
        // apart below: an empty result means that no point has a colour, and a smaller index means
        // that some have and this is the first without.
        size_t without = count;
        std::vector<double> weights = vertexColorChannel(object.pointExtras, count, channel, &without);
        if (weights.empty())
            fail(cp, file + " has no vertex colours (v lines of six numbers: v x y z r g b)");
        // The index is 0-based and the message counts v lines from 1, so index 3 is reported as
        // the fourth v line.
        if (without < count)
            fail(cp, file + ": the " + ordinal(without + 1) + " v line has no vertex colour; every point needs one");
        return weights;
    }

    void loadWeights(standin::ObjectDesc& object, const Json& json, const JsonPath& at) const {
        requireObject(json, at);
        if (object.type != standin::ObjectType::Mesh) fail(at, "only a Mesh object has weight maps");
        const size_t count = object.restPoints.size();
        // Reads one full set of weights, and serves both for a plain array and for each frame of a
        // keyed map. Every frame must therefore give one weight per rest point, and a bad entry is
        // named by its own index.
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
            // The forms are told apart by shape, and the order matters: the colour form and the
            // keyed form are both objects, so the colour form has to be picked out before the
            // keyed one is assumed. File and colour weights become constant tracks, as they hold
            // one set for all frames.
            if (it.value().is_string()) {
                map.values = standin::Track<std::vector<double>>::constant(weightsFromFile(it.value(), p, count));
                object.weights.push_back(std::move(map));
                continue;
            }
            if (isVertexColourForm(it.value())) {
                map.values = standin::Track<std::vector<double>>::constant(weightsFromColours(object, it.value(), p));
                object.weights.push_back(std::move(map));
                continue;
            }
            map.keyed = it.value().is_object();
            if (!map.keyed && !it.value().is_array())
                fail(p, "expected an array of weights, a file name or keyed {\"1\": [...]}, found " +
                            describe(it.value()));
            map.values = track<std::vector<double>>(it.value(), p, map.keyed, readMap);
            object.weights.push_back(std::move(map));
        }
    }

    // Builds one object from its own JSON alone. What depends on other objects, such as a name
    // used twice or a parent's existence, is checked by load() once it is known.
    standin::ObjectDesc loadObject(const Json& json, const JsonPath& at, const FrameRange& runFrames,
                                   int setupFrame) const {
        requireObject(json, at);
        onlyKeys(json, at, {"name", "type", "parent", "mesh", "meshSequence", "position", "angles",
                            "scale", "childOffset", "weights"});
        standin::ObjectDesc object;
        if (!json.contains("name")) fail(at, "an object needs a name");
        object.name = string(json["name"], at.key("name"));
        if (object.name.empty()) fail(at.key("name"), "the name is empty");
        if (!json.contains("type")) fail(at, "an object needs a type (\"Mesh\", \"Null\" or \"Procedural\")");
        const std::string type = string(json["type"], at.key("type"));
        if (type == "Mesh") object.type = standin::ObjectType::Mesh;
        else if (type == "Null") object.type = standin::ObjectType::Null;
        else if (type == "Procedural") object.type = standin::ObjectType::Procedural;
        else fail(at.key("type"), "unknown object type \"" + type + "\" (expected \"Mesh\", \"Null\" or \"Procedural\")");
        // Only stored here: the parent may be listed further down in the scene, so checkParents
        // looks it up when all objects are loaded.
        if (json.contains("parent")) object.parent = string(json["parent"], at.key("parent"));
        if (json.contains("position")) object.position = pointTrack(json["position"], at.key("position"));
        if (json.contains("angles")) {
            // Keyed and constant angles both end up as keys of the track, so one loop converts
            // either form: 180 becomes about 3.14159. anglesInDegrees_ must have been set by
            // load() before the first object is read.
            object.angles = pointTrack(json["angles"], at.key("angles"));
            // The host takes radians: degrees are converted once, here.
            if (anglesInDegrees_)
                for (auto& key : object.angles.keys)
                    for (double& angle : key.second) angle *= kRadiansPerDegree;
        }
        if (json.contains("scale")) object.scale = pointTrack(json["scale"], at.key("scale"));
        if (json.contains("childOffset"))
            object.childOffset = pointTrack(json["childOffset"], at.key("childOffset"));
        // The mesh comes before the weights, because loadWeights checks its arrays against the
        // number of rest points and takes vertex colours from the mesh just read.
        loadMesh(object, json, at, runFrames, setupFrame);
        if (json.contains("weights")) loadWeights(object, json["weights"], at.key("weights"));
        return object;
    }

    // Keys are free here, so there is no list of allowed ones. Items are stored in the order the
    // scene writes them. A bad shape for a known key is refused with a message about that key
    // before the general reading by shape begins.
    standin::StoredBlockDesc loadBlock(const Json& json, const JsonPath& at,
                                       const std::map<std::string, size_t>& objectIndex) const {
        requireObject(json, at);
        standin::StoredBlockDesc block;
        for (auto it = json.begin(); it != json.end(); ++it) {
            JsonPath p = at.key(it.key());
            const Json& value = it.value();
            standin::StoredItem item;
            // The plug-in's own items have one type each; any other key is taken by its shape.
            const std::string& key = it.key();
            // "CollisionItem_" is 14 characters long, so the key must go on past that with digits
            // only. "CollisionItem_3" must name an object, while "CollisionItem_" or
            // "CollisionItem_3a" is an ordinary key whose type follows from its value.
            const bool isCollisionItem = key.rfind("CollisionItem_", 0) == 0 && key.size() > 14 &&
                                         key.find_first_not_of("0123456789", 14) == std::string::npos;
            std::optional<standin::StoredItem::Kind> expected;
            if (key == "Iterations" || key == "CollisionItemsNum") expected = standin::StoredItem::Kind::Int;
            else if (key == "StregthWeightTool") expected = standin::StoredItem::Kind::Weight;
            else if (isCollisionItem) expected = standin::StoredItem::Kind::Object;
            // Lets 2.5 through, as it is a number; integer() refuses it below, so the range and
            // whole-number rules are kept in one place.
            if (expected == standin::StoredItem::Kind::Int && !value.is_number())
                fail(p, "expected an integer, found " + describe(value));
            if (expected == standin::StoredItem::Kind::Weight && !value.is_array())
                fail(p, "expected a weight selection, an array of three integers, found " + describe(value));
            if (expected == standin::StoredItem::Kind::Object && !value.is_string())
                fail(p, "expected the name of an object of the scene, found " + describe(value));
            if (value.is_number()) {
                item.kind = standin::StoredItem::Kind::Int;
                item.intValue = integer(value, p);
            } else if (value.is_array()) {
                if (value.size() != 3)
                    fail(p, "a weight selection is an array of three integers, found an array of " +
                                std::to_string(value.size()));
                item.kind = standin::StoredItem::Kind::Weight;
                for (size_t i = 0; i < 3; ++i) item.weight[i] = integer(value[i], p.index(i));
            } else if (value.is_string()) {
                item.kind = standin::StoredItem::Kind::Object;
                item.objectName = value.get<std::string>();
                // objectIndex is complete by now, because load() reads effects after all objects.
                // The name itself is stored, not the index.
                if (!objectIndex.count(item.objectName))
                    fail(p, notAnObject(item.objectName, objectIndex));
            } else {
                fail(p, "expected an integer, an array of three integers or an object name, found " +
                            describe(value));
            }
            block.items.emplace_back(it.key(), item);
        }
        return block;
    }

    // Takes the finished objects, their name index and the names of all weight maps, so each name
    // an effect mentions can be resolved at once. Names shared between effects are left to load(),
    // which sees them all.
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
        std::set<std::string> targetNames;
        for (size_t i = 0; i < targets.size(); ++i) {
            std::string name = string(targets[i], tp.index(i));
            auto found = objectIndex.find(name);
            if (found == objectIndex.end()) fail(tp.index(i), notAnObject(name, objectIndex));
            // The index is a position in scene.objects, which no longer grows at this stage, so
            // the reference stays valid.
            const standin::ObjectDesc& target = scene.objects[found->second];
            if (target.type != standin::ObjectType::Mesh)
                fail(tp.index(i), "\"" + name + "\" is a " +
                                      (target.type == standin::ObjectType::Null ? "Null" : "Procedural") +
                                      " object, not a Mesh");
            // insert() reports false for a name already present, so the second mention is refused
            // at its own index.
            if (!targetNames.insert(name).second) fail(tp.index(i), "\"" + name + "\" is a target twice");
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
            // mapNames is gathered from all objects, so this catches a name that no object has. It
            // does not tell which object the map belongs to.
            if (!mapNames.count(*effect.weightMap))
                fail(wp.key("map"), "\"" + *effect.weightMap + "\" is not a weight map of the scene" +
                                          didYouMean(*effect.weightMap,
                                                     std::vector<std::string>(mapNames.begin(), mapNames.end())));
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
            // Colliders are held to less than targets: an object of any type is accepted, a
            // repeated name is kept, and the list may be empty.
            for (size_t i = 0; i < colliders.size(); ++i) {
                std::string name = string(colliders[i], cp.index(i));
                if (!objectIndex.count(name)) fail(cp.index(i), notAnObject(name, objectIndex));
                effect.colliders.push_back(name);
            }
        }
        if (json.contains("data")) effect.data = loadBlock(json["data"], at.key("data"), objectIndex);
        return effect;
    }

    FrameRange frames(const Json& json, const JsonPath& at) const {
        if (!json.is_array() || json.size() != 2)
            fail(at, "expected [first, last], two integers");
        FrameRange range{integer(json[0], at.index(0)), integer(json[1], at.index(1))};
        // The order is checked before the count, since frameCountFault expects first not to come
        // after last. [5, 5] is one frame, [1, 1000000] is just within the limit and [0, 1000000]
        // is one frame over it.
        if (range.first > range.second)
            fail(at, "the first frame " + std::to_string(range.first) + " comes after the last " +
                         std::to_string(range.second));
        if (const std::string fault = frameCountFault(range); !fault.empty()) fail(at, fault);
        return range;
    }

    /// Parents exist, form no cycle and no chain deeper than the plug-in follows. Each
    /// object's depth is worked out once, so the check is linear in the number of objects.
    void checkParents(const standin::SceneDesc& scene, const std::map<std::string, size_t>& objectIndex) const {
        JsonPath objectsPath = JsonPath().key("objects");
        const size_t n = scene.objects.size();
        // SIZE_MAX stands for "no parent". Names are turned into indices first, so an unknown
        // parent is reported before any chain is walked.
        std::vector<size_t> parentOf(n, SIZE_MAX);
        for (size_t i = 0; i < n; ++i) {
            const standin::ObjectDesc& object = scene.objects[i];
            if (object.parent.empty()) continue;
            auto found = objectIndex.find(object.parent);
            if (found == objectIndex.end())
                fail(objectsPath.index(i).key("parent"), notAnObject(object.parent, objectIndex));
            parentOf[i] = found->second;
        }
        // Two values at the top of the range mark objects without a depth yet: kUnknown for not
        // visited, and kOnPath for visited in the present walk. A real depth is at most
        // kMaxParentDepth, so it cannot be mistaken for either.
        constexpr size_t kUnknown = SIZE_MAX, kOnPath = SIZE_MAX - 1;
        std::vector<size_t> depth(n, kUnknown);  // number of parents above the object
        std::vector<size_t> path;
        for (size_t i = 0; i < n; ++i) {
            path.clear();
            size_t at = i;
            // Climbs until it passes a root, meets an object whose depth is known, or comes back
            // to one on its own path. Each object enters a path only once, which is what makes the
            // check linear.
            while (at != SIZE_MAX && depth[at] == kUnknown) {
                depth[at] = kOnPath;
                path.push_back(at);
                at = parentOf[at];
            }
            // The marks of earlier walks have all been replaced by depths, so kOnPath can only
            // mean this walk. If A's parent is B, B's is C and C's is B, the path is A, B, C and
            // the climb returns to B; start skips A and the message reads "B -> C -> B".
            if (at != SIZE_MAX && depth[at] == kOnPath) {
                size_t start = 0;
                while (path[start] != at) ++start;
                std::string text;
                for (size_t k = start; k < path.size(); ++k) text += scene.objects[path[k]].name + " -> ";
                fail(objectsPath.index(at).key("parent"), "the parents form a cycle: " + text + scene.objects[at].name);
            }
            // The last object on the path has no parents when the climb ran past a root, otherwise
            // one more than the known object it reached.
            size_t above = at == SIZE_MAX ? 0 : depth[at] + 1;
            // Runs backwards, from the topmost object down. For a path a, b, c with c a root,
            // above is 0 and the depths become 0 for c, 1 for b and 2 for a. Thus the object
            // reported as too deep is the highest one in the chain that exceeds the limit.
            for (size_t k = path.size(); k-- > 0;) {
                depth[path[k]] = above + (path.size() - 1 - k);
                if (depth[path[k]] > kMaxParentDepth)
                    fail(objectsPath.index(path[k]).key("parent"),
                         "\"" + scene.objects[path[k]].name + "\" has " + std::to_string(depth[path[k]]) +
                             " parents above it; the plug-in follows at most " + std::to_string(kMaxParentDepth));
            }
        }
    }

    /// A target's output files must open as files of their own on every system: no Windows
    /// device name, and no other target's names under case folding and normalisation.
    void checkOutputName(const std::string& name, const JsonPath& at,
                         std::map<std::string, std::string>& outputStems) const {
        // outputStems is shared by all effects of a scene and grows with each call. The file stem
        // is compared and not the object's name, because two names can differ and still give one
        // file.
        const std::string stem = fileStem(name);
        if (const std::string device = windowsDeviceName(stem); !device.empty())
            fail(at, "\"" + name + "\" would name output files after the Windows device " + device +
                         " (CON, PRN, AUX, NUL, COM1-9 and LPT1-9 are devices there, with any extension)");
        auto [it, added] = outputStems.emplace(fileNameKey(stem), name);
        // emplace leaves an existing entry alone, so it->second is the first target that took this
        // key. The same object being a target of several effects is no clash.
        if (added || it->second == name) return;
        // Either both names become one file name (a character that no file name holds
        // becomes _), or their file names differ only where some file systems do not look.
        const std::string other = fileStem(it->second);
        // Names "a/b" and "a:b" both have the stem "a_b" and get the first explanation. Stems that
        // differ but share a key get the second.
        const std::string why =
            other == stem ? "both are written as \"" + stem + "\": a character that a file name cannot hold (/ \\ : * ? \" < > | or a control character) becomes _"
                          : "file names on Windows and macOS ignore case and Unicode normalisation";
        fail(at, "\"" + name + "\" and \"" + it->second + "\" would be written to the same files (" + why + ")");
    }

    /// The files read so far, taken out of the checker.
    std::vector<std::pair<std::string, std::string>> takeInputFiles() { return std::move(inputFiles_); }

    // The stages below must keep their order. The JSON is stored in the result as given, before
    // any check. With an override the scene's own frames are still read and checked, because they
    // supply the default set-up frame.
    LoadedScene load(const Json& json, const std::optional<FrameRange>& override) const {
        LoadedScene loaded;
        loaded.json = json;
        if (!json.is_object()) fail(JsonPath(), "the scene must be a JSON object, found " + describe(json));
        onlyKeys(json, JsonPath(), {"frames", "setupFrame", "fps", "angleUnit", "objects", "effects"});
        // Stored in the checker as well as in the result, since loadObject reads the member when
        // it converts angles.
        loaded.anglesInDegrees = anglesInDegrees_ = angleUnitIsDegrees(json);
        loaded.sceneFrames = {1, 1};
        if (json.contains("frames")) loaded.sceneFrames = frames(json["frames"], JsonPath().key("frames"));
        const FrameRange run = override.value_or(loaded.sceneFrames);
        standin::SceneDesc& scene = loaded.desc;
        scene.firstFrame = run.first;
        scene.lastFrame = run.second;
        // Set-up happens at the scene's frame whatever range runs, so a range split over
        // several runs gives every frame as one run does.
        scene.setupFrame = loaded.sceneFrames.first;
        // May lie outside the frames that run. loadMesh reads its file for the rest mesh even
        // then.
        if (json.contains("setupFrame")) scene.setupFrame = integer(json["setupFrame"], JsonPath().key("setupFrame"));
        if (json.contains("fps")) {
            JsonPath fp = JsonPath().key("fps");
            scene.fps = number(json["fps"], fp);
            // Zero and negative values get a message of their own before the range test. A scene
            // without fps keeps the default of SceneDesc.
            if (!(scene.fps > 0)) fail(fp, "frames per second must be above 0, found " + json["fps"].dump());
            if (!(scene.fps >= kMinFps && scene.fps <= kMaxFps))
                fail(fp, "frames per second must be from 0.001 to 1000, found " + json["fps"].dump());
        }

        std::map<std::string, size_t> objectIndex;
        std::set<std::string> mapNames;
        if (json.contains("objects")) {
            JsonPath op = JsonPath().key("objects");
            const Json& objects = json["objects"];
            if (!objects.is_array()) fail(op, "expected an array of objects, found " + describe(objects));
            for (size_t i = 0; i < objects.size(); ++i) {
                standin::ObjectDesc object = loadObject(objects[i], op.index(i), run, scene.setupFrame);
                if (objectIndex.count(object.name))
                    fail(op.index(i).key("name"), "\"" + object.name + "\" names two objects");
                // The size before push_back is the index the object is about to get. Objects are
                // never removed or reordered afterwards, so the indices stay right for the checks
                // that follow.
                objectIndex[object.name] = scene.objects.size();
                for (const auto& map : object.weights) mapNames.insert(map.name);
                scene.objects.push_back(std::move(object));
            }
        }
        // Waits until every object is known, so that a parent may be listed after its child.
        checkParents(scene, objectIndex);

        if (json.contains("effects")) {
            JsonPath ep = JsonPath().key("effects");
            const Json& effects = json["effects"];
            if (!effects.is_array()) fail(ep, "expected an array of effects, found " + describe(effects));
            std::set<std::string> effectNames;
            // Output files are named after targets; names that make the same file name on a
            // file system that ignores case (Windows, macOS) would overwrite each other.
            std::map<std::string, std::string> outputStems;  // folded file stem -> target name
            for (size_t i = 0; i < effects.size(); ++i) {
                standin::EffectDesc effect = loadEffect(effects[i], ep.index(i), scene, objectIndex, mapNames);
                JsonPath np = ep.index(i).key("name");
                // Objects and effects share one set of names, so an effect may take neither an
                // object's name nor another effect's.
                if (objectIndex.count(effect.name))
                    fail(np, "\"" + effect.name + "\" is already the name of an object");
                if (!effectNames.insert(effect.name).second)
                    fail(np, "\"" + effect.name + "\" names two effects");
                for (size_t t = 0; t < effect.targets.size(); ++t)
                    checkOutputName(effect.targets[t], ep.index(i).key("targets").index(t), outputStems);
                scene.effects.push_back(std::move(effect));
            }
        }
        return loaded;
    }

    /// The weight files read, as named in messages (paths from the current directory).
    const std::vector<std::string>& weightFiles() const { return weightFiles_; }

private:
    std::string file_;
    std::string directory_;
    // These members are mutable because load() and the helpers it calls are const yet note what
    // they read as they go. One checker is thus meant for one scene: a second load() would add to
    // the same lists.
    mutable std::vector<std::string> weightFiles_;
    mutable std::vector<std::pair<std::string, std::string>> inputFiles_;
    mutable bool anglesInDegrees_ = false;  ///< the scene's "angleUnit", read before its objects
};

/// " (did you mean \"FOLDER/NAME\"?)" for a path that names no file, when its folder holds
/// a file with the extension (".json", ".obj") of a near name; empty otherwise.
std::string nearbyFile(const std::string& path, const std::string& extension) {
    // Works without throwing: a folder that cannot be listed leaves ec set, the loop does not
    // start and the suggestion stays empty. This matters because it is called while another error
    // message is being put together.
    const fs::path given(path);
    const fs::path folder = given.parent_path();
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    // A folder of thousands of files is no place for a slip of one name.
    for (size_t count = 0; !ec && it != fs::directory_iterator() && count < 10000; it.increment(ec), ++count)
        if (it->path().extension() == extension && it->is_regular_file(ec))
            names.push_back(it->path().filename().string());
    // Only the last component is compared, so a slip in a folder's name finds nothing. The
    // suggestion repeats the folder as given: "scenes/bal.obj" can lead to "scenes/ball.obj", and
    // a bare name stays bare although "." was searched.
    const std::string nearest = nearestName(given.filename().string(), names);
    if (nearest.empty()) return {};
    return " (did you mean \"" + (folder / nearest).generic_string() + "\"?)";
}

}  // namespace

// Puts the frame number in place of the single conversion: "cloth.%04d.obj" with frame 7 gives
// "cloth.0007.obj", and "%%" gives one percent sign. Everything else is copied as it is.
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
        // %[flags][width]d|i|u, nothing else, formatted here: the pattern never reaches printf.
        size_t j = i + 1;
        // Flags may come in any order and be repeated. A zero before the width is taken here as a
        // flag, so in "%04d" the width that follows is 4.
        bool zeroPad = false, leftAlign = false, plus = false, space = false;
        for (; j < pattern.size(); ++j) {
            const char c = pattern[j];
            if (c == '0') zeroPad = true;
            else if (c == '-') leftAlign = true;
            else if (c == '+') plus = true;
            else if (c == ' ') space = true;
            else break;
        }
        size_t width = 0;
        const size_t widthStart = j;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            // Adding digits stops once the width is above 255, so a long run of digits cannot
            // overflow. For 99999 it stops at 999, which is still too wide and is refused below;
            // the message quotes the digits as written.
            if (width <= kMaxFieldWidth) width = width * 10 + static_cast<size_t>(pattern[j] - '0');
            ++j;
        }
        // A pattern that ends too early, a precision as in "%.3d", a length as in "%ld" and any
        // other conversion all stop here, since the letter must follow the width directly.
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u'))
            throw SceneError("the pattern \"" + pattern +
                             "\" must hold one integer conversion such as %04d (and %% for a percent sign)");
        if (width > kMaxFieldWidth)
            throw SceneError("the pattern \"" + pattern + "\" asks for a field width of " +
                             pattern.substr(widthStart, j - widthStart) + ", more than the " +
                             std::to_string(kMaxFieldWidth) + " characters a file name can hold");
        // Widened before the sign is dropped, because the positive form of INT_MIN does not fit an
        // int.
        const int64_t value = frame;
        std::string digits = std::to_string(value < 0 ? -value : value);
        // A minus sign wins over both flags and plus wins over space, as in printf. The conversion
        // u is treated like d, so a negative frame keeps its sign.
        std::string sign = value < 0 ? "-" : plus ? "+" : space ? " " : "";
        std::string field;
        // Zeros go between the sign and the digits, so "%04d" with frame -7 gives "-007". Left
        // alignment cancels the zeros, and a number wider than the field is never cut.
        if (zeroPad && !leftAlign && sign.size() + digits.size() < width)
            field = sign + std::string(width - sign.size() - digits.size(), '0') + digits;
        else
            field = sign + digits;
        if (field.size() < width)
            field = leftAlign ? field + std::string(width - field.size(), ' ')
                              : std::string(width - field.size(), ' ') + field;
        result += field;
        ++conversions;
        // Leaves i on the conversion letter, and the loop's own increment then steps past it.
        i = j;
    }
    // Without a conversion all frames would name one file, so a count of zero is refused just as
    // two or more are.
    if (conversions != 1)
        throw SceneError("the pattern \"" + pattern + "\" must hold exactly one integer conversion such as %04d");
    return result;
}

std::string fileStem(const std::string& objectName) {
    std::string stem;
    for (char c : objectName) {
        unsigned char u = static_cast<unsigned char>(c);
        // Works byte by byte. Bytes of 128 and above pass unchanged, so UTF-8 names survive whole;
        // the cast to unsigned keeps those bytes from looking like control characters where char
        // is signed.
        bool bad = u < 32 || u == 127 || std::string("/\\:*?\"<>|").find(c) != std::string::npos;
        stem += bad ? '_' : c;
    }
    // These two names would mean a folder and not a file, so "." becomes "_" and ".." becomes
    // "__".
    if (stem == "." || stem == "..") stem = std::string(stem.size(), '_');
    return stem;
}

LoadedScene parseScene(const std::string& text, const std::string& path,
                       const std::optional<FrameRange>& frames) {
    // The command line's range meets the same two rules as the scene's own, in the same order, but
    // its messages name --frames because no JSON path applies.
    if (frames && frames->first > frames->second)
        throw SceneError("--frames: the first frame " + std::to_string(frames->first) + " comes after the last " +
                         std::to_string(frames->second));
    if (frames)
        if (const std::string fault = frameCountFault(*frames); !fault.empty()) throw SceneError("--frames: " + fault);
    // Has to come before Json::parse, because it is there to keep deeply nested text away from the
    // parser.
    checkJsonDepth(text, path);
    Json json;
    try {
        json = Json::parse(text);
    } catch (const std::bad_alloc&) {
        throw SceneError(path + ": out of memory while reading the scene's JSON");
    } catch (const nlohmann::json::exception& e) {  // also a number too large for a double
        // The library starts its messages with a tag such as "[json.exception.parse_error.101] ".
        // It is cut off up to the first "] ", and a message without that form is kept whole.
        std::string what = e.what();
        if (size_t close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
            what = what.substr(close + 2);
        throw SceneError(path + ": invalid JSON: " + what);
    }
    // "scenes/a.json" gives "scenes" and "a.json" gives an empty string, so the files of such a
    // scene are sought from the current directory.
    std::string directory = std::filesystem::path(path).parent_path().string();
    SceneChecker checker(path, directory);
    LoadedScene loaded;
    try {
        // Faults in the scene leave as SceneError untouched; only running out of memory is
        // translated here, so that callers see one kind of error for it.
        loaded = checker.load(json, frames);
    } catch (const std::bad_alloc&) {
        throw SceneError(path + ": out of memory while checking the scene and its files");
    }
    loaded.weightFiles = checker.weightFiles();
    // This moves the list out of the checker, so it must follow load() and happen once. The final
    // order is the scene itself, then the meshes as they were read, then the weight files.
    loaded.inputFiles = checker.takeInputFiles();
    loaded.inputFiles.insert(loaded.inputFiles.begin(), {"the scene", path});
    for (const std::string& file : loaded.weightFiles) loaded.inputFiles.emplace_back("a weight file", file);
    loaded.path = path;
    loaded.directory = directory;
    return loaded;
}

LoadedScene loadScene(const std::string& path, const std::optional<FrameRange>& frames) {
    // The callback turns each kind of failure into the message for the user. Only a missing scene
    // file (ENOENT) gets the name of a nearby .json file, since a file that exists but cannot be
    // opened is no slip of the name.
    const std::string text = readRegularFile(path, [&](ReadFault fault, int error) {
        switch (fault) {
        case ReadFault::Status:
            return path + ": cannot open the scene file: " + std::strerror(error) +
                   (error == ENOENT ? nearbyFile(path, ".json") : std::string());
        case ReadFault::Folder: return path + ": is a directory, not a scene file";
        case ReadFault::NotRegular: return path + ": cannot open the scene file: it is not a regular file";
        case ReadFault::Read: return path + ": cannot read the scene file: " + std::strerror(error);
        case ReadFault::Open: break;
        }
        return path + ": cannot open the scene file: " + std::strerror(error);
    });
    return parseScene(text, path, frames);
}

}  // namespace runner
