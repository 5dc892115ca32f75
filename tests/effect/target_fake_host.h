// A small host for the relax tests: meshes, channels, a target list and displacement
// output served from arrays, installed straight into tenvik::hostTable.
#ifndef TENVIK_TESTS_EFFECT_TARGET_FAKE_HOST_H
#define TENVIK_TESTS_EFFECT_TARGET_FAKE_HOST_H

#include <atomic>
#include <climits>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/effect/instance.h"
#include "plugin/effect/targets.h"
#include "plugin/geom/xform.h"
#include "plugin/relax/target.h"
#include "plugin/platform/host_table.h"
#include "support/mesh_fixtures.h"

namespace relaxtest {

using tenvik::Vec3;

// Serves the relax code from meshes held in memory and collects the displacement it sends back.
// FakeHost owns a FakeScene, publishes it through scenePointer and fills tenvik::hostTable, which
// is how the free functions in fake reach the data. Add meshes before their targets: addTarget
// runs tenvik::setupTarget at once, and an unknown mesh reads as having no points or polygons. The
// pointer and the table are global, so use one FakeHost at a time.
struct FakeMesh {
    uint32_t id = 0;
    std::vector<Vec3> rest;     ///< fxMeshPoint mode 0
    std::vector<Vec3> current;  ///< fxMeshPoint mode 1 (rest when empty)
    std::vector<std::vector<uint32_t>> polygons;
    // Lets the reported count disagree with the polygon's real size; the indices written by
    // meshPoly stay the real ones.
    std::map<uint32_t, int32_t> reportedCount;  ///< polygon -> vertex count to report
    std::optional<int32_t> reportedPoints;      ///< fxMeshNumPoints answer instead of rest.size()
    std::optional<int32_t> reportedPolys;
    std::vector<float> weights;  ///< fxMeshPointWeight answers (0 beyond)
    // Copied as one block by channelsGet when channel 40 is read.
    tenvik::TransformChannels channels{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
    std::vector<Vec3> output;
    // Set to 1 for points that received a value, which tells a displacement to the origin from a
    // point that was never written.
    std::vector<char> displaced;
    // Equal numbers show that each begin was matched by an end.
    int displaceBegins = 0, displaceEnds = 0;
};

struct FakeScene {
    std::vector<FakeMesh> meshes;
    uint32_t effectId = 100;
    double pull = 1.0, push = 0.0, frame = 1.0;
    tenvik::RelaxInstance* instance = nullptr;  ///< what fxDataGet answers for the effect
    std::vector<tenvik::RelaxTarget> records;
    HostTargetList list{};
    bool nullList = false;
    std::optional<int32_t> rowOverride;  ///< useful_FindTargetOrder answers this
    std::vector<uint32_t> scanTargets;   ///< fxEffectTargetScan calls back for these
    // Atomic because worker threads call into the fakes, and a plain counter could lose
    // increments.
    std::atomic<int> pointReads{0}, weightReads{0}, displaceCalls{0};
    int scans = 0, messages = 0;
    std::vector<std::string> messageTexts;  ///< the text of every fxMessageSend
    /// While logCalls is set, every call made on the host thread, in order, as
    /// "NAME arg ...": all but fxMeshPoint in mode 1, which worker threads make.
    bool logCalls = false;
    std::vector<std::string> calls;
    // The vector has no lock, so this must stay on the host thread; that is why meshPoint skips it
    // in mode 1.
    void log(std::string line) {
        if (logCalls) calls.push_back(std::move(line));
    }

