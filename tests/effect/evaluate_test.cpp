// Evaluation through the host: worked examples, weights, colliders, the host calls of one
// evaluation, and bit-identical results at any thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "plugin/effect/evaluate.h"
#include "plugin/effect/targets.h"
#include "plugin/relax/solver.h"
#include "plugin/relax/springs.h"
#include "target_fake_host.h"
#include "support/mesh_fixtures.h"
#include "support/relax_reference.h"

namespace {

using relaxtest::FakeHost;
using relaxtest::FakeMesh;
using tenvik::Collider;
using tenvik::RelaxMesh;
using tenvik::Vec3;

using testsupport::floorCollide;
using testsupport::sphereCollide;

// Only the counter is atomic. The vector beside it is not, so collider updates must not overlap.
std::atomic<int> updateCount{0};
std::vector<uint32_t> updateOrder;
void countingUpdate(Collider* self) {
    ++updateCount;
    updateOrder.push_back(self->objectId);
}

Collider makeCollider(uint32_t id, tenvik::ColliderCollideFn collide) {
    Collider c{};
    c.objectId = id;
    c.update = countingUpdate;
    c.collide = collide;
    return c;
}

// Comparing bytes is stricter than comparing doubles: 0.0 and -0.0 count as different, so a change
// in the order of the arithmetic can show even where the values compare equal.
bool sameBits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

// The instance is built from host and the address of colliders, so both must stay declared before
// it. Because it holds that address, colliders added later are seen without rebuilding the
// instance.
class Solver : public ::testing::Test {
protected:
    FakeHost host;
    std::vector<Collider> colliderItems;
    tenvik::ColliderList colliders{};
    tenvik::RelaxInstance instance = relaxtest::makeInstance(host.scene().effectId, &colliders);

    void SetUp() override {
        host.scene().instance = &instance;
        updateCount = 0;
        updateOrder.clear();
    }
    // The OpenMP thread count outlives a test, so it is set back for the tests that follow.
    void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }

    void addCollider(Collider c) {
        colliderItems.push_back(c);
        // Adding an item may move the vector's storage, so the list's pointer is refreshed on each
        // call along with the count.
        colliders.items = colliderItems.data();
        colliders.count = int32_t(colliderItems.size());
    }

    // A target whose rest mesh is points spaced 1 apart on the x axis joined in a row,
    // and whose current points are xs.
    void addLine(uint32_t id, const std::vector<double>& xs) {
        FakeMesh m;
        m.id = id;
        for (size_t i = 0; i < xs.size(); ++i) {
            m.rest.push_back(Vec3{double(i), 0, 0});
            m.current.push_back(Vec3{xs[i], 0, 0});
            // Each two-point polygon yields one spring with rest length 1. For xs of {0, 2} that
            // is a single spring stretched by 1; a lone point would get no polygon.
            if (i + 1 < xs.size()) m.polygons.push_back({uint32_t(i), uint32_t(i + 1)});
        }
        host.scene().meshes.push_back(m);
        host.addTarget(id, &instance);
    }

    // This index counts records, while the one of output() counts scene meshes. They agree as long
    // as targets are added in the same order as their meshes. Fetch the reference again after
    // adding a target, since the records may move.
    RelaxMesh& meshOf(size_t row) { return host.scene().records[row].mesh; }
    std::vector<Vec3>& output(size_t mesh) { return host.scene().meshes[mesh].output; }

    // Goes through the whole effect, so collider updates, weight refresh and the target scan take
    // part. The result is 0 when the effect ran and 1 when it could not start.
    int32_t evaluate() { return tenvik::processEffect(host.scene().effectId); }
};

