// The effect instance and the effect messages, against a recording fake host.
#include <cstdlib>

#include <omp.h>

#include "effect/fake_host.h"

namespace {

using fakehost::state;
using tenvik::handleEffectMessage;
using tenvik::RelaxInstance;

// Runs the effect's create, destroy, update and query messages on top of the fake-host fixture and
// checks what they leave behind. state() is shared: it keeps the recorded calls as text, the
// stored instance data, the popup lists and the target list the fake hands out. A test usually
// creates an instance for an object id, clears the recorded calls, sends one message and then
// compares the return value with state(). An instance still stored at the end of a test has to be
// destroyed there.
class InstanceTest : public fakehost::FakeHostTest {};

TEST_F(InstanceTest, CreateGivesTheDefaultsChannelsAndTargetList) {
    // Creating an instance applies threadCountSetting to OpenMP, so the old maximum is kept and
    // put back as soon as it has been checked. Without that, later tests would run with three
    // threads.
    const int savedMaxThreads = omp_get_max_threads();
    tenvik::threadCountSetting = 3;
    RelaxInstance* instance = create(7);
    EXPECT_EQ(omp_get_max_threads(), 3);
    omp_set_num_threads(savedMaxThreads);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->objectId, 7u);
    EXPECT_EQ(instance->iterations, 5);
    EXPECT_EQ(instance->weightSelection[0], 0);
    EXPECT_EQ(instance->weightSelection[1], 0);
    EXPECT_EQ(instance->weightSelection[2], 0);
    ASSERT_NE(instance->colliders, nullptr);
    EXPECT_EQ(instance->colliders->count, 0);
    EXPECT_EQ(instance->colliders->items, nullptr);
    // With no colliders the field points at the shared noneList instead of an allocated array, so
    // the address itself is compared.
    EXPECT_EQ(instance->colliderNames, const_cast<char**>(tenvik::noneList));
    EXPECT_EQ(instance->threadCount, 3);

    // callsStarting filters by prefix: this fixes the order of the nine channel calls, but not
    // what other calls come between them.
    EXPECT_EQ(callsStarting("fxChannel"),
              (std::vector<std::string>{
                  "fxChannelSetup 7 \"Pull\" 0 4 1 null null 0",
                  "fxChannelSetup 7 \"Push\" 1 4 0 null null 0",
                  "fxChannelOptionsSet 7 2 2", "fxChannelOptionsSet 7 3 2",
                  "fxChannelOptionsSet 7 4 2", "fxChannelOptionsSet 7 5 2",
                  "fxChannelOptionsSet 7 6 2", "fxChannelOptionsSet 7 7 2",
                  "fxChannelOptionsSet 7 8 2"}));
    // The popup is pointed at "(none)" twice: first to drop any old names, then as the list.
    ASSERT_EQ(state().popupLists.size(), 2u);
    EXPECT_EQ(state().popupLists.back(), std::vector<std::string>{"(none)"});
    EXPECT_EQ(state().shownList, tenvik::noneList);

    EXPECT_EQ(state().targetListCreates, 1);
    EXPECT_EQ(state().createdUserData, instance);
    // The record size has to match RelaxTarget, because the target update reads the host's records
    // as an array of that type.
    EXPECT_EQ(state().createdRecordSize, static_cast<int32_t>(sizeof(tenvik::RelaxTarget)));
    EXPECT_TRUE(callsStarting("fxMessageSend").empty());
    destroy(7);
}

TEST_F(InstanceTest, DestroyReleasesEveryColliderTheNamesAndTheList) {
    state().names = {{11, "A"}, {12, "B"}, {13, "C"}};
    RelaxInstance* instance = create(7);
    // Appending changes only the collider list. The names are built in a separate step, which
    // gives the destroy below an allocated name array to release.
    for (uint32_t id : {11u, 12u, 13u}) tenvik::appendCollider(instance->colliders, id);
    ASSERT_EQ(instance->colliders->count, 3);
    tenvik::rebuildColliderNames(instance);
    ASSERT_EQ(names(instance), (std::vector<std::string>{"A", "B", "C"}));
    // Static, because a lambda stored in a plain function pointer cannot capture. It outlives the
    // test body, hence the clear when the test is repeated.
    static std::vector<uint32_t> destroyed;
    destroyed.clear();
    for (int32_t i = 0; i < 3; ++i)
        instance->colliders->items[i].destroy = [](tenvik::Collider* self) {
            destroyed.push_back(self->objectId);
            tenvik::ellipsoidDestroy(self);
        };
    HostTargetList list{};
    state().targetList = &list;

    state().calls.clear();
    destroy(7);
    // Each collider is destroyed exactly once, in list order.
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{11, 12, 13}));
    // The popup lets go of the names before they are freed (asan sees any use after).
    EXPECT_EQ(state().shownList, tenvik::noneList);
    EXPECT_EQ(callsStarting("fxDataFree"),
              std::vector<std::string>{"fxDataFree 7 \"TenvikDataKey\""});
    EXPECT_EQ(state().data.count(std::make_pair(7u, std::string("TenvikDataKey"))), 0u);
    EXPECT_EQ(state().targetListDeletes, 1);
    EXPECT_TRUE(callsStarting("fxMessageSend").empty());
}

