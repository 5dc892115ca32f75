// A scene as its file describes it: the input of the stand-in host.
//
// The runner fills this from a scene file (JSON and OBJ); tests build it in code. Everything
// in it has been checked already (names unique, parents exist without cycles, weight maps
// of the right length, face indices in range), so the host can rely on it.
#ifndef TENVIK_STANDIN_SCENE_DESC_H
#define TENVIK_STANDIN_SCENE_DESC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using Point = std::array<double, 3>;

/// A face corner without a texture coordinate.
constexpr uint32_t kNoTexcoord = 0xFFFFFFFFu;

/// The point indices of one face: a view into a FaceList, valid while the list is unchanged.
class FaceCorners {
public:
    using value_type = uint32_t;
    using const_iterator = const uint32_t*;
    using iterator = const uint32_t*;

    FaceCorners() = default;
    FaceCorners(const uint32_t* first, const uint32_t* last) : first_(first), last_(last) {}

    const uint32_t* begin() const { return first_; }
    const uint32_t* end() const { return last_; }
    const uint32_t* data() const { return first_; }
    size_t size() const { return static_cast<size_t>(last_ - first_); }
    bool empty() const { return first_ == last_; }
    uint32_t operator[](size_t i) const { return first_[i]; }
    uint32_t front() const { return *first_; }
    uint32_t back() const { return last_[-1]; }
    /// A copy, for code that wants a vector of its own.
    operator std::vector<uint32_t>() const { return std::vector<uint32_t>(first_, last_); }

private:
    const uint32_t* first_ = nullptr;
    const uint32_t* last_ = nullptr;
};

bool operator==(FaceCorners a, FaceCorners b);
inline bool operator!=(FaceCorners a, FaceCorners b) { return !(a == b); }
inline bool operator==(FaceCorners a, const std::vector<uint32_t>& b) {
    return a == FaceCorners(b.data(), b.data() + b.size());
}
inline bool operator==(const std::vector<uint32_t>& a, FaceCorners b) { return b == a; }
inline bool operator!=(FaceCorners a, const std::vector<uint32_t>& b) { return !(a == b); }
inline bool operator!=(const std::vector<uint32_t>& a, FaceCorners b) { return !(b == a); }

/// The faces of a mesh, flat: every face's point indices one after the other, and where
/// each face ends (not stored while every face has the same vertex count, as in a mesh of
/// quads or of triangles). It reads like a vector of index vectors (size, operator[],
/// range-for, push_back, braced lists) at a third of the memory or less. Copies share the
/// indices until one of them is changed, so a scene and the host built from it hold one set.
class FaceList {
public:
    using value_type = FaceCorners;
    using size_type = size_t;

    /// Walks the faces; *it is the current face (a view, replaced by the next ++).
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FaceCorners;
        using difference_type = std::ptrdiff_t;
        using pointer = const FaceCorners*;
        using reference = const FaceCorners&;

        const_iterator() = default;
        const_iterator(const FaceList* list, size_t index) : list_(list), index_(index) {}
        const FaceCorners& operator*() const {
            current_ = (*list_)[index_];
            return current_;
        }
        const FaceCorners* operator->() const { return &**this; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++index_;
            return was;
        }
        bool operator==(const const_iterator& o) const { return index_ == o.index_ && list_ == o.list_; }
        bool operator!=(const const_iterator& o) const { return !(*this == o); }

    private:
        const FaceList* list_ = nullptr;
        size_t index_ = 0;
        mutable FaceCorners current_;
    };
    using iterator = const_iterator;

    FaceList() = default;
    FaceList(std::initializer_list<std::vector<uint32_t>> faces);
    FaceList(const std::vector<std::vector<uint32_t>>& faces);  // NOLINT: reads as the vector it replaces

    size_t size() const { return data_ ? data_->faces : 0; }
    bool empty() const { return size() == 0; }
    /// Face i (i < size()).
    FaceCorners operator[](size_t i) const {
        const uint32_t* corners = data_->corners.data();
        return FaceCorners(corners + cornersBefore(i), corners + cornersBefore(i + 1));
    }
    FaceCorners front() const { return (*this)[0]; }
    FaceCorners back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    /// Every face's indices in order, and where face i starts in them (i <= size()).
    size_t cornerCount() const { return data_ ? data_->corners.size() : 0; }
    const uint32_t* corners() const { return data_ ? data_->corners.data() : nullptr; }
    size_t cornersBefore(size_t i) const {
        if (!data_ || i == 0) return 0;
        return data_->ends.empty() ? i * data_->arity : data_->ends[i - 1];
    }

    /// Appends a face of count indices. Throws std::length_error past 2^32 - 1 corners.
    void append(const uint32_t* indices, size_t count);
    void push_back(FaceCorners face) { append(face.data(), face.size()); }
    void push_back(const std::vector<uint32_t>& face) { append(face.data(), face.size()); }
    void push_back(std::initializer_list<uint32_t> face) { append(face.begin(), face.size()); }
    /// As vector::emplace_back: the face is built from the arguments as a vector would be.
    template <typename... Args>
    FaceCorners emplace_back(Args&&... args) {
        push_back(std::vector<uint32_t>(std::forward<Args>(args)...));
        return back();
    }
    void reserve(size_t faces, size_t corners = 0);
    void clear() { data_.reset(); }

    /// A copy as a vector of index vectors, for code written against that form.
    operator std::vector<std::vector<uint32_t>>() const;

