// The per-point functions answer the same on their fast path (not recording) as on the
// general path (recording a trace): every object, index, mode and hostile answer.
#include <cmath>
#include <cstring>
#include <functional>

#include "scene_fixtures.h"
#include "standin/displacement.h"

namespace {

using namespace standin;
using scenefixtures::null;
using scenefixtures::twoTriangles;
using PerPointTest = scenefixtures::StandinTest;

// What one scene answers to every read, as text: the result and the three coordinates'
// bits (NaN and -0.0 included), or the weight's.
struct Answers {
    std::vector<std::string> lines;
    bool operator==(const Answers& other) const { return lines == other.lines; }
};

std::string bitsOf(const double* p, int n) {
    std::string text;
    for (int k = 0; k < n; ++k) {
        uint64_t bits;
        std::memcpy(&bits, &p[k], sizeof bits);
        text += " " + std::to_string(bits);
    }
    return text;
}

// A scene of a mesh (moved, with a weight map), a deleted mesh and a Null; `hostileSetup`
// sets hostile answers; `firstRead` is called before the frame's points are made.
struct SceneIds {
    HostObject mesh = 0, deleted = 0, nullObject = 0;
};

SceneIds buildScene(const std::function<void(SceneIds)>& hostileSetup) {
    resetScene();
    SceneIds ids;
    ObjectDesc d = twoTriangles("Cloth");
    d.position = PointTrack::constant({0.5, -1, 2});
    d.weights = {{"pin", Track<std::vector<double>>::constant({0.25, 0.5, 1.0}), false}};  // short map
    ids.mesh = addObject(d);
    ids.deleted = addObject(twoTriangles("Gone"));
    ids.nullObject = addObject(null("Ball"));
    deleteObject(ids.deleted);
    setFrame(1.0);
    if (hostileSetup) hostileSetup(ids);
    return ids;
}

Answers readAll(const SceneIds& ids) {
    Answers a;
    const HostObject objects[] = {ids.mesh, 0, ids.deleted, ids.nullObject, 999};
    const uint32_t indices[] = {0, 3, 4, 0xffffffffu};
    for (HostObject object : objects)
        for (int32_t mode : {1, 0, 2})
            for (uint32_t index : indices) {
                double p[3] = {7, 7, 7};
                const int32_t result = fxMeshPoint(object, index, p, mode);
                a.lines.push_back("point " + std::to_string(object) + " " + std::to_string(index) + " " +
                                  std::to_string(mode) + ": " + std::to_string(result) + bitsOf(p, 3));
                EXPECT_EQ(fxMeshPoint(object, index, nullptr, mode), 0);
            }
    for (HostObject object : objects)
        for (int32_t selection : {1, 0, 2, -1})
            for (uint32_t index : indices) {
                float w = 7.0f;
                const int32_t result = fxMeshPointWeight(object, index, selection, 1, &w, 0);
                const double wd = w;
                a.lines.push_back("weight " + std::to_string(object) + " " + std::to_string(index) + " " +
                                  std::to_string(selection) + ": " + std::to_string(result) + bitsOf(&wd, 1));
            }
    return a;
}

// Displacements of every index of the mesh and of the other objects; then the output
// points, the marks' figures and each call's result.
Answers displaceAll(const SceneIds& ids) {
    Answers a;
    setDisplaceMark(5);
    const HostObject objects[] = {ids.mesh, 0, ids.deleted, ids.nullObject, 999};
    for (HostObject object : objects)
        for (uint32_t index : {0u, 2u, 3u, 4u, 0xffffffffu})
            a.lines.push_back("displace " + std::to_string(object) + " " + std::to_string(index) + ": " +
                              std::to_string(fxDisplacePoint(object, index, index + 0.5, -0.0, 1e300)));
    for (const Point& p : outputPoints(ids.mesh)) a.lines.push_back("out" + bitsOf(p.data(), 3));
    const DisplacementStats stats = displacementStats(ids.mesh, 5);
    a.lines.push_back("marked " + std::to_string(stats.marked) + " not displaced " +
                      std::to_string(stats.notDisplaced));
    setDisplaceMark(1);
    return a;
}

TEST_F(PerPointTest, FastAndGeneralPathsAnswerAlike) {
    const std::pair<const char*, std::function<void(SceneIds)>> settings[] = {
        {"plain", nullptr},
        {"point value", [](SceneIds) { hostile().pointValue = Point{NAN, 1, -0.0}; }},
        {"point override", [](SceneIds) { hostile().pointOverrides[3] = Point{9, 9, 9}; }},
        {"override of mode 1 only",
         [](SceneIds) {
             hostile().pointOverrides[0] = Point{8, 8, 8};
             hostile().pointMode = 1;
         }},
        {"override of another object",
         [](SceneIds ids) {
             hostile().pointValue = Point{6, 6, 6};
             hostile().object = ids.nullObject;
         }},
        {"weight value", [](SceneIds) { hostile().weightValue = 0.75f; }},
    };
    for (const auto& [name, setup] : settings) {
        for (bool pointsMadeFirst : {false, true}) {
            SCOPED_TRACE(std::string(name) + (pointsMadeFirst ? ", frame points made first" : ""));
            auto prepare = [&, setup = setup] {
                SceneIds ids = buildScene(setup);
                if (pointsMadeFirst) (void)inputPoints(ids.mesh);
                return ids;
            };
            SceneIds ids = prepare();
            const Answers fast = readAll(ids);
            const Answers fastDisplaced = displaceAll(ids);
            ids = prepare();
            Answers general, generalDisplaced;
            traced([&] {
                general = readAll(ids);
                generalDisplaced = displaceAll(ids);
            });
            EXPECT_EQ(fast.lines, general.lines);
            EXPECT_EQ(fastDisplaced.lines, generalDisplaced.lines);
            hostile() = HostileAnswers{};
        }
    }
}

// The fast path leaves the trace as it was: a traced run counts every call, an untraced one
// records nothing.
TEST_F(PerPointTest, OnlyTracedCallsAreCounted) {
    SceneIds ids = buildScene(nullptr);
    (void)inputPoints(ids.mesh);
    const std::vector<std::string> lines = traced([&] {
        PluginCallScope scope;
        double p[3];
        float w;
        for (uint32_t i = 0; i < 4; ++i) {
            fxMeshPoint(ids.mesh, i, p, 1);
            fxMeshPoint(ids.mesh, i, p, 0);
            fxMeshPointWeight(ids.mesh, i, 1, 1, &w, 0);
            fxDisplacePoint(ids.mesh, i, 0, 0, 0);
        }
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "# per-point calls: fxMeshPoint=8 fxMeshPointWeight=4 fxDisplacePoint=4");
    clearRecordedCalls();
    {
        PluginCallScope scope;
        double p[3];
        fxMeshPoint(ids.mesh, 0, p, 1);
        fxDisplacePoint(ids.mesh, 0, 0, 0, 0);
    }
    EXPECT_TRUE(recordedCalls().empty());
}

}  // namespace
