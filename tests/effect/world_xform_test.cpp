// World transforms through a small fake host: fixed channels and parents, recorded calls.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "plugin/effect/world_xform.h"
#include "plugin/platform/host_table.h"

namespace tenvik {
namespace {

// The sine and cosine of a quarter turn are not exact in doubles, so a 0 in the expected rows may
// come out as about 1e-16.
constexpr double kTol = 1e-12;
// acos(-1) is pi, so this is 90 degrees in radians.
const double kQuarter = std::acos(-1.0) / 2.0;

// The twelve channels are position, angles, scale and childOffset, three numbers each in that
// order. A parent of 0 means none.
struct FakeObject {
    double channels[12];
    uint32_t parent;
};

// The host table holds plain function pointers with no room for a context argument, so the fakes
// reach their scene and call log through globals.
std::map<uint32_t, FakeObject> fakeObjects;
std::vector<std::string> calls;
double fakeFrame = 0.0;

double fakeFrameCalcGet() {
    calls.push_back("frame");
    return fakeFrame;
}

// Hands out the same twelve values whatever channel or frame is asked for; the log is what shows
// the arguments. An object that was never added makes at() throw, which fails the test.
int32_t fakeChannelsGet(HostObject object, int32_t channel, double frame, double* out,
                        uint32_t flags) {
    calls.push_back("channels " + std::to_string(object) + " " + std::to_string(channel) + " " +
                    std::to_string(frame) + " " + std::to_string(flags));
    const FakeObject& o = fakeObjects.at(object);
    for (int i = 0; i < 12; ++i) out[i] = o.channels[i];
    return 1;
}

HostObject fakeObjectParent(HostObject object, int32_t flags) {
    calls.push_back("parent " + std::to_string(object) + " " + std::to_string(flags));
    auto it = fakeObjects.find(object);
    return it == fakeObjects.end() ? 0 : it->second.parent;
}

// The table stores untyped pointers, so the compiler can't check a fake's signature here: it has
// to match the one that the slot is called with.
template <typename Fn>
void setSlot(HostSlot slot, Fn fn) {
    hostTable.slots[static_cast<int>(slot)] = reinterpret_cast<void*>(fn);
}

class WorldXform : public ::testing::Test {
protected:
    void SetUp() override {
        // hostTable is global to the test program. The whole table is saved and put back in
        // TearDown, so tests may empty slots freely.
        saved_ = hostTable;
        fakeObjects.clear();
        calls.clear();
        fakeFrame = 12.0;
        setSlot(HostSlot::fxFrameCalcGet, &fakeFrameCalcGet);
        setSlot(HostSlot::fxChannelsGet, &fakeChannelsGet);
        setSlot(HostSlot::fxObjectParent, &fakeObjectParent);
    }
    void TearDown() override { hostTable = saved_; }

    static void addObject(uint32_t id, uint32_t parent, Vec3 position, Vec3 angles, Vec3 scale,
                          Vec3 childOffset) {
        FakeObject o{{position.x, position.y, position.z, angles.x, angles.y, angles.z, scale.x,
                      scale.y, scale.z, childOffset.x, childOffset.y, childOffset.z},
                     parent};
        fakeObjects[id] = o;
    }

    // worldXform multiplies into the transform it is given, so m has to be the identity to get the
    // world transform alone. The flag 0x80000000 appears in the call log as 2147483648.
    static Xform world(uint32_t id) {
        Xform m;
        identityXform(&m);
        worldXform(id, &m, 0x80000000u);
        return m;
    }

    // The worked example: parent 1 at (0, 5, 0) with childOffset (0, 1, 0); child 2.
    static void addWorkedExample() {
        addObject(1, 0, {0, 5, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0});
        addObject(2, 1, {1, 1, 0}, {kQuarter, 0, 0}, {2, 2, 2}, {7, -3, 9});
    }

private:
    HostTable saved_;
};

// Elements go row by row with the translation in 12 to 14, as points are row vectors.
void expectRows(const Xform& m, const double (&rows)[16]) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], rows[i], kTol) << "element " << i;
}

void expectPoint(const Xform& m, Vec3 p, Vec3 want) {
    const Vec3 got = transformPoint(&m, &p);
    EXPECT_NEAR(got.x, want.x, kTol);
    EXPECT_NEAR(got.y, want.y, kTol);
    EXPECT_NEAR(got.z, want.z, kTol);
}

TEST_F(WorldXform, WorkedExampleChildOfOffsetParent) {
    addWorkedExample();
    const Xform m = world(2);
    expectRows(m, {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 5, 0, 1});
    EXPECT_EQ(m.m[15], 1.0);
    // Traced: (1, 0, 0) scaled by 2 is (2, 0, 0), and the quarter turn takes x to -z, giving (0,
    // 0, -2). The child's position makes it (1, 1, -2), the parent's childOffset is taken off for
    // (1, 0, -2), and the parent's position gives (1, 5, -2). The child's own childOffset plays no
    // part.
    expectPoint(m, {1, 0, 0}, {1, 5, -2});
    expectPoint(m, {0, 1, 0}, {1, 7, 0});
    expectPoint(m, {0, 0, 1}, {3, 5, 0});
}

