// The stand-in host's scene: objects, channels, tracks, world transforms, frames and the
// per-frame world positions that make the per-point host functions plain array accesses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "standin/scene_state.h"
#include "threads/parallel.h"

namespace standin {

// Keeps the host's scene: it adds and deletes objects, evaluates channels and world transforms,
// and prepares each object for the current frame. addObject, buildScene, replaceMesh and setFrame
// go through refreshFrameState, which picks a mesh's local points and weights; its world points
// wait until ensureFramePoints is first asked for them. The copying functions near the end take
// that step themselves. An id is the object's place in the list plus 1, and deleted objects keep
// their place, so no id is reused before resetScene.
HostObject liveParent(const SceneObject& object) {
    return liveObject(object.parent) ? object.parent : 0;
}

// With no object named in the hostile answers, they apply to every object.
bool hostileApplies(HostObject id) {
    const auto& only = scene().hostile.object;
    return !only || *only == id;
}

namespace {

// An unknown name gives the number of maps, one past the last index, so callers must compare
// before using the result.
size_t mapIndex(const std::string& name) {
    const Scene& s = scene();
    auto found = s.mapIndexOf.find(name);
    return found == s.mapIndexOf.end() ? s.mapNames.size() : found->second;
}

void registerMapNames(const ObjectDesc& desc) {
    Scene& s = scene();
    // emplace succeeds only for a new name, and the size passed to it is the index that name is
    // about to get. Maps a and b, then a and c, are numbered a 0, b 1, c 2.
    for (const auto& map : desc.weights)
        if (s.mapIndexOf.emplace(map.name, s.mapNames.size()).second) s.mapNames.push_back(map.name);
}

/// The key of keys (ascending) nearest to frame, the lower one of two as near; keys not
/// empty. A frame that is not finite takes the first.
template <typename Iterator, typename KeyOf>
Iterator nearestKey(Iterator first, Iterator last, double frame, KeyOf keyOf) {
    if (!std::isfinite(frame)) return first;
    // The clamp comes before the cast, because converting a double outside the range of int is
    // undefined. Rounding only narrows the search; the last line compares the real distances. With
    // keys 2 and 5 and frame 3.5, rounded is 4, the neighbours are 2 and 5, both 1.5 away, and 2
    // is taken.
    const int rounded =
        static_cast<int>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::floor(frame + 0.5))));
    Iterator high = std::lower_bound(first, last, rounded,
                                     [&](const auto& entry, int value) { return keyOf(entry) < value; });
    // A frame beyond either end holds the key at that end, so below this point both neighbours
    // exist.
    if (high == last) return std::prev(last);
    if (high == first) return high;
    Iterator low = std::prev(high);
    return (frame - keyOf(*low) <= keyOf(*high) - frame) ? low : high;
}

// The points of the object's own space at a frame: the nearest frame file of a sequence,
// otherwise (or when a file disagrees in size) the rest points. A sequence read frame by
// frame reads that file now, unless it is the one read last. Throws what the source throws.
const std::vector<Point>& framePointsAt(SceneObject& object, double frame) {
    const ObjectDesc& desc = object.desc;
    if (desc.frameSource) {
        const std::vector<int>& frames = desc.frameSource->frames();
        if (frames.empty()) return desc.restPoints;
        const int chosen = *nearestKey(frames.begin(), frames.end(), frame, [](int f) { return f; });
        // The source can tell that this frame equals the rest points, which spares the read.
        if (desc.frameSource->holdsRestPoints(chosen)) return desc.restPoints;
        if (object.sourcedFrame != chosen) {
            // Cleared before the read, so that if points() throws, no frame number stands beside
            // points it does not belong to, and the next call reads again.
            object.sourcedFrame.reset();
            object.sourcedPoints = desc.frameSource->points(chosen);
            object.sourcedFrame = chosen;
        }
        // Points of another count are not used, but they stay cached, so the same file is not read
        // again on each call.
        return object.sourcedPoints.size() == desc.restPoints.size() ? object.sourcedPoints : desc.restPoints;
    }
    if (desc.framePoints.empty()) return desc.restPoints;
    const auto& frames = desc.framePoints;
    auto chosen = nearestKey(frames.begin(), frames.end(), frame, [](const auto& entry) { return entry.first; });
    return chosen->second.size() == desc.restPoints.size() ? chosen->second : desc.restPoints;
}

