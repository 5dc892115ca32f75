// The stand-in host's scene: objects, transforms, channels, frames and attached data.
#include <cmath>

#include "scene_fixtures.h"

namespace {

using namespace standin;
using scenefixtures::null;
using scenefixtures::twoTriangles;
using SceneTest = scenefixtures::StandinTest;

// A quarter turn; angles are in radians.
constexpr double kHalfPi = 1.5707963267948966;

// The object-transform worked example: a parent at (0, 5, 0) with childOffset (0, 1, 0),
// and a child at (1, 1, 0) turned 90 degrees in heading and scaled by 2.
SceneDesc parentChildScene() {
    SceneDesc s;
    ObjectDesc child = twoTriangles("Child");
    // One rest point on each axis, so that each world point shows where the turn and scale send
    // that axis.
    child.restPoints = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    child.faces = {{0, 1, 2}};
    child.parent = "Parent";
    child.position = PointTrack::constant({1, 1, 0});
    child.angles = PointTrack::constant({kHalfPi, 0, 0});
    child.scale = PointTrack::constant({2, 2, 2});
    child.childOffset = PointTrack::constant({7, 7, 7});  // never moves the child itself
    ObjectDesc parent = null("Parent");
    parent.position = PointTrack::constant({0, 5, 0});
    parent.childOffset = PointTrack::constant({0, 1, 0});
    s.objects = {child, parent};  // a child may come before its parent in the file
    return s;
}

TEST_F(SceneTest, WorldTransformFollowsTheWorkedExample) {
    buildScene(parentChildScene());
    HostObject child = findObject("Child");
    // The child is listed first and gets handle 1, which ChildOffsetMovesChildrenOnly uses
    // directly.
    ASSERT_EQ(child, 1u);
    ASSERT_EQ(fxObjectParent(child, 0), findObject("Parent"));

    double m[16];
    fxMatrixGet(child, 50, 1.0, m, 1);
    // Each group of four is a row, with the translation in elements 12 to 14. Its y is the
    // parent's 5 plus the child's 1 minus the childOffset of 1, which is 5. The turn sends x to -z
    // and z to x, both doubled by the scale.
    const double expected[16] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 5, 0, 1};
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], expected[k], 1e-12) << "element " << k;

    // Point 0, (1, 0, 0), becomes (0, 0, -2) and with the translation (1, 5, 0) ends at (1, 5,
    // -2).
    const double world[3][3] = {{1, 5, -2}, {1, 7, 0}, {3, 5, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
        double p[3];
        fxMeshPoint(child, i, p, 1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], world[i][c], 1e-12) << i << "," << c;
        fxMeshPoint(child, i, p, 0);  // rest point, object space
        EXPECT_EQ(p[0], i == 0 ? 1.0 : 0.0);
    }
    // The world points are the world matrix applied to the rest points, bit for bit.
    std::array<double, 16> w = worldMatrix(child, 1.0);
    double p[3];
    fxMeshPoint(child, 1, p, 1);
    // The zero terms and the order of the sum are written out because the comparison is exact, and
    // regrouping floating-point additions can change the last bits.
    EXPECT_EQ(p[1], 0 * w[1] + 1 * w[5] + 0 * w[9] + w[13]);
}

TEST_F(SceneTest, ChildOffsetMovesChildrenOnly) {
    buildScene(parentChildScene());
    HostObject parent = findObject("Parent");
    double before[16], after[16], parentMatrix[16];
    fxMatrixGet(1, 50, 1.0, before, 1);
    // The object is edited in place and the next call must already use the new offset, so a matrix
    // kept from the first call would fail here.
    liveObject(parent)->desc.childOffset = PointTrack::constant({0, 3, 0});
    fxMatrixGet(1, 50, 1.0, after, 1);
    fxMatrixGet(parent, 50, 1.0, parentMatrix, 1);
    // The offset is subtracted: y was 5 + 1 - 1 = 5 and becomes 5 + 1 - 3 = 3.
    EXPECT_NEAR(after[13], before[13] - 2.0, 1e-12);
    EXPECT_EQ(parentMatrix[13], 5.0);  // the parent's own translation is unchanged
}

TEST_F(SceneTest, TransformChannelsInterpolateAndHoldOutsideTheKeys) {
    ObjectDesc d = null("Mover");
    d.position.keys = {{1.0, {0, 0, 0}}, {3.0, {2, 4, 6}}};
    HostObject id = addObject(d);
    struct Case {
        // The frame is passed to the call, and the scene's current frame is left alone. Frame 2.5
        // is three quarters of the way from 1 to 3, so x is 0.75 * 2 = 1.5; frames 0 and 10 hold
        // the nearest key.
        double frame;
        double x, y, z;
    } cases[] = {{2.0, 1, 2, 3}, {0.0, 0, 0, 0}, {1.0, 0, 0, 0}, {3.0, 2, 4, 6}, {10.0, 2, 4, 6},
                 {2.5, 1.5, 3, 4.5}};
    for (const Case& c : cases) {
        // Twelve channels are written: the position starts at 0 and the scale at 6.
        double ch[12];
        fxChannelsGet(id, 40, c.frame, ch, 0x80000000u);
        EXPECT_EQ(ch[0], c.x) << c.frame;
        EXPECT_EQ(ch[1], c.y) << c.frame;
        EXPECT_EQ(ch[2], c.z) << c.frame;
        EXPECT_EQ(ch[6], 1.0);  // default scale
    }
}

