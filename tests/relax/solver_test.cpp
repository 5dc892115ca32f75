// The solver on plain arrays: worked examples, weights and colliders, and results
// bit-identical to the serial formulas at any thread count, on both vector paths and on any
// numbering of the points.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plugin/relax/passes.h"
#include "plugin/relax/solver.h"
#include "plugin/relax/springs.h"
#include "support/mesh_fixtures.h"
#include "support/relax_reference.h"

namespace {

using tenvik::Collider;
using tenvik::ColliderList;
using tenvik::RelaxMesh;
using tenvik::Vec3;
using testsupport::MeshFixture;

using testsupport::floorCollide;
using testsupport::sphereCollide;

// A mesh record built from rest points (taken as world positions) and polygons, as set-up
// builds it; the current points and weights the host would report at evaluation.
struct Target {
    RelaxMesh mesh{};
    std::vector<Vec3> current;
    std::vector<Collider> colliderItems;
    ColliderList colliders{};

    Target(const MeshFixture& rest, const std::vector<Vec3>& now, const std::vector<float>& w) {
        const int32_t n = int32_t(rest.points.size());
        EXPECT_TRUE(tenvik::allocateMeshArrays(&mesh, n));
        std::vector<Vec3> world;
        for (const auto& p : rest.points) world.push_back(Vec3{p[0], p[1], p[2]});
        std::vector<uint32_t> corners;
        std::vector<int32_t> starts{0};
        for (const auto& poly : rest.polygons) {
            corners.insert(corners.end(), poly.begin(), poly.end());
            starts.push_back(int32_t(corners.size()));
        }
        tenvik::SpringSet set{};
        EXPECT_TRUE(tenvik::springSetInit(&set, 16));
        tenvik::addPolygons(&mesh, &set, corners.data(), starts.data(),
                            int32_t(rest.polygons.size()), world.data());
        tenvik::springSetFree(&set);
        tenvik::finishSprings(&mesh);
        for (int32_t i = 0; i < n; ++i) mesh.weights[i] = w.empty() ? 1.0f : w[size_t(i)];
        current = now;
        mesh.colliders = &colliders;
    }
    ~Target() { tenvik::freeMeshArrays(&mesh); }

    void addCollider(tenvik::ColliderCollideFn collide) {
        Collider c{};
        c.collide = collide;
        colliderItems.push_back(c);
        colliders.items = colliderItems.data();
        colliders.count = int32_t(colliderItems.size());
    }
};

// The input points and the output of one evaluation, with a check that the sink opens once,
// after every read of the relaxation and before any write.
struct Io {
    const std::vector<Vec3>* input;
    std::vector<Vec3> output;
    std::atomic<int> reads{0}, writes{0}, opens{0}, readsAtOpen{-1}, writesBeforeOpen{0};

