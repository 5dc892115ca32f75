// The host name lists against the group table of the binder.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "plugin/platform/host_table.h"
#include "standin/standin.h"

namespace {

// What is expected of one group: its bit, how many names it has, and the names at both ends.
struct GroupRow {
    uint32_t bit;
    size_t count;
    const char* first;
    const char* last;
};

// Rows stand in the order in which the groups are bound, which is not the order of the bits: 0x200
// comes first, so that messages can be sent when a later name is missing, and 0x800 comes before
// 0x400.
const GroupRow kGroupTable[] = {
    {0x200, 2, "fxMessageSend", "fxMessageProgress"},
    {0x1, 62, "fxObjectSetParent", "fxObjectReplace"},
    {0x2, 18, "fxMeshNumPoints", "fxPointSelect_ClearAll"},
    {0x4, 71, "fxMotionNumKeys", "fxMotionGetInterpolationType"},
    {0x8, 92, "fxInterfaceUpdate", "fxConSetInt64"},
    {0x10, 16, "fxEffectCreate", "fxEffectTargetStateSet"},
    {0x20, 104, "fxShaderCreateInput", "fxShaderProcessInput_SendData"},
    {0x80, 17, "fxFunctionRegister", "fxFunctionArgObj"},
    {0x100, 21, "fxCommandRegister", "fxExpComputeInt64"},
    {0x800, 5, "fxDataCreate", "fxDataFreeKey"},
    {0x400, 79, "fxFormatNew", "fxProcess_SendReplyFlags"},
    {0x4000, 10, "fxFrameCalculate", "fxFrameRangeSet"},
    {0x8000, 18, "fxModuleDescription", "fxModuleArgObj"},
    {0x10000, 84, "Angle", "MetaNURBGetSubPoints"},
    {0x20000, 25, "fxVarCreate", "fxVarSetParent"},
    {0x40000, 18, "fxGroupCreate", "fxGroupColorSet"},
    {0x80000, 59, "fxArmatureCreate", "fxHandleVAlignSet"},
    {0x100000, 20, "fxInitAction", "fxMousePos"},
    {0x400000, 7, "fxPathGet", "fxUndoRecord"},
};

TEST(HostNames, GroupsMatchTheTable) {
    const auto& groups = standin::nameGroups();
    // Both lists are walked with one index, so unequal lengths must end the test here.
    ASSERT_EQ(groups.size(), std::size(kGroupTable));
    size_t total = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(kGroupTable[g].first);
        EXPECT_EQ(groups[g].bit, kGroupTable[g].bit);
        // This has to be an assertion that stops the test, since front() and back() are undefined
        // on an empty list.
        ASSERT_EQ(groups[g].names.size(), kGroupTable[g].count);
        EXPECT_STREQ(groups[g].names.front(), kGroupTable[g].first);
        EXPECT_STREQ(groups[g].names.back(), kGroupTable[g].last);
        total += groups[g].names.size();
    }
    EXPECT_EQ(total, 728u);
}

// Positions 15 and 16 are pinned besides the two ends, so a name moved from the first 16 to the
// last 9 is noticed even though the total stays 25.
TEST(HostNames, ServicesAreTwentyFiveInLookupOrder) {
    const auto& services = standin::serviceNames();
    ASSERT_EQ(services.size(), 25u);
    EXPECT_STREQ(services[0], "useful_Normalize");
    EXPECT_STREQ(services[15], "useful_PointOnTri");
    EXPECT_STREQ(services[16], "useful_CreateTargetList");
    EXPECT_STREQ(services[24], "useful_TargetListEffectUpdate");
}

// slot is not reset between the loops: bound names take 0 to 727 and services 728 to 752. A name
// added to only one side, or put in another place, shifts the numbering and shows up as a
// mismatch.
TEST(HostNames, EveryNameIsDistinctAndAgreesWithThePluginSlots) {
    std::set<std::string> seen;
    int slot = 0;
    for (const auto& group : standin::nameGroups()) {
        for (const char* name : group.names) {
            // insert() reports false in second when the name was already in the set, within its
            // own group or any earlier one.
            EXPECT_TRUE(seen.insert(name).second) << name;
            EXPECT_STREQ(tenvik::hostSlotName(slot++), name);
        }
    }
    for (const char* name : standin::serviceNames()) {
        EXPECT_TRUE(seen.insert(name).second) << name;
        EXPECT_STREQ(tenvik::hostSlotName(slot++), name);
    }
    EXPECT_EQ(slot, tenvik::kHostSlotCount);
    EXPECT_EQ(seen.size(), 753u);
}

// Addresses go into a set, so two names answered with the same function would leave fewer than 728
// + 25 = 753 entries.
TEST(HostLookup, AnswersEveryKnownNameWithItsOwnFunction) {
    // The lacking set is shared by the whole process, and a test run earlier may have left names
    // in it.
    standin::clearLacking();
    std::set<void*> addresses;
    for (const auto& group : standin::nameGroups())
        for (const char* name : group.names) {
            void* address = standin::lookup(name, group.bit);
            EXPECT_NE(address, nullptr) << name;
            addresses.insert(address);
        }
    for (const char* name : standin::serviceNames())
        addresses.insert(standin::lookup(name, HOST_SERVICE_GROUP));
    EXPECT_EQ(addresses.size(), 753u);
    EXPECT_EQ(standin::lookup("fxNoSuchFunction", 0x1), nullptr);
    EXPECT_EQ(standin::lookup(nullptr, 0x1), nullptr);
}

TEST(HostLookup, LackingNamesAnswerNullUntilCleared) {
    standin::setLacking({"fxUndoRecord", "useful_FindTargetOrder"});
    EXPECT_EQ(standin::lookup("fxUndoRecord", 0x400000), nullptr);
    EXPECT_EQ(standin::lookup("useful_FindTargetOrder", HOST_SERVICE_GROUP), nullptr);
    EXPECT_NE(standin::lookup("fxPathGet", 0x400000), nullptr);
    standin::setLacking({"fxPathGet"});  // replaces the earlier set
    EXPECT_NE(standin::lookup("fxUndoRecord", 0x400000), nullptr);
    EXPECT_EQ(standin::lookup("fxPathGet", 0x400000), nullptr);
    // Also leaves no lacking names behind for tests that run later in this process.
    standin::clearLacking();
    EXPECT_NE(standin::lookup("fxPathGet", 0x400000), nullptr);
}

}  // namespace