    // The first mesh with the id wins, and an unknown id gives null. The pointer goes stale when
    // another mesh is added, as the vector may move.
    FakeMesh* mesh(uint32_t id) {
        for (auto& m : meshes)
            if (m.id == id) return &m;
        return nullptr;
    }
};

// Returns a reference to the pointer itself, so FakeHost can set and clear it.
inline FakeScene*& scenePointer() {
    static FakeScene* s = nullptr;
    return s;
}
// Valid only while a FakeHost exists; otherwise this dereferences null.
inline FakeScene& scene() { return *scenePointer(); }

namespace fake {

inline std::string str(long long v) { return std::to_string(v); }

inline int32_t meshNumPoints(HostObject o, int32_t* out, int32_t last) {
    scene().log("fxMeshNumPoints " + str(o) + " " + str(last));
    // An unknown mesh has 0 points; otherwise reportedPoints wins over the size of rest. The size
    // of current is not considered.
    FakeMesh* m = scene().mesh(o);
    *out = !m ? 0 : m->reportedPoints ? *m->reportedPoints : int32_t(m->rest.size());
    return 0;
}
inline int32_t meshNumPolys(HostObject o, int32_t* out, int32_t last) {
    scene().log("fxMeshNumPolys " + str(o) + " " + str(last));
    FakeMesh* m = scene().mesh(o);
    *out = !m ? 0 : m->reportedPolys ? *m->reportedPolys : int32_t(m->polygons.size());
    return 0;
}
// Writes up to capacity indices and the polygon's vertex count.
inline int32_t meshPoly(HostObject o, uint32_t p, uint32_t* out, int32_t capacity, int32_t* count,
                        int32_t* extra, int32_t last) {
    scene().log("fxMeshPoly " + str(o) + " " + str(p) + " " + str(capacity) + " " + str(last));
    FakeMesh* m = scene().mesh(o);
    if (extra) *extra = 0;
    // An unknown mesh or polygon reports 0 vertices and leaves out untouched.
    if (!m || p >= m->polygons.size()) {
        *count = 0;
        return 0;
    }
    const auto& poly = m->polygons[p];
    auto it = m->reportedCount.find(p);
    *count = it != m->reportedCount.end() ? it->second : int32_t(poly.size());
    // The count may exceed what is written: a quad read with capacity 3 gives three indices but a
    // count of 4.
    for (int32_t i = 0; i < capacity && size_t(i) < poly.size(); ++i) out[i] = poly[size_t(i)];
    return 0;
}
inline int32_t meshPoint(HostObject o, uint32_t i, double* xyz, int32_t mode) {
    // Counted before the checks, so reads of unknown meshes and points are included.
    ++scene().pointReads;
    if (mode != 1) scene().log("fxMeshPoint " + str(o) + " " + str(i) + " " + str(mode));
    FakeMesh* m = scene().mesh(o);
    if (!m) return 0;
    // Mode 1 falls back to rest when current is empty. The index is checked against the array
    // chosen here, and an index beyond it leaves xyz unchanged.
    const std::vector<Vec3>& pts = (mode == 1 && !m->current.empty()) ? m->current : m->rest;
    if (i >= pts.size()) return 0;
    xyz[0] = pts[i].x;
    xyz[1] = pts[i].y;
    xyz[2] = pts[i].z;
    return 0;
}
inline int32_t meshPointWeight(HostObject o, uint32_t i, int32_t e0, int32_t e1, float* w,
                               int32_t last) {
    ++scene().weightReads;
    scene().log("fxMeshPointWeight " + str(o) + " " + str(i) + " " + str(e0) + " " + str(e1) +
                " " + str(last));
    FakeMesh* m = scene().mesh(o);
    *w = (m && i < m->weights.size()) ? m->weights[i] : 0.0f;
    return 0;
}
inline int32_t displaceBegin(HostObject o, int32_t last) {
    scene().log("fxDisplaceBegin " + str(o) + " " + str(last));
    if (FakeMesh* m = scene().mesh(o)) {
        ++m->displaceBegins;
        size_t n = m->current.empty() ? m->rest.size() : m->current.size();
        // Starts from zeros on each begin, so the output of an earlier pass is discarded and
        // cannot pass for new results.
        m->output.assign(n, Vec3{0, 0, 0});
        m->displaced.assign(n, 0);
    }
    return 0;
}
inline int32_t displacePoint(HostObject o, uint32_t i, double x, double y, double z) {
    ++scene().displaceCalls;
    FakeMesh* m = scene().mesh(o);
    // Points beyond the output are dropped but still counted above. Before the first displaceBegin
    // the output is empty, so nothing is kept.
    if (m && i < m->output.size()) {
        m->output[i] = Vec3{x, y, z};
        m->displaced[i] = 1;
    }
    return 0;
}
inline int32_t displaceEnd(HostObject o, int32_t last) {
    scene().log("fxDisplaceEnd " + str(o) + " " + str(last));
    if (FakeMesh* m = scene().mesh(o)) ++m->displaceEnds;
    return 0;
}
inline double frameGet() {
    scene().log("fxFrameGet");
    return scene().frame;
}
inline double frameCalcGet() {
    // Gives the same frame as frameGet; the logged name shows which of the two was asked.
    scene().log("fxFrameCalcGet");
    return scene().frame;
}
inline int32_t channelsGet(HostObject o, int32_t channel, double, double* out, uint32_t flags) {
    scene().log("fxChannelsGet " + str(o) + " " + str(channel) + " " + str(flags));
    // Channel 40 copies the whole channels struct, so out needs room for all of it. An unknown
    // mesh leaves out unchanged.
    if (channel == 40) {
        if (FakeMesh* m = scene().mesh(o)) std::memcpy(out, &m->channels, sizeof(m->channels));
        return 0;
    }
    // For the effect, channel 0 is pull and any other channel is push. Other objects leave *out
    // unchanged.
    if (o == scene().effectId) *out = channel == 0 ? scene().pull : scene().push;
    return 0;
}
inline HostObject objectParent(HostObject o, int32_t last) {
    scene().log("fxObjectParent " + str(o) + " " + str(last));
    return 0;
}
// The key is ignored: the effect answers with its instance whatever the key, and other objects
// answer null.
inline void* dataGet(HostObject o, const char*, int32_t) {
    return o == scene().effectId ? scene().instance : nullptr;
}
// Every mesh is called "Sheet".
inline int32_t objectGetName(HostObject, char* buffer, int32_t size, int32_t) {
    if (buffer && size > 0) std::snprintf(buffer, size_t(size), "Sheet");
    return 0;
}
inline int32_t messageSend(HostObject, const char*, int32_t, const char* text, const char*) {
    ++scene().messages;
    scene().messageTexts.push_back(text ? text : "");
    return 0;
}
inline int32_t effectTargetScan(HostObject effect, TargetScanFn callback, void* userData,
                                int32_t last) {
    ++scene().scans;
    scene().log("fxEffectTargetScan " + str(effect) + " " + str(last));
    // Calls back synchronously in list order, with null as the second argument. The callback must
    // not add to scanTargets, since that could invalidate this loop.
    for (uint32_t t : scene().scanTargets) callback(effect, nullptr, t, userData);
    return 0;
}
inline void* fetchTargetList(HostObject effect, int32_t last) {
    FakeScene& s = scene();
    s.log("useful_FetchTargetList " + str(effect) + " " + str(last));
    if (s.nullList || effect != s.effectId) return nullptr;
    // Refreshed on each fetch, because adding a record can move the vector and leave the old
    // pointer dangling.
    s.list.count = int32_t(s.records.size());
    s.list.records = s.records.empty() ? nullptr : s.records.data();
    return &s.list;
}
inline int32_t findTargetOrder(void*, HostObject target) {
    FakeScene& s = scene();
    s.log("useful_FindTargetOrder " + str(target));
    // The override is not checked against the records, so a test can answer a row that does not
    // exist. Without it the row is the record's index: with ids 7 and 9, target 9 gives 1 and
    // target 8 gives -1.
    if (s.rowOverride) return *s.rowOverride;
    for (size_t r = 0; r < s.records.size(); ++r)
        if (s.records[r].objectId == target) return int32_t(r);
    return -1;
}

}  // namespace fake

/// Installs a fresh scene and the fake functions; everything else in the table is null.
/// Removes them again (and frees the set-up records) on destruction.
class FakeHost {
public:
    FakeHost() {
        // The fakes find their data through this pointer, so it is set before any of them is
        // installed.
        scenePointer() = &scene_;
        std::memset(&tenvik::hostTable, 0, sizeof(tenvik::hostTable));
        using tenvik::HostSlot;
        auto set = [](HostSlot slot, void* fn) {
            tenvik::hostTable.slots[static_cast<int>(slot)] = fn;
        };
        set(HostSlot::fxMeshNumPoints, reinterpret_cast<void*>(&fake::meshNumPoints));
        set(HostSlot::fxMeshNumPolys, reinterpret_cast<void*>(&fake::meshNumPolys));
        set(HostSlot::fxMeshPoly, reinterpret_cast<void*>(&fake::meshPoly));
        set(HostSlot::fxMeshPoint, reinterpret_cast<void*>(&fake::meshPoint));
        set(HostSlot::fxMeshPointWeight, reinterpret_cast<void*>(&fake::meshPointWeight));
        set(HostSlot::fxDisplaceBegin, reinterpret_cast<void*>(&fake::displaceBegin));
        set(HostSlot::fxDisplacePoint, reinterpret_cast<void*>(&fake::displacePoint));
        set(HostSlot::fxDisplaceEnd, reinterpret_cast<void*>(&fake::displaceEnd));
        set(HostSlot::fxFrameGet, reinterpret_cast<void*>(&fake::frameGet));
        set(HostSlot::fxFrameCalcGet, reinterpret_cast<void*>(&fake::frameCalcGet));
        set(HostSlot::fxChannelsGet, reinterpret_cast<void*>(&fake::channelsGet));
        set(HostSlot::fxObjectParent, reinterpret_cast<void*>(&fake::objectParent));
        set(HostSlot::fxDataGet, reinterpret_cast<void*>(&fake::dataGet));
        set(HostSlot::fxMessageSend, reinterpret_cast<void*>(&fake::messageSend));
        set(HostSlot::fxObjectGetName, reinterpret_cast<void*>(&fake::objectGetName));
        set(HostSlot::fxEffectTargetScan, reinterpret_cast<void*>(&fake::effectTargetScan));
        set(HostSlot::useful_FetchTargetList, reinterpret_cast<void*>(&fake::fetchTargetList));
        set(HostSlot::useful_FindTargetOrder, reinterpret_cast<void*>(&fake::findTargetOrder));
    }
    ~FakeHost() {
        // The records are freed while the scene and the table are still in place, in case freeing
        // reaches the host.
        for (size_t r = 0; r < scene_.records.size(); ++r)
            tenvik::freeTarget(scene_.records.data(), int32_t(r), scene_.records[r].objectId,
                               nullptr);
        // Leaves the table empty; the contents from before the constructor are not restored.
        std::memset(&tenvik::hostTable, 0, sizeof(tenvik::hostTable));
        scenePointer() = nullptr;
    }
    // A copy would free the same records a second time, and scenePointer would still name the
    // original's scene.
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    FakeScene& scene() { return scene_; }

