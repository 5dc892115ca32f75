// The plug-in against a host that answers badly: one table of cases, each run through the
// stand-in host on the built library. Every case checks that nothing crashes (and, in the
// asan build, that nothing is written outside an array), that no output point whose input
// is finite comes out NaN or infinite, and that afterwards a normal effect on the normal
// scene still gives the normal result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_codes.h"
#include "hostile/host_session.h"
#include "standin/standin.h"
#include "support/test_paths.h"

namespace {

using hostile::addCollider;
using hostile::createEffect;
using hostile::destroyEffect;
using hostile::evaluate;
using hostile::exercise;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// What a case has to work with: the normal scene, built, at frame 1.
struct Scene {
    // Handles stay 0 until the test body has built the scene and looked each object up by name,
    // which it does before it calls the case's run.
    HostObject cloth = 0, ball = 0, block = 0, other = 0;
    /// Effects the case made; each is destroyed (with the host answering normally again)
    /// when the case ends, so that the target lists' records are released by the plug-in.
    std::vector<HostObject> effects;

    // Makes an effect under a name numbered by those made so far: Relax0, then Relax1. The effect
    // is recorded before colliders are added, so it is destroyed even if the case stops early.
    // Ball goes in first and Block second, so cases that set Current count on indices 0 and 1.
    // Whatever the case has set in bad() by this point is in force during set-up; what it sets
    // later meets an effect that was set up normally.
    HostObject effectOn(const std::vector<HostObject>& targets, bool withColliders = true) {
        HostObject effect = createEffect("Relax" + std::to_string(effects.size()), targets);
        effects.push_back(effect);
        if (withColliders) {
            addCollider(effect, ball);
            addCollider(effect, block);
        }
        return effect;
    }
};

struct HostileCase {
    // Also becomes the test's name in the suite, so it has to be unique in the table and made of
    // letters and digits only.
    const char* name;
    /// Makes the host answer badly and drives an effect through it.
    std::function<void(Scene&)> run;
    /// The case needs a plug-in whose services were never looked up (no message 31).
    bool withoutServices = false;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The one process-wide set of hostile answers, by reference. A field set here stays in force until
// the case overwrites it or the test body assigns a fresh HostileAnswers, so a case in two phases
// only has to change the fields that differ.
standin::HostileAnswers& bad() { return standin::hostile(); }

// A scene's Cloth with its first polygon replaced by these indices.
void firstPolygon(Scene& s, std::vector<uint32_t> indices) {
    bad().object = s.cloth;
    bad().polyIndices[0] = std::move(indices);
}

// Cloth as its 6 × 6 grid with some points changed (to points that are not finite).
void clothWithPoints(Scene& s, const std::vector<std::pair<size_t, standin::Point>>& changes) {
    // Starts from the same 36-point grid, so the point count and the faces stay as they were and
    // the coordinates are the one thing that goes bad. Points run in rows of six: index 14 is 2 *
    // 6 + 2, the point at x 2, y 2.
    standin::ObjectDesc grid = hostile::gridMesh("Cloth", 6);
    for (const auto& [index, point] : changes) grid.restPoints[index] = point;
    standin::replaceMesh(s.cloth, grid.restPoints, grid.faces);
}

const std::vector<HostileCase>& cases() {
    static const std::vector<HostileCase> table = {
        // ------------------------------------------------ polygons
        {"PolygonIndexBeyondPointCount",
         [](Scene& s) {
             firstPolygon(s, {0, 1, 1000000, 6});
             bad().polyIndices[1] = {36, 37, 2, 1};  // just past the end
             exercise(s.effectOn({s.cloth}));
         }},
        {"PolygonIndexNegative",
         [](Scene& s) {
             firstPolygon(s, {0, uint32_t(-1), 7, uint32_t(-2147483647 - 1)});
             exercise(s.effectOn({s.cloth}));
         }},
        {"VertexCountZero",
         [](Scene& s) {
             bad().object = s.cloth;
             for (uint32_t p = 0; p < 25; p += 2) bad().polyCount[p] = 0;
             exercise(s.effectOn({s.cloth}));
         }},
        {"VertexCountNegative",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().polyCount[0] = -1;
             bad().polyCount[3] = -2147483647 - 1;
             exercise(s.effectOn({s.cloth}));
         }},
        {"VertexCountHuge",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().polyCount[0] = 2147483647;
             bad().polyCount[1] = 1 << 20;
             exercise(s.effectOn({s.cloth}));
         }},
        {"VertexCountAboveIndicesGiven",
         [](Scene& s) {
             // The host reports more vertices than it writes: the rest of the buffer is
             // whatever the plug-in put there.
             bad().object = s.cloth;
             bad().polyCount[0] = 9;
             exercise(s.effectOn({s.cloth}));
         }},
        {"PolygonCountHugeOrNegative",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().numPolys = 1 << 22;  // every one read: most past the mesh, of no corners
             HostObject effect = s.effectOn({s.cloth});
             bad().numPolys = -4;
             exercise(effect);
         }},
        // ------------------------------------------------ point counts
        {"PointCountZero",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().numPoints = 0;
             exercise(s.effectOn({s.cloth}));
         }},
        {"PointCountNegative",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().numPoints = -36;
             exercise(s.effectOn({s.cloth}));
         }},
        {"PointCountHuge",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().numPoints = 2147483647;
             exercise(s.effectOn({s.cloth}));
         }},
        {"PointCountAboveTheTargetLimit",
         [](Scene& s) {
             // One more point than a target can have: the target is left as it is, and the
             // user is told which and why, once per set-up.
             bad().object = s.cloth;
             bad().numPoints = (1 << 26) + 1;
             standin::clearMessages();
             HostObject effect = s.effectOn({s.cloth});
             ASSERT_EQ(standin::messages().size(), 1u);
             EXPECT_EQ(standin::messages()[0].text,
                       "Cloth has 67108865 points, more than the 67108864 a target can have; "
                       "it is not deformed.");
             EXPECT_EQ(standin::messages()[0].title, "Error");
             EXPECT_EQ(standin::messages()[0].object, effect);
             exercise(effect);
         }},
        {"PointCountAboveMesh",
         [](Scene& s) {
             // More points than the host can answer for: reads past the mesh answer zeros.
             bad().object = s.cloth;
             bad().numPoints = 40;
             exercise(s.effectOn({s.cloth}));
         }},
        {"MoreThanOnePointCountForOneMesh",
         [](Scene& s) {
             // The collider's mesh reports a different count than at its creation.
             bad().object = s.block;
             bad().numPoints = -1;
             HostObject effect = s.effectOn({s.cloth});
             bad().numPoints = 1000;
             exercise(effect);
         }},
        // ------------------------------------------------ points
        {"NaNPointsAtSetUp",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().pointValue = standin::Point{kNaN, 0.0, kNaN};
             HostObject effect = s.effectOn({s.cloth});
             bad().pointValue.reset();
             exercise(effect);
         }},
        {"InfinitePointsAtSetUp",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().pointValue = standin::Point{kInf, -kInf, 0.0};
             HostObject effect = s.effectOn({s.cloth});
             bad().pointValue.reset();
             exercise(effect);
         }},
        {"NaNAndInfinitePointsEverywhere",
         [](Scene& s) {
             bad().object = s.cloth;
             bad().pointValue = standin::Point{kNaN, kInf, -kInf};
             exercise(s.effectOn({s.cloth}));
         }},
        {"SomePointsNotFinite",
         [](Scene& s) {
             // Finite points beside a NaN or infinite one must stay finite.
             clothWithPoints(
                 s, {{14, {kNaN, 2.0, 0.0}}, {21, {3.0, kInf, 0.0}}, {0, {-kInf, 0.0, kNaN}}});
             exercise(s.effectOn({s.cloth}));
         }},
        {"PointsTurnNotFiniteAfterSetUp",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             clothWithPoints(s, {{7, {kNaN, kNaN, kNaN}}, {28, {1e308, -1e308, 1e308}}});
             for (double frame : {1.0, 2.0}) evaluate(effect, frame);
         }},
        // ------------------------------------------------ the mesh changes under the effect
        {"MorePointsAtEvaluationThanAtSetUp",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             standin::ObjectDesc larger = hostile::gridMesh("Cloth", 9);
             standin::replaceMesh(s.cloth, larger.restPoints, larger.faces);
             for (double frame : {1.0, 2.0}) evaluate(effect, frame);
             // Only the points known at set-up are displaced; the others keep their input.
             const auto in = standin::inputPoints(s.cloth);
             const auto out = standin::outputPoints(s.cloth);
             ASSERT_EQ(out.size(), 81u);
             for (size_t i = 36; i < out.size(); ++i) EXPECT_EQ(out[i], in[i]) << "point " << i;
         }},
        {"FewerPointsAtEvaluationThanAtSetUp",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             standin::ObjectDesc smaller = hostile::gridMesh("Cloth", 3);
             standin::replaceMesh(s.cloth, smaller.restPoints, smaller.faces);
             for (double frame : {1.0, 2.0}) evaluate(effect, frame);
             standin::replaceMesh(s.cloth, {}, {});
             evaluate(effect, 2.0);
             exercise(effect);
         }},
        // ------------------------------------------------ target lists
        {"ScannedObjectWithoutRecord",
         [](Scene& s) {
             bad().extraScanObjects = {s.other, s.ball, 0, 99999};
             exercise(s.effectOn({s.cloth}));
         }},
        {"TargetOrderNotFound",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             bad().findTargetOrderMissing = true;
             exercise(effect);
         }},
        {"TargetListWithoutRecords",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth, s.other});
             bad().dropTargetRecords = true;
             exercise(effect);
             standin::pressButton("Update Objects", effect);
         }},
        {"NullTargetList",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             bad().nullTargetList = true;
             exercise(effect);
             standin::setControlVeci3("Weight", effect, standin::weightSelectionFor("pin", true));
             evaluate(effect, 1.0);
         }},
        {"TargetDeletedFromScene",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth, s.other});
             standin::deleteObject(s.other);
             exercise(effect);
         }},
        // ------------------------------------------------ services
        {"ServicesNeverResolved",
         [](Scene& s) {
             // No message 31: every effect message, panel command and evaluation arrives
             // with the services unknown.
             HostObject effect = s.effectOn({s.cloth});
             exercise(effect);
             standin::setControlInt("Iterations", effect, 3);
             standin::pressButton("Null", effect);
             standin::setControlInt("Current", effect, 0);
             standin::pressButton("Del", effect);
             destroyEffect(effect);
             s.effects.clear();
         },
         true},
        // ------------------------------------------------ weights
        {"WeightNaN",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             bad().object = s.cloth;
             bad().weightValue = std::numeric_limits<float>::quiet_NaN();
             standin::setControlVeci3("Weight", effect, standin::weightSelectionFor("pin", true));
             exercise(effect);
         }},
        {"WeightInfinite",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             bad().object = s.cloth;
             bad().weightValue = std::numeric_limits<float>::infinity();
             standin::setControlVeci3("Weight", effect, standin::weightSelectionFor("pin", false));
             exercise(effect);
             bad().weightValue = -std::numeric_limits<float>::infinity();
             standin::sendMessage(nullptr, effect, hostcode::kMsgEffect,
                                  hostcode::kEffectTargetUpdate);
             exercise(effect);
         }},
        // ------------------------------------------------ channels
        {"PullAndPushNotFinite",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             standin::setEffectChannel(effect, 0, standin::ScalarTrack::constant(kNaN));
             standin::setEffectChannel(effect, 1, standin::ScalarTrack::constant(kInf));
             exercise(effect);
             standin::setEffectChannel(effect, 0, standin::ScalarTrack::constant(-kInf));
             standin::setEffectChannel(effect, 1, standin::ScalarTrack::constant(kNaN));
             exercise(effect);
         }},
        // ------------------------------------------------ colliders
        {"ColliderDeleted",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             standin::deleteObject(s.ball);
             standin::deleteObject(s.block);
             exercise(effect);
             standin::setControlInt("Current", effect, 0);
             standin::pressButton("Del", effect);
             evaluate(effect, 1.0);
         }},
        {"ColliderWithZeroScale",
         [](Scene& s) {
             standin::ObjectDesc flat =
                 hostile::nullObject("Flat", {2.5, 2.5, 0.0}, {0.0, 1.0, 1.0});
             HostObject effect = s.effectOn({s.cloth});
             addCollider(effect, standin::addObject(flat));
             exercise(effect);
         }},
        {"PointAtColliderCentre",
         [](Scene& s) {
             // A point exactly at an ellipsoid's centre has no direction to be pushed along.
             standin::ObjectDesc ball =
                 hostile::nullObject("Centred", {2.0, 2.0, 0.0}, {0.5, 0.5, 0.5});
             HostObject effect = s.effectOn({s.cloth});
             addCollider(effect, standin::addObject(ball));
             bad().object = s.cloth;
             bad().pointOverrides[14] = {2.0, 2.0, 0.0};
             exercise(effect);
             standin::setControlInt("Iterations", effect, 0);
             exercise(effect);
         }},
        {"ColliderIsTheTargetOrTheEffect",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             addCollider(effect, s.cloth);
             addCollider(effect, effect);
             addCollider(effect, 0);
             addCollider(effect, 123456);
             exercise(effect);
         }},
        {"CurrentSelectionOutOfRange",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             for (int32_t index : {2, 99, -1, -2147483647 - 1, 2147483647}) {
                 standin::setControlInt("Current", effect, index);
                 standin::pressButton("Del", effect);
             }
             exercise(effect);
         }},
        {"CollisionObjectNotCreated",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             bad().toolCreateFails = true;
             standin::pressButton("Null", effect);
             standin::pressButton("Procedural", effect);
             exercise(effect);
         }},
        // ------------------------------------------------ effect settings
        {"IterationsNegative",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             standin::setControlInt("Iterations", effect, -5);
             exercise(effect);
             standin::setControlInt("Iterations", effect, -2147483647 - 1);
             exercise(effect);
         }},
        {"StoredBlockWithBadValues",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth}, false);
             standin::StoredBlockDesc block;
             auto item = [&](const char* key, standin::StoredItem value) {
                 block.items.push_back({key, value});
             };
             standin::StoredItem iterations, weight, count, ball, blockRef;
             iterations.intValue = -7;
             weight.kind = standin::StoredItem::Kind::Weight;
             weight.weight = {99, 4, -1};  // a map that does not exist, re-read every frame
             count.intValue = 5000;        // far more than the items stored
             ball.kind = blockRef.kind = standin::StoredItem::Kind::Object;
             ball.objectName = "Ball";
             blockRef.objectName = "Block";
             item("Iterations", iterations);
             item("StregthWeightTool", weight);
             item("CollisionItemsNum", count);
             item("CollisionItem_0", ball);
             item("CollisionItem_3", blockRef);
             standin::loadEffect(effect, block);
             exercise(effect);
             count.intValue = -2147483647 - 1;
             block.items[2].second = count;
             standin::loadEffect(effect, block);
             exercise(effect);
         }},
        {"LoadAndSaveWithoutContext",
         [](Scene& s) {
             HostObject effect = s.effectOn({s.cloth});
             standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectLoad);
             standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectSave);
             exercise(effect);
         }},
        {"CreateSentTwice",
         [](Scene& s) {
             // A second create for an effect that has its instance already.
             HostObject effect = s.effectOn({s.cloth});
             standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectCreate);
             addCollider(effect, s.ball);
             exercise(effect);
         }},
        {"MessagesForAnObjectWithoutInstance",
         [](Scene& s) {
             for (uint64_t code :
                  {hostcode::kEffectDestroy, hostcode::kEffectLoad, hostcode::kEffectSave,
                   hostcode::kEffectPresence, hostcode::kEffectTargetUpdate})
                 standin::sendMessage(nullptr, s.other, hostcode::kMsgEffect, code);
             evaluate(s.other, 1.0);
             standin::pressButton("Update Objects", s.other);
             standin::pressButton("Add", 0);
             standin::sendMessage(nullptr, 0, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
         }},
    };
    return table;
}