private:
    struct Storage {
        std::vector<uint32_t> corners;
        /// One past each face's last corner; empty while every face has `arity` corners.
        std::vector<uint32_t> ends;
        size_t faces = 0;
        size_t arity = 0;
    };
    Storage& own();

    std::shared_ptr<Storage> data_;  ///< null: no faces
};

bool operator==(const FaceList& a, const FaceList& b);
bool operator==(const FaceList& a, const std::vector<std::vector<uint32_t>>& b);
inline bool operator==(const std::vector<std::vector<uint32_t>>& a, const FaceList& b) { return b == a; }
inline bool operator!=(const FaceList& a, const FaceList& b) { return !(a == b); }
inline bool operator!=(const FaceList& a, const std::vector<std::vector<uint32_t>>& b) { return !(a == b); }
inline bool operator!=(const std::vector<std::vector<uint32_t>>& a, const FaceList& b) { return !(b == a); }

/// A line of a mesh file that an output OBJ keeps as written (`o`, `g`, `s`, `usemtl`,
/// `mtllib`, and `l` and `p` with their indices made absolute), with how many faces and texture coordinates come before it in the file. An
/// entry without text marks where `vt` lines follow faces, so that their order is kept too
/// (an output writes the `vt` lines before the faces between two entries).
struct MeshFileLine {
    uint32_t facesBefore = 0;
    uint32_t texcoordsBefore = 0;
    std::string text;  ///< without its comment and line end; empty for a mark
    uint32_t lineNumber = 0;  ///< its line in the file, from 1 (0: a mark, or not from a file)
};

/// The numbers after x y z on a mesh file's `v` lines (its `w`, or a vertex colour `r g b`),
/// kept so that output files write them after the new point. Empty when no line has any.
struct PointExtras {
    std::vector<double> values;  ///< every point's numbers, one point after the other
    /// One past each point's last number; empty while every point has `count` of them.
    std::vector<uint32_t> ends;
    uint32_t count = 0;          ///< numbers per point, while every point has the same

    bool empty() const { return values.empty(); }
    /// Where point i's numbers start in values (i up to the point count).
    size_t before(size_t i) const { return i == 0 ? 0 : ends.empty() ? i * count : ends[i - 1]; }
    size_t countOf(size_t i) const { return before(i + 1) - before(i); }
};

/// A value that is constant or keyed by frame. Keyed values interpolate linearly between
/// keys and hold the first or last key's value outside them. A constant has one key.
template <typename T>
struct Track {
    std::map<double, T> keys;

    static Track constant(T value) {
        Track t;
        t.keys.emplace(0.0, std::move(value));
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

/// The points of a mesh sequence's frames, read when a frame needs them, so that a long
/// sequence is never held whole. Made by whoever checked the sequence's files.
class FramePointSource {
public:
    virtual ~FramePointSource() = default;
    /// The frames that have a file, ascending; not empty.
    virtual const std::vector<int>& frames() const = 0;
    /// True when that frame's file holds the rest points bit for bit (restPoints serve).
    virtual bool holdsRestPoints(int frame) const = 0;
    /// That frame's points, object space, as many as the rest points. Throws
    /// std::runtime_error naming the file when it can no longer be read as it was checked.
    virtual std::vector<Point> points(int frame) const = 0;
};

struct ObjectDesc {
    std::string name;
    ObjectType type = ObjectType::Null;
    std::string parent;  ///< empty: no parent

    /// Mesh only: the rest points (object space) and the faces as read (0-based indices).
    std::vector<Point> restPoints;
    FaceList faces;
    /// Mesh only: texture coordinates (u, v) from the file's `vt` lines in order, and for
    /// every face corner (faces in order, corners in order) the index of its texture
    /// coordinate, or kNoTexcoord. cornerTexcoords is empty when no face refers to one.
    std::vector<std::array<double, 2>> texcoords;
    std::vector<uint32_t> cornerTexcoords;
    /// Mesh only: the third value (w) of every `vt` line, when any line has one; else empty.
    std::vector<double> texcoordW;
    /// Mesh only: the extra numbers of the file's `v` lines (see PointExtras).
    PointExtras pointExtras;
    /// Mesh only: the file's `o`, `g`, `s`, `usemtl`, `mtllib`, `l` and `p` lines in file
    /// order, for output files that keep them in their place (see MeshFileLine; the
    /// indices of `l` and `p` lines as absolute 1-based numbers). The host does not use them.
    std::vector<MeshFileLine> fileLines;
    /// Mesh only, for a mesh sequence: each frame's points (object space), same count as
    /// restPoints; an empty entry stands for the rest points (the set-up frame's file).
    /// Frames outside the map use the nearest frame's points.
    std::map<int, std::vector<Point>> framePoints;
    /// Mesh only, for a mesh sequence read frame by frame (instead of framePoints): the
    /// frame of the file nearest the current frame is read when the scene moves to it.
    std::shared_ptr<const FramePointSource> frameSource;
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
