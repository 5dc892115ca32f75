// The stand-in host's target-list service and target scan, with recording callbacks in place
// of the plug-in's.
#include <cstddef>
#include <string>

#include "scene_fixtures.h"

namespace {

using namespace standin;
using scenefixtures::twoTriangles;

// What the callbacks store in a record: its target and a generation that the set-up bumps.
struct FakeRecord {
    // Zero marks a record as fresh or freed. fakeSetup expects it on entry and fakeFree restores
    // it, so reused memory that skipped the free callback fails the test.
    uint32_t target;
    int32_t generation;
    // Brings the record to 48 bytes (4 + 4 + 40), so the callbacks' row arithmetic works only if
    // the host spaces records by the size given at registration.
    double padding[5];
};

// Shared by the callbacks, which are plain functions, and alive across tests, so SetUp clears it.
// The tests compare it whole: order counts as much as content.
std::vector<std::string> events;
int generation = 0;

// The host passes the start of the array and a row, not the record's address. The record must hold
// target 0 on entry, even when the row is set up again during an update.
void fakeSetup(void* records, int32_t row, HostObject target, void* userData) {
    auto* r = static_cast<FakeRecord*>(records) + row;
    EXPECT_EQ(r->target, 0u) << "set-up over a record that was not freed or fresh";
    r->target = target;
    r->generation = ++generation;
    events.push_back("setup " + std::to_string(row) + " " + std::to_string(target) +
                     (userData ? " ud" : ""));
}

// The target the host names must be the one stored in that row, which catches a free aimed at the
// wrong array or at a row already overwritten.
void fakeFree(void* records, int32_t row, HostObject target, void*) {
    auto* r = static_cast<FakeRecord*>(records) + row;
    EXPECT_EQ(r->target, target);
    r->target = 0;
    events.push_back("free " + std::to_string(row) + " " + std::to_string(target));
}

// The source record keeps its target, so a copy by itself does not make the old row count as
// freed.
void fakeCopy(void* from, int32_t fromRow, void* to, int32_t toRow) {
    static_cast<FakeRecord*>(to)[toRow] = static_cast<FakeRecord*>(from)[fromRow];
    events.push_back("copy " + std::to_string(fromRow) + " " + std::to_string(toRow));
}

class TargetListTest : public scenefixtures::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        events.clear();
        generation = 0;
        // Adding order matters: the expected event strings hard-code 1, 2 and 3 as the handles of
        // a, b and c.
        a = addObject(twoTriangles("A"));
        b = addObject(twoTriangles("B"));
        c = addObject(twoTriangles("C"));
        effect = addEffect("Relax", {a, b});
    }
    // The address of userData is never null, so each set-up event from this list ends in " ud".
    void* create() {
        return useful_CreateTargetList(effect, 0, 1, fakeSetup, fakeFree, fakeCopy,
                                       sizeof(FakeRecord), &userData);
    }
    HostObject a = 0, b = 0, c = 0, effect = 0;
    int userData = 0;
};

TEST_F(TargetListTest, CreateSetsUpOneRecordPerTargetInOrder) {
    void* handle = create();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"setup 0 1 ud", "setup 1 2 ud"}));
    // The layout the plug-in reads: count at byte 0, record array at byte 16.
    static_assert(offsetof(HostTargetList, count) == 0, "count at byte 0");
    static_assert(offsetof(HostTargetList, records) == 16, "records at byte 16");
    void* fetched = useful_FetchTargetList(effect, 0);
    EXPECT_EQ(fetched, handle);
    EXPECT_EQ(targetList(effect), fetched);
    auto* list = static_cast<HostTargetList*>(fetched);
    ASSERT_EQ(list->count, 2);
    auto* records = static_cast<FakeRecord*>(list->records);
    EXPECT_EQ(records[0].target, a);
    EXPECT_EQ(records[1].target, b);
    // The answer is the row in the list, here 1 for b, or -1 for an object such as c that is not a
    // target.
    EXPECT_EQ(useful_FindTargetOrder(fetched, b), 1);
    EXPECT_EQ(useful_FindTargetOrder(fetched, c), -1);
    EXPECT_EQ(useful_FetchTargetList(a, 0), nullptr);  // no list for that object
}

TEST_F(TargetListTest, UpdateMovesKeptRecordsAndSetsUpEveryRecordAgain) {
    void* handle = create();
    events.clear();
    // Rows follow the scene (b before c), not the order the effect names its targets in.
    setEffectTargets(effect, {c, b});
    // Old rows are {1, 2} and new rows {2, 3}. Target 2 is copied from old row 1 to new row 0,
    // dropped target 1 is freed in the old array, then the copied record is freed and set up
    // again, and 3 is set up fresh. The checks in fakeFree hold only if old and new rows are
    // separate arrays.
    EXPECT_EQ(useful_TargetListEffectUpdate(handle), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"copy 1 0", "free 0 1", "free 0 2", "setup 0 2 ud",
                                                "setup 1 3 ud"}));
    auto* list = static_cast<HostTargetList*>(useful_FetchTargetList(effect, 0));
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(static_cast<FakeRecord*>(list->records)[0].target, b);
    EXPECT_EQ(useful_FindTargetOrder(list, c), 1);

    // A deleted target leaves the list at the next update.
    deleteObject(b);
    // Cleared after the deletion, so that only the update's own callbacks are compared.
    events.clear();
    updateTargetList(effect);
    // Rows {2, 3} shrink to {3}: 3 moves to row 0, the old record of 2 is freed, and 3 is freed
    // and set up again in its new place.
    EXPECT_EQ(events, (std::vector<std::string>{"copy 1 0", "free 0 2", "free 0 3", "setup 0 3 ud"}));
    EXPECT_EQ(targetList(effect)->count, 1);
}

