// The binder and the services lookup, run in this process against the stand-in lookup.
#include "plugin/platform/host_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/platform/log.h"
#include "standin/standin.h"
#include "support/test_paths.h"

namespace {

using tenvik::HostSlot;

// Counts the non-null slots with index from up to, but not including, to; each comparison adds 0
// or 1.
int filledSlots(int from, int to) {
    int filled = 0;
    for (int k = from; k < to; ++k) filled += tenvik::hostTable.slots[k] != nullptr;
    return filled;
}

// The slot array has two parts: the binder's names come first, and the services take the rest up
// to kHostSlotCount. Counting them apart lets a test show that filling one part leaves the other
// empty.
int filledBoundSlots() { return filledSlots(0, tenvik::kBoundNameCount); }
int filledServiceSlots() { return filledSlots(tenvik::kBoundNameCount, tenvik::kHostSlotCount); }

// The table, the group mask, the lookup pointer and the log path are globals of the process, so
// each test starts from cleared ones and clears them again. Without that, groups marked as bound
// by one test would keep the next from making its lookups.
class HostTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&tenvik::hostTable, 0, sizeof tenvik::hostTable);
        tenvik::boundGroups = 0;
        tenvik::currentGroup = 0;
        tenvik::hostLookup = &standin::lookup;
        std::snprintf(tenvik::pluginName, sizeof tenvik::pluginName, "Tenvik");
        tenvik::logPath[0] = '\0';
        standin::resetScene();
        standin::setPrintMessages(false);
        standin::clearLookups();
        standin::setRecording(true);
    }

    void TearDown() override {
        standin::setRecording(false);
        standin::clearRecordedCalls();
        standin::clearLookups();
        standin::resetScene();
        standin::setPrintMessages(true);
        std::memset(&tenvik::hostTable, 0, sizeof tenvik::hostTable);
        tenvik::boundGroups = 0;
        tenvik::hostLookup = nullptr;
        tenvik::logPath[0] = '\0';
    }
};

// The mask that boundGroups must equal once every group is bound.
uint32_t allGroupBits() {
    uint32_t bits = 0;
    for (const auto& group : standin::nameGroups()) bits |= group.bit;
    return bits;
}

// None of these masks holds a group's bit. Having nothing to bind counts as success, so the result
// is 1 and not 0.
TEST_F(HostTableTest, MasksWithoutGroupsLookNothingUp) {
    for (uint32_t mask : {0u, 0x80000000u, 0x1000u}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(tenvik::bindHostTable(mask), 1);
        EXPECT_TRUE(standin::lookups().empty());
        EXPECT_EQ(tenvik::boundGroups, 0u);
    }
}

TEST_F(HostTableTest, FullBindingFillsEverySlotInOrderOnce) {
    // 0x7FFFFFFF sets bits 0 to 30, which covers every group in the list.
    ASSERT_EQ(tenvik::bindHostTable(0x7FFFFFFF), 1);
    EXPECT_EQ(filledBoundSlots(), 728);
    EXPECT_EQ(filledServiceSlots(), 0);
    EXPECT_EQ(tenvik::boundGroups, allGroupBits());

    const auto& made = standin::lookups();
    ASSERT_EQ(made.size(), 728u);
    // k runs on across the groups, so the order of the groups is checked as well as the order
    // inside each one. The size assertion above keeps made[k] in range.
    size_t k = 0;
    for (const auto& group : standin::nameGroups())
        for (const char* name : group.names) {
            EXPECT_EQ(made[k].name, name);
            EXPECT_EQ(made[k].group, group.bit) << name;
            ++k;
        }
    EXPECT_EQ(HOST_FN(fxMeshPoint), standin::lookup("fxMeshPoint", 0x2));
    EXPECT_TRUE(standin::messages().empty());

    // Binding again with the same mask succeeds without a single lookup, because groups already
    // bound are skipped.
    standin::clearLookups();
    EXPECT_EQ(tenvik::bindHostTable(0x7FFFFFFF), 1);
    EXPECT_TRUE(standin::lookups().empty());
}

// A row gives the name held back and the state the binder must stop in. The failed lookup is
// recorded too, so lookupsMade is one more than filled: with the last of 728 names lacking, 727
// slots are filled after 728 lookups.
struct MissingNameCase {
    const char* lacking;
    uint32_t mask;
    int filled;
    size_t lookupsMade;
    const char* message;  // null: no message shown
};

class MissingNameTest : public HostTableTest,
                        public ::testing::WithParamInterface<MissingNameCase> {};

