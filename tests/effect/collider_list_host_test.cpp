// The collider list: exact-size arrays, order of appending, kinds chosen by the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "plugin/effect/colliders.h"
#include "plugin/platform/host_table.h"

namespace tenvik {
namespace {

// Runs the list code against a host table whose slots are replaced by fakes, so a collider's kind
// depends on the ids a test puts into a set. Appending asks the geometric slot, picks mesh or
// ellipsoid and runs init; removing or clearing runs destroy. Tests that check the order of
// release overwrite the destroy pointers with a recorder after appending. The set, the log and the
// host table are global, so the fixture resets them before a test and restores the table
// afterwards.
std::set<HostObject> geometricObjects;
std::vector<HostObject> destroyed;

int32_t fakeObjectIsGeometric(HostObject object, int32_t flags) {
    EXPECT_EQ(flags, 0);
    return geometricObjects.count(object) ? 1 : 0;
}

// Gives three points for whatever mesh is asked about; the count turns up as pointCount in the
// mesh collider's data.
int32_t fakeMeshNumPoints(HostObject, int32_t* outCount, int32_t) {
    *outCount = 3;
    return 1;
}

// Records the object, then releases as the kind would.
void recordingEllipsoidDestroy(Collider* self) {
    destroyed.push_back(self->objectId);
    ellipsoidDestroy(self);
}

// The cast drops the function's type, so the compiler cannot check it: a fake must have the exact
// signature that the caller of the slot uses.
template <typename Fn>
void setSlot(HostSlot slot, Fn fn) {
    hostTable.slots[static_cast<int>(slot)] = reinterpret_cast<void*>(fn);
}

class ColliderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole table is saved by value, so a test may also null a slot, as one below does,
        // without affecting the next.
        saved_ = hostTable;
        geometricObjects.clear();
        destroyed.clear();
        setSlot(HostSlot::fxObjectIsGeometric, &fakeObjectIsGeometric);
        setSlot(HostSlot::fxMeshNumPoints, &fakeMeshNumPoints);
    }
    void TearDown() override {
        // The list is emptied first, while the table its colliders were made with is still in
        // place.
        clearColliders(&list_);
        hostTable = saved_;
    }

    std::vector<HostObject> ids() const {
        std::vector<HostObject> out;
        for (int32_t i = 0; i < list_.count; ++i) out.push_back(list_.items[i].objectId);
        return out;
    }

    ColliderList list_{};

private:
    HostTable saved_;
};

TEST_F(ColliderListTest, AppendKeepsOrderAndRunsInit) {
    appendCollider(&list_, 11);
    ASSERT_EQ(list_.count, 1);
    ASSERT_NE(list_.items, nullptr);
    EXPECT_NE(list_.items[0].data, nullptr);

    appendCollider(&list_, 12);
    appendCollider(&list_, 13);
    EXPECT_EQ(ids(), (std::vector<HostObject>{11, 12, 13}));
    for (int32_t i = 0; i < list_.count; ++i) EXPECT_NE(list_.items[i].data, nullptr);
}

TEST_F(ColliderListTest, KindFollowsTheHostsGeometricAnswer) {
    // Id 20 is left out of the set and becomes an ellipsoid; id 21 becomes a mesh.
    geometricObjects = {21};
    appendCollider(&list_, 20);
    appendCollider(&list_, 21);
    ASSERT_EQ(list_.count, 2);

    const Collider& ellipsoid = list_.items[0];
    EXPECT_EQ(ellipsoid.init, &ellipsoidInit);
    EXPECT_EQ(ellipsoid.update, &ellipsoidUpdate);
    EXPECT_EQ(ellipsoid.collide, &ellipsoidCollide);
    EXPECT_EQ(ellipsoid.destroy, &ellipsoidDestroy);

    const Collider& mesh = list_.items[1];
    EXPECT_EQ(mesh.init, &meshColliderInit);
    EXPECT_EQ(mesh.update, &meshColliderUpdate);
    EXPECT_EQ(mesh.collide, &meshColliderCollide);
    EXPECT_EQ(mesh.destroy, &meshColliderDestroy);
    EXPECT_EQ(static_cast<MeshColliderData*>(mesh.data)->pointCount, 3);
}

TEST_F(ColliderListTest, WithoutGeometricAnswerEveryObjectIsAnEllipsoid) {
    // A null slot stands for a host that lacks the call, so append has to test the slot before
    // calling through it.
    hostTable.slots[static_cast<int>(HostSlot::fxObjectIsGeometric)] = nullptr;
    appendCollider(&list_, 5);
    ASSERT_EQ(list_.count, 1);
    EXPECT_EQ(list_.items[0].collide, &ellipsoidCollide);
}