// Ids start at 1, which leaves 0 free to mean no object. Each name maps to a list of ids, since
// several objects may share one.
HostObject appendObject(std::unique_ptr<SceneObject> object) {
    auto& objects = scene().objects;
    object->id = static_cast<HostObject>(objects.size() + 1);
    HostObject id = object->id;
    scene().idsByName[object->desc.name].push_back(id);
    objects.push_back(std::move(object));
    return id;
}

}  // namespace

// Needs localPoints, which refreshFrameState sets for meshes and which is null otherwise; i must
// be below the number of local points.
Point SceneObject::worldPoint(size_t i) const { return transformByMatrix(world, (*localPoints)[i]); }

// body may run on several threads at once, so it must touch only its own range. With 10000 items,
// a minimum of 3000 and enough hardware threads there are 3 parts.
void forEachRange(size_t count, const std::function<void(size_t, size_t)>& body, size_t minPerThread) {
    // On the process's pool of workers (threads/): a new frame's points no longer start and
    // join threads of their own. At most 8 parts, each of at least minPerThread items.
    const size_t parts = std::min({size_t{threads::hardwareThreads()}, size_t{8},
                                   std::max<size_t>(1, count / std::max<size_t>(1, minPerThread))});
    // One part runs on the calling thread, and with no items body is not called at all.
    if (parts <= 1) {
        if (count > 0) body(0, count);
        return;
    }
    // The chunk size is rounded up so that the parts cover every item: 10000 items in 3 parts give
    // chunks of 3334.
    threads::parallelFor(count, (count + parts - 1) / parts, body, unsigned(parts));
}

// Makes the world points once per frame, on whichever thread asks first. The flag is tested
// without the lock and again under it, because another thread may have finished the work during
// the wait. Any exception gives false and leaves the flag unset, so a later call tries again.
bool ensureFramePoints(SceneObject& object) noexcept {
    if (object.framePointsReady.load(std::memory_order_acquire)) return true;
    try {
        std::lock_guard<std::mutex> lock(object.framePointsMutex);
        if (object.framePointsReady.load(std::memory_order_relaxed)) return true;
        const size_t count = object.pointCount();
        object.inputWorld.resize(count);
        object.outputPoints.resize(count);
        forEachRange(count, [&object](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) object.inputWorld[i] = object.worldPoint(i);
            // Output points start out equal to the input points, so a point that nothing displaces
            // reads the same in both.
            std::memcpy(object.outputPoints.data() + begin, object.inputWorld.data() + begin,
                        (end - begin) * sizeof(Point));
        });
        // Pairs with the acquire load at the top: a thread that sees true also sees the filled
        // arrays.
        object.framePointsReady.store(true, std::memory_order_release);
        return true;
    } catch (...) {
        return false;
    }
}

// Takes no lock, so it must not run while another thread is using this object's points.
void refreshFrameState(SceneObject& object) {
    const double frame = scene().frame;
    object.localPoints = nullptr;
    // The world points are made again when first asked for at this frame; the arrays keep
    // their memory for that.
    object.framePointsReady.store(false, std::memory_order_relaxed);
    object.displacedMarks.clear();
    object.frameWeights.clear();
    // Other objects stop here without a stored world transform; theirs has to be computed with
    // worldMatrix.
    if (!object.isMesh()) {
        object.inputWorld.clear();
        object.outputPoints.clear();
        return;
    }
    // The transform and the local points both have to be in place before ensureFramePoints runs,
    // which multiplies one by the other.
    object.world = worldMatrix(object.id, frame);
    object.localPoints = &framePointsAt(object, frame);
    object.displacedMarks.assign(object.pointCount(), 0);
    // Indexed by the scene-wide map number. A map this object does not have keeps an empty vector,
    // which pointWeights then returns.
    object.frameWeights.resize(scene().mapNames.size());
    for (const auto& map : object.desc.weights) {
        size_t k = mapIndex(map.name);
        if (k >= object.frameWeights.size()) continue;
        std::vector<double> values = trackValue(map.values, frame);
        std::vector<float>& out = object.frameWeights[k];
        out.assign(object.desc.restPoints.size(), 0.0f);
        // Missing values stay 0 and surplus ones are ignored: with 4 points and 3 values, the last
        // weight is 0.
        for (size_t i = 0; i < out.size() && i < values.size(); ++i)
            out[i] = static_cast<float>(values[i]);
    }
}

