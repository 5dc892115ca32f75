// Target set-up from the host: the calls it makes, the record it builds, weights, copy,
// free and rebuild.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "plugin/effect/targets.h"
#include "plugin/relax/springs.h"
#include "target_fake_host.h"
#include "support/mesh_fixtures.h"

namespace {

using relaxtest::FakeHost;
using relaxtest::FakeMesh;
using tenvik::Edge;
using tenvik::RelaxMesh;
using tenvik::RelaxTarget;
using tenvik::Vec3;
using testsupport::MeshFixture;

// The indices must match exactly and in order, so this pins the order springs are made in as well
// as which ones exist. ASSERT_EQ leaves only this helper when the counts differ, which keeps the
// loop from indexing past mesh.edges; the calling test goes on.
void expectEdges(const RelaxMesh& mesh, const std::vector<Edge>& expected) {
    ASSERT_EQ(mesh.numEdges, int32_t(expected.size()));
    for (size_t e = 0; e < expected.size(); ++e) {
        EXPECT_EQ(mesh.edges[e].a, expected[e].a) << "spring " << e;
        EXPECT_EQ(mesh.edges[e].b, expected[e].b) << "spring " << e;
        EXPECT_DOUBLE_EQ(mesh.edges[e].restLengthSq, expected[e].restLengthSq) << "spring " << e;
    }
}

// GoogleTest builds a new fixture for each test, so meshes, records and weight selections never
// carry over from one test to the next. Within a test they pile up in the host, which is why the
// loops below use a new id for each case or clear the meshes first.
class TargetSetup : public ::testing::Test {
protected:
    FakeHost host;
    tenvik::ColliderList colliders{};
    // Built from host and colliders, so it has to be declared after both: members are initialised
    // in the order of their declaration.
    tenvik::RelaxInstance instance = relaxtest::makeInstance(host.scene().effectId, &colliders);

    // The mesh is added before the target, because set-up reads it from the host while the target
    // is being added. The returned reference points into the host's record list, so take it again
    // after adding another target.
    const RelaxTarget& setUp(uint32_t id, const MeshFixture& fixture) {
        host.addMesh(id, fixture);
        host.addTarget(id, &instance);
        return host.scene().records.back();
    }
    // For what a MeshFixture can't express: transform channels, weights, and counts that the host
    // reports wrongly.
    const RelaxTarget& setUpMesh(const FakeMesh& mesh) {
        host.scene().meshes.push_back(mesh);
        host.addTarget(mesh.id, &instance);
        return host.scene().records.back();
    }
};

TEST_F(TargetSetup, TwoTrianglesGiveFiveSpringsInFirstMetOrder) {
    const RelaxTarget& t = setUp(1, testsupport::twoTriangles());
    EXPECT_EQ(t.objectId, 1u);
    EXPECT_EQ(t.numPoints, 4);
    EXPECT_EQ(t.mesh.objectId, 1u);
    EXPECT_EQ(t.mesh.numPoints, 4);
    EXPECT_EQ(t.mesh.colliders, &colliders);
    // Two triangles have six sides; both have side 1-2, which becomes one spring, so five remain.
    // Each spring has its lower index first. The points form a unit square, so the sides measure
    // 1.0 squared and the diagonal 1-2 measures 2.0.
    expectEdges(t.mesh, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}});
    // One divided by the number of springs that meet at the point: point 0 is in 0-1 and 0-2,
    // giving 1/2, while point 1 is in 0-1, 1-2 and 1-3, giving 1/3.
    EXPECT_EQ(t.mesh.invSpringCounts[0], 0.5);
    EXPECT_EQ(t.mesh.invSpringCounts[1], 1.0 / 3.0);
    EXPECT_EQ(t.mesh.invSpringCounts[2], 1.0 / 3.0);
    EXPECT_EQ(t.mesh.invSpringCounts[3], 0.5);
    // Without a selected weight map every weight is 1. The positions start at zero and are not
    // filled from the mesh: point 1 lies at x = 1, yet its entry reads 0.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.mesh.weights[i], 1.0f);
        EXPECT_EQ(t.mesh.positions[i].x, 0.0);
        EXPECT_EQ(t.mesh.moveSums[i].y, 0.0);
    }
}