TEST_F(ColliderListTest, RemoveMiddleDestroysItAndKeepsOrder) {
    for (HostObject id : {1u, 2u, 3u}) appendCollider(&list_, id);
    // The set is empty here, so the colliders are ellipsoids and the recorder may end in
    // ellipsoidDestroy. Init has already run; just the release is replaced.
    for (int32_t i = 0; i < list_.count; ++i) list_.items[i].destroy = recordingEllipsoidDestroy;

    removeCollider(&list_, 1);
    EXPECT_EQ(destroyed, std::vector<HostObject>{2});
    EXPECT_EQ(list_.count, 2);
    EXPECT_EQ(ids(), (std::vector<HostObject>{1, 3}));

    // The list now holds ids 1 and 3, so index 1 is id 3 and then index 0 is id 1, which gives the
    // order 2, 3, 1.
    removeCollider(&list_, 1);
    removeCollider(&list_, 0);
    EXPECT_EQ(destroyed, (std::vector<HostObject>{2, 3, 1}));
    EXPECT_EQ(list_.count, 0);
    EXPECT_EQ(list_.items, nullptr);
}

TEST_F(ColliderListTest, RemovingTheFirstRepeatedlyReleasesAll) {
    for (HostObject id : {7u, 8u, 9u}) appendCollider(&list_, id);
    for (int32_t i = 0; i < list_.count; ++i) list_.items[i].destroy = recordingEllipsoidDestroy;
    while (list_.count > 0) removeCollider(&list_, 0);
    // Index 0 names a new collider each time because the rest shift down, so the ids come out in
    // list order.
    EXPECT_EQ(destroyed, (std::vector<HostObject>{7, 8, 9}));
    EXPECT_EQ(list_.items, nullptr);
}

TEST_F(ColliderListTest, ClearDestroysEveryColliderInListOrder) {
    for (HostObject id : {7u, 8u, 9u}) appendCollider(&list_, id);
    for (int32_t i = 0; i < list_.count; ++i) list_.items[i].destroy = recordingEllipsoidDestroy;
    clearColliders(&list_);
    EXPECT_EQ(destroyed, (std::vector<HostObject>{7, 8, 9}));
    EXPECT_EQ(list_.count, 0);
    EXPECT_EQ(list_.items, nullptr);
    appendCollider(&list_, 10);  // an emptied list takes colliders again
    EXPECT_EQ(ids(), std::vector<HostObject>{10});
}

// A list grows by doubling: the array moves about log2(n) times in n appends, so a long list
// costs linear time, and a removal closes the gap in place. It holds kMaxColliders at most.
TEST_F(ColliderListTest, GrowsByDoublingAndHoldsAtMostTheLimit) {
    int moves = 0;
    const Collider* items = nullptr;
    for (int32_t i = 0; i < kMaxColliders; ++i) {
        appendCollider(&list_, HostObject(i + 1));
        // A changed address counts as a move, the first allocation included. Ids start at 1, so
        // index i holds id i + 1 until something is removed.
        if (list_.items != items) {
            ++moves;
            items = list_.items;
        }
    }
    ASSERT_EQ(list_.count, kMaxColliders);
    EXPECT_LE(moves, 16);
    // A full list refuses by returning false and stays as it was, with its last collider
    // untouched.
    EXPECT_FALSE(appendColliderOfKind(&list_, 99, &ellipsoidKind));
    EXPECT_EQ(list_.count, kMaxColliders);
    EXPECT_EQ(list_.items[kMaxColliders - 1].objectId, HostObject(kMaxColliders));

    removeCollider(&list_, 0);
    EXPECT_EQ(list_.items, items);
    EXPECT_EQ(list_.count, kMaxColliders - 1);
    EXPECT_EQ(list_.items[0].objectId, 2u);
    // The removal freed one slot in the same array, so this append fits at the last index without
    // a move.
    EXPECT_TRUE(appendColliderOfKind(&list_, 99, &ellipsoidKind));
    EXPECT_EQ(list_.items, items);
    EXPECT_EQ(list_.items[kMaxColliders - 1].objectId, 99u);
}

TEST_F(ColliderListTest, IndexOutsideTheListDoesNothing) {
    for (HostObject id : {1u, 2u}) appendCollider(&list_, id);
    for (int32_t i = 0; i < list_.count; ++i) list_.items[i].destroy = recordingEllipsoidDestroy;
    const Collider* items = list_.items;
    // With two colliders, 2 is the first index past the end; the extreme values catch index
    // arithmetic done ahead of the range check.
    for (int32_t index : {-1, 2, 3, INT32_MIN, INT32_MAX}) removeCollider(&list_, index);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(list_.count, 2);
    EXPECT_EQ(list_.items, items);

    ColliderList empty{};
    // The count is zero and there is no array, so even index 0 is out of range.
    removeCollider(&empty, 0);
    EXPECT_EQ(empty.count, 0);
}

}  // namespace
}  // namespace tenvik