    static void read(void* c, int32_t i, Vec3* out) {
        Io* io = static_cast<Io*>(c);
        *out = (*io->input)[size_t(i)];
        ++io->reads;
    }
    static void open(void* c) {
        Io* io = static_cast<Io*>(c);
        io->readsAtOpen = io->reads.load();
        ++io->opens;
    }
    static void write(void* c, int32_t i, const Vec3* p) {
        Io* io = static_cast<Io*>(c);
        if (io->opens == 0) ++io->writesBeforeOpen;
        io->output[size_t(i)] = *p;
        ++io->writes;
    }
    static void readRange(void* c, int32_t first, int32_t count, Vec3* out) {
        for (int32_t k = 0; k < count; ++k) read(c, first + k, &out[k]);
    }
    static void writeRange(void* c, int32_t first, int32_t count, const Vec3* points) {
        for (int32_t k = 0; k < count; ++k) write(c, first + k, &points[k]);
    }
};

// ranges: the source and sink also take runs of points (the host adapter's form).
std::vector<Vec3> evaluate(Target& t, int iterations, double pull, double push, int threads,
                           bool ranges = false) {
    omp_set_num_threads(threads);
    Io io;
    io.input = &t.current;
    io.output.assign(size_t(t.mesh.numPoints), Vec3{-7, -7, -7});
    const tenvik::PointSource source{Io::read, &io, ranges ? Io::readRange : nullptr};
    const tenvik::PointSink sink{Io::open, Io::write, &io, ranges ? Io::writeRange : nullptr};
    tenvik::evaluateMesh(&t.mesh, {iterations, pull, push}, &source, &sink);
    const int n = t.mesh.numPoints;
    EXPECT_EQ(io.opens.load(), 1);
    EXPECT_EQ(io.readsAtOpen.load(), n);
    EXPECT_EQ(io.writesBeforeOpen.load(), 0);
    EXPECT_EQ(io.reads.load(), 2 * n);
    EXPECT_EQ(io.writes.load(), n);
    return io.output;
}

// The serial formulas, spring by spring into per-point sums, on the target's input.
std::vector<Vec3> reference(const Target& t, int iterations, double pull, double push) {
    return testsupport::referenceOutput(t.mesh, t.current, &t.colliders, {iterations, pull, push});
}

bool sameBits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

// sameBits, except that a NaN matches any NaN: which NaN an operation on two of them
// returns (its sign) depends on the operand order the compiler picks.
bool sameBitsOrNaN(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    if (a.size() != b.size()) return false;
    auto same = [](double u, double v) {
        return (std::isnan(u) && std::isnan(v)) || std::memcmp(&u, &v, sizeof u) == 0;
    };
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i].x, b[i].x) || !same(a[i].y, b[i].y) || !same(a[i].z, b[i].z)) return false;
    return true;
}

std::vector<Vec3> pointsOf(const MeshFixture& m, double scale) {
    std::vector<Vec3> out;
    for (const auto& p : m.points) out.push_back(Vec3{p[0] * scale, p[1], p[2] * scale});
    return out;
}

// A grid with two colliders and mixed weights (0, 0.5, 1): enough points for several chunks
// (of at least 4096 points) per pass.
struct GridCase {
    MeshFixture rest = testsupport::quadGrid(181, 163, 0.2);
    std::vector<Vec3> now = pointsOf(testsupport::perturbedGrid(181, 163, 0.35, 3), 0.2);
    std::vector<float> weights;
    GridCase() {
        for (size_t i = 0; i < rest.points.size(); ++i)
            weights.push_back(i % 7 == 0 ? 0.0f : i % 5 == 0 ? 0.5f : 1.0f);
    }
};

// The same mesh with its points numbered in a scrambled order; permutation[i] is the new
// index of point i.
struct Renumbered {
    MeshFixture rest;
    std::vector<Vec3> now;
    std::vector<float> weights;
    std::vector<uint32_t> permutation;
};
Renumbered renumber(const MeshFixture& rest, const std::vector<Vec3>& now,
                    const std::vector<float>& weights, uint32_t seed) {
    Renumbered r;
    const size_t n = rest.points.size();
    r.permutation.resize(n);
    for (size_t i = 0; i < n; ++i) r.permutation[i] = uint32_t(i);
    for (size_t i = n; i > 1; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(r.permutation[i - 1], r.permutation[(seed >> 8) % i]);
    }
    r.rest = rest;
    r.now.resize(n);
    r.weights.resize(n);
    for (size_t i = 0; i < n; ++i) {
        r.rest.points[r.permutation[i]] = rest.points[i];
        r.now[r.permutation[i]] = now[i];
        r.weights[r.permutation[i]] = weights[i];
    }
    for (auto& poly : r.rest.polygons)
        for (uint32_t& v : poly) v = r.permutation[v];
    return r;
}

class SolverArrays : public ::testing::Test {
protected:
    void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }
};