TEST_F(Solver, TwoPointWorkedExample) {
    addLine(1, {0.0, 2.0});
    instance.iterations = 1;
    ASSERT_EQ(evaluate(), 0);
    // The spring is stretched by 1 and each end moves in by 0.6, so one iteration overshoots to a
    // length of 0.8, below the rest length of 1.
    EXPECT_DOUBLE_EQ(output(0)[0].x, 0.6);
    EXPECT_DOUBLE_EQ(output(0)[1].x, 1.4);
    EXPECT_EQ(host.scene().meshes[0].displaceBegins, 1);
    EXPECT_EQ(host.scene().meshes[0].displaceEnds, 1);

    // The compressed spring uses Push, which is 0: further iterations change nothing.
    instance.iterations = 5;
    evaluate();
    EXPECT_DOUBLE_EQ(output(0)[0].x, 0.6);
    EXPECT_DOUBLE_EQ(output(0)[1].x, 1.4);

    host.scene().push = 1.0;
    instance.iterations = 2;
    evaluate();
    // The first iteration again leaves length 0.8. With Push on, the second moves each end out by
    // about 0.088, to a length of about 0.976. That is less than the 0.12 which the first step's
    // ratio would give.
    EXPECT_NEAR(output(0)[0].x, 0.512, 1e-3);
    EXPECT_NEAR(output(0)[1].x, 1.488, 1e-3);
    // Both ends move by equal and opposite amounts, so the midpoint stays at 1 and the sum is
    // exact.
    EXPECT_EQ(output(0)[0].x + output(0)[1].x, 2.0);
}

TEST_F(Solver, SpringsThatDoNotMove) {
    struct Case {
        const char* name;
        std::vector<double> xs;
        double pull, push;
    };
    const Case cases[] = {
        {"at rest length", {0.0, 1.0}, 1.0, 1.0},
        {"Pull and Push 0, stretched", {0.0, 3.0}, 0.0, 0.0},
        {"Pull and Push 0, compressed", {0.0, 0.25}, 0.0, 0.0},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.scene().pull = c.pull;
        host.scene().push = c.push;
        // Only the targets in the scan list are evaluated, so earlier cases drop out here. Their
        // meshes stay in the scene, which is why the output is taken from the last one.
        host.scene().scanTargets.clear();
        addLine(id, c.xs);
        evaluate();
        const std::vector<Vec3>& out = host.scene().meshes.back().output;
        EXPECT_EQ(out[0].x, c.xs[0]);
        EXPECT_EQ(out[1].x, c.xs[1]);
        ++id;
    }
}

TEST_F(Solver, WithoutStrengthsOnlyTheCollidersMove) {
    addCollider(makeCollider(50, floorCollide));
    FakeMesh m;
    m.id = 1;
    m.rest = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    m.current = {{0, -1, 0}, {2, -0.5, 0}, {0, 3, 1}};
    m.polygons = {{0, 1, 2}};
    host.scene().meshes.push_back(m);
    host.addTarget(1, &instance);
    host.scene().pull = 0.0;
    evaluate();
    // The two points below the floor are lifted to 0 and the one at 3 stays. The x of 2 survives
    // although the edge's rest length is 1, because no spring acts.
    EXPECT_EQ(output(0)[0].y, 0.0);
    EXPECT_EQ(output(0)[1].y, 0.0);
    EXPECT_EQ(output(0)[1].x, 2.0);
    EXPECT_EQ(output(0)[2].y, 3.0);
    // A collider is updated once for the evaluation, not once for each point it is tested against.
    EXPECT_EQ(updateCount, 1);
}

TEST_F(Solver, WeightsScaleTheMoveAndTheBlend) {
    addCollider(makeCollider(50, floorCollide));
    // Points 0 and 1 of weight 0: their spring is skipped, and point 2, of weight 1, is
    // still pulled by the spring it shares with point 1.
    addLine(1, {0.0, 2.0, 4.0});
    meshOf(0).weights[0] = 0.0f;
    meshOf(0).weights[1] = 0.0f;
    host.scene().meshes[0].current[0].y = -1.0;  // below the floor, but weight 0
    instance.iterations = 1;
    evaluate();
    EXPECT_EQ(output(0)[0].x, 0.0);
    // The floor does lift this point in the working positions, but a blend weight of 0 gives back
    // the input in full.
    EXPECT_EQ(output(0)[0].y, -1.0);
    EXPECT_EQ(output(0)[1].x, 2.0);
    // The spring from 2 to 4 is stretched by 1, so its free end moves in by 0.6, from 4 to 3.4.
    // The fixed end does not pass its share of the move on to the other.
    EXPECT_DOUBLE_EQ(output(0)[2].x, 3.4);

    // Weight 0.5 on both ends: the relaxed points move half as far (0.3 and 1.7), and the
    // output lies halfway between them and the input.
    addLine(2, {0.0, 2.0});
    meshOf(1).weights[0] = 0.5f;
    meshOf(1).weights[1] = 0.5f;
    evaluate();
    // The weight counts twice, once in the move and once in the blend: 0.6 * 0.5 * 0.5 = 0.15.
    EXPECT_DOUBLE_EQ(output(1)[0].x, 0.15);
    EXPECT_DOUBLE_EQ(output(1)[1].x, 1.85);
}