TEST_P(MissingNameTest, StopsAtTheFirstMissingName) {
    const MissingNameCase& c = GetParam();
    standin::setLacking({c.lacking});
    EXPECT_EQ(tenvik::bindHostTable(c.mask), 0);
    EXPECT_EQ(filledBoundSlots(), c.filled);
    EXPECT_EQ(standin::lookups().size(), c.lookupsMade);
    // The missing name is the last one asked for, so the binder gave up there and did not go on to
    // later names.
    EXPECT_EQ(standin::lookups().back().name, c.lacking);
    if (c.message) {
        ASSERT_EQ(standin::messages().size(), 1u);
        const standin::UserMessage& m = standin::messages()[0];
        EXPECT_EQ(m.object, 0u);
        EXPECT_EQ(m.source, "Tenvik");
        EXPECT_EQ(m.flags, 0x500);
        EXPECT_EQ(m.text, c.message);
        EXPECT_FALSE(m.title.has_value());
    } else {
        EXPECT_TRUE(standin::messages().empty());
    }
}

// The lacking name becomes part of the test's name, so each row needs a different one: GoogleTest
// does not accept duplicates.
INSTANTIATE_TEST_SUITE_P(
    Binder, MissingNameTest,
    ::testing::Values(
        MissingNameCase{"fxUndoRecord", 0x7FFFFFFF, 727, 728, "fxUndoRecord could not be found!"},
        MissingNameCase{"fxMessageSend", 0x7FFFFFFF, 0, 1, nullptr},
        // Reported through the fxMessageSend bound just before; group 0x1 is never reached.
        MissingNameCase{"fxMessageProgress", 0x7FFFFFFF, 1, 2,
                        "fxMessageProgress could not be found!"},
        // The message group was not asked for, so nothing can carry a message.
        MissingNameCase{"fxEffectTargetStateSet", 0x10, 15, 16, nullptr}),
    [](const auto& param) { return std::string("Lacks_") + param.param.lacking; });

TEST_F(HostTableTest, ServicesAreLookedUpOnEveryRequestAndMayBeLacking) {
    std::string directory = testsupport::makeTempDir("services");
    std::snprintf(tenvik::logPath, sizeof tenvik::logPath, "%s/tenvik.log", directory.c_str());
    ASSERT_EQ(tenvik::bindHostTable(0x7FFFFFFF), 1);
    const uint32_t groups = tenvik::boundGroups;
    // A known value, so that the check at the end can tell whether the services lookup touched it.
    tenvik::currentGroup = 0x400000;
    standin::clearLookups();

    // Unlike the binder, the services lookup goes on past a missing name: all 25 are asked for and
    // 24 slots are filled.
    standin::setLacking({"useful_FindTargetOrder"});
    tenvik::lookupServices();
    EXPECT_FALSE(HOST_HAS(useful_FindTargetOrder));
    EXPECT_EQ(filledServiceSlots(), 24);
    ASSERT_EQ(standin::lookups().size(), 25u);
    for (const auto& made : standin::lookups()) EXPECT_EQ(made.group, HOST_SERVICE_GROUP);
    EXPECT_EQ(testsupport::readFile(tenvik::logPath),
              "GEN_GET_GLOBALS\n_USEFUL_GEN\n_USEFUL_TARGET\n");

    // A second request looks every name up again and overwrites the slots.
    standin::setLacking({"useful_Normalize"});
    // The new lacking set replaces the old one, so useful_FindTargetOrder is found this time,
    // while the slot of useful_Normalize, filled before, goes back to null. The lookups were not
    // cleared in between, hence 25 + 25 = 50, and the log gains a second set of three lines.
    tenvik::lookupServices();
    EXPECT_TRUE(HOST_HAS(useful_FindTargetOrder));
    EXPECT_FALSE(HOST_HAS(useful_Normalize));
    EXPECT_EQ(standin::lookups().size(), 50u);
    EXPECT_EQ(testsupport::readFile(tenvik::logPath),
              "GEN_GET_GLOBALS\n_USEFUL_GEN\n_USEFUL_TARGET\n"
              "GEN_GET_GLOBALS\n_USEFUL_GEN\n_USEFUL_TARGET\n");

    EXPECT_EQ(tenvik::boundGroups, groups);
    EXPECT_EQ(tenvik::currentGroup, 0x400000u);
    EXPECT_TRUE(standin::messages().empty());
}

// With a null lookup pointer the binder reports failure, and the services lookup returns with its
// slots still empty.
TEST_F(HostTableTest, NoLookupFunctionBindsNothing) {
    tenvik::hostLookup = nullptr;
    EXPECT_EQ(tenvik::bindHostTable(0x7FFFFFFF), 0);
    EXPECT_EQ(filledBoundSlots(), 0);
    tenvik::lookupServices();
    EXPECT_EQ(filledServiceSlots(), 0);
}

}  // namespace