// The order is position, angles, scale and child offset, three values each. Effects and missing
// objects get the defaults, in which the scale is 1 and the rest 0.
std::array<double, 12> transformChannelsAt(HostObject id, double frame) {
    std::array<double, 12> c{0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0};
    SceneObject* object = liveObject(id);
    if (!object || object->isEffect) return c;
    const PointTrack* tracks[4] = {&object->desc.position, &object->desc.angles,
                                   &object->desc.scale, &object->desc.childOffset};
    // Track k fills c[3k] to c[3k + 2], so the scale (k = 2) lands in 6 to 8. An empty track is
    // skipped and keeps its default.
    for (int k = 0; k < 4; ++k) {
        if (tracks[k]->empty()) continue;
        Point v = trackValue(*tracks[k], frame);
        c[k * 3 + 0] = v[0];
        c[k * 3 + 1] = v[1];
        c[k * 3 + 2] = v[2];
    }
    return c;
}

// Walks from the object up to its topmost parent, multiplying in one local matrix per level. Each
// level is shifted by the child offset of the parent above it, and the topmost by none. For a
// child C of P the product is local(C, offset of P) times local(P, zero). A missing object gives
// the identity.
std::array<double, 16> worldMatrix(HostObject id, double frame) {
    Matrix m = identityMatrix();
    SceneObject* object = liveObject(id);
    if (!object) return m;
    std::array<double, 12> current = transformChannelsAt(id, frame);
    HostObject parent = liveParent(*object);
    // Scenes are checked for cycles; the bound guards objects made at run time.
    size_t steps = scene().objects.size();
    while (parent != 0 && steps-- > 0) {
        std::array<double, 12> upper = transformChannelsAt(parent, frame);
        // Elements 9 to 11 of the parent's channels are its child offset.
        m = multiplyMatrix(m, localMatrix(current, &upper[9]));
        current = upper;
        parent = liveParent(*liveObject(parent));
    }
    const double zero[3] = {0, 0, 0};
    return multiplyMatrix(m, localMatrix(current, zero));
}

namespace {

std::string frameText(double frame) {
    char text[64];
    // Seventeen significant digits identify any double exactly, so the message names the very
    // frame; 0.1 appears as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", frame);
    return text;
}

}  // namespace

// Returns an empty string when all is finite, otherwise a message about the first fault. The
// transform is checked before the points, since a bad transform would spoil them and is the better
// thing to name.
std::string worldFault(HostObject id) {
    SceneObject* object = liveObject(id);
    // Only meshes: their world transform is made once per frame anyway (another object's
    // would cost a walk up its parents).
    if (!object || !object->isMesh()) return {};
    const double frame = scene().frame;
    const Matrix& world = object->world;
    for (double value : world)
        if (!std::isfinite(value))
            return "the world transform of " + object->desc.name + " at frame " + frameText(frame) +
                   " is not finite (its channels, or a parent's, overflow)";
    if (!ensureFramePoints(*object)) throw std::bad_alloc();
    const std::vector<Point>& points = object->inputWorld;
    for (size_t i = 0; i < points.size(); ++i)
        if (!std::isfinite(points[i][0]) || !std::isfinite(points[i][1]) || !std::isfinite(points[i][2]))
            return "point " + std::to_string(i) + " of " + object->desc.name + " at frame " + frameText(frame) +
                   " is not finite in world space (its position times the world transform overflows)";
    return {};
}

