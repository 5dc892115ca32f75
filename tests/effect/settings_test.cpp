// The settings stored with the scene, against a recording fake host.
#include "effect/fake_host.h"

namespace {

using fakehost::state;
using fakehost::StoredValue;
using fakehost::storedInt;
using fakehost::storedWeight;
using tenvik::RelaxInstance;

// Checks how an effect's iterations, weight selection and colliders survive being stored with the
// scene. The tests send the save and load messages through handleEffectMessage and inspect the
// shared fake-host state: a save fills its block, while a load reads its loadable map and leaves a
// count for the keys it asked for. A round trip therefore needs keepSaved() between the two. An
// instance is created before its messages are sent and destroyed at the end of the test.
constexpr uint32_t kEffect = 7;

class SettingsTest : public fakehost::FakeHostTest {
protected:
    // The base set-up goes first, so the three names are assigned on top of the state it leaves.
    // Collider ids 11, 12 and 13 show up as A, B and C in the name checks.
    void SetUp() override {
        FakeHostTest::SetUp();
        state().names = {{11, "A"}, {12, "B"}, {13, "C"}};
    }
    // The handle's value stays 0; what the message receives is its address, which is not null.
    // ANullBlockIsNeitherReadNorWritten covers the other case.
    int32_t save() { return tenvik::handleEffectMessage(&blockHandle, kEffect,
                                                        hostcode::kEffectSave); }
    int32_t load() { return tenvik::handleEffectMessage(&blockHandle, kEffect,
                                                        hostcode::kEffectLoad); }
    /// Makes what was saved the block that loads read.
    void keepSaved() {
        // Keys left from an earlier load would otherwise answer for items the save did not write.
        state().loadable.clear();
        for (const auto& item : state().block) state().loadable[item.first] = item.second;
    }
    // Keeps the order in which the items were written, so comparing the result checks order as
    // well as names.
    static std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& item : state().block) out.push_back(item.first);
        return out;
    }
    int32_t blockHandle = 0;
};

TEST_F(SettingsTest, SaveWithoutCollidersWritesExactlyThreeItems) {
    create(kEffect);
    ASSERT_EQ(save(), 0);
    ASSERT_EQ(keys(), (std::vector<std::string>{"Iterations", "StregthWeightTool",
                                                "CollisionItemsNum"}));
    EXPECT_EQ(state().block[0].second.intValue, 5);
    EXPECT_EQ(state().block[1].second.kind, "weight");
    EXPECT_EQ(state().block[1].second.weight, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(state().block[2].second.intValue, 0);
    for (const auto& item : state().block) EXPECT_EQ(item.second.flags, 0u);
    destroy(kEffect);
}

TEST_F(SettingsTest, SaveAndLoadRoundTripOfThreeColliders) {
    RelaxInstance* first = create(kEffect);
    first->iterations = 9;
    first->weightSelection[0] = 2;
    first->weightSelection[1] = 1;
    first->weightSelection[2] = 7;
    for (uint32_t id : {11u, 12u, 13u}) tenvik::appendCollider(first->colliders, id);
    ASSERT_EQ(save(), 0);
    EXPECT_EQ(keys(), (std::vector<std::string>{"Iterations", "StregthWeightTool",
                                                "CollisionItemsNum", "CollisionItem_0",
                                                "CollisionItem_1", "CollisionItem_2"}));
    // Items 0 to 2 are the fixed settings, so collider n sits at index 3 + n: index 3 must hold 8
    // + 3 = 11, and index 5 must hold 13.
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(state().block[i].second.kind, "obj");
        EXPECT_EQ(state().block[i].second.intValue, static_cast<int32_t>(8 + i));
        EXPECT_EQ(state().block[i].second.flags, 0x10000000u);
    }
    keepSaved();
    destroy(kEffect);

    RelaxInstance* second = create(kEffect);
    // Drops lists sent before the load, so that back() further down has to come from the load
    // itself.
    state().popupLists.clear();
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(second->iterations, 9);
    EXPECT_EQ(second->weightSelection[0], 2);
    EXPECT_EQ(second->weightSelection[1], 1);
    EXPECT_EQ(second->weightSelection[2], 7);
    EXPECT_EQ(colliderIds(second), (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(names(second), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(state().popupLists.back(), (std::vector<std::string>{"A", "B", "C"}));
    destroy(kEffect);
}

TEST_F(SettingsTest, LoadAppendsAfterExistingCollidersAndTakesZeroIterations) {
    RelaxInstance* instance = create(kEffect);
    tenvik::appendCollider(instance->colliders, 13);
    // A stored 0 counts as a value and replaces the default of 5, unlike a missing item. The
    // stored colliders go behind 13, giving 13, 11, 12.
    state().loadable = {{"Iterations", storedInt(0)}, {"CollisionItemsNum", storedInt(2)},
                        {"CollisionItem_0", storedInt(11)}, {"CollisionItem_1", storedInt(12)}};
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(instance->iterations, 0);
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{13, 11, 12}));
    destroy(kEffect);
}

TEST_F(SettingsTest, MissingItemsAddNoCollider) {
    // Count 4, but only items 0 and 2 are stored: the gaps neither repeat the previous
    // object nor add object 0.
    RelaxInstance* instance = create(kEffect);
    state().loadable = {{"CollisionItemsNum", storedInt(4)}, {"CollisionItem_0", storedInt(11)},
                        {"CollisionItem_2", storedInt(13)}};
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{11, 13}));
    EXPECT_EQ(instance->iterations, 5);  // a missing item leaves the value as it was
    destroy(kEffect);
}