TEST_F(SolverArrays, TwoPointWorkedExample) {
    MeshFixture line;
    line.points = {{0, 0, 0}, {1, 0, 0}};
    line.polygons = {{0, 1}};
    Target t(line, {{0, 0, 0}, {2, 0, 0}}, {});
    std::vector<Vec3> out = evaluate(t, 1, 1.0, 0.0, 2);
    EXPECT_DOUBLE_EQ(out[0].x, 0.6);
    EXPECT_DOUBLE_EQ(out[1].x, 1.4);
    EXPECT_DOUBLE_EQ(tenvik::relaxedPoint(&t.mesh, 1).x, 1.4);
    // The compressed spring uses Push, which is 0: further iterations change nothing.
    out = evaluate(t, 5, 1.0, 0.0, 2);
    EXPECT_DOUBLE_EQ(out[0].x, 0.6);
    out = evaluate(t, 2, 1.0, 1.0, 2);
    EXPECT_NEAR(out[0].x, 0.512, 1e-3);
    EXPECT_NEAR(out[1].x, 1.488, 1e-3);
}

TEST_F(SolverArrays, WeightsAndCollidersOnTheGrid) {
    GridCase g;
    Target t(g.rest, g.now, g.weights);
    t.addCollider(floorCollide);
    for (Vec3& p : t.current) p.y -= 0.2;  // partly below the floor
    const std::vector<Vec3> out = evaluate(t, 3, 1.0, 0.5, 4);
    for (size_t i = 0; i < out.size(); ++i) {
        if (g.weights[i] == 0.0f) {
            // Neither moved by springs nor pushed by colliders: the output is the input.
            EXPECT_EQ(std::memcmp(&out[i], &t.current[i], sizeof(Vec3)), 0) << i;
        } else if (g.weights[i] == 1.0f) {
            EXPECT_GE(out[i].y, 0.0) << i;
        }
    }
    // With Pull and Push 0 and no iterations only the colliders act, blended by weight.
    const std::vector<Vec3> still = evaluate(t, 0, 0.0, 0.0, 4);
    for (size_t i = 0; i < still.size(); ++i) {
        const double w = g.weights[i];
        const double collidedY = std::max(t.current[i].y, 0.0);
        EXPECT_EQ(still[i].x, t.current[i].x * (1 - w) + t.current[i].x * w) << i;
        EXPECT_EQ(still[i].y, t.current[i].y * (1 - w) + (w != 0 ? collidedY : t.current[i].y) * w)
            << i;
    }
}

TEST_F(SolverArrays, BitIdenticalToTheSerialFormulasAtAnyThreadCount) {
    GridCase g;
    Target t(g.rest, g.now, g.weights);
    t.addCollider(sphereCollide);
    t.addCollider(floorCollide);
    for (int iterations : {0, 1, 2, 7, 8, 19}) {
        const std::vector<Vec3> expected = reference(t, iterations, 1.0, 0.5);
        for (int threads : {1, 2, 8, omp_get_num_procs(), 3}) {
            SCOPED_TRACE(testing::Message() << iterations << " iterations, " << threads << " threads");
            EXPECT_TRUE(sameBits(evaluate(t, iterations, 1.0, 0.5, threads), expected));
            EXPECT_TRUE(sameBits(evaluate(t, iterations, 1.0, 0.5, threads, true), expected))
                << "read and written in runs of points";
        }
    }
    // A record without its gather arrays takes the serial path to the same bits.
    tenvik::freeSolverArrays(&t.mesh);
    EXPECT_TRUE(sameBits(evaluate(t, 7, 1.0, 0.5, 4), reference(t, 7, 1.0, 0.5)));
}

