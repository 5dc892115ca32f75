// A scene as its file describes it: the input of the stand-in host.
//
// The runner fills this from a scene file (JSON and OBJ); tests build it in code. Everything
// in it has been checked already (names unique, parents exist without cycles, weight maps
// of the right length, face indices in range), so the host can rely on it.
#ifndef TENVIK_STANDIN_SCENE_DESC_H
#define TENVIK_STANDIN_SCENE_DESC_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

using Point = std::array<double, 3>;

/// A face corner without a texture coordinate.
constexpr uint32_t kNoTexcoord = 0xFFFFFFFFu;

/// A value that is constant or keyed by frame. Keyed values interpolate linearly between
/// keys and hold the first or last key's value outside them. A constant has one key.
template <typename T>
struct Track {
    std::map<double, T> keys;

    static Track constant(const T& value) {
        Track t;
        t.keys[0.0] = value;
        return t;
    }
    bool empty() const { return keys.empty(); }
};

using ScalarTrack = Track<double>;
using PointTrack = Track<Point>;

/// One per-point weight map of an object; every key holds one value per point.
struct WeightMapDesc {
    std::string name;
    Track<std::vector<double>> values;
    bool keyed = false;  ///< written in the keyed form {"frame": [...]}
};

enum class ObjectType { Mesh, Null, Procedural };

struct ObjectDesc {
    std::string name;
    ObjectType type = ObjectType::Null;
    std::string parent;  ///< empty: no parent

    /// Mesh only: the rest points (object space) and the faces as read (0-based indices).
    std::vector<Point> restPoints;
    std::vector<std::vector<uint32_t>> faces;
    /// Mesh only: texture coordinates (u, v) from the file's `vt` lines in order, and for
    /// every face corner (faces in order, corners in order) the index of its texture
    /// coordinate, or kNoTexcoord. cornerTexcoords is empty when no face refers to one.
    std::vector<std::array<double, 2>> texcoords;
    std::vector<uint32_t> cornerTexcoords;
    /// Mesh only, for a mesh sequence: each frame's points (object space), same count as
    /// restPoints. Frames outside the map use the nearest frame's points.
    std::map<int, std::vector<Point>> framePoints;
    std::string meshPath;  ///< file the mesh came from, for messages and the saved scene
    std::string meshSequencePattern;

    PointTrack position = PointTrack::constant({0, 0, 0});
    PointTrack angles = PointTrack::constant({0, 0, 0});
    PointTrack scale = PointTrack::constant({1, 1, 1});
    PointTrack childOffset = PointTrack::constant({0, 0, 0});

    std::vector<WeightMapDesc> weights;  ///< in the order written
};

/// One item of a stored block.
struct StoredItem {
    enum class Kind { Int, Weight, Object };
    Kind kind = Kind::Int;
    int32_t intValue = 0;
    std::array<int32_t, 3> weight{0, 0, 0};
    std::string objectName;  ///< Object: the referenced object by name
    uint32_t flags = 0;
};

/// A keyed block ("TenvikData"): items in the order written.
struct StoredBlockDesc {
    std::vector<std::pair<std::string, StoredItem>> items;
    const StoredItem* find(const std::string& key) const {
        for (const auto& it : items)
            if (it.first == key) return &it.second;
        return nullptr;
    }
};

struct EffectDesc {
    std::string name;
    std::vector<std::string> targets;
    std::optional<int32_t> iterations;
    std::optional<ScalarTrack> pull;
    std::optional<ScalarTrack> push;
    std::optional<std::string> weightMap;
    bool weightAnimated = false;
    std::vector<std::string> colliders;
    std::optional<int32_t> threads;
    std::optional<StoredBlockDesc> data;
};

struct SceneDesc {
    int firstFrame = 1;  ///< the frames evaluated (the scene's `frames`, or the override)
    int lastFrame = 1;
    int setupFrame = 1;  ///< where effects are created and set up (`setupFrame`)
    double fps = 24;     ///< frames per second, for caches (`fps`)
    std::vector<ObjectDesc> objects;
    std::vector<EffectDesc> effects;
};

}  // namespace standin

#endif
