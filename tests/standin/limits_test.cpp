// The stand-in host at the limits of its lists and numbers: lookups by name that stay
// constant-time on long lists, keyed values and world points that never overflow into a
// wrong answer, sequences read frame by frame, and the record of which targets the plug-in
// opened for output.
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scene_fixtures.h"
#include "standin/displacement.h"
#include "standin/point_distance.h"
#include "support/test_paths.h"

namespace {

using namespace standin;
using StandinLimits = scenefixtures::StandinTest;

ObjectDesc triangle(const std::string& name) {
    ObjectDesc d;
    d.name = name;
    d.type = ObjectType::Mesh;
    d.restPoints = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    d.faces = {{0, 1, 2}};
    return d;
}

// Each of these sizes takes minutes when its lookups walk the list (a quadratic total) and
// well under a second when they are hashed; ctest's timeout catches the first.

TEST_F(StandinLimits, ObjectsAreFoundByNameWithoutWalkingTheScene) {
    SceneDesc scene;
    constexpr int kObjects = 200000;
    for (int i = 0; i < kObjects; ++i) scene.objects.push_back(scenefixtures::null("N" + std::to_string(i)));
    buildScene(scene);
    for (int i = 0; i < kObjects; ++i) ASSERT_EQ(findObject("N" + std::to_string(i)), HostObject(i + 1));
    EXPECT_EQ(findObject("missing"), 0u);
    // A deleted object is not found; one made later under its name is.
    deleteObject(findObject("N7"));
    EXPECT_EQ(findObject("N7"), 0u);
    ObjectDesc again = scenefixtures::null("N7");
    const HostObject id = addObject(again);
    EXPECT_EQ(findObject("N7"), id);
}

TEST_F(StandinLimits, ManyToolsUnderOneNameTakeTheNextSuffixes) {
    constexpr int kTools = 100000;
    HostObject last = 0;
    for (int i = 0; i < kTools; ++i) last = fxToolCreate("Null", "Tenvik_Collision", 0, 0);
    EXPECT_EQ(objectName(last), "Tenvik_Collision (" + std::to_string(kTools) + ")");
    EXPECT_EQ(objectName(findObject("Tenvik_Collision")), "Tenvik_Collision");
    EXPECT_NE(findObject("Tenvik_Collision (2)"), 0u);
}

TEST_F(StandinLimits, AStoredBlockOfManyItemsLoadsEachByKey) {
    constexpr int kItems = 100000;
    StoredBlockDesc block;
    for (int i = 0; i < kItems; ++i) {
        StoredItem item;
        item.intValue = i;
        block.items.emplace_back("CollisionItem_" + std::to_string(i), item);
    }
    int found = 0;
    const StoredBlockDesc saved = withBlockContext(&block, [&](void* context) {
        void* stored = fxFormatGet(context, "TenvikData");
        ASSERT_NE(stored, nullptr);
        for (int i = kItems - 1; i >= 0; --i) {
            int32_t value = -1;
            if (fxArgLoadInt(stored, ("CollisionItem_" + std::to_string(i)).c_str(), &value) && value == i) ++found;
        }
        // Saving again: each key keeps its place and takes the new value.
        void* fresh = fxFormatNew(context, "TenvikData", 0);
        for (int i = 0; i < kItems; ++i) fxArgSaveInt(fresh, ("CollisionItem_" + std::to_string(i)).c_str(), -i, 0);
        fxArgSaveInt(fresh, "CollisionItem_5", 55, 0);
    });
    EXPECT_EQ(found, kItems);
    ASSERT_EQ(saved.items.size(), size_t(kItems));
    EXPECT_EQ(saved.items[5].first, "CollisionItem_5");
    EXPECT_EQ(saved.items[5].second.intValue, 55);
    EXPECT_EQ(saved.items[kItems - 1].second.intValue, -(kItems - 1));
}

extern "C" void noSetup(void*, int32_t, HostObject, void*) {}
extern "C" void noFree(void*, int32_t, HostObject, void*) {}
extern "C" void copyNothing(void*, int32_t, void*, int32_t) {}

TEST_F(StandinLimits, TargetRowsAreFoundWithoutWalkingTheList) {
    SceneDesc scene;
    constexpr int kTargets = 80000;
    EffectDesc effect;
    effect.name = "Relax";
    for (int i = 0; i < kTargets; ++i) {
        scene.objects.push_back(triangle("T" + std::to_string(i)));
        effect.targets.push_back("T" + std::to_string(i));
    }
    scene.effects = {effect};
    buildScene(scene);
    const HostObject relax = findObject("Relax");
    void* list = useful_CreateTargetList(relax, 0, 0, noSetup, noFree, copyNothing, 8, nullptr);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < kTargets; ++i) ASSERT_EQ(useful_FindTargetOrder(list, HostObject(i + 1)), i);
    EXPECT_EQ(useful_FindTargetOrder(list, relax), -1);
    // An update keeps every record (each moved by the copy callback to its row).
    ASSERT_EQ(useful_TargetListEffectUpdate(list), 1);
    EXPECT_EQ(useful_FindTargetOrder(list, HostObject(kTargets)), kTargets - 1);
    EXPECT_EQ(useful_DeleteTargetList(list), 1);
}

