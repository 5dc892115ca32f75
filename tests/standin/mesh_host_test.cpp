// Meshes, weight maps and displacement output of the stand-in host.
#include <atomic>
#include <cmath>
#include <thread>

#include "scene_fixtures.h"

namespace {

using namespace standin;
using scenefixtures::null;
using scenefixtures::twoTriangles;
using MeshHostTest = scenefixtures::StandinTest;

// Vertices written are limited by both the capacity and the polygon's size, while the reported
// count ignores the capacity, so a caller can learn how large a buffer it needs.
TEST_F(MeshHostTest, PolygonsHonourTheCapacity) {
    ObjectDesc d = twoTriangles("Cloth");
    // A four-vertex and a one-vertex polygon replace the two triangles, so the cases can tell a
    // full list, a cut list and a short list apart.
    d.faces = {{0, 1, 2, 3}, {3}};
    HostObject mesh = addObject(d);
    struct Case {
        uint32_t polygon;
        int32_t capacity;
        int32_t count;                  // always the full vertex count
        std::vector<uint32_t> written;  // at most capacity indices
    } cases[] = {
        {0, 1, 4, {0}},
        {0, 4, 4, {0, 1, 2, 3}},
        {0, 9, 4, {0, 1, 2, 3}},
        {0, 0, 4, {}},
        {0, -5, 4, {}},
        {1, 4, 1, {3}},
        {2, 4, 0, {}},  // no such polygon
    };
    for (const Case& c : cases) {
        uint32_t buffer[10];
        // No vertex has index 77, so a slot still holding it was not written. With capacity 9 and
        // four vertices, slots 4 to 9 must stay 77.
        std::fill(std::begin(buffer), std::end(buffer), 77u);
        // Starting at -1 shows that the call stores a count even when it is 0, as for polygon 2.
        int32_t count = -1, extra = -1;
        fxMeshPoly(mesh, c.polygon, buffer, c.capacity, &count, &extra, 0);
        EXPECT_EQ(count, c.count) << c.polygon << "/" << c.capacity;
        for (size_t k = 0; k < 10; ++k)
            EXPECT_EQ(buffer[k], k < c.written.size() ? c.written[k] : 77u)
                << c.polygon << "/" << c.capacity << " at " << k;
        EXPECT_EQ(extra, 0);
    }
    int32_t polys = 0;
    fxMeshNumPolys(mesh, &polys, 0);
    EXPECT_EQ(polys, 2);
    fxMeshPoly(mesh, 0, nullptr, 4, nullptr, nullptr, 0);  // null outputs are ignored
}

TEST_F(MeshHostTest, PointsAtRestAndAtTheCurrentFrame) {
    ObjectDesc d = twoTriangles("Cloth");
    // Frame 2 lies halfway between the keys, so z moves from 0 to 5 and point 2, at rest (1, 1,
    // 0), reads (1, 1, 5).
    d.position.keys = {{1.0, {0, 0, 0}}, {3.0, {0, 0, 10}}};
    HostObject mesh = addObject(d);
    int32_t n = 0;
    fxMeshNumPoints(mesh, &n, 0);
    EXPECT_EQ(n, 4);
    setFrame(2.0);
    double p[3];
    fxMeshPoint(mesh, 2, p, 1);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 1.0);
    EXPECT_EQ(p[2], 5.0);
    // Mode 0 gives the rest point, without the object's movement; mode 1 above includes it.
    fxMeshPoint(mesh, 2, p, 0);
    EXPECT_EQ(p[2], 0.0);
    // An index out of range reads zeros.
    p[0] = p[1] = p[2] = 9;
    // Index 4 is one past the last point. The coordinates were set to 9 beforehand, so reading 0
    // proves that the call wrote them.
    EXPECT_EQ(fxMeshPoint(mesh, 4, p, 1), 0);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[2], 0.0);
    // The largest unsigned index must also count as out of range and not wrap round to a valid
    // point.
    EXPECT_EQ(fxMeshPoint(mesh, 0xffffffffu, p, 0), 0);
    EXPECT_EQ(fxMeshPoint(mesh, 0, nullptr, 0), 0);
}