// Ids start at 1 again afterwards, so those kept from the old scene must not be used any more.
// resetModule is not called here, as the registration belongs to the library and not to the scene.
void resetScene() {
    dropTargetLists();
    dropPanel();
    dropBlocks();
    Scene& s = scene();
    s.objects.clear();
    s.frame = 1.0;
    s.mapNames.clear();
    s.idsByName.clear();
    s.mapIndexOf.clear();
    s.nextToolSuffix.clear();
    s.setupMilliseconds = 0.0;
    s.hostile = HostileAnswers{};
    clearMessages();
    clearLacking();
}

namespace {

// The parent comes as an id, so that buildScene can pass 0 and link it later.
HostObject addObjectWithParent(const ObjectDesc& desc, HostObject parent) {
    auto object = std::make_unique<SceneObject>();
    object->desc = desc;
    // What only output files use is not the host's to keep (the faces are shared, not copied).
    std::vector<std::array<double, 2>>().swap(object->desc.texcoords);
    // Swapping with an empty vector gives up the memory, which clear() alone would not do.
    std::vector<uint32_t>().swap(object->desc.cornerTexcoords);
    std::vector<double>().swap(object->desc.texcoordW);
    std::vector<MeshFileLine>().swap(object->desc.fileLines);
    object->desc.pointExtras = PointExtras();
    object->parent = parent;
    // Comes before refreshFrameState, which sizes the weight table by the names known by then.
    registerMapNames(desc);
    HostObject id = appendObject(std::move(object));
    refreshFrameState(*liveObject(id));
    return id;
}

}  // namespace

// The parent must already exist; a name that is not found gives 0, and the object is added without
// one.
HostObject addObject(const ObjectDesc& desc) {
    return addObjectWithParent(desc, desc.parent.empty() ? 0 : findObject(desc.parent));
}

// Effects share the id range and name index of the objects, and isEffect tells them apart. Neither
// the name nor the targets are checked.
HostObject addEffect(const std::string& name, const std::vector<HostObject>& targets) {
    auto object = std::make_unique<SceneObject>();
    object->isEffect = true;
    object->desc.name = name;
    object->desc.type = ObjectType::Null;
    object->targets = targets;
    return appendObject(std::move(object));
}

// Replaces the whole target list; an id without a live object is ignored.
void setEffectTargets(HostObject effect, const std::vector<HostObject>& targets) {
    if (SceneObject* object = liveObject(effect)) object->targets = targets;
}

// Adds to what the scene already holds. Objects are all added first, then linked to their parents,
// then refreshed, and effects come last so that their targets can be found.
void buildScene(const SceneDesc& desc) {
    scene().frame = desc.firstFrame;
    // Names are resolved through one map, so that a scene of many objects (or a long
    // parent chain) builds in linear time.
    std::unordered_map<std::string, HostObject> byName;
    // Names from this description win over objects already in the scene; of two equal names in it,
    // the first counts.
    auto find = [&](const std::string& name) {
        auto it = byName.find(name);
        return it == byName.end() ? findObject(name) : it->second;
    };
    std::vector<HostObject> ids;
    for (const auto& object : desc.objects) {
        ids.push_back(addObjectWithParent(object, 0));
        byName.emplace(object.name, ids.back());
    }
    // Parents may come later in the file than their children.
    for (size_t k = 0; k < ids.size(); ++k)
        if (!desc.objects[k].parent.empty()) liveObject(ids[k])->parent = find(desc.objects[k].parent);
    // The refresh on adding did not know the parents yet, so the world transforms are computed
    // again.
    for (HostObject id : ids) refreshFrameState(*liveObject(id));
    for (const auto& effect : desc.effects) {
        std::vector<HostObject> targets;
        // A name that is not found is kept as 0 and still takes its place in the list.
        for (const auto& name : effect.targets) targets.push_back(find(name));
        HostObject id = addEffect(effect.name, targets);
        // Channels 0 and 1 get a track only if the description has one.
        if (effect.pull) setEffectChannel(id, 0, *effect.pull);
        if (effect.push) setEffectChannel(id, 1, *effect.push);
    }
}