struct KeyCase {
    double a, b, t, expected;
};

TEST_F(StandinLimits, KeyedValuesStayBetweenTheirKeys) {
    const KeyCase cases[] = {
        {1e308, -1e308, 0.5, 0.0},         // b - a overflows: the weighted sum does not
        {-1e308, 1e308, 0.25, -5e307},
        {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1.0 / 3, -1},  // finite
        {0, 10, 0.5, 5},                   // the ordinary case, as before
        {0.7, 0.7, 0.3, 0.7},              // equal keys give the key exactly
    };
    for (const KeyCase& c : cases) {
        ScalarTrack track;
        track.keys[0] = c.a;
        track.keys[1] = c.b;
        const double value = trackValue(track, c.t);
        EXPECT_TRUE(std::isfinite(value)) << c.a << " -> " << c.b;
        if (c.expected != -1) {
            EXPECT_EQ(value, c.expected) << c.a << " -> " << c.b;
        }
        EXPECT_LE(value, std::max(c.a, c.b));
        EXPECT_GE(value, std::min(c.a, c.b));
    }
    PointTrack points;
    points.keys[1] = {1e308, 0, 0};
    points.keys[3] = {-1e308, 0, 0};
    EXPECT_EQ(trackValue(points, 2.0)[0], 0.0);
}

TEST_F(StandinLimits, AWorldPointThatIsNotFiniteIsNamedWithItsObjectAndFrame) {
    ObjectDesc far = triangle("Far");
    far.restPoints[1] = {1e308, 0, 0};
    far.scale = PointTrack{};
    far.scale.keys[1] = {1, 1, 1};
    far.scale.keys[2] = {10, 1, 1};
    ObjectDesc near = triangle("Near");
    ObjectDesc overflowing = triangle("Overflowing");
    overflowing.position = PointTrack::constant({std::numeric_limits<double>::max(), 0, 0});
    overflowing.parent = "Mover";
    ObjectDesc mover = scenefixtures::null("Mover");
    mover.position = PointTrack::constant({std::numeric_limits<double>::max(), 0, 0});
    SceneDesc scene;
    scene.objects = {far, near, mover, overflowing};
    buildScene(scene);
    setFrame(1);
    EXPECT_EQ(worldFault(findObject("Far")), "");
    EXPECT_EQ(worldFault(findObject("Near")), "");
    EXPECT_EQ(worldFault(findObject("Mover")), "");  // not a mesh: not asked
    EXPECT_NE(worldFault(findObject("Overflowing")).find("the world transform of Overflowing at frame 1 is not finite"),
              std::string::npos);
    setFrame(2);
    EXPECT_EQ(worldFault(findObject("Far")),
              "point 1 of Far at frame 2 is not finite in world space (its position times the world transform "
              "overflows)");
}

struct DistanceCase {
    Point a, b;
    double expected;
};