/// Loads a fresh copy of the plug-in per case, so that one case's process-wide state never
/// reaches the next; the normal result is worked out once, before any hostile answer.
class HostileAnswersTest : public ::testing::TestWithParam<HostileCase> {
protected:
    // Loads the plug-in once to work out the reference and unloads it again, so the cases start
    // from a new load. If the load fails, the ASSERT returns before reference_ is set, and SetUp
    // then fails each case on the null pointer instead of comparing with nothing.
    static void SetUpTestSuite() {
        pluginPath_ = testsupport::freshPluginCopy("hostile");
        standin::setPrintMessages(false);
        standin::LoadResult loaded = standin::loadPlugin(pluginPath_);
        ASSERT_EQ(loaded.entryResult, 0) << loaded.error;
        standin::sendStartupMessages();
        reference_ = new std::vector<standin::Point>(hostile::normalRun());
        standin::unloadPlugin();
    }
    static void TearDownTestSuite() {
        delete reference_;
        reference_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(reference_, nullptr);
        standin::setPrintMessages(false);
        const std::string path = GetParam().withoutServices
                                     ? testsupport::freshPluginCopy("hostile-noservices")
                                     : pluginPath_;
        standin::LoadResult loaded = standin::loadPlugin(path);
        ASSERT_EQ(loaded.entryResult, 0) << loaded.error;
        if (GetParam().withoutServices) {
            // Module start-up and panel creation are sent by hand, so that the services message is
            // the one held back. The test body sends it after the case.
            standin::sendMessage(nullptr, 0, hostcode::kMsgModuleInit,
                                 hostcode::kModuleInitRequest);
            standin::sendMessage(nullptr, 0, hostcode::kMsgPanel, hostcode::kPanelCreate);
        } else {
            standin::sendStartupMessages();
        }
        hostile::freshScene();
    }