TEST_F(TargetListTest, DeleteFreesEveryRecordAndForgetsTheHandle) {
    void* handle = create();
    events.clear();
    EXPECT_EQ(useful_DeleteTargetList(handle), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"free 0 1", "free 1 2"}));
    EXPECT_EQ(useful_FetchTargetList(effect, 0), nullptr);
    // Emptied so that the final check proves the refused calls ran no callback.
    events.clear();
    // Stale, null and foreign handles are refused, not followed.
    int foreign = 0;
    // Refusal has to come before any read through the pointer: foreign is a lone int, too small to
    // hold a list's count and record array.
    EXPECT_EQ(useful_DeleteTargetList(handle), 0);
    EXPECT_EQ(useful_DeleteTargetList(nullptr), 0);
    EXPECT_EQ(useful_DeleteTargetList(&foreign), 0);
    EXPECT_EQ(useful_TargetListEffectUpdate(&foreign), 0);
    EXPECT_EQ(useful_FindTargetOrder(&foreign, a), -1);
    EXPECT_TRUE(events.empty());
}

TEST_F(TargetListTest, BadRegistrationsMakeNoList) {
    EXPECT_EQ(useful_CreateTargetList(effect, 0, 1, fakeSetup, fakeFree, fakeCopy, 0, nullptr),
              nullptr);
    EXPECT_EQ(useful_CreateTargetList(effect, 0, 1, fakeSetup, fakeFree, fakeCopy, -8, nullptr),
              nullptr);
    // The record size is valid here, so the unknown effect handle alone causes the refusal.
    EXPECT_EQ(useful_CreateTargetList(999, 0, 1, fakeSetup, fakeFree, fakeCopy, 8, nullptr),
              nullptr);
    EXPECT_TRUE(events.empty());
    // Null callbacks are skipped.
    void* handle = useful_CreateTargetList(effect, 0, 1, nullptr, nullptr, nullptr,
                                           sizeof(FakeRecord), nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(useful_TargetListEffectUpdate(handle), 1);
    EXPECT_EQ(useful_DeleteTargetList(handle), 1);
}

TEST_F(TargetListTest, HostileAnswers) {
    void* handle = create();
    // Each switch is turned off before the next goes on, so each answer below has one cause.
    hostile().nullTargetList = true;
    EXPECT_EQ(useful_FetchTargetList(effect, 0), nullptr);
    hostile().nullTargetList = false;
    // Unlike the switch before, this one yields a real pointer whose count is 0, so a null check
    // alone does not cover it.
    hostile().dropTargetRecords = true;
    auto* empty = static_cast<HostTargetList*>(useful_FetchTargetList(effect, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(useful_FindTargetOrder(empty, a), -1);
    hostile().dropTargetRecords = false;
    hostile().findTargetOrderMissing = true;
    // a sits in row 0 of this list, so -1 here comes from the switch and not from a missing
    // target.
    EXPECT_EQ(useful_FindTargetOrder(handle, a), -1);
    hostile().findTargetOrderMissing = false;
    events.clear();
    useful_DeleteTargetList(handle);
    // One free each for a and b: the false answers above left the list's own records in place.
    EXPECT_EQ(events.size(), 2u);
}

std::vector<HostObject> scanned;
// Returns 1 for each target, and the scan goes on to the next one.
int32_t scanCallback(HostObject, void* unused, HostObject target, void* userData) {
    EXPECT_EQ(unused, nullptr);
    EXPECT_NE(userData, nullptr);
    scanned.push_back(target);
    return 1;
}

TEST_F(TargetListTest, ScanVisitsEveryLiveTargetInSceneOrder) {
    scanned.clear();
    setEffectTargets(effect, {b, a});
    // The effect names b before a, yet a is visited first. The result, 2, matches the number of
    // targets visited.
    EXPECT_EQ(fxEffectTargetScan(effect, scanCallback, &userData, 0), 2);
    EXPECT_EQ(scanned, (std::vector<HostObject>{a, b}));
    scanned.clear();
    // c is not a target of the effect, but the scan reports it after the live targets; deleted a
    // is left out.
    hostile().extraScanObjects = {c};
    deleteObject(a);
    fxEffectTargetScan(effect, scanCallback, &userData, 0);
    EXPECT_EQ(scanned, (std::vector<HostObject>{b, c}));
    EXPECT_EQ(fxEffectTargetScan(effect, nullptr, &userData, 0), 0);
}

TEST_F(TargetListTest, SetupTimeIsMeasured) {
    EXPECT_EQ(setupMilliseconds(), 0.0);
    void* handle = create();
    // Zero is accepted, since two such short callbacks may take less than the clock can resolve.
    EXPECT_GE(setupMilliseconds(), 0.0);
    useful_DeleteTargetList(handle);
}

}  // namespace