TEST_F(Solver, ZeroIterationsBlendTheCollidedInput) {
    addCollider(makeCollider(50, floorCollide));
    addLine(1, {0.0, 5.0});
    host.scene().meshes[0].current[0].y = -1.0;
    meshOf(0).weights[0] = 0.5f;
    // A negative count has to behave like zero: no spring runs, but collision and blending still
    // do.
    for (int iterations : {0, -3}) {
        instance.iterations = iterations;
        evaluate();
        // The floor lifts -1 to 0, and weight 0.5 puts the output halfway between the two.
        EXPECT_EQ(output(0)[0].y, -0.5);
        // This spring is stretched to 5 against a rest length of 1, so any iteration would have
        // moved the point.
        EXPECT_EQ(output(0)[1].x, 5.0);
    }
}

TEST_F(Solver, OnlyThePointsOfSetUpAreReadAndDisplaced) {
    addLine(1, {0.0, 2.0});
    FakeMesh& m = host.scene().meshes[0];
    // The record was sized for two points when the target was added. The third exists only in the
    // host's mesh, so the evaluation must neither read nor displace it.
    m.current.push_back(Vec3{7, 7, 7});
    instance.iterations = 1;
    evaluate();
    ASSERT_EQ(m.output.size(), 3u);
    EXPECT_TRUE(m.displaced[0] && m.displaced[1]);
    EXPECT_FALSE(m.displaced[2]);
    EXPECT_EQ(host.scene().displaceCalls, 2);

    // Fewer points now: the host answers for the missing ones; nothing is written past
    // the record's arrays.
    m.current.resize(1);
    evaluate();
    EXPECT_TRUE(m.displaced[0]);
}

class SolverThreads : public Solver {
protected:
    std::vector<Vec3> runAt(int threads) {
        omp_set_num_threads(threads);
        evaluate();
        // Returned by value, so that a later run cannot alter a result that is still being
        // compared.
        return output(0);
    }
    void buildGrid() {
        addCollider(makeCollider(50, sphereCollide));
        addCollider(makeCollider(51, floorCollide));
        FakeMesh m;
        m.id = 1;
        testsupport::MeshFixture rest = testsupport::quadGrid(41, 33, 0.2);
        testsupport::MeshFixture now = testsupport::perturbedGrid(41, 33, 0.35, 3);
        for (size_t i = 0; i < rest.points.size(); ++i) {
            m.rest.push_back(Vec3{rest.points[i][0], rest.points[i][1], rest.points[i][2]});
            // x and z are scaled by the same 0.2 that is passed to quadGrid, while the heights
            // keep their full perturbation.
            m.current.push_back(Vec3{now.points[i][0] * 0.2, now.points[i][1], now.points[i][2] * 0.2});
            // The test for 7 comes first, so point 35 gets 0 and not 0.5. The mix puts skipped,
            // half and full weights side by side in one mesh.
            m.weights.push_back(i % 7 == 0 ? 0.0f : i % 5 == 0 ? 0.5f : 1.0f);
        }
        m.polygons = rest.polygons;
        host.scene().meshes.push_back(m);
        // With a second element of 1 an evaluation does not read the weights again, so the
        // selection must be in place before addTarget sets up the record.
        instance.weightSelection[0] = 1;
        instance.weightSelection[1] = 1;
        instance.iterations = 7;
        host.scene().pull = 1.0;
        host.scene().push = 0.5;
        host.addTarget(1, &instance);
    }
};