TEST_F(SolverArrays, AnyNumberingGivesTheSameBits) {
    GridCase g;
    Target grid(g.rest, g.now, g.weights);
    grid.addCollider(sphereCollide);
    ASSERT_EQ(tenvik::slotOrder(&grid.mesh), nullptr);  // a grid's numbering is kept
    const std::vector<Vec3> expected = reference(grid, 5, 1.0, 0.5);
    ASSERT_TRUE(sameBits(evaluate(grid, 5, 1.0, 0.5, 4), expected));

    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const Renumbered r = renumber(g.rest, g.now, g.weights, seed);
        Target scrambled(r.rest, r.now, r.weights);
        scrambled.addCollider(sphereCollide);
        ASSERT_NE(tenvik::slotOrder(&scrambled.mesh), nullptr);  // reordered for locality
        for (int threads : {1, 2, 8}) {
            const std::vector<Vec3> out = evaluate(scrambled, 5, 1.0, 0.5, threads);
            std::vector<Vec3> back(out.size());
            for (size_t i = 0; i < out.size(); ++i) back[i] = out[r.permutation[i]];
            EXPECT_TRUE(sameBits(back, expected)) << threads << " threads";
        }
    }
}

TEST_F(SolverArrays, BothVectorPathsGiveTheSameBits) {
    if (!tenvik::avx2PathAvailable()) std::printf("(no AVX2 here: the baseline runs twice)\n");
    GridCase g;
    const Renumbered r = renumber(g.rest, g.now, g.weights, 9);
    auto check = [](Target& target) {
        target.addCollider(sphereCollide);
        evaluate(target, 0, 1.0, 0.5, 1);  // positions: the collided input, by slot
        const RelaxMesh& mesh = target.mesh;
        const int32_t n = mesh.numPoints;
        std::vector<Vec3> baseline(static_cast<size_t>(n)), avx2(static_cast<size_t>(n));
        tenvik::FusedPassContext context{
            &mesh, 1.0, 0.5, tenvik::slotOrder(&mesh) ? mesh.solver->slotWeights : mesh.weights,
            tenvik::slotOrder(&mesh) ? nullptr : mesh.invSpringCounts, mesh.positions,
            baseline.data(), nullptr};
        tenvik::fusedPassBaseline(&context, 0, n);
        context.nextPositions = avx2.data();
        tenvik::fusedPassAvx2(&context, 0, n);
        EXPECT_TRUE(sameBits(baseline, avx2));
        // Ranges that begin or end inside a block of gather rows: the slots before the
        // first whole block and after the last take the scalar path; nothing outside the
        // range is written.
        const std::pair<int32_t, int32_t> ranges[] = {
            {1, 6}, {2, 3}, {5, n - 3}, {0, 3}, {n - 2, n}, {4, 8}, {7, 7}};
        for (const auto& [begin, end] : ranges) {
            SCOPED_TRACE(testing::Message() << "slots " << begin << " to " << end);
            const Vec3 untouched{-7.0, -7.0, -7.0};
            std::vector<Vec3> part(static_cast<size_t>(n), untouched);
            context.nextPositions = part.data();
            tenvik::fusedPassAvx2(&context, begin, end);
            std::vector<Vec3> expected(static_cast<size_t>(n), untouched);
            for (int32_t i = begin; i < end; ++i) expected[size_t(i)] = baseline[size_t(i)];
            EXPECT_TRUE(sameBits(part, expected));
        }
    };
    Target grid(g.rest, g.now, g.weights);
    check(grid);
    Target scrambled(r.rest, r.now, r.weights);
    check(scrambled);
}