// More stored items than a list holds: the list fills, the items after it are not read, and
// one message says so.
TEST_F(SettingsTest, LoadStopsAtTheColliderLimitWithOneMessage) {
    RelaxInstance* instance = create(kEffect);
    const int32_t stored = tenvik::kMaxColliders + 10;
    state().loadable = {{"CollisionItemsNum", storedInt(stored)}};
    // Ids cycle through 11, 12, 13, so the last kept item, index 65535, holds 11 because 65535 is
    // divisible by 3.
    for (int32_t i = 0; i < stored; ++i)
        state().loadable["CollisionItem_" + std::to_string(i)] = storedInt(11 + i % 3);
    state().calls.clear();
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(instance->colliders->count, tenvik::kMaxColliders);
    EXPECT_EQ(instance->colliders->items[tenvik::kMaxColliders - 1].objectId,
              uint32_t(11 + (tenvik::kMaxColliders - 1) % 3));
    // This is index 65537, two past the last one kept. A key absent from loadCounts was not asked
    // for.
    const std::string afterTheLimit = "CollisionItem_" + std::to_string(tenvik::kMaxColliders + 1);
    EXPECT_EQ(state().loadCounts.count(afterTheLimit), 0u);
    EXPECT_EQ(callsStarting("fxMessageSend"),
              std::vector<std::string>{
                  "fxMessageSend 7 \"Tenvik.mp\" 256 \"The stored settings count 65546 colliders, "
                  "more than the 65536 an effect holds; 65536 are loaded.\" \"Warning\""});
    destroy(kEffect);
}

TEST_F(SettingsTest, StoredCountsOfZeroOrLessLoadNone) {
    RelaxInstance* instance = create(kEffect);
    const StoredValue a = storedInt(11);
    for (int32_t stored : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(stored);
        state().loadable = {{"CollisionItemsNum", storedInt(stored)}, {"CollisionItem_0", a}};
        // Cleared per pass, so a read of item 0 shows up in the pass that made it.
        state().loadCounts.clear();
        ASSERT_EQ(load(), 0);
        EXPECT_EQ(instance->colliders->count, 0);
        EXPECT_EQ(state().loadCounts.count("CollisionItem_0"), 0u);
    }
    // No stored count at all: the count starts at 0.
    state().loadable = {{"CollisionItem_0", a}};
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(instance->colliders->count, 0);
    destroy(kEffect);
}

TEST_F(SettingsTest, LoadRefreshesTheWeightsOfEveryTarget) {
    create(kEffect);
    float weights[3] = {0.0f, 0.3f, 0.6f};
    {
        // The inner scope ends the list's lifetime before the effect is destroyed, and the array
        // it was given outlives it.
        fakehost::OneTargetList targets(21, weights, 3);
        // The first selection value is 0, which gives each point weight 1 whatever the 2 behind it
        // says. The starting weights differ from 1, so the load must have rewritten them.
        state().loadable = {{"StregthWeightTool", storedWeight({0, 2, 0})}};
        ASSERT_EQ(load(), 0);
    }
    for (float w : weights) EXPECT_EQ(w, 1.0f);
    destroy(kEffect);
}

TEST_F(SettingsTest, ANullBlockIsNeitherReadNorWritten) {
    RelaxInstance* instance = create(kEffect);
    EXPECT_EQ(tenvik::handleEffectMessage(nullptr, kEffect, hostcode::kEffectSave), 0);
    EXPECT_EQ(tenvik::handleEffectMessage(nullptr, kEffect, hostcode::kEffectLoad), 0);
    EXPECT_TRUE(state().block.empty());
    EXPECT_TRUE(state().loadCounts.empty());
    EXPECT_EQ(instance->iterations, 5);
    destroy(kEffect);
}

}  // namespace