    // GoogleTest calls this even when SetUp failed, so it must also work with no plug-in loaded.
    // The scene is cleared first, while the plug-in's code can still be there.
    void TearDown() override {
        standin::resetScene();
        standin::unloadPlugin();
    }

    static std::string pluginPath_;
    static std::vector<standin::Point>* reference_;
};

std::string HostileAnswersTest::pluginPath_;
std::vector<standin::Point>* HostileAnswersTest::reference_ = nullptr;

// Builds the normal scene, runs the case, checks both meshes, puts the host back to normal and
// destroys the case's effects. Only then does it run the normal effect in the same loaded plug-in,
// so damage the case left in process-wide state shows up as a difference from the reference.
TEST_P(HostileAnswersTest, NoCrashFiniteOutputAndTheNextEffectIsNormal) {
    const HostileCase& c = GetParam();
    Scene s;
    standin::SceneDesc desc = hostile::normalScene();
    // A weight map for the cases that choose one.
    std::vector<double> pin(36, 1.0);
    // The first row of six points gets 0 and the other 30 keep 1, so the map holds both ends of
    // the range.
    for (size_t i = 0; i < 6; ++i) pin[i] = 0.0;
    desc.objects[0].weights.push_back(
        {"pin", standin::Track<std::vector<double>>::constant(pin), false});
    standin::buildScene(desc);
    standin::setFrame(1.0);
    s.cloth = standin::findObject("Cloth");
    s.ball = standin::findObject("Ball");
    s.block = standin::findObject("Block");
    s.other = standin::findObject("Other");

    c.run(s);

    // Other is checked as well because some cases make it a second target. This comes before the
    // effects are destroyed, so it sees the output they left.
    for (HostObject target : {s.cloth, s.other})
        EXPECT_TRUE(hostile::finiteWhereInputFinite(target));

    // The host answers normally again; the case's effects are released by the plug-in.
    standin::hostile() = standin::HostileAnswers{};
    for (HostObject effect : s.effects) EXPECT_EQ(destroyEffect(effect), 0);

    // A case that withheld the services gets them now, late, because the normal run below has to
    // give the full result.
    if (c.withoutServices) standin::sendMessage(nullptr, 0, hostcode::kMsgServices,
                                                hostcode::kServicesRequest);
    const std::vector<standin::Point> normal = hostile::normalRun();
    ASSERT_EQ(normal.size(), reference_->size());
    EXPECT_TRUE(hostile::allFinite(normal));
    // Compared exactly, with no tolerance: the same scene in the same build must give the same
    // doubles, so any trace of the case counts.
    for (size_t i = 0; i < normal.size(); ++i)
        EXPECT_EQ(normal[i], (*reference_)[i]) << "point " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileAnswersTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// The normal result itself: the effect moves the cloth and stays finite, so the comparison
// after each case means something.
TEST(HostileReference, NormalRunMovesTheClothAndIsRepeatable) {
    standin::setPrintMessages(false);
    standin::LoadResult loaded = standin::loadPlugin(testsupport::freshPluginCopy("hostile-ref"));
    ASSERT_EQ(loaded.entryResult, 0) << loaded.error;
    standin::sendStartupMessages();
    const std::vector<standin::Point> first = hostile::normalRun();
    const std::vector<standin::Point> second = hostile::normalRun();
    // The normal scene once more, with no effect made on it, gives the points before deformation.
    // It is set to frame 2 so that they can be compared with the result of the normal run.
    standin::buildScene(hostile::normalScene());
    standin::setFrame(2.0);
    const std::vector<standin::Point> input = standin::inputPoints(standin::findObject("Cloth"));
    // All results are copied out before the plug-in goes, and the assertions follow, so one that
    // returns early leaves nothing loaded for the next test.
    standin::resetScene();
    standin::unloadPlugin();

    ASSERT_EQ(first.size(), 36u);
    EXPECT_TRUE(hostile::allFinite(first));
    EXPECT_EQ(first, second);
    size_t moved = 0;
    for (size_t i = 0; i < first.size(); ++i) moved += first[i] != input[i];
    EXPECT_GT(moved, 0u);
    // The Ball collider took part: no output point is left inside it.
    for (size_t i = 0; i < first.size(); ++i) {
        // Measures from (2.5, 2.5, 0) and expects a radius of 1.2. A point at (3.7, 2.5, 0) lies
        // right on the surface and passes; the 1e-9 allows for rounding when a point has been
        // pushed exactly there.
        const double dx = first[i][0] - 2.5, dy = first[i][1] - 2.5, dz = first[i][2];
        EXPECT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), 1.2 - 1e-9) << "point " << i;
    }
}

}  // namespace