TEST_F(SolverArrays, PointsAndWeightsThatAreNotFiniteGiveTheReferenceBits) {
    // Scattered over the lanes of the vector path: points with a NaN or infinite
    // coordinate, points so far out that squared lengths overflow, weights that are NaN,
    // infinite, huge or -0; every other point as in the grid case.
    GridCase g;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        size_t point;
        Vec3 now;
    } points[] = {{101, {nan, 0.0, 1.0}}, {102, {0.0, inf, 0.0}}, {507, {-inf, 0.0, 0.0}},
                  {508, {1e300, 0.0, 0.0}}, {903, {0.0, 0.0, -1e300}}, {1500, {nan, nan, nan}}};
    const struct {
        size_t point;
        float weight;
    } weights[] = {{2000, std::numeric_limits<float>::quiet_NaN()},
                   {2001, std::numeric_limits<float>::infinity()},
                   {2006, 3e38f},
                   {2403, -0.0f},
                   {2404, -std::numeric_limits<float>::infinity()}};
    for (const auto& p : points) g.now[p.point] = p.now;
    for (const auto& w : weights) g.weights[w.point] = w.weight;
    const Renumbered r = renumber(g.rest, g.now, g.weights, 4);
    Target grid(g.rest, g.now, g.weights);
    Target scrambled(r.rest, r.now, r.weights);
    // The serial scheme of plugin/relax/ (a record without gather arrays takes it) keeps a finite
    // point where a move would make it NaN or infinite, as the fused pass does.
    Target serial(g.rest, g.now, g.weights);
    serial.addCollider(sphereCollide);
    tenvik::freeSolverArrays(&serial.mesh);
    const std::vector<Vec3> expected = evaluate(serial, 3, 1.0, 0.5, 1);
    for (Target* t : {&grid, &scrambled}) {
        t->addCollider(sphereCollide);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << (t == &grid ? "grid, " : "scrambled, ") << threads
                                            << " threads");
            const std::vector<Vec3> out = evaluate(*t, 3, 1.0, 0.5, threads);
            std::vector<Vec3> back(out.size());
            for (size_t i = 0; i < out.size(); ++i)
                back[i] = t == &grid ? out[i] : out[r.permutation[i]];
            EXPECT_TRUE(sameBitsOrNaN(back, expected));
        }
        // One pass on each vector path from the same positions.
        evaluate(*t, 1, 1.0, 0.5, 1);
        const RelaxMesh& mesh = t->mesh;
        const size_t n = size_t(mesh.numPoints);
        std::vector<Vec3> baseline(n), avx2(n);
        tenvik::FusedPassContext context{
            &mesh, 1.0, 0.5, tenvik::slotOrder(&mesh) ? mesh.solver->slotWeights : mesh.weights,
            tenvik::slotOrder(&mesh) ? nullptr : mesh.invSpringCounts, mesh.positions,
            baseline.data(), nullptr};
        tenvik::fusedPassBaseline(&context, 0, mesh.numPoints);
        context.nextPositions = avx2.data();
        tenvik::fusedPassAvx2(&context, 0, mesh.numPoints);
        EXPECT_TRUE(sameBitsOrNaN(baseline, avx2));
    }
}

TEST_F(SolverArrays, ManyShortEvaluationsOnManyThreadsAllFinish) {
    // A few chunks per pass and more threads than chunks: the hand-over between the passes
    // and the opening of the output happen in every possible order over the runs.
    MeshFixture rest = testsupport::quadGrid(130, 127);
    Target t(rest, pointsOf(testsupport::perturbedGrid(130, 127, 0.3, 5), 1.0), {});
    const std::vector<Vec3> expected[2] = {reference(t, 0, 1.0, 0.5), reference(t, 2, 1.0, 0.5)};
    bool same = true;
    for (int run = 0; run < 300; ++run) {
        const int shape = run % 3 == 0 ? 0 : 1;
        same = sameBits(evaluate(t, 2 * shape, 1.0, 0.5, 2 + run % 7), expected[shape]) && same;
    }
    EXPECT_TRUE(same);
}