TEST_F(SolverThreads, BitIdenticalAtAnyThreadCountAndToTheSerialScheme) {
    buildGrid();
    // The braces repeat the iterations, Pull and Push chosen in buildGrid; change them together,
    // or the reference solves a different problem.
    const std::vector<Vec3> expected =
        testsupport::referenceOutput(meshOf(0), host.scene().meshes[0].current, &colliders, {7, 1.0, 0.5});
    // The counts go up and then down again, so a result that depended on the thread count of an
    // earlier run would show as well.
    for (int threads : {1, 2, 8, 3}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(sameBits(runAt(threads), expected));
    }
    // A record without the solver's arrays takes the serial path to the same bits.
    tenvik::freeSolverArrays(&meshOf(0));
    EXPECT_TRUE(sameBits(runAt(4), expected));
}

TEST_F(SolverThreads, EveryIterationCountEndsInThePositions) {
    buildGrid();
    // Zero, odd and even counts are all needed: a scheme that alternates between two buffers could
    // leave its result in the wrong one for just one parity.
    for (int iterations : {0, 1, 2, 3}) {
        SCOPED_TRACE(iterations);
        instance.iterations = iterations;
        const std::vector<Vec3> expected = testsupport::referenceOutput(
            meshOf(0), host.scene().meshes[0].current, &colliders, {iterations, 1.0, 0.5});
        EXPECT_TRUE(sameBits(runAt(4), expected));
    }
}

TEST_F(Solver, ProcessRefreshesCollidersAndAnimatedWeights) {
    addCollider(makeCollider(50, floorCollide));
    addCollider(makeCollider(51, floorCollide));
    addLine(1, {0.0, 2.0, 4.0});
    host.scene().meshes[0].weights = {1, 1, 1};
    instance.weightSelection[0] = 3;
    for (int32_t element1 : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(element1);
        instance.weightSelection[1] = element1;
        host.scene().weightReads = 0;
        updateOrder.clear();
        EXPECT_EQ(evaluate(), 0);
        // Only the second elements 2 and 4 cause the weights to be read again, once for each of
        // the three points. The other values keep the weights already stored.
        EXPECT_EQ(host.scene().weightReads, element1 == 2 || element1 == 4 ? 3 : 0);
        EXPECT_EQ(updateOrder, (std::vector<uint32_t>{50, 51}));
    }
    // Without a weight map the weights stay as they are.
    instance.weightSelection[0] = 0;
    instance.weightSelection[1] = 2;
    host.scene().weightReads = 0;
    evaluate();
    // A second element of 2 caused reads in the loop above, so it is the zero first element that
    // stops them here.
    EXPECT_EQ(host.scene().weightReads, 0);
}