TEST_F(WorldXform, ObjectWithoutParentKeepsItsPosition) {
    addObject(5, 0, {3, -4, 8}, {0.2, 0.4, -0.6}, {1, 2, 3}, {100, 100, 100});
    const Xform m = world(5);
    Xform local;
    const Vec3 p = {3, -4, 8}, a = {0.2, 0.4, -0.6}, s = {1, 2, 3}, zero = {0, 0, 0};
    channelXform(&p, &a, &s, &zero, &local);
    // Compared exactly, against a transform built with a zero offset: the object's own childOffset
    // of 100 must leave no trace, and a lone object must add no rounding.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], local.m[i]) << i;
    EXPECT_EQ(m.m[12], 3.0);
    EXPECT_EQ(m.m[13], -4.0);
    EXPECT_EQ(m.m[14], 8.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"frame", "channels 5 40 12.000000 2147483648",
                                               "parent 5 0"}));
}

TEST_F(WorldXform, ChainAsksFrameChannelsParentForEachObject) {
    addObject(30, 0, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
    addObject(20, 30, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
    addObject(10, 20, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
    const Xform m = world(10);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "frame", "channels 10 40 12.000000 2147483648", "parent 10 0",
                         "frame", "channels 20 40 12.000000 2147483648", "parent 20 0",
                         "frame", "channels 30 40 12.000000 2147483648", "parent 30 0"}));
    // The origin collects one unit along a different axis from each of the three objects, so a
    // skipped link would show as a 0.
    expectPoint(m, {0, 0, 0}, {1, 1, 1});
}

TEST_F(WorldXform, StartsFromTheGivenTransform) {
    addWorkedExample();
    Xform start;
    // The turn and the uneven scale make the result depend on the order of the product, so
    // multiplying the wrong way round would fail.
    const Vec3 p = {0.5, -1, 2}, a = {0.3, 0.2, 0.1}, s = {1, 3, 0.5}, zero = {0, 0, 0};
    channelXform(&p, &a, &s, &zero, &start);
    Xform m = start;
    worldXform(2, &m, 0x80000000u);
    const Xform w = world(2);
    // m·W applies the start transform to a point before the object's world transform.
    const Vec3 q = {0.7, -0.2, 1.3};
    const Vec3 viaStart = transformPoint(&start, &q);
    expectPoint(m, q, transformPoint(&w, &viaStart));
}

TEST_F(WorldXform, ChildOffsetMovesDescendantsOnly) {
    addObject(1, 0, {2, 0, 0}, {0.5, 0, 0}, {1, 1, 1}, {0, 0, 0});
    addObject(2, 1, {0, 3, 0}, {0, 0.25, 0}, {2, 2, 2}, {0, 0, 0});
    addObject(3, 2, {1, 1, 1}, {0, 0, 0.75}, {1, 1, 1}, {0, 0, 0});
    const Xform before1 = world(1), before2 = world(2), before3 = world(3);

    // Sets the childOffset of object 1 to 0.5, 1.0 and 1.5, the same numbers as offset below.
    for (int i = 9; i < 12; ++i) fakeObjects[1].channels[i] = 0.5 * (i - 8);
    const Xform after1 = world(1), after2 = world(2), after3 = world(3);

    for (int i = 0; i < 16; ++i) EXPECT_EQ(after1.m[i], before1.m[i]) << i;
    // The child moves by its parent's offset taken off its position, rotated by the parent.
    const Vec3 offset = {0.5, 1.0, 1.5};
    Xform parentRotation = before1;
    // Object 1 has scale 1 and no parent, so clearing its translation leaves its rotation alone.
    parentRotation.m[12] = parentRotation.m[13] = parentRotation.m[14] = 0.0;
    const Vec3 shift = transformPoint(&parentRotation, &offset);
    EXPECT_NEAR(after2.m[12], before2.m[12] - shift.x, kTol);
    EXPECT_NEAR(after2.m[13], before2.m[13] - shift.y, kTol);
    EXPECT_NEAR(after2.m[14], before2.m[14] - shift.z, kTol);
    // The grandchild moves by the same amount as the child, because the offset comes in above
    // both.
    EXPECT_NEAR(after3.m[12], before3.m[12] - shift.x, kTol);
    EXPECT_NEAR(after3.m[13], before3.m[13] - shift.y, kTol);
    EXPECT_NEAR(after3.m[14], before3.m[14] - shift.z, kTol);
}

TEST_F(WorldXform, ParentCycleFromTheHostEnds) {
    addObject(1, 2, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
    addObject(2, 1, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
    // Objects 1 and 2 are each other's parent, so this returns only if the walk up is limited. The
    // test asks for a finite result, not for a certain one.
    const Xform m = world(1);
    EXPECT_TRUE(std::isfinite(m.m[12]));
}

TEST_F(WorldXform, WithoutChannelReaderLeavesStartUnchanged) {
    addWorkedExample();
    hostTable.slots[static_cast<int>(HostSlot::fxChannelsGet)] = nullptr;
    const Xform m = world(2);
    Xform identity;
    identityXform(&identity);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], identity.m[i]);
    // Not even the frame is asked for: the missing function is noticed before the first host call.
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace tenvik