// Gives the object a new shape and drops its point animation, while its transform tracks stay.
// Missing objects and effects are left alone.
void replaceMesh(HostObject id, const std::vector<Point>& restPoints, const FaceList& faces) {
    SceneObject* object = liveObject(id);
    if (!object || object->isEffect) return;
    object->desc.type = ObjectType::Mesh;
    object->desc.restPoints = restPoints;
    object->desc.faces = faces;
    object->desc.framePoints.clear();
    object->desc.frameSource.reset();
    object->sourcedFrame.reset();
    std::vector<Point>().swap(object->sourcedPoints);
    // Weights follow the new point count: going from 3 points to 5 adds two zeros to each key, and
    // going down cuts the surplus.
    for (auto& map : object->desc.weights)
        for (auto& key : map.values.keys) key.second.resize(restPoints.size(), 0.0);
    // Runs last, because it takes the new points and sizes the per-point arrays by them.
    refreshFrameState(*object);
}

// An empty track sets hasTrack to false, so channelValue falls back to the channel's default. With
// keyed false, the first key set later replaces this track.
void setEffectChannel(HostObject effect, int32_t channel, const ScalarTrack& values) {
    SceneObject* object = liveObject(effect);
    if (!object) return;
    ChannelState& state = object->channels[channel];
    state.hasTrack = !values.empty();
    state.keyed = false;
    state.track = values;
}

// The object keeps its place in the list, so other ids stay valid. Children keep its id too, but
// liveParent reads it as no parent.
void deleteObject(HostObject id) {
    SceneObject* object = liveObject(id);
    if (!object) return;
    object->alive = false;
    object->localPoints = nullptr;
    object->framePointsReady.store(false, std::memory_order_relaxed);
    std::vector<Point>().swap(object->inputWorld);
    std::vector<Point>().swap(object->outputPoints);
    object->frameWeights.clear();
    object->data.clear();
}

// Ids are listed in order of creation, so the oldest live object of that name is returned; deleted
// ones remain listed and are skipped.
HostObject findObject(const std::string& name) {
    const auto& byName = scene().idsByName;
    auto found = byName.find(name);
    if (found == byName.end()) return 0;
    for (HostObject id : found->second)
        if (liveObject(id)) return id;
    return 0;
}

std::string objectName(HostObject id) {
    SceneObject* object = liveObject(id);
    return object ? object->desc.name : std::string();
}

// Effects are stored with type Null, so they are singled out here and not reported as Null
// objects.
std::optional<ObjectType> objectType(HostObject id) {
    SceneObject* object = liveObject(id);
    if (!object || object->isEffect) return std::nullopt;
    return object->desc.type;
}

const std::vector<std::string>& weightMapNames() { return scene().mapNames; }

// In order of creation, effects included.
std::vector<HostObject> objects() {
    std::vector<HostObject> ids;
    for (const auto& object : scene().objects)
        if (object->alive) ids.push_back(object->id);
    return ids;
}

// The frame is stored first, because refreshFrameState reads it from the scene.
void setFrame(double frame) {
    scene().frame = frame;
    for (const auto& object : scene().objects)
        if (object->alive) refreshFrameState(*object);
}

double frame() { return scene().frame; }

// Maps are counted from 1, so a leading 0 means no such map. The third map gives {3, 1, 0}, or {3,
// 2, 0} when animated; pointWeights takes that first number.
std::array<int32_t, 3> weightSelectionFor(const std::string& mapName, bool animated) {
    size_t k = mapIndex(mapName);
    if (k >= scene().mapNames.size()) return {0, 0, 0};
    return {static_cast<int32_t>(k + 1), animated ? 2 : 1, 0};
}

// A track wins over the default from fxChannelSetup, and without either the value is 0. Looking up
// with find keeps a mere read from creating the channel.
double channelValue(HostObject id, int32_t channel, double frame) {
    SceneObject* object = liveObject(id);
    if (!object) return 0.0;
    auto it = object->channels.find(channel);
    if (it == object->channels.end()) return 0.0;
    if (it->second.hasTrack) return trackValue(it->second.track, frame);
    return it->second.info.setUp ? it->second.info.defaultValue : 0.0;
}