// Colliders of the kinds of plugin/collide/ (taken a block of points at a time) beside a test
// collider (taken a point at a time), in list order.
struct KindColliders {
    std::vector<Collider> items;
    explicit KindColliders(const std::vector<int>& kinds) {
        for (int kind : kinds) {
            Collider c{};
            if (kind == 0) {
                c = Collider{1, nullptr, tenvik::ellipsoidInit, nullptr, tenvik::ellipsoidCollide,
                             tenvik::ellipsoidDestroy};
                tenvik::ellipsoidInit(&c, 1);
                // Over the middle of the grid, tilted; the centre lands on a grid point.
                tenvik::Xform m{};
                const double rows[16] = {8, 0, 1, 0, 0, 1.5, 0, 0, -1, 0, 7, 0, 18, 0, 16, 1};
                std::memcpy(m.m, rows, sizeof rows);
                tenvik::ellipsoidSetMatrix(&c, &m);
            } else if (kind == 1) {
                c = Collider{2, nullptr, nullptr, nullptr, tenvik::meshColliderCollide,
                             tenvik::meshColliderDestroy};
                tenvik::meshColliderInitCount(&c, 3);
            } else {
                c.collide = kind == 2 ? sphereCollide : floorCollide;
            }
            items.push_back(c);
        }
    }
    ~KindColliders() {
        for (Collider& c : items)
            if (c.destroy) c.destroy(&c);
    }
};

TEST_F(SolverArrays, CollidersOfEveryKindOnBlocksGiveTheReferenceBits) {
    GridCase g;
    for (Vec3& p : g.now) p = Vec3{p.x * 5.0, p.y * 5.0 - 0.5, p.z * 5.0};  // into the ellipsoid
    g.rest = testsupport::quadGrid(181, 163, 1.0);
    const Renumbered r = renumber(g.rest, g.now, g.weights, 6);
    const std::vector<std::vector<int>> lists = {{0}, {3, 0, 1}, {0, 2, 0}};
    for (const auto& kinds : lists) {
        KindColliders colliders(kinds);
        for (bool scrambled : {false, true}) {
            Target t(scrambled ? r.rest : g.rest, scrambled ? r.now : g.now,
                     scrambled ? r.weights : g.weights);
            t.colliders = ColliderList{int32_t(colliders.items.size()), colliders.items.data(), int32_t(colliders.items.size())};
            const std::vector<Vec3> expected = reference(t, 4, 1.0, 0.5);
            for (int threads : {1, 3, 15}) {
                SCOPED_TRACE(testing::Message() << kinds.size() << " colliders, "
                                                << (scrambled ? "scrambled, " : "grid, ")
                                                << threads << " threads");
                EXPECT_TRUE(sameBits(evaluate(t, 4, 1.0, 0.5, threads), expected));
            }
        }
    }
}

TEST_F(SolverArrays, MeshesWithoutLocalityAndNestedRegionsGiveTheReferenceBits) {
    // A grid with springs between random points reaches too far in any order for the
    // blocked sweep: the plain sweep runs. Evaluated from inside a parallel region, every
    // region of the solver has one thread, which then runs the blocked sweep alone.
    GridCase g;
    uint32_t seed = 7;
    const uint32_t n = uint32_t(g.rest.points.size());
    for (int k = 0; k < 3000; ++k) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t a = (seed >> 8) % n;
        seed = seed * 1103515245u + 12345u;
        g.rest.polygons.push_back({a, (seed >> 8) % n});
    }
    Target far(g.rest, g.now, g.weights);
    far.addCollider(sphereCollide);
    ASSERT_EQ(far.mesh.solver->reach, -1);
    Target near(GridCase().rest, g.now, g.weights);
    near.addCollider(sphereCollide);
    ASSERT_GT(near.mesh.solver->reach, 0);
    for (Target* t : {&far, &near}) {
        const std::vector<Vec3> expected = reference(*t, 9, 1.0, 0.5);
        for (int threads : {1, 2, 8}) EXPECT_TRUE(sameBits(evaluate(*t, 9, 1.0, 0.5, threads), expected));
        std::vector<Vec3> nested[2];
#pragma omp parallel num_threads(2)
        {
            omp_set_num_threads(6);
            Io io;
            io.input = &t->current;
            io.output.assign(size_t(t->mesh.numPoints), Vec3{-7, -7, -7});
            const tenvik::PointSource source{Io::read, &io, nullptr};
            const tenvik::PointSink sink{Io::open, Io::write, &io, nullptr};
#pragma omp critical
            {
                tenvik::evaluateMesh(&t->mesh, {9, 1.0, 0.5}, &source, &sink);
                nested[omp_get_thread_num() & 1] = io.output;
            }
        }
        EXPECT_TRUE(sameBits(nested[0], expected));
    }
}

