// The stand-in host's scene as its host functions see it (internal to standin/).
//
// One process-wide scene. Objects live in `Scene::objects`, indexed by id - 1, and are never
// moved or removed while the scene stands (a deleted object keeps its slot, marked dead), so
// the per-point functions can read them from many threads while the host thread waits.
// Structural changes (new objects, deletion, a new frame) happen only on the host thread,
// between the plug-in's parallel regions.
#ifndef TENVIK_STANDIN_SCENE_STATE_H
#define TENVIK_STANDIN_SCENE_STATE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_api.h"
#include "standin/scene_desc.h"
#include "standin/standin.h"

namespace standin {

// The host functions, with the signatures the plug-in calls them by (host/host_api.h).
#define TENVIK_STANDIN_DECLARE(ret, name, args) ret name args;
TENVIK_CALLED_HOST_FUNCTIONS(TENVIK_STANDIN_DECLARE)
TENVIK_CALLED_SERVICES(TENVIK_STANDIN_DECLARE)
#undef TENVIK_STANDIN_DECLARE

using Matrix = std::array<double, 16>;

/// One channel of an object addressed by index (fxChannelsGet with an index below 40).
struct ChannelState {
    ChannelInfo info;
    bool hasTrack = false;  ///< a value given by the scene, fxChannelsSet or keys
    bool keyed = false;     ///< the track holds keys set by fxKeyChannelsSet
    ScalarTrack track;
};

struct SceneObject {
    HostObject id = 0;
    bool alive = true;
    bool isEffect = false;
    ObjectDesc desc;          ///< name, type, mesh, transform tracks, weight maps
    HostObject parent = 0;    ///< resolved from desc.parent
    std::vector<HostObject> targets;  ///< effects: the meshes they deform, in order

    std::map<int32_t, ChannelState> channels;
    std::vector<std::pair<int32_t, double>> keys;  ///< fxKeyChannelsSet, in call order
    std::map<std::string, void*> data;             ///< fxDataSet

    /// Per-frame state, rebuilt by setFrame: the object's own points at the current frame
    /// (rest points or a sequence frame's, held by desc) and its world transform there, and,
    /// per scene map index, the map's values at the current frame (empty: the object has no
    /// such map).
    const std::vector<Point>* localPoints = nullptr;
    Matrix world{};
    /// A sequence read frame by frame (desc.frameSource): the points of the frame last
    /// read, and which frame that was.
    std::vector<Point> sourcedPoints;
    std::optional<int> sourcedFrame;
    /// The input points at the current frame in world space and the output points (reset to
    /// them): made on first use in a frame (framePointsReady), so that a mesh that is only
    /// loaded holds neither. Call ensureFramePoints before reading or writing them.
    std::vector<Point> inputWorld;
    std::vector<Point> outputPoints;
    std::atomic<bool> framePointsReady{false};
    std::mutex framePointsMutex;
    /// Per point, the displacement mark current when fxDisplacePoint last wrote it this
    /// frame (0: not displaced; see displacement.h).
    std::vector<uint32_t> displacedMarks;
    std::vector<std::vector<float>> frameWeights;

    /// True for a live Mesh object (effects are never meshes).
    bool isMesh() const { return alive && !isEffect && desc.type == ObjectType::Mesh; }
    /// Points at the current frame (0 for anything but a live mesh).
    size_t pointCount() const { return localPoints ? localPoints->size() : 0; }
    /// Point i (< pointCount()) at the current frame, world space.
    Point worldPoint(size_t i) const;
};

struct Scene {
    std::vector<std::unique_ptr<SceneObject>> objects;
    double frame = 1.0;
    std::vector<std::string> mapNames;  ///< every weight map name, in order of first appearance
    std::unordered_map<std::string, size_t> mapIndexOf;  ///< index in mapNames of each
    double setupMilliseconds = 0.0;
    HostileAnswers hostile;
    /// Every object ever added under a name, in id order (dead ones included: a lookup
    /// skips them), so that finding an object by name does not walk the scene.
    std::unordered_map<std::string, std::vector<HostObject>> idsByName;
    /// Per base name of fxToolCreate, the suffix to try first (" (K)"), so that many
    /// objects made under one name do not try every suffix again.
    std::unordered_map<std::string, int> nextToolSuffix;
};

// Inline, as the per-point functions ask for both on every call.
inline Scene& scene() {
    static Scene instance;
    return instance;
}

/// The live object of that id, or null (0, out of range, deleted).
inline SceneObject* liveObject(HostObject id) {
    auto& objects = scene().objects;
    if (id == 0 || id > objects.size()) return nullptr;
    SceneObject* object = objects[id - 1].get();
    return object && object->alive ? object : nullptr;
}

/// The object's live parent, or 0.
HostObject liveParent(const SceneObject& object);
/// The hostile answer of fxMeshPoint for that object, index and mode, or null.
const Point* hostilePoint(HostObject object, uint32_t index, int32_t mode);
/// Whether the hostile mesh answers apply to this object.
bool hostileApplies(HostObject id);

/// Recomputes the per-frame state of one object at the scene's current frame.
void refreshFrameState(SceneObject& object);
/// Makes the object's inputWorld and outputPoints for the current frame unless they are made
/// already; safe to call from many threads at once. False when they cannot be made (memory):
/// then neither may be used, and worldPoint still answers.
bool ensureFramePoints(SceneObject& object) noexcept;

/// Frees every target list without calling into the plug-in (resetScene).
void dropTargetLists();
/// Forgets every control of the panel (resetScene).
void dropPanel();
/// Forgets every stored-block context (resetScene).
void dropBlocks();

/// Values of a track at a frame: linear between keys, the end keys' values outside.
double trackValue(const ScalarTrack& track, double frame);
Point trackValue(const PointTrack& track, double frame);
std::vector<double> trackValue(const Track<std::vector<double>>& track, double frame);

/// The twelve transform channels of an object at a frame (position, angles as heading,
/// pitch, bank, scale, childOffset); the defaults (scale 1, the rest 0) for no object.
std::array<double, 12> transformChannelsAt(HostObject id, double frame);

/// The local transform of one object from its channels with origin subtracted from the
/// position, and the product a·b: the same formulas, in the same order, as the plug-in's,
/// so that both sides agree to the last bit.
Matrix localMatrix(const std::array<double, 12>& channels, const double* origin);
Matrix multiplyMatrix(const Matrix& a, const Matrix& b);
Matrix identityMatrix();
Point transformByMatrix(const Matrix& m, const Point& p);

}  // namespace standin

#endif