    /// Adds a mesh object with the fixture's points (rest and current) and polygons.
    FakeMesh& addMesh(uint32_t id, const testsupport::MeshFixture& fixture) {
        FakeMesh m;
        m.id = id;
        // Only rest is filled. current stays empty, so mode 1 reads these same points until a test
        // assigns it.
        for (const auto& p : fixture.points) m.rest.push_back(Vec3{p[0], p[1], p[2]});
        m.polygons = fixture.polygons;
        scene_.meshes.push_back(m);
        // The reference holds until the next addMesh, which may move the vector.
        return scene_.meshes.back();
    }

    /// Appends a record for the object to the target list and sets it up.
    tenvik::RelaxTarget& addTarget(uint32_t id, tenvik::RelaxInstance* instance) {
        // May move the records, so references returned by earlier addTarget calls must not be used
        // afterwards.
        scene_.records.push_back(tenvik::RelaxTarget{});
        // Registers the object for effectTargetScan as well, so the scan and the list name the
        // same targets.
        scene_.scanTargets.push_back(id);
        // Taken after the push, so it is the new record's index: the third record gets row 2.
        int32_t row = int32_t(scene_.records.size() - 1);
        tenvik::setupTarget(scene_.records.data(), row, id, instance);
        return scene_.records.back();
    }

private:
    FakeScene scene_;
};

/// An instance for tests: iterations 5, weights 1, the given colliders.
inline tenvik::RelaxInstance makeInstance(uint32_t effectId, tenvik::ColliderList* colliders) {
    // Value-initialised, so fields not assigned below start from their defaults. The collider
    // pointer is stored as given, and the list must outlive the instance's use of it.
    tenvik::RelaxInstance instance{};
    instance.objectId = effectId;
    instance.iterations = 5;
    instance.colliders = colliders;
    return instance;
}

}  // namespace relaxtest

#endif