TEST(AdaptiveTeam, ShrinksOnWaitsProbesWhenQuietAndFallsBackFromAFailedProbe) {
    using tenvik::TeamMemory;
    // Each row: the memory before, the team that ran, its ceiling, its idle share, and the
    // memory after.
    const struct {
        const char* what;
        TeamMemory before;
        int32_t team, ceiling;
        double share;
        TeamMemory after;
    } cases[] = {
        {"fresh, quiet: counts", {0, 0, 0}, 15, 15, 0.02, {15, 0, 4}},
        {"a little idle: stays", {15, 0, 4}, 15, 15, 0.2, {15, 0, 4}},
        {"one thread off its core", {15, 0, 4}, 15, 15, 0.3, {14, 0, 4}},
        {"threads off their cores", {15, 0, 4}, 15, 15, 0.45, {12, 0, 4}},
        {"most threads off their cores", {15, 0, 4}, 15, 15, 0.9, {6, 0, 4}},
        {"one thread cannot shrink", {1, 2, 4}, 1, 15, 0.0, {1, 3, 4}},
        {"quiet, not yet a probe", {8, 2, 4}, 8, 15, 0.05, {8, 3, 4}},
        {"quiet long enough: probes half the way up", {2, 3, 4}, 2, 15, 0.05, {8, -2, 4}},
        {"near the ceiling: one more", {13, 3, 4}, 13, 15, 0.0, {14, -13, 4}},
        {"a probe that held", {12, -8, 4}, 12, 15, 0.15, {12, 0, 4}},
        {"a failed probe goes back, probes later", {12, -8, 4}, 12, 15, 0.5, {8, 0, 8}},
        {"probes no later than the longest wait", {12, -8, 64}, 12, 15, 0.5, {8, 0, 64}},
        {"the ceiling without waits resets the wait", {15, 0, 32}, 15, 15, 0.0, {15, 0, 4}},
        {"no ceiling to judge", {3, 1, 4}, 1, 1, 0.9, {3, 1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TeamMemory memory = c.before;
        tenvik::judgeTeam(&memory, c.team, c.ceiling, c.share);
        EXPECT_EQ(memory.team, c.after.team);
        EXPECT_EQ(memory.quiet, c.after.quiet);
        EXPECT_EQ(memory.probeEvery, c.after.probeEvery);
    }
    EXPECT_EQ(tenvik::teamFor(TeamMemory{0, 0, 0}, 7), 7);
    EXPECT_EQ(tenvik::teamFor(TeamMemory{12, 0, 0}, 7), 7);
    EXPECT_EQ(tenvik::teamFor(TeamMemory{3, 0, 0}, 7), 3);
}

TEST_F(SolverArrays, MeshesThatCannotBeEvaluatedOnlyOpenTheOutput) {
    std::vector<Vec3> none;
    Io io;
    io.input = &none;
    const tenvik::PointSource source{Io::read, &io, nullptr};
    const tenvik::PointSink sink{Io::open, Io::write, &io, nullptr};
    RelaxMesh empty{};
    tenvik::evaluateMesh(&empty, {5, 1.0, 0.0}, &source, &sink);
    EXPECT_EQ(io.opens.load(), 1);
    EXPECT_EQ(io.reads.load(), 0);
    tenvik::relaxMesh(nullptr, {5, 1.0, 0.0}, &source);
    tenvik::evaluateMesh(&empty, {5, 1.0, 0.0}, nullptr, &sink);  // no source: nothing at all
    EXPECT_EQ(io.opens.load(), 1);
}

}  // namespace
