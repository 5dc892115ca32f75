// The spring builder on plain arrays: springs, rest lengths, inverse counts, the point order
// and the gather arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "plugin/relax/springs.h"
#include "plugin/relax/target.h"
#include "support/mesh_fixtures.h"

namespace {

using tenvik::Edge;
using tenvik::RelaxMesh;
using tenvik::RelaxTarget;
using tenvik::Vec3;
using testsupport::MeshFixture;

// The duplicate scan as first described: every pair is compared with every spring found
// so far, the list grows by one, failing pairs are tested again where they reappear.
struct ScannedSprings {
    std::vector<Edge> edges;
    std::vector<double> invCounts;
};
ScannedSprings scanSprings(const MeshFixture& mesh) {
    ScannedSprings out;
    out.invCounts.assign(mesh.points.size(), 0.0);
    auto at = [&](uint32_t i) { return mesh.points[i]; };
    for (const auto& poly : mesh.polygons) {
        const size_t k = poly.size();
        for (size_t j = 0; j < k; ++j) {
            uint32_t a = poly[j], b = poly[j + 1 < k ? j + 1 : 0];
            if (b < a) std::swap(a, b);
            bool found = false;
            for (const Edge& e : out.edges)
                if (e.a == int32_t(a) && e.b == int32_t(b)) found = true;
            if (found) continue;
            double dx = at(a)[0] - at(b)[0], dy = at(a)[1] - at(b)[1], dz = at(a)[2] - at(b)[2];
            double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!(length > 1e-6)) continue;
            out.edges.push_back(Edge{int32_t(a), int32_t(b), length * length});
            out.invCounts[a] += 1.0;
            out.invCounts[b] += 1.0;
        }
    }
    for (double& c : out.invCounts) c = 1.0 / c;  // a point without springs gets inf here
    return out;
}

// Springs built with the hash-based builder on plain arrays, as set-up does.
RelaxMesh buildSprings(const MeshFixture& fixture, std::vector<Vec3>& world,
                       std::vector<double>& counts) {
    world.clear();
    for (const auto& p : fixture.points) world.push_back(Vec3{p[0], p[1], p[2]});
    counts.assign(world.size(), 0.0);
    RelaxMesh mesh{};
    mesh.numPoints = int32_t(world.size());
    mesh.invSpringCounts = counts.data();
    tenvik::SpringSet set{};
    EXPECT_TRUE(tenvik::springSetInit(&set, 4));  // small on purpose: the set must grow
    for (const auto& poly : fixture.polygons)
        tenvik::addPolygonSprings(&mesh, &set, poly.data(), int32_t(poly.size()), world.data());
    tenvik::springSetFree(&set);
    tenvik::finishSprings(&mesh);
    return mesh;
}

void releaseBuilt(RelaxMesh* mesh) {
    std::free(mesh->edges);
    tenvik::freeSolverArrays(mesh);
}

MeshFixture polygonSoup() {
    // Repeated edges inside one polygon and across polygons, a reversed duplicate face,
    // coincident points (length 0) and points 5e-7 apart, one- and two-vertex polygons.
    MeshFixture m = testsupport::perturbedGrid(6, 5, 0.2, 7);
    m.points[7] = m.points[8];
    m.points[12] = {m.points[13][0] + 5e-7, m.points[13][1], m.points[13][2]};
    m.polygons.push_back({0, 1, 0, 1});
    m.polygons.push_back({8, 7, 13, 12});
    m.polygons.push_back({3, 2, 1, 0});
    m.polygons.push_back({4});
    m.polygons.push_back({20, 25});
    m.polygons.push_back({1, 0, 6});
    uint32_t state = 12345;
    for (int p = 0; p < 60; ++p) {
        std::vector<uint32_t> poly;
        state = state * 1103515245u + 12345u;
        int k = 1 + int((state >> 16) % 6);
        for (int j = 0; j < k; ++j) {
            state = state * 1103515245u + 12345u;
            poly.push_back((state >> 16) % 30);
        }
        m.polygons.push_back(poly);
    }
    return m;
}

TEST(SpringBuilder, MatchesTheQuadraticScanExactly) {
    const std::vector<std::pair<const char*, MeshFixture>> meshes = {
        {"two triangles", testsupport::twoTriangles()},
        {"cube", testsupport::cube()},
        {"fan", testsupport::fan(7)},
        // The hub's pairs overflow its row into the hash table, which must grow.
        {"wide fan", testsupport::fan(300)},
        {"grid", testsupport::perturbedGrid(9, 7, 0.3)},
        {"isolated point", testsupport::withIsolatedPoint()},
        {"polygon soup", polygonSoup()},
    };
    for (const auto& [name, fixture] : meshes) {
        SCOPED_TRACE(name);
        std::vector<Vec3> world;
        std::vector<double> counts;
        RelaxMesh mesh = buildSprings(fixture, world, counts);
        ScannedSprings expected = scanSprings(fixture);
        ASSERT_EQ(mesh.numEdges, int32_t(expected.edges.size()));
        for (size_t e = 0; e < expected.edges.size(); ++e) {
            EXPECT_EQ(mesh.edges[e].a, expected.edges[e].a);
            EXPECT_EQ(mesh.edges[e].b, expected.edges[e].b);
            // Bit for bit: the same formula in the same order.
            EXPECT_EQ(mesh.edges[e].restLengthSq, expected.edges[e].restLengthSq);
        }
        for (size_t i = 0; i < counts.size(); ++i) {
            if (std::isinf(expected.invCounts[i]))
                EXPECT_EQ(counts[i], 0.0) << "point without springs, " << i;
            else
                EXPECT_EQ(counts[i], expected.invCounts[i]) << "point " << i;
        }
        releaseBuilt(&mesh);
    }
}