std::array<double, 12> transformChannels(HostObject id, double frame) {
    return transformChannelsAt(id, frame);
}

// Leaves out channels that were only given values.
std::map<int32_t, ChannelInfo> channelInfo(HostObject id) {
    std::map<int32_t, ChannelInfo> out;
    if (SceneObject* object = liveObject(id))
        for (const auto& [index, state] : object->channels)
            if (state.info.setUp || state.info.options != 0) out[index] = state.info;
    return out;
}

// Returns the log of keys as they were set, not the channel's present track.
std::vector<std::pair<int32_t, double>> channelKeys(HostObject id) {
    SceneObject* object = liveObject(id);
    return object ? object->keys : std::vector<std::pair<int32_t, double>>{};
}

namespace {

// The target's frame points made, or null for no live object. Throws std::bad_alloc when
// they cannot be made.
SceneObject* withFramePoints(HostObject target) {
    SceneObject* object = liveObject(target);
    // A missing object is an ordinary answer, so it stays null, while points that cannot be made
    // throw and are not mistaken for it.
    if (object && !ensureFramePoints(*object)) throw std::bad_alloc();
    return object;
}

// Sized before the work is split, so that no thread moves the array while others write to it. The
// two vectors must not be the same one.
void copyPoints(const std::vector<Point>& from, std::vector<Point>& into) {
    into.resize(from.size());
    forEachRange(from.size(), [&](size_t begin, size_t end) {
        std::memcpy(into.data() + begin, from.data() + begin, (end - begin) * sizeof(Point));
    });
}

}  // namespace

// Lets a caller reuse one vector from frame to frame. A missing target empties it, so no earlier
// points are left behind.
void copyOutputPoints(HostObject target, std::vector<Point>& into) {
    SceneObject* object = withFramePoints(target);
    if (!object) {
        into.clear();
        return;
    }
    copyPoints(object->outputPoints, into);
}

void copyInputPoints(HostObject target, std::vector<Point>& into) {
    SceneObject* object = withFramePoints(target);
    if (!object) {
        into.clear();
        return;
    }
    copyPoints(object->inputWorld, into);
    // What fxMeshPoint answers instead where hostile answers apply to mode 1.
    const HostileAnswers& h = scene().hostile;
    // The loop is needed only if the hostile answers apply to this target, cover mode 1 (an unset
    // mode does) and supply at least one point.
    if (!hostileApplies(target) || (h.pointMode && *h.pointMode != 1) || (!h.pointValue && h.pointOverrides.empty()))
        return;
    // hostilePoint gives null for a point without a replacement, which keeps its copied position.
    for (size_t i = 0; i < into.size(); ++i)
        if (const Point* given = hostilePoint(target, static_cast<uint32_t>(i), 1)) into[i] = *given;
}

std::vector<Point> outputPoints(HostObject target) {
    std::vector<Point> points;
    copyOutputPoints(target, points);
    return points;
}

std::vector<Point> inputPoints(HostObject target) {
    std::vector<Point> points;
    copyInputPoints(target, points);
    return points;
}

// selection0 counts from 1, as weightSelectionFor returns it, so 1 reads the first map. The values
// belong to the current frame; 0, a negative or a too large number gives an empty result.
std::vector<float> pointWeights(HostObject mesh, int32_t selection0) {
    SceneObject* object = liveObject(mesh);
    if (!object || !object->isMesh() || selection0 <= 0 ||
        static_cast<size_t>(selection0) > object->frameWeights.size())
        return {};
    return object->frameWeights[static_cast<size_t>(selection0) - 1];
}

// Does the same lookup as fxDataGet but writes no trace line, so it does not show among the
// recorded calls.
void* attachedData(HostObject id, const std::string& key) {
    SceneObject* object = liveObject(id);
    if (!object) return nullptr;
    auto it = object->data.find(key);
    return it == object->data.end() ? nullptr : it->second;
}

double setupMilliseconds() { return scene().setupMilliseconds; }

// Returns the settings themselves, so a change counts from the next call that reads them, until
// resetScene restores the defaults.
HostileAnswers& hostile() { return scene().hostile; }

}  // namespace standin