TEST_F(SceneTest, EffectChannelsComeFromSetupTracksSetsAndKeys) {
    HostObject effect = addEffect("Relax", {});
    double v = -1;
    fxChannelsGet(effect, 0, 1.0, &v, 0);
    EXPECT_EQ(v, 0.0);  // nothing set up yet
    fxChannelSetup(effect, "Pull", 0, 4, 1.0, nullptr, nullptr, 0);
    fxChannelSetup(effect, "Push", 1, 4, 0.0, nullptr, nullptr, 0);
    // Options can be set on a channel that was not set up; channelInfo still reports them.
    fxChannelOptionsSet(effect, 2, 2);
    fxChannelsGet(effect, 0, 1.0, &v, 0);
    EXPECT_EQ(v, 1.0);
    auto info = channelInfo(effect);
    EXPECT_EQ(info[0].name, "Pull");
    EXPECT_EQ(info[0].kind, 4);
    EXPECT_TRUE(info[1].setUp);
    EXPECT_EQ(info[2].options, 2);

    ScalarTrack push;
    push.keys = {{1.0, 0.0}, {11.0, 1.0}};
    // The track takes the place of the set-up value 0. Frame 6 is halfway between the keys at 1
    // and 11, which gives 0.5.
    setEffectChannel(effect, 1, push);
    fxChannelsGet(effect, 1, 6.0, &v, 0);
    EXPECT_EQ(v, 0.5);

    double one = 1.0;
    // Channel 12 has had no set-up call, and a plain set must still store its value.
    fxChannelsSet(effect, 12, &one, 0x80000000u);
    EXPECT_EQ(channelValue(effect, 12, 99.0), 1.0);
    setFrame(4.0);
    double two = 2.0;
    fxKeyChannelsSet(effect, 0, 13, &two, 0);
    EXPECT_EQ(channelValue(effect, 13, 1.0), 2.0);
    // The keyed write alone is listed; channel 12, set without a key, adds no entry.
    ASSERT_EQ(channelKeys(effect).size(), 1u);
    EXPECT_EQ(channelKeys(effect)[0], (std::pair<int32_t, double>(13, 2.0)));
}

TEST_F(SceneTest, FramesAreTheFrameBeingEvaluated) {
    // Building the scene makes 5 the current frame, where an empty scene after a reset is at 1.
    buildScene(SceneDesc{5, 9, 5, 24, {}, {}});
    EXPECT_EQ(fxFrameGet(), 5.0);
    setFrame(7.0);
    EXPECT_EQ(fxFrameGet(), 7.0);
    EXPECT_EQ(fxFrameCalcGet(), 7.0);
    EXPECT_EQ(frame(), 7.0);
}

TEST_F(SceneTest, ObjectsAnswerTheirKindAndName) {
    HostObject mesh = addObject(twoTriangles("Cloth"));
    HostObject ball = addObject(null("Ball"));
    HostObject effect = addEffect("Relax", {mesh});
    EXPECT_EQ(fxObjectIsGeometric(mesh, 0), 1);
    EXPECT_EQ(fxObjectIsGeometric(ball, 0), 0);
    // An effect is not geometric even when its target is a mesh.
    EXPECT_EQ(fxObjectIsGeometric(effect, 0), 0);

    char buffer[1024];
    fxObjectGetName(ball, buffer, 1024, 0);
    EXPECT_STREQ(buffer, "Ball");
    // Three bytes leave room for two letters and the terminator, so "Cloth" is cut to "Cl".
    char small[3] = {'x', 'x', 'x'};
    fxObjectGetName(mesh, small, 3, 0);  // truncated, always terminated
    EXPECT_STREQ(small, "Cl");
    // Effects share the list and the handles with the other objects, in order of creation.
    EXPECT_EQ(objects(), (std::vector<HostObject>{mesh, ball, effect}));
}