// The gather arrays, read back in the host's numbering: every spring at both its ends, in
// increasing spring order down its slot's lane of its block's rows, the other end and the
// rest length side by side, and only the end marker past a slot's springs.
void expectGatherOfEverySpring(const RelaxMesh& mesh, const std::vector<double>& counts) {
    ASSERT_NE(mesh.solver->gatherStarts, nullptr);
    ASSERT_NE(mesh.solver->gather, nullptr);
    const int32_t n = mesh.numPoints;
    const int32_t blocks = tenvik::gatherBlocks(n);
    EXPECT_EQ(mesh.solver->gatherStarts[0], 0);
    for (int32_t b = 0; b < blocks; ++b) EXPECT_LE(mesh.solver->gatherStarts[b], mesh.solver->gatherStarts[b + 1]);
    std::vector<int32_t> pointOfSlot(size_t(n), -1);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t slot = tenvik::slotOrder(&mesh) ? tenvik::slotOrder(&mesh)[i] : i;
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, n);
        EXPECT_EQ(pointOfSlot[size_t(slot)], -1) << "two points in slot " << slot;
        pointOfSlot[size_t(slot)] = i;
    }
    // Lanes past the last slot hold no spring.
    for (int32_t slot = n; slot < blocks * tenvik::kGatherLanes; ++slot) {
        const int32_t b = slot / tenvik::kGatherLanes, lane = slot % tenvik::kGatherLanes;
        for (int32_t r = mesh.solver->gatherStarts[b]; r < mesh.solver->gatherStarts[b + 1]; ++r)
            EXPECT_EQ(mesh.solver->gather[r].other[lane], -1) << "slot " << slot;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t slot = tenvik::slotOrder(&mesh) ? tenvik::slotOrder(&mesh)[i] : i;
        std::vector<const Edge*> own;  // the point's springs in spring order
        for (int32_t e = 0; e < mesh.numEdges; ++e)
            if (mesh.edges[e].a == i || mesh.edges[e].b == i) own.push_back(&mesh.edges[e]);
        const int32_t b = slot / tenvik::kGatherLanes, lane = slot % tenvik::kGatherLanes;
        const int32_t begin = mesh.solver->gatherStarts[b], end = mesh.solver->gatherStarts[b + 1];
        ASSERT_GE(end - begin, int32_t(own.size())) << "point " << i;
        for (int32_t r = begin; r < end; ++r) {
            const int32_t k = r - begin;
            if (k >= int32_t(own.size())) {
                EXPECT_EQ(mesh.solver->gather[r].other[lane], -1) << "point " << i << ", row " << k;
                continue;
            }
            const Edge& e = *own[size_t(k)];
            ASSERT_GE(mesh.solver->gather[r].other[lane], 0) << "point " << i << ", row " << k;
            ASSERT_LT(mesh.solver->gather[r].other[lane], n) << "point " << i << ", row " << k;
            const int32_t other = pointOfSlot[size_t(mesh.solver->gather[r].other[lane])];
            EXPECT_EQ(other, e.a == i ? e.b : e.a) << "point " << i;
            EXPECT_EQ(mesh.solver->gather[r].restLengthSq[lane], e.restLengthSq) << "point " << i;
        }
        EXPECT_EQ(counts[size_t(i)], own.empty() ? 0.0 : 1.0 / double(own.size()));
    }
}