TEST_F(InstanceTest, DestroyWithoutATargetListStillReleasesTheInstance) {
    create(7);
    state().targetList = nullptr;
    // Sent directly and not through destroy(), so that the return value can be checked: a null
    // target list is no error.
    EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectDestroy), 0);
    EXPECT_EQ(state().data.count(std::make_pair(7u, std::string("TenvikDataKey"))), 0u);
    EXPECT_EQ(state().targetListDeletes, 0);
}

TEST_F(InstanceTest, SecondCreateReleasesTheFirstSilently) {
    RelaxInstance* first = create(7);
    tenvik::appendCollider(first->colliders, 11);
    state().calls.clear();
    // The second create frees the first instance, so `first` must not be used from here on.
    RelaxInstance* second = create(7);
    ASSERT_NE(second, nullptr);
    // An empty list shows that the instance is new. Comparing the two pointers would prove
    // nothing, since the allocator may hand out the same address again.
    EXPECT_EQ(second->colliders->count, 0);
    EXPECT_EQ(callsStarting("fxDataFree"),
              std::vector<std::string>{"fxDataFree 7 \"TenvikDataKey\""});
    EXPECT_TRUE(callsStarting("fxMessageSend").empty());

    // The host let go of the data without a destroy: the next create neither shows the
    // not-found message nor detaches anything.
    state().data.erase(std::make_pair(7u, std::string("TenvikDataKey")));
    state().calls.clear();
    // This third instance is now the one stored for object 7 and is what destroy(7) releases.
    // `second` is reachable only through the local pointer.
    ASSERT_NE(create(7), nullptr);
    EXPECT_TRUE(callsStarting("fxMessageSend").empty());
    EXPECT_TRUE(callsStarting("fxDataFree").empty());
    destroy(7);
    // The forgotten instance is not freed by the plug-in (the old list may still name it).
    std::free(second->colliders);
    // The instance goes last because it holds the pointer to its colliders. That list is empty, so
    // it has no items to release.
    std::free(second);
}

TEST_F(InstanceTest, EveryMessageForAMissingInstanceShowsNotFoundOnce) {
    // Create (0x1) is left out, since it needs no existing instance.
    for (uint64_t code : {0x4ull, 0x800ull, 0x1000ull, 0x8000000ull, 0x10000000ull}) {
        SCOPED_TRACE(code);
        // Cleared on each pass, so that comparing the whole vector proves one message for each
        // code.
        state().calls.clear();
        EXPECT_EQ(handleEffectMessage(nullptr, 9, code), 1);
        EXPECT_EQ(callsStarting("fxMessageSend"),
                  std::vector<std::string>{
                      "fxMessageSend 9 \"Tenvik.mp\" 256 \"Tenvik data not found!\" \"Error\""});
    }
}

TEST_F(InstanceTest, OtherCodesYieldZeroSilently) {
    // Codes are matched whole, not as flags: 0x801 contains the bits of both 0x1 and 0x800 and
    // still counts as neither.
    for (uint64_t code : {0x0ull, 0x2ull, 0x8ull, 0x801ull, 0x100000000ull, 0x1000000000000801ull}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(handleEffectMessage(nullptr, 9, code), 0);
    }
    // Nothing is cleared inside the loop, so this covers all six codes. Object 9 has no instance,
    // so an unknown code must be turned away before any lookup that could show the not-found
    // message.
    EXPECT_TRUE(state().calls.empty());
    EXPECT_EQ(state().targetListCreates, 0);
}

TEST_F(InstanceTest, PresenceQueryOfALiveInstanceIsZero) {
    create(7);
    // Zero means present; the same query for a missing instance gives 1.
    EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectPresence), 0);
    EXPECT_TRUE(callsStarting("fxMessageSend").empty());
    destroy(7);
}