TEST_F(StandinLimits, DistancesDoNotOverflowBetweenFinitePoints) {
    const double inf = std::numeric_limits<double>::infinity();
    const DistanceCase cases[] = {
        {{3, 4, 0}, {0, 0, 0}, 5},
        {{1e308, 0, 0}, {0, 0, 0}, 1e308},             // the square overflows
        {{3e200, 4e200, 0}, {0, 0, 0}, 5e200},
        {{1e308, 0, 0}, {-5e307, 0, 0}, 1.5e308},     // the difference overflows
        {{inf, 0, 0}, {0, 0, 0}, inf},
    };
    for (const DistanceCase& c : cases) EXPECT_DOUBLE_EQ(pointDistance(c.a, c.b), c.expected) << c.a[0];
    EXPECT_TRUE(std::isnan(pointDistance({std::nan(""), 0, 0}, {0, 0, 0})));
}

/// A sequence that counts its reads and holds no points of its own.
class CountingFrames : public FramePointSource {
public:
    explicit CountingFrames(std::vector<int> frames) : frames_(std::move(frames)) {}
    const std::vector<int>& frames() const override { return frames_; }
    bool holdsRestPoints(int frame) const override { return frame == 1; }
    std::vector<Point> points(int frame) const override {
        ++reads;
        return {{double(frame), 0, 0}, {1, 0, 0}, {0, 1, 0}};
    }
    mutable std::atomic<int> reads{0};

private:
    std::vector<int> frames_;
};

TEST_F(StandinLimits, ASequenceIsReadAFrameAtATime) {
    auto frames = std::make_shared<CountingFrames>(std::vector<int>{1, 2, 3, 10});
    ObjectDesc cloth = triangle("Cloth");
    cloth.frameSource = frames;
    SceneDesc scene;
    scene.objects = {cloth};
    buildScene(scene);
    const HostObject id = findObject("Cloth");
    struct Step {
        double frame;
        double x;   ///< point 0's x: the frame of the file read
        int reads;  ///< reads so far
    };
    const Step steps[] = {
        {1, 0, 0},    // the set-up frame: the rest points, no read
        {2, 2, 1},
        {2, 2, 1},    // the same frame again: not read again
        {3, 3, 2},
        {6.4, 3, 2},  // nearest file: frame 3, already held
        {7, 10, 3},
        {50, 10, 3},  // beyond the last file: the last
        {-5, 0, 3},   // before the first: the set-up frame's rest points
    };
    for (const Step& step : steps) {
        setFrame(step.frame);
        EXPECT_EQ(inputPoints(id)[0][0], step.x) << "frame " << step.frame;
        EXPECT_EQ(frames->reads.load(), step.reads) << "frame " << step.frame;
    }
}

class LimitsPluginTest : public scenefixtures::PluginTest {
protected:
    LimitsPluginTest() : PluginTest("limits-plugin") {}
};

TEST_F(LimitsPluginTest, ATargetThePluginCannotTakeIsSeenAsNotDeformed) {
    SceneDesc scene;
    scene.objects = {triangle("Small"), triangle("Huge")};
    EffectDesc effect;
    effect.name = "Relax";
    effect.targets = {"Small", "Huge"};
    scene.effects = {effect};
    buildScene(scene);
    const HostObject relax = findObject("Relax"), small = findObject("Small"), huge = findObject("Huge");
    // Huge says it has one point more than the plug-in takes.
    hostile().numPoints = (1 << 26) + 1;
    hostile().object = huge;
    ASSERT_EQ(sendMessage(nullptr, relax, 11, 0x1), 0);
    setFrame(1);
    setDisplaceMark(1);
    sendMessage(nullptr, relax, 10, 0x1000);
    EXPECT_TRUE(displacedAny(small, 1));
    EXPECT_FALSE(displacedAny(huge, 1));
    EXPECT_FALSE(displacedAny(small, 2));  // another effect's mark
    setFrame(2);
    EXPECT_FALSE(displacedAny(small, 1));  // a new frame forgets
    sendMessage(nullptr, relax, 11, 0x4);
}

}  // namespace