// The fixture with its points numbered in a scrambled order (polygons follow).
MeshFixture renumbered(const MeshFixture& m, uint32_t seed) {
    std::vector<uint32_t> index(m.points.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = uint32_t(i);
    for (size_t i = index.size(); i > 1; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(index[i - 1], index[(seed >> 8) % i]);
    }
    MeshFixture out = m;
    for (size_t i = 0; i < index.size(); ++i) out.points[index[i]] = m.points[i];
    for (auto& poly : out.polygons)
        for (uint32_t& v : poly) v = index[v];
    return out;
}

TEST(SpringBuilder, GatherHoldsEveryEndInSpringOrder) {
    const std::vector<std::pair<const char*, MeshFixture>> meshes = {
        {"polygon soup", polygonSoup()},
        {"grid", testsupport::quadGrid(40, 30)},
        {"grid, scrambled numbering", renumbered(testsupport::quadGrid(90, 80), 3)},
        {"isolated point", testsupport::withIsolatedPoint()},
        // Far springs at the hub, and a breadth-first order no better than the numbering.
        {"fan of 4200 spokes", testsupport::fan(4200)},
    };
    for (const auto& [name, fixture] : meshes) {
        SCOPED_TRACE(name);
        std::vector<Vec3> world;
        std::vector<double> counts;
        RelaxMesh mesh = buildSprings(fixture, world, counts);
        expectGatherOfEverySpring(mesh, counts);
        releaseBuilt(&mesh);
    }
}

TEST(SpringBuilder, KeepsAGridsNumberingAndReordersAScrambledOne) {
    std::vector<Vec3> world;
    std::vector<double> counts;
    RelaxMesh grid = buildSprings(testsupport::quadGrid(120, 100), world, counts);
    ASSERT_NE(grid.solver, nullptr);
    EXPECT_EQ(tenvik::slotOrder(&grid), nullptr);
    EXPECT_EQ(grid.solver->slotWeights, nullptr);
    releaseBuilt(&grid);
    RelaxMesh scrambled = buildSprings(renumbered(testsupport::quadGrid(120, 100), 5), world, counts);
    EXPECT_NE(tenvik::slotOrder(&scrambled), nullptr);
    EXPECT_NE(scrambled.solver->slotWeights, nullptr);
    // Breadth-first from the lowest-numbered point of each component.
    for (int32_t i = 0; i < scrambled.numPoints; ++i)
        if (tenvik::slotOrder(&scrambled)[i] == 0) {
            EXPECT_EQ(i, 0);
        }
    releaseBuilt(&scrambled);
    // Springs far apart in the numbering, but no fewer in the breadth-first order.
    RelaxMesh fan = buildSprings(testsupport::fan(4200), world, counts);
    EXPECT_EQ(tenvik::slotOrder(&fan), nullptr);
    releaseBuilt(&fan);
}

TEST(SpringBuilder, SpringSetGrowsPastItsFirstTable) {
    // A set without rows (no polygon seen yet): every pair in the hash table, which grows;
    // a point far beyond any row; near misses.
    tenvik::SpringSet set{};
    ASSERT_TRUE(tenvik::springSetInit(&set, 0));
    const int32_t hub = 3;
    for (int32_t b = hub + 1; b < hub + 200; ++b) {
        EXPECT_FALSE(tenvik::springSetContains(&set, hub, b)) << b;
        ASSERT_TRUE(tenvik::springSetInsert(&set, hub, b)) << b;
    }
    ASSERT_TRUE(tenvik::springSetInsert(&set, 1 << 20, (1 << 20) + 1));
    for (int32_t b = hub + 1; b < hub + 200; ++b) EXPECT_TRUE(tenvik::springSetContains(&set, hub, b));
    EXPECT_FALSE(tenvik::springSetContains(&set, hub, hub + 200));
    EXPECT_FALSE(tenvik::springSetContains(&set, hub + 1, hub + 2));
    EXPECT_TRUE(tenvik::springSetContains(&set, 1 << 20, (1 << 20) + 1));
    EXPECT_FALSE(tenvik::springSetContains(&set, 1 << 20, (1 << 20) + 2));
    tenvik::springSetFree(&set);
    EXPECT_EQ(set.slots, nullptr);
    EXPECT_EQ(set.near, nullptr);
}

TEST(SpringBuilder, SlotOrderCoversEveryComponent) {
    // Two separate edges and two isolated points: 0-3, 2-5; 1 and 4 alone.
    const int32_t starts[] = {0, 1, 1, 2, 3, 3, 4};
    const int32_t others[] = {3, 5, 0, 2};
    int32_t order[6] = {-1, -1, -1, -1, -1, -1};
    tenvik::chooseSlotOrder(6, starts, others, order);
    EXPECT_EQ(std::vector<int32_t>(order, order + 6), (std::vector<int32_t>{0, 3, 1, 2, 5, 4}));
}

TEST(SpringBuilder, AddEdgeGrowsAndCountsBothEnds) {
    std::vector<double> counts(3, 0.0);
    RelaxMesh mesh{};
    mesh.numPoints = 3;
    mesh.invSpringCounts = counts.data();
    Vec3 p0{0, 0, 0}, p1{3, 4, 0};
    for (int i = 0; i < 40; ++i) tenvik::addEdge(&mesh, 0, 1, &p0, &p1);
    ASSERT_EQ(mesh.numEdges, 40);
    EXPECT_GE(mesh.edgeCapacity, 40);
    EXPECT_EQ(mesh.edges[39].restLengthSq, 25.0);
    EXPECT_EQ(counts[0], 40.0);
    EXPECT_EQ(counts[1], 40.0);
    EXPECT_EQ(counts[2], 0.0);
    // An index outside the points is stored but never counted outside the array.
    tenvik::addEdge(&mesh, 1, 7, &p0, &p1);
    EXPECT_EQ(counts[1], 41.0);
    tenvik::finishSprings(&mesh);
    EXPECT_EQ(mesh.edgeCapacity, mesh.numEdges);
    // A spring list that names a point outside the mesh gets no gather arrays.
    EXPECT_EQ(mesh.solver, nullptr);
    releaseBuilt(&mesh);
}

}  // namespace