TEST_F(MeshHostTest, SequenceFramesGiveThatFramesPoints) {
    ObjectDesc d = twoTriangles("Cloth");
    d.framePoints[1] = d.restPoints;
    d.framePoints[2] = d.restPoints;
    for (auto& p : d.framePoints[2]) p[2] = 2.0;
    d.framePoints[3] = d.restPoints;
    for (auto& p : d.framePoints[3]) p[2] = 3.0;
    HostObject mesh = addObject(d);
    struct Case {
        // Frames outside the stored range take the nearest end: 0 reads frame 1 and 50 reads frame
        // 3. Frame 2.4 takes the points of frame 2 whole; blending with frame 3 would give z =
        // 2.4.
        double frame, z;
    } cases[] = {{1, 0}, {2, 2}, {3, 3}, {0, 0}, {50, 3}, {2.4, 2}};
    for (const Case& c : cases) {
        setFrame(c.frame);
        double p[3];
        fxMeshPoint(mesh, 1, p, 1);
        EXPECT_EQ(p[2], c.z) << c.frame;
        fxMeshPoint(mesh, 1, p, 0);
        EXPECT_EQ(p[2], 0.0) << "rest point at frame " << c.frame;
    }
}

TEST_F(MeshHostTest, WeightSelectionsNumberMapsInOrderOfFirstAppearance) {
    ObjectDesc a = twoTriangles("A");
    a.weights = {{"pin", Track<std::vector<double>>::constant({1, 0.5, 0, 0.25}), false},
                 {"soft", Track<std::vector<double>>::constant({0.1, 0.2, 0.3, 0.4}), false}};
    ObjectDesc b = twoTriangles("B");
    WeightMapDesc keyed{"wave", {}, true};
    // Each weight runs from 0 at frame 1 to 1 at frame 3, which gives the 0.5 read at frame 2
    // below.
    keyed.values.keys = {{1.0, {0, 0, 0, 0}}, {3.0, {1, 1, 1, 1}}};
    b.weights = {keyed, {"pin", Track<std::vector<double>>::constant({0, 0, 0, 1}), false}};
    SceneDesc s;
    s.objects = {a, b};
    buildScene(s);
    // The first number is the map's place across the whole scene: "pin" 1 and "soft" 2 from A,
    // then "wave" 3 from B, whose own "pin" reuses 1. The second number follows the flag passed
    // here, 1 for false and 2 for true. An unknown name gives three zeros.
    EXPECT_EQ(weightSelectionFor("pin", false), (std::array<int32_t, 3>{1, 1, 0}));
    EXPECT_EQ(weightSelectionFor("soft", true), (std::array<int32_t, 3>{2, 2, 0}));
    EXPECT_EQ(weightSelectionFor("wave", true), (std::array<int32_t, 3>{3, 2, 0}));
    EXPECT_EQ(weightSelectionFor("nothing", false), (std::array<int32_t, 3>{0, 0, 0}));

    HostObject ida = findObject("A"), idb = findObject("B");
    float w = -1;
    fxMeshPointWeight(ida, 1, 1, 1, &w, 0);
    EXPECT_EQ(w, 0.5f);
    // Selection 1 still means "pin" on B, although it is the second map there, so the number has
    // to be matched through the name and not through the object's own list.
    fxMeshPointWeight(idb, 3, 1, 1, &w, 0);
    EXPECT_EQ(w, 1.0f);
    fxMeshPointWeight(ida, 3, 3, 2, &w, 0);  // A has no "wave"
    EXPECT_EQ(w, 0.0f);
    // Point 0 of A has a "pin" weight of 1, so the 0 comes from selection 0 naming no map.
    fxMeshPointWeight(ida, 0, 0, 0, &w, 0);
    EXPECT_EQ(w, 0.0f);
    fxMeshPointWeight(ida, 9, 1, 1, &w, 0);
    EXPECT_EQ(w, 0.0f);
    setFrame(2.0);
    fxMeshPointWeight(idb, 0, 3, 2, &w, 0);
    EXPECT_EQ(w, 0.5f);
}

