// The host's world transforms agree bit for bit with the plug-in's own, which are built from
// the channels the host answers: the plug-in's transform code (linked in) is bound to the
// stand-in host's functions and both are asked about the same objects.
#include <cstring>

#include "plugin/effect/world_xform.h"
#include "scene_fixtures.h"
#include "plugin/platform/host_table.h"

namespace {

using namespace standin;

class HostAgreementTest : public scenefixtures::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        std::memcpy(saved_, tenvik::hostTable.slots, sizeof saved_);
        for (int k = 0; k < tenvik::kHostSlotCount; ++k)
            tenvik::hostTable.slots[k] = lookup(tenvik::hostSlotName(k), 0);
    }
    void TearDown() override {
        std::memcpy(tenvik::hostTable.slots, saved_, sizeof saved_);
        StandinTest::TearDown();
    }
    void* saved_[tenvik::kHostSlotCount];
};

// A chain of three with awkward angles, scales and offsets, keyed so that frames between
// keys are interpolated too.
SceneDesc chainScene() {
    ObjectDesc root = scenefixtures::null("Root");
    root.position.keys = {{1.0, {0.3, -1.7, 2.9}}, {5.0, {1.1, 0.2, -0.4}}};
    root.angles = PointTrack::constant({0.7, -0.3, 1.9});
    root.scale = PointTrack::constant({1.3, 0.7, 2.1});
    root.childOffset = PointTrack::constant({0.1, 0.2, 0.3});
    ObjectDesc mid = scenefixtures::null("Mid", "Root");
    mid.position = PointTrack::constant({-2.2, 0.9, 0.01});
    mid.angles.keys = {{1.0, {0.1, 0.2, 0.3}}, {4.0, {-2.5, 1.2, 3.3}}};
    mid.scale = PointTrack::constant({0.9, 1.1, 1.0});
    mid.childOffset = PointTrack::constant({-0.5, 0.25, 0.125});
    ObjectDesc leaf = scenefixtures::twoTriangles("Leaf");
    leaf.parent = "Mid";
    leaf.restPoints = {{0.1, 0.2, 0.3}, {-1.3, 2.7, 0.9}, {3.14159, -2.71828, 1.41421}};
    leaf.faces = {{0, 1, 2}};
    leaf.position = PointTrack::constant({0.6, -0.6, 0.6});
    leaf.angles = PointTrack::constant({3.0, -1.0, 0.5});
    leaf.scale = PointTrack::constant({2.0, 3.0, 0.5});
    SceneDesc s;
    s.objects = {root, mid, leaf};
    return s;
}

TEST_F(HostAgreementTest, WorldTransformsAndWorldPointsAgreeBitForBit) {
    buildScene(chainScene());
    HostObject leaf = findObject("Leaf");
    for (double f : {1.0, 2.0, 2.5, 3.75, 7.0}) {
        setFrame(f);
        tenvik::Xform plugin;
        tenvik::identityXform(&plugin);
        tenvik::worldXform(leaf, &plugin, 0x80000000u);
        double host[16];
        fxMatrixGet(leaf, 50, f, host, 1);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(plugin.m[k], host[k]) << "frame " << f << " element " << k;
        for (uint32_t i = 0; i < 3; ++i) {
            double rest[3], world[3];
            fxMeshPoint(leaf, i, rest, 0);
            fxMeshPoint(leaf, i, world, 1);
            tenvik::Vec3 p{rest[0], rest[1], rest[2]};
            tenvik::Vec3 q = tenvik::transformPoint(&plugin, &p);
            EXPECT_EQ(q.x, world[0]) << "frame " << f << " point " << i;
            EXPECT_EQ(q.y, world[1]);
            EXPECT_EQ(q.z, world[2]);
        }
    }
}

}  // namespace