TEST_F(TargetSetup, HostCallsInTheirOrder) {
    using Calls = std::vector<std::string>;
    // The transform is read once, after the point count and before the first point. The parent
    // call answers 0 here, so the walk up the hierarchy stops after one object.
    const Calls transform = {"fxFrameCalcGet", "fxChannelsGet 3 40 2147483648",
                             "fxObjectParent 3 0"};
    struct Case {
        const char* name;
        uint32_t id;
        int32_t selection0;
        std::vector<Vec3> points;
        std::vector<std::vector<uint32_t>> polygons;
        // Polygon index to the vertex count the host claims for it, in place of the real one;
        // polygons not listed report their true count.
        std::map<uint32_t, int32_t> reported;
        Calls calls;
    };
    // The transform calls sit in the middle of a longer list, so a case is put together from the
    // calls before, the shared ones, and those after.
    auto join = [](std::initializer_list<Calls> parts) {
        Calls out;
        for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Each polygon is asked for twice: first with room for one index, to learn its count, then
    // with room for that many. The two-vertex polygon therefore gives "fxMeshPoly 3 0 1 0" and
    // then "fxMeshPoly 3 0 2 0". Weights are read after all the points, and only when the first
    // selection number is not 0.
    const Case cases[] = {
        {"two points, one polygon, weight map",
         3, 2, {{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, {},
         join({{"fxMeshNumPoints 3 0"},
               transform,
               {"fxMeshPoint 3 0 0", "fxMeshPoint 3 1 0", "fxMeshPointWeight 3 0 2 7 0",
                "fxMeshPointWeight 3 1 2 7 0", "fxMeshNumPolys 3 0", "fxMeshPoly 3 0 1 0",
                "fxMeshPoly 3 0 2 0"}})},
        {"object 0 has no transform to read", 0, 0, {{0, 0, 0}}, {{0}}, {},
         {"fxMeshNumPoints 0 0", "fxMeshPoint 0 0 0", "fxMeshNumPolys 0 0", "fxMeshPoly 0 0 1 0",
          "fxMeshPoly 0 0 1 0"}},
        // A mesh without points is read to the end all the same.
        {"no points", 3, 2, {}, {{0, 1, 2}}, {},
         join({{"fxMeshNumPoints 3 0"},
               transform,
               {"fxMeshNumPolys 3 0", "fxMeshPoly 3 0 1 0", "fxMeshPoly 3 0 3 0"}})},
        // A polygon of no vertices is asked for its indices with room for none.
        {"polygon of no vertices", 3, 0, {{0, 0, 0}}, {{0}, {0}}, {{0, 0}},
         join({{"fxMeshNumPoints 3 0"},
               transform,
               {"fxMeshPoint 3 0 0", "fxMeshNumPolys 3 0", "fxMeshPoly 3 0 1 0",
                "fxMeshPoly 3 0 0 0", "fxMeshPoly 3 1 1 0", "fxMeshPoly 3 1 1 0"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three cases use id 3, so the mesh of the case before has to go first.
        host.scene().meshes.clear();
        FakeMesh m;
        m.id = c.id;
        m.rest = c.points;
        m.polygons = c.polygons;
        m.reportedCount = c.reported;
        host.scene().meshes.push_back(m);
        instance.weightSelection[0] = c.selection0;
        instance.weightSelection[1] = 7;
        // A local record and a direct call to setupTarget keep whatever addTarget itself asks of
        // the host out of the log.
        std::vector<RelaxTarget> records(1);
        host.scene().calls.clear();
        host.scene().logCalls = true;
        tenvik::setupTarget(records.data(), 0, c.id, &instance);
        host.scene().logCalls = false;
        EXPECT_EQ(host.scene().calls, c.calls);
        EXPECT_EQ(records[0].numPoints, int32_t(c.points.size()));
        // The record holds plain pointers and the host doesn't know of it, so its arrays have to
        // be released here before the vector goes.
        tenvik::freeTarget(records.data(), 0, c.id, nullptr);
    }
}

TEST_F(TargetSetup, ShortPolygonsAndShortEdges) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> points;
        std::vector<std::vector<uint32_t>> polygons;
        int springs;
    };
    // The shortest edge that makes a spring lies between 5e-7 and 2e-6. A NaN length compares
    // false with any limit, so it must end up on the side that makes no spring. The two-vertex
    // polygon runs 0-1 and back 1-0, which is one spring, not two.
    const Case cases[] = {
        {"two-vertex polygon", {{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1},
        {"one-vertex polygon", {{0, 0, 0}, {1, 0, 0}}, {{1}}, 0},
        {"edge of 5e-7", {{0, 0, 0}, {5e-7, 0, 0}}, {{0, 1}}, 0},
        {"edge of 2e-6", {{0, 0, 0}, {2e-6, 0, 0}}, {{0, 1}}, 1},
        {"NaN point", {{0, 0, 0}, {std::nan(""), 0, 0}}, {{0, 1}}, 0},
        {"no polygons", {{0, 0, 0}, {1, 0, 0}}, {}, 0},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshFixture fixture{c.points, c.polygons};
        const RelaxTarget& t = setUp(id++, fixture);
        EXPECT_EQ(t.mesh.numEdges, c.springs);
        // Point 0 has one spring or none; with none the value is 0, not the infinity that 1/0
        // would give.
        EXPECT_EQ(t.mesh.invSpringCounts[0], c.springs ? 1.0 : 0.0);
    }
}

TEST_F(TargetSetup, FourSpringsGiveAQuarterAndAnUnusedPointZero) {
    // A grid of 3 by 3 points has 6 springs along the rows and 6 along the columns, 12 in all. The
    // centre, point 4, touches four of them and the corner, point 0, two. The extra point gets
    // index 9.
    MeshFixture grid = testsupport::quadGrid(3, 3);
    grid.points.push_back({9, 9, 9});  // used by no polygon
    const RelaxTarget& t = setUp(1, grid);
    EXPECT_EQ(t.mesh.numEdges, 12);
    EXPECT_EQ(t.mesh.invSpringCounts[4], 0.25);
    EXPECT_EQ(t.mesh.invSpringCounts[0], 0.5);
    EXPECT_EQ(t.mesh.invSpringCounts[9], 0.0);
}

TEST_F(TargetSetup, RestLengthsAreMeasuredInWorldSpace) {
    FakeMesh scaled;
    scaled.id = 2;
    scaled.rest = {{0, 0, 0}, {1, 0, 0}};
    scaled.polygons = {{0, 1}};
    scaled.channels.scale = {2, 2, 2};
    scaled.channels.position = {5, 0, 0};
    // The scale of 2 turns the length 1 into 2, so its square is 4. The position moves both ends
    // alike and cancels out.
    EXPECT_EQ(setUpMesh(scaled).mesh.edges[0].restLengthSq, 4.0);

    // Object id 0 uses the identity whatever the channels say.
    scaled.id = 0;
    EXPECT_EQ(setUpMesh(scaled).mesh.edges[0].restLengthSq, 1.0);
}

TEST_F(TargetSetup, WeightsFromTheSelection) {
    FakeMesh m;
    m.id = 1;
    m.rest = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.polygons = {{0, 1, 2}};
    m.weights = {0.25f, 0.5f, 0.0f};

    // The mesh does have weights, but with no map selected they are not even asked for, as the
    // read count shows.
    const RelaxTarget& plain = setUpMesh(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plain.mesh.weights[i], 1.0f);
    EXPECT_EQ(host.scene().weightReads, 0);

    instance.weightSelection[0] = 1;
    instance.weightSelection[1] = 1;
    m.id = 2;
    setUpMesh(m);
    // Taken again, not const, because fillWeights below writes into this record.
    RelaxTarget& mapped = host.scene().records.back();
    EXPECT_EQ(mapped.mesh.weights[0], 0.25f);
    EXPECT_EQ(mapped.mesh.weights[1], 0.5f);
    EXPECT_EQ(mapped.mesh.weights[2], 0.0f);

    // fillWeights works on a finished record and follows the selection passed to it, not the one
    // in the instance: that still says 1, 1 while these zeros bring all weights back to 1.
    const int32_t none[3] = {0, 0, 0};
    tenvik::fillWeights(&mapped, none);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mapped.mesh.weights[i], 1.0f);
    const int32_t map[3] = {1, 1, 0};
    tenvik::fillWeights(&mapped, map);
    EXPECT_EQ(mapped.mesh.weights[1], 0.5f);
}

TEST_F(TargetSetup, CopySharesTheArraysAndFreeReleasesThem) {
    setUp(1, testsupport::twoTriangles());
    std::vector<RelaxTarget> other(2);
    tenvik::copyTarget(host.scene().records.data(), 0, other.data(), 1);
    const RelaxTarget& source = host.scene().records[0];
    // The copy is byte for byte, so the pointers are the same and both records refer to one set of
    // arrays.
    EXPECT_EQ(std::memcmp(&other[1], &source, sizeof(RelaxTarget)), 0);
    EXPECT_EQ(other[1].mesh.edges, source.mesh.edges);
    EXPECT_EQ(other[1].mesh.solver->gather, source.mesh.solver->gather);

    // This releases the arrays for both records. From here on source holds pointers to freed
    // memory, so nothing below may read through them.
    tenvik::freeTarget(other.data(), 1, 1, nullptr);
    const RelaxMesh& freed = other[1].mesh;
    EXPECT_EQ(freed.weights, nullptr);
    EXPECT_EQ(freed.positions, nullptr);
    EXPECT_EQ(freed.moveSums, nullptr);
    EXPECT_EQ(freed.invSpringCounts, nullptr);
    EXPECT_EQ(freed.edges, nullptr);
    EXPECT_EQ(freed.solver, nullptr);
    EXPECT_EQ(freed.colliders, nullptr);
    EXPECT_EQ(freed.numPoints, 4);  // left for set-up to overwrite
    EXPECT_EQ(freed.numEdges, 5);
    // The arrays were shared: the host's record must not free them a second time.
    std::memset(&host.scene().records[0].mesh, 0, sizeof(RelaxMesh));
}

TEST_F(TargetSetup, RebuildReadsTheMeshAgain) {
    setUp(1, testsupport::twoTriangles());
    setUp(2, testsupport::cube());
    // Point 3 moves from (1, 1, 0) to (3, 1, 0). Point 1 is at (1, 0, 0), so the squared length of
    // spring 1-3 becomes 2² + 1² = 5.
    host.scene().meshes[0].rest[3] = Vec3{3, 1, 0};
    host.scene().meshes[1].polygons.pop_back();
    host.scene().meshes[1].polygons.pop_back();  // edge 3-7 was only on these two
    // A null list has to be survived; the rebuild that the checks below rely on is the one with
    // the real list.
    tenvik::rebuildTargets(&instance, nullptr);
    void* list = relaxtest::fake::fetchTargetList(host.scene().effectId, 0);
    tenvik::rebuildTargets(&instance, list);
    EXPECT_DOUBLE_EQ(host.scene().records[0].mesh.edges[3].restLengthSq, 5.0);  // spring 1-3
    // A cube has 12 edges, each shared by two faces, so only the edge between the two removed
    // faces is lost.
    EXPECT_EQ(host.scene().records[1].mesh.numEdges, 11);
}

TEST_F(TargetSetup, HostileCountsNeverReachOutsideTheArrays) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> polygons;
        std::map<uint32_t, int32_t> reported;
        int springs;
    };
    // With the count above the indices, {1, 2} reads as 1, 2, 0 and gives all three sides. In {0,
    // 1, 9, 2} the sides 1-9 and 9-2 are dropped, and 0-1 and 2-0 stay. An index of 0xffffffff
    // would be -1 as a signed number; both its sides go and 1-0 is left.
    const Case cases[] = {
        {"vertex count 0", {{0, 1, 2}}, {{0, 0}}, 0},
        {"negative vertex count", {{0, 1, 2}}, {{0, -3}}, 0},
        {"huge vertex count", {{0, 1, 2}}, {{0, INT_MAX}}, 0},
        // The host writes fewer indices than it counts: the rest read 0 from the zero fill.
        {"count above the indices", {{1, 2}}, {{0, 3}}, 3},
        {"index out of range", {{0, 1, 9, 2}}, {}, 2},
        {"index wrapping negative", {{0, 0xffffffffu, 1}}, {}, 1},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMesh m;
        m.id = id++;
        m.rest = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        m.polygons = c.polygons;
        m.reportedCount = c.reported;
        const RelaxTarget& t = setUpMesh(m);
        EXPECT_EQ(t.mesh.numEdges, c.springs);
        for (int32_t e = 0; e < t.mesh.numEdges; ++e) {
            // The strict order also rules out a spring from a point to itself.
            EXPECT_LT(t.mesh.edges[e].a, t.mesh.edges[e].b);
            EXPECT_LT(t.mesh.edges[e].b, 3);
        }
    }
}

// Every polygon is read, of any corner count and however many there are for the points;
// only a polygon whose corners alone would take more memory than the bound is left out,
// with a message naming the target and the count.
TEST_F(TargetSetup, EveryPolygonIsReadWhateverItsCornerCount) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> polygons;
        std::map<uint32_t, int32_t> reported;
        int springs;
        const char* message;  ///< what the user is told (null: nothing)
    };
    // Many polygons on few points: only the last has an edge longer than 0.
    std::vector<std::vector<uint32_t>> many(1300, std::vector<uint32_t>{0, 0, 0});
    // The real triangle comes last, so reading that stopped early would give 0 springs where 3 are
    // expected.
    many.push_back({1, 2, 3});
    // One polygon going round the four points twenty times and once more to 0.
    std::vector<uint32_t> around;
    // The last index is 80 % 4 = 0, so the closing side runs from 0 to 0 and adds nothing. The
    // four sides 0-1, 1-2, 2-3 and 3-0 repeat, and each makes one spring.
    for (int i = 0; i < 81; ++i) around.push_back(uint32_t(i % 4));
    // In the last case polygon 2 is just one corner past the bound. Both large polygons are left
    // out, but they share one message: it names the first and counts the other. The 3 springs come
    // from polygon 0.
    const Case cases[] = {
        {"polygons past 64 per point", many, {}, 3, nullptr},
        {"corners past 4 per point", {around}, {}, 4, nullptr},
        {"corners past the bound", {{0, 1, 2}, {1, 2, 3}, {0, 1, 3}},
         {{1, INT_MAX}, {2, tenvik::kMaxPolygonCorners + 1}},
         3,
         "Sheet: polygon 1 has 2147483647 corners, more than the 67108864 a polygon can have; it is left out of "
         "the springs (and 1 more polygons)."},
    };
    uint32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages add up in the host, so each case starts from none.
        host.scene().messageTexts.clear();
        FakeMesh m;
        m.id = id++;
        m.rest = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        m.polygons = c.polygons;
        m.reportedCount = c.reported;
        const RelaxTarget& t = setUpMesh(m);
        EXPECT_EQ(t.mesh.numEdges, c.springs);
        if (c.message) {
            ASSERT_EQ(host.scene().messageTexts.size(), 1u);
            EXPECT_EQ(host.scene().messageTexts[0], c.message);
        } else {
            EXPECT_EQ(host.scene().messageTexts, std::vector<std::string>{});
        }
    }
}

TEST_F(TargetSetup, UnusablePointCountsGiveAnEmptyRecord) {
    // INT_MAX stands for a count too large to allocate for; it is treated like zero or a negative
    // count, not cut down to the two points there are.
    for (int32_t reported : {0, -5, INT_MAX}) {
        SCOPED_TRACE(reported);
        FakeMesh m;
        m.id = uint32_t(10 + host.scene().records.size());
        m.rest = {{0, 0, 0}, {1, 0, 0}};
        m.polygons = {{0, 1}};
        m.reportedPoints = reported;
        const RelaxTarget& t = setUpMesh(m);
        EXPECT_EQ(t.numPoints, 0);
        EXPECT_EQ(t.mesh.numPoints, 0);
        EXPECT_EQ(t.mesh.numEdges, 0);
        EXPECT_EQ(t.mesh.weights, nullptr);
        EXPECT_EQ(t.mesh.edges, nullptr);
        // The id is still filled in, so an empty record can be told from one that was never set
        // up.
        EXPECT_EQ(t.mesh.objectId, m.id);
    }
}

TEST_F(TargetSetup, NullRecordsAndMissingHostFunctionsDoNothing) {
    tenvik::setupTarget(nullptr, 0, 1, &instance);
    tenvik::freeTarget(nullptr, 3, 1, nullptr);
    tenvik::copyTarget(nullptr, 0, nullptr, 0);
    EXPECT_EQ(tenvik::targetAt(nullptr, 2), nullptr);
    tenvik::fillWeights(nullptr, instance.weightSelection);

    host.addMesh(1, testsupport::twoTriangles());
    // Without the polygon reader the points are still set up, and the mesh simply ends with no
    // springs.
    tenvik::hostTable.slots[int(tenvik::HostSlot::fxMeshPoly)] = nullptr;
    host.addTarget(1, &instance);
    EXPECT_EQ(host.scene().records.back().mesh.numPoints, 4);
    EXPECT_EQ(host.scene().records.back().mesh.numEdges, 0);
}

}  // namespace
