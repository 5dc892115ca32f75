// The module callback's routing, through the loaded plug-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_codes.h"
#include "plugin_fixture.h"
#include "support/mesh_fixtures.h"

namespace {

using shelltest::PluginTest;
using shelltest::splitLines;

// Starts each test from a plug-in that has been loaded but has received no module message, and
// separates what the callback does from what the entry did.
class ModuleCallbackTest : public PluginTest {
protected:
    void SetUp() override {
        // Must run first, because it unloads the plug-in and clears the records.
        PluginTest::SetUp();
        ASSERT_EQ(load().entryResult, 0);
        entryLog = log();
        // Switched on only after the load, so that the calls and lookups the tests read contain
        // none of the entry's own.
        standin::setRecording(true);
    }
    // Relies on the log only growing after the entry, so that the saved text is still its
    // beginning.
    std::string logAfterEntry() const { return log().substr(entryLog.size()); }
    std::string entryLog;
};

struct IgnoredMessage {
    uint32_t message;
    uint64_t subCode;
};

TEST_F(ModuleCallbackTest, MessagesOutsideTheTableDoNothing) {
    // Mostly near misses. 4095 and 0x1001 lie on either side of 0x1000, which shows that the
    // sub-code is compared as a whole. The value 3 contains bit 2 but is not 2. The two with a bit
    // above the low 32 would match if the sub-code were cut to 32 bits.
    const IgnoredMessage ignored[] = {
        {10, 4095}, {10, 0x1001}, {10, 0}, {29, 2}, {29, 0}, {30, 0x101},
        {30, 0x100 | (1ull << 32)}, {31, 3}, {31, 2ull | (1ull << 40)}, {0, 0}, {9, 0x1000},
        {12, 1}, {20, 2}, {28, 1}, {32, 2}, {0xFFFFFFFF, 0x100},
    };
    for (const IgnoredMessage& m : ignored) {
        SCOPED_TRACE(std::to_string(m.message) + "/" + std::to_string(m.subCode));
        // An ignored message returns 0, the same as a handled one, so the checks after the loop
        // are what show that nothing happened.
        EXPECT_EQ(standin::sendMessage(nullptr, 0, m.message, m.subCode), 0);
    }
    EXPECT_EQ(logAfterEntry(), "");
    EXPECT_TRUE(standin::recordedCalls().empty());
    EXPECT_TRUE(standin::lookups().empty());
    EXPECT_EQ(standin::module().effectManipulatorInits, 0);
}

// One request gives two log lines and exactly one host call.
TEST_F(ModuleCallbackTest, ModuleInitialisationInitsTheManipulator) {
    EXPECT_EQ(standin::sendMessage(nullptr, 0, hostcode::kMsgModuleInit,
                                   hostcode::kModuleInitRequest), 0);
    EXPECT_EQ(logAfterEntry(), "S_MODULE_INIT\nfxInitEffectManipulator\n");
    EXPECT_EQ(standin::module().effectManipulatorInits, 1);
    EXPECT_EQ(standin::recordedCalls(),
              std::vector<std::string>{"fxInitEffectManipulator \"EditSlider\" 0"});
}

TEST_F(ModuleCallbackTest, ServicesAreLookedUpAgainOnEveryRequest) {
    EXPECT_EQ(standin::sendMessage(nullptr, 0, hostcode::kMsgServices,
                                   hostcode::kServicesRequest), 0);
    EXPECT_EQ(standin::sendMessage(nullptr, 0, hostcode::kMsgServices,
                                   hostcode::kServicesRequest), 0);
    EXPECT_EQ(logAfterEntry(),
              "GEN_GET_GLOBALS\n_USEFUL_GEN\n_USEFUL_TARGET\n"
              "GEN_GET_GLOBALS\n_USEFUL_GEN\n_USEFUL_TARGET\n");
    const auto& made = standin::lookups();
    // 25 services for each of the two requests. Lookup 25 is the first name again, hence the index
    // modulo 25, so the second request does not rely on pointers kept from the first.
    ASSERT_EQ(made.size(), 50u);
    for (size_t k = 0; k < made.size(); ++k) {
        EXPECT_EQ(made[k].name, standin::serviceNames()[k % 25]);
        EXPECT_EQ(made[k].group, HOST_SERVICE_GROUP);
    }
    EXPECT_TRUE(standin::recordedCalls().empty());
}

TEST_F(ModuleCallbackTest, PanelCreationGoesToThePanel) {
    EXPECT_EQ(standin::sendMessage(nullptr, 0, hostcode::kMsgPanel, hostcode::kPanelCreate), 0);
    std::vector<std::string> lines = splitLines(logAfterEntry());
    ASSERT_FALSE(lines.empty());
    // Only the first line is checked, as this test is about the routing and not about what the
    // panel goes on to log.
    EXPECT_EQ(lines.front(), "IN_CREATE");
}

// The effect handlers depend on the services message having come first. Without it they must
// return 1 and leave the scene alone.
TEST_F(ModuleCallbackTest, EffectMessagesBeforeTheServicesChangeNothing) {
    HostObject mesh =
        standin::addObject(testsupport::meshObject("Cloth", testsupport::quadGrid(3, 3)));
    HostObject effect = standin::addEffect("Relax", {mesh});
    // No services message yet: the target-list service is out of reach.
    EXPECT_EQ(standin::sendMessage(nullptr, effect, hostcode::kMsgEffect,
                                   hostcode::kEffectCreate), 1);
    // Creation stopped early: no data was attached to the effect and no target list was made.
    EXPECT_EQ(standin::attachedData(effect, "TenvikDataKey"), nullptr);
    EXPECT_EQ(standin::targetList(effect), nullptr);
    EXPECT_EQ(standin::sendMessage(nullptr, effect, hostcode::kMsgEvaluate,
                                   hostcode::kEvaluateEffect), 1);
    // A failed evaluation passes the points through unchanged.
    EXPECT_EQ(standin::outputPoints(mesh), standin::inputPoints(mesh));
}

}  // namespace