TEST_F(MeshHostTest, DisplacementsBecomeTheOutputPoints) {
    HostObject mesh = addObject(twoTriangles("Cloth"));
    fxDisplaceBegin(mesh, 0);
    // The coordinates are the new position and not an offset: point 1 goes from (1, 0, 0) to (5,
    // 6, 7).
    fxDisplacePoint(mesh, 1, 5, 6, 7);
    EXPECT_EQ(fxDisplacePoint(mesh, 4, 1, 1, 1), 0);  // out of range: nothing written
    fxDisplaceEnd(mesh, 0);
    std::vector<Point> out = outputPoints(mesh);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1], (Point{5, 6, 7}));
    EXPECT_EQ(out[2], (Point{1, 1, 0}));  // not displaced: the input position
    // Displacing writes to separate output points; the input has to stay as it was for the next
    // frame to start from it.
    EXPECT_EQ(inputPoints(mesh)[1], (Point{1, 0, 0}));
    setFrame(2.0);  // a new frame starts from the input again
    EXPECT_EQ(outputPoints(mesh)[1], (Point{1, 0, 0}));
}

TEST_F(MeshHostTest, PerPointCallsAreSafeFromManyThreads) {
    ObjectDesc d;
    d.name = "Grid";
    d.type = ObjectType::Mesh;
    const uint32_t n = 20000;
    for (uint32_t i = 0; i < n; ++i) d.restPoints.push_back({double(i), 0, 0});
    d.weights = {{"pin", Track<std::vector<double>>::constant(std::vector<double>(n, 0.5)), false}};
    // The lift of 1 in y makes each input point read y = 1, and the threads add 1 more, hence the
    // 2.0 expected in the output.
    d.position = PointTrack::constant({0, 1, 0});
    HostObject mesh = addObject(d);
    setRecording(true);
    {
        // The scope closes at the end of this block, before recording is turned off, and the last
        // recorded line then holds the call totals.
        PluginCallScope scope;
        std::vector<std::thread> threads;
        // The threads share this counter, so it is atomic, and the result is checked once after
        // the joins.
        std::atomic<int> bad{0};
        for (uint32_t t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                // Steps of 8 from a different start give each thread its own 2500 indices, so no
                // two threads displace the same point.
                for (uint32_t i = t; i < n; i += 8) {
                    double p[3];
                    float w;
                    fxMeshPoint(mesh, i, p, 1);
                    fxMeshPointWeight(mesh, i, 1, 1, &w, 0);
                    if (p[0] != double(i) || p[1] != 1.0 || w != 0.5f) ++bad;
                    fxDisplacePoint(mesh, i, p[0], p[1] + 1, p[2]);
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(bad.load(), 0);
    }
    setRecording(false);
    std::vector<Point> out = outputPoints(mesh);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i][1], 2.0) << i;
    ASSERT_FALSE(recordedCalls().empty());
    // Each index makes one call of each function, so a count below 20000 would mean that
    // increments were lost between threads.
    EXPECT_EQ(recordedCalls().back(),
              "# per-point calls: fxMeshPoint=20000 fxMeshPointWeight=20000 fxDisplacePoint=20000");
}

TEST_F(MeshHostTest, ReplacedMeshesChangeTheirPointCount) {
    HostObject mesh = addObject(twoTriangles("Cloth"));
    // The handle stays the same while the mesh shrinks from four points to two, so the output
    // points must be resized too and not kept from the old mesh.
    replaceMesh(mesh, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
    int32_t n = 0, polys = 0;
    fxMeshNumPoints(mesh, &n, 0);
    fxMeshNumPolys(mesh, &polys, 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(polys, 1);
    EXPECT_EQ(outputPoints(mesh).size(), 2u);
}

}  // namespace