TEST_F(Solver, HostCallsOfOneEvaluationInTheirOrder) {
    addLine(1, {0.0, 2.0});
    FakeMesh empty;  // a target without points is evaluated with nothing to displace
    empty.id = 2;
    host.scene().meshes.push_back(empty);
    host.addTarget(2, &instance);
    instance.weightSelection[0] = 1;
    instance.weightSelection[1] = 2;
    host.scene().frame = 4.5;
    // Drops the calls made while the targets were being added, so that the log holds one
    // evaluation only.
    host.scene().calls.clear();
    host.scene().logCalls = true;
    EXPECT_EQ(evaluate(), 0);
    host.scene().logCalls = false;
    // These calls repeat for each target. The target list is fetched again every time, and the
    // frame is read before the channels.
    auto target = [](const std::string& id) {
        return std::vector<std::string>{"useful_FetchTargetList 100 0",
                                        "useful_FindTargetOrder " + id,
                                        "fxFrameGet",
                                        "fxChannelsGet 100 0 0",
                                        "fxChannelsGet 100 1 0",
                                        "fxDisplaceBegin " + id + " 0",
                                        "fxDisplaceEnd " + id + " 0"};
    };
    // The weights are refreshed before the scan starts. Target 2 has no points and so adds no
    // weight reads. The whole log is compared, so an extra or reordered host call fails the test.
    std::vector<std::string> expected = {"useful_FetchTargetList 100 0",
                                         "fxMeshPointWeight 1 0 1 2 0",
                                         "fxMeshPointWeight 1 1 1 2 0",
                                         "fxEffectTargetScan 100 0"};
    for (const char* id : {"1", "2"}) {
        const std::vector<std::string> part = target(id);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(host.scene().calls, expected);
    // Even with nothing to displace, a begin has to be matched by an end.
    EXPECT_EQ(host.scene().meshes[1].displaceEnds, 1);
}

TEST_F(Solver, TargetsThatCannotBeEvaluatedKeepTheirPoints) {
    addLine(1, {0.0, 2.0});
    addLine(2, {0.0, 3.0});
    struct Case {
        const char* name;
        std::function<void(relaxtest::FakeScene&)> arrange;
    };
    const Case cases[] = {
        {"row out of range", [](relaxtest::FakeScene& s) { s.rowOverride = 5; }},
        {"negative row", [](relaxtest::FakeScene& s) { s.rowOverride = -1; }},
        {"no target list", [](relaxtest::FakeScene& s) { s.nullList = true; }},
        {"an object without a record", [](relaxtest::FakeScene& s) { s.scanTargets = {77}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relaxtest::FakeScene& s = host.scene();
        s.rowOverride.reset();
        s.nullList = false;
        s.scanTargets = {1, 2};
        // The meshes outlast each case, so the counters are cleared here along with the overrides.
        for (auto& m : s.meshes) m.displaceBegins = 0;
        c.arrange(s);
        // A target that cannot be evaluated is skipped without failing the effect as a whole, so
        // the result is still 0.
        EXPECT_EQ(evaluate(), 0);
        EXPECT_EQ(s.meshes[0].displaceBegins, 0);
        EXPECT_EQ(s.meshes[1].displaceBegins, 0);
    }
    // Row 0 belongs to object 1: object 2 scanned with that row is not given its points.
    host.scene().scanTargets = {2};
    // The row is in range and its record is usable, so only comparing the object ids can reject
    // it.
    host.scene().rowOverride = 0;
    evaluate();
    EXPECT_EQ(host.scene().meshes[0].displaceBegins, 0);
    EXPECT_EQ(host.scene().meshes[1].displaceBegins, 0);

    // A record freed and not set up again keeps its counts but has no arrays.
    host.scene().rowOverride.reset();
    host.scene().scanTargets = {1};
    // The counts alone would suggest that there is work to do; the missing arrays are what must
    // stop the evaluation.
    tenvik::freeTarget(host.scene().records.data(), 0, 1, nullptr);
    evaluate();
    EXPECT_EQ(host.scene().meshes[0].displaceBegins, 0);
}

TEST_F(Solver, ProcessNeedsTheInstanceAndTheServices) {
    addLine(1, {0.0, 2.0});
    host.scene().instance = nullptr;
    // Without an instance the effect reports one message and gives up before it scans for targets.
    EXPECT_EQ(evaluate(), 1);
    EXPECT_EQ(host.scene().messages, 1);
    EXPECT_EQ(host.scene().scans, 0);

    host.scene().instance = &instance;
    for (tenvik::HostSlot slot : {tenvik::HostSlot::useful_FetchTargetList,
                                  tenvik::HostSlot::useful_FindTargetOrder,
                                  tenvik::HostSlot::fxEffectTargetScan}) {
        // Each service is put back before the next is removed, so every pass fails because of
        // exactly one missing slot.
        void* saved = tenvik::hostTable.slots[int(slot)];
        tenvik::hostTable.slots[int(slot)] = nullptr;
        EXPECT_EQ(evaluate(), 1);
        EXPECT_EQ(host.scene().scans, 0);
        // The services must be checked before the colliders are updated, so a refused evaluation
        // leaves them untouched.
        EXPECT_EQ(updateCount, 0);
        tenvik::hostTable.slots[int(slot)] = saved;
    }
    // Called straight, without an instance or a host: nothing happens.
    EXPECT_EQ(tenvik::evaluateTarget(host.scene().effectId, nullptr, 1, nullptr), 1);
    EXPECT_EQ(host.scene().meshes[0].displaceBegins, 0);
    // Neither this call nor the one on an empty mesh has a result to check; the test is that both
    // return although five iterations are asked for.
    tenvik::relaxMesh(nullptr, {5, 1.0, 0.0}, nullptr);
    RelaxMesh empty{};
    tenvik::relaxMesh(&empty, {5, 1.0, 0.0}, nullptr);
}

}  // namespace