TEST_F(InstanceTest, CreateWithMemoryShortSetsNothingUp) {
    // The first pass fails the first allocation. The second lets that one succeed and fails the
    // next, so create also has to give back what it already holds.
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        static int calls;
        static int failing;
        calls = 0;
        failing = failAt;
        tenvik::effectCalloc = [](size_t n, size_t size) -> void* {
            // With failing at 2, call 1 counts to 1 and allocates, call 2 returns null, and later
            // calls allocate again.
            return ++calls == failing ? nullptr : std::calloc(n, size);
        };
        state().calls.clear();
        EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectCreate), 1);
        // No host call at all is recorded, so both allocations have to succeed before channels,
        // data or target list are touched.
        EXPECT_TRUE(state().calls.empty());
        EXPECT_TRUE(state().data.empty());
        EXPECT_EQ(state().targetListCreates, 0);
    }
}

TEST_F(InstanceTest, WithoutServicesMessagesChangeNothing) {
    RelaxInstance* instance = create(7);
    removeServices();
    state().calls.clear();
    // Create, Destroy, Load and Target update need a target-list service.
    for (uint64_t code : {0x1ull, 0x4ull, 0x800ull, 0x10000000ull}) {
        SCOPED_TRACE(code);
        // Object 8 has no instance and object 7 has one, yet both give 1 without a message. The
        // service check therefore comes before the lookup.
        EXPECT_EQ(handleEffectMessage(nullptr, 8, code), 1);
        EXPECT_EQ(handleEffectMessage(nullptr, 7, code), 1);
    }
    EXPECT_TRUE(state().calls.empty());
    EXPECT_EQ(state().data.count(std::make_pair(8u, std::string("TenvikDataKey"))), 0u);
    // The same pointer is still stored: Create has not replaced the instance and Destroy has not
    // freed it.
    EXPECT_EQ(fakehost::fakeDataGet(7, "TenvikDataKey", 0), instance);
    // Save and the presence query need none.
    int32_t block = 0;
    EXPECT_EQ(handleEffectMessage(&block, 7, hostcode::kEffectSave), 0);
    EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectPresence), 0);
    // Destroy needs the service, so it has to be back before the instance can be released.
    installServices();
    destroy(7);
}

TEST_F(InstanceTest, TargetUpdateFillsWeightsOfEveryRecord) {
    RelaxInstance* instance = create(7);
    float weightsA[3] = {0.5f, 0.5f, 0.5f};
    float weightsB[2] = {0.0f, 0.0f};
    tenvik::RelaxTarget records[2] = {};
    // The id and the point count are held both in the record and in its mesh, and the test keeps
    // the two equal.
    records[0].objectId = records[0].mesh.objectId = 21;
    records[0].numPoints = records[0].mesh.numPoints = 3;
    // The mesh points at the local array, so the weights written by the update can be read
    // straight from it.
    records[0].mesh.weights = weightsA;
    records[1].objectId = records[1].mesh.objectId = 22;
    records[1].numPoints = records[1].mesh.numPoints = 2;
    records[1].mesh.weights = weightsB;
    HostTargetList list{};
    list.count = 2;
    list.records = records;
    state().targetList = &list;

    // A new instance has selection 0, which means no map: every weight becomes 1.0, whatever it
    // was before.
    EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectTargetUpdate), 0);
    EXPECT_EQ(state().targetListUpdates, 1);
    for (float w : weightsA) EXPECT_EQ(w, 1.0f);
    for (float w : weightsB) EXPECT_EQ(w, 1.0f);

    // A selection with a map reads the weights from the host (0.25 per index here).
    instance->weightSelection[0] = 1;
    instance->weightSelection[1] = 1;
    EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectTargetUpdate), 0);
    // Index 2 gives 2 * 0.25 = 0.5, and index 1 in the second record gives 0.25.
    EXPECT_EQ(weightsA[2], 0.5f);
    EXPECT_EQ(weightsB[1], 0.25f);

    // Without a list from the host there is nothing to update; the message is still handled.
    state().targetList = nullptr;
    EXPECT_EQ(handleEffectMessage(nullptr, 7, hostcode::kEffectTargetUpdate), 0);
    // Still 2, one for each of the earlier messages; the one without a list adds none.
    EXPECT_EQ(state().targetListUpdates, 2);
    EXPECT_TRUE(callsStarting("fxMessageSend").empty());
    destroy(7);
}

}  // namespace
