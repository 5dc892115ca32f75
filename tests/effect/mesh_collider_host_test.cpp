// The mesh collider: buffers sized from the host's point count, no effect on points.
#include <gtest/gtest.h>

#include <climits>

#include "plugin/effect/colliders.h"
#include "plugin/platform/host_table.h"

namespace tenvik {
namespace {

// Checks how the mesh collider sizes its buffers from the count the host reports. The fixture
// routes fxMeshNumPoints to fakeMeshNumPoints, which answers fakePointCount and notes the object
// it was asked about. init sets that count, runs meshColliderInit and returns the resulting data
// for the test to inspect.
int32_t fakePointCount = 0;
HostObject askedObject = 0;

int32_t fakeMeshNumPoints(HostObject object, int32_t* outCount, int32_t flags) {
    EXPECT_EQ(flags, 0);
    askedObject = object;
    *outCount = fakePointCount;
    return 1;
}

class MeshCollider : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = hostTable;
        hostTable.slots[static_cast<int>(HostSlot::fxMeshNumPoints)] =
            reinterpret_cast<void*>(&fakeMeshNumPoints);
    }
    void TearDown() override {
        // Also runs after a test that has already destroyed the collider, so destroying twice must
        // be harmless.
        meshColliderDestroy(&collider_);
        hostTable = saved_;
    }

    const MeshColliderData* init(int32_t count) {
        fakePointCount = count;
        // Overwrites collider_, so data from an earlier init must be destroyed first or its
        // pointer is lost.
        collider_ = Collider{77, nullptr, meshColliderInit, meshColliderUpdate, meshColliderCollide,
                             meshColliderDestroy};
        meshColliderInit(&collider_, 77);
        return static_cast<const MeshColliderData*>(collider_.data);
    }

    Collider collider_{};

private:
    HostTable saved_;
};

TEST_F(MeshCollider, BuffersFollowTheHostsPointCount) {
    struct Case {
        int32_t hostCount;
        int32_t pointCount;
        bool buffers;
    };
    // Counts that are zero, negative or above kMaxMeshColliderPoints still give a data block, but
    // with 0 points and null buffers.
    const Case cases[] = {
        {5, 5, true},
        {0, 0, false},
        {-4, 0, false},
        {INT32_MIN, 0, false},
        {INT32_MAX, 0, false},
        {kMaxMeshColliderPoints + 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostCount);
        const MeshColliderData* data = init(c.hostCount);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(askedObject, 77u);
        EXPECT_EQ(data->pointCount, c.pointCount);
        EXPECT_EQ(data->pointBufferA != nullptr, c.buffers);
        EXPECT_EQ(data->pointBufferB != nullptr, c.buffers);
        meshColliderDestroy(&collider_);
        EXPECT_EQ(collider_.data, nullptr);
    }
}

TEST_F(MeshCollider, UpdateAndCollideTouchNothing) {
    init(3);
    meshColliderUpdate(&collider_);
    // Distinct numbers expose a stray write: copying in to out would change out.x from 4 to 1.
    Vec3 in = {1, 2, 3};
    Vec3 out = {4, 5, 6};
    Vec3 offset = {7, 8, 9};
    collider_.collide(&collider_, &out, &offset, &in);
    EXPECT_EQ(out.x, 4.0);
    EXPECT_EQ(out.z, 6.0);
    EXPECT_EQ(offset.x, 7.0);
    EXPECT_EQ(offset.z, 9.0);
    EXPECT_EQ(in.y, 2.0);
}

}  // namespace
}  // namespace tenvik