TEST_F(SceneTest, ToolCreateMakesUniqueNames) {
    addObject(null("Tenvik_Collision"));
    HostObject a = fxToolCreate("Null", "Tenvik_Collision", 0, 0);
    HostObject b = fxToolCreate("Procedural", "Tenvik_Collision", 0, 0);
    // The scene already holds the plain name, so numbering starts at (2), and the next request
    // skips that as well and gets (3).
    EXPECT_EQ(objectName(a), "Tenvik_Collision (2)");
    EXPECT_EQ(objectName(b), "Tenvik_Collision (3)");
    EXPECT_EQ(fxObjectIsGeometric(b, 0), 0);
    double m[16];
    fxMatrixGet(a, 50, 1.0, m, 1);
    // A new object starts with the identity matrix: at the origin, not turned, with scale 1.
    EXPECT_EQ(std::vector<double>(m, m + 16),
              std::vector<double>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    // Of the kinds tried, Null and Procedural can be created; "Mesh" and a null kind answer 0, the
    // value for no object.
    EXPECT_EQ(fxToolCreate("Mesh", "X", 0, 0), 0u);
    EXPECT_EQ(fxToolCreate(nullptr, "X", 0, 0), 0u);
    // With this switch on, a kind that worked above fails too, which lets a test follow the
    // failure path.
    hostile().toolCreateFails = true;
    EXPECT_EQ(fxToolCreate("Null", "X", 0, 0), 0u);
}

TEST_F(SceneTest, DeletedAndUnknownObjectsAnswerAsNoObject) {
    SceneDesc s = parentChildScene();
    buildScene(s);
    HostObject child = findObject("Child");
    HostObject parent = findObject("Parent");
    int dummy = 0;
    // Attached before the deletion, so the null read in the loop shows that the data went with the
    // object.
    fxDataSet(child, "TenvikDataKey", 0, &dummy);
    deleteObject(parent);
    // The child now has no parent: its world transform is its own channels.
    double m[16];
    fxMatrixGet(child, 50, 1.0, m, 1);
    // With the parent gone its 5 and its offset drop out, leaving the child's own position (1, 1,
    // 0).
    EXPECT_EQ(m[12], 1.0);
    EXPECT_EQ(m[13], 1.0);
    deleteObject(child);
    // Two handles that used to be valid, the null handle and one that was never given out must
    // behave alike.
    for (HostObject id : {child, parent, HostObject(0), HostObject(999)}) {
        int32_t count = -1;
        fxMeshNumPoints(id, &count, 0);
        EXPECT_EQ(count, 0);
        fxMeshNumPolys(id, &count, 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(fxObjectIsGeometric(id, 0), 0);
        EXPECT_EQ(fxObjectParent(id, 0), 0u);
        // The old text must be replaced by an empty string, so a caller does not take leftover
        // characters for a name.
        char name[8] = "junk";
        fxObjectGetName(id, name, 8, 0);
        EXPECT_STREQ(name, "");
        // The answer is the identity matrix and not zeros, which would collapse whatever is
        // multiplied by it.
        fxMatrixGet(id, 50, 1.0, m, 1);
        EXPECT_EQ(m[0], 1.0);
        EXPECT_EQ(m[12], 0.0);
        double ch[12];
        fxChannelsGet(id, 40, 1.0, ch, 0);
        EXPECT_EQ(ch[6], 1.0);
        EXPECT_EQ(fxDataGet(id, "TenvikDataKey", 0), nullptr);
        double p[3] = {9, 9, 9};
        fxMeshPoint(id, 0, p, 1);
        EXPECT_EQ(p[0], 0.0);
        EXPECT_EQ(fxDisplacePoint(id, 0, 1, 2, 3), 0);
    }
    EXPECT_EQ(findObject("Child"), 0u);
}

TEST_F(SceneTest, DataAttachesPerObjectAndKey) {
    HostObject a = addObject(null("A"));
    HostObject b = addObject(null("B"));
    // Just the addresses matter. They belong to local variables, so fxDataFree may detach the
    // pointer but must not release what it points to.
    int x = 0, y = 0;
    fxDataSet(a, "TenvikDataKey", 0, &x);
    fxDataSet(b, "TenvikDataKey", 0, &y);
    EXPECT_EQ(fxDataGet(a, "TenvikDataKey", 0), &x);
    EXPECT_EQ(attachedData(b, "TenvikDataKey"), &y);
    EXPECT_EQ(fxDataGet(a, "Other", 0), nullptr);
    EXPECT_EQ(fxDataFree(a, "TenvikDataKey", 0), 1);
    EXPECT_EQ(fxDataGet(a, "TenvikDataKey", 0), nullptr);
    // Both objects use the same key, so freeing it on A must leave the entry on B.
    EXPECT_EQ(fxDataGet(b, "TenvikDataKey", 0), &y);
    EXPECT_EQ(fxDataSet(a, nullptr, 0, &x), 0);
    EXPECT_EQ(fxDataGet(a, nullptr, 0), nullptr);
}

TEST_F(SceneTest, ResetEmptiesEverything) {
    buildScene(parentChildScene());
    // Changes a hostile answer and the frame as well as the objects, so the checks cover each kind
    // of state that a reset restores.
    hostile().nullTargetList = true;
    setFrame(3.0);
    resetScene();
    EXPECT_TRUE(objects().empty());
    EXPECT_EQ(frame(), 1.0);
    EXPECT_FALSE(hostile().nullTargetList);
    // Handles start again at 1, so one kept from before a reset may name a different object
    // afterwards.
    EXPECT_EQ(addObject(null("Again")), 1u);
}

}  // namespace
