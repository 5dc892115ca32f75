// The effect as the host sees it: the built plug-in loaded through the stand-in host, its
// instance created by the effect message and its panel driven as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/effect/instance.h"
#include "plugin/relax/target.h"
#include "standin/standin.h"
#include "support/test_paths.h"

namespace {

constexpr uint32_t kEffectMessage = 11;

standin::ObjectDesc quad(const std::string& name) {
    standin::ObjectDesc d;
    d.name = name;
    d.type = standin::ObjectType::Mesh;
    // A unit square in the xy plane, made of one face. The map added below gives its points the
    // weights 0, 0.5, 1 and 0 in this order, which tells a map in use from the default of 1.
    d.restPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    d.faces = {{0, 1, 2, 3}};
    d.weights.push_back({"pin", standin::Track<std::vector<double>>::constant({0, 0.5, 1, 0}),
                         false});
    return d;
}

standin::ObjectDesc null(const std::string& name) {
    standin::ObjectDesc d;
    d.name = name;
    d.type = standin::ObjectType::Null;
    return d;
}

class EffectHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Unloading and resetting come first as well, so a test starts from an empty scene
        // whatever ran before it in the process.
        standin::unloadPlugin();
        standin::resetScene();
        standin::setPrintMessages(false);
        // The plug-in writes its settings file next to itself, so a fresh copy keeps what one test
        // stores from reaching another.
        pluginCopy = testsupport::freshPluginCopy("effect-host");
        directory = testsupport::directoryOf(pluginCopy);
        const standin::LoadResult loaded = standin::loadPlugin(pluginCopy);
        ASSERT_TRUE(loaded.opened) << loaded.error;
        ASSERT_EQ(loaded.entryResult, 0);
        standin::sendStartupMessages();
        cloth = standin::addObject(quad("Cloth"));
        a = standin::addObject(null("A"));
        b = standin::addObject(null("B"));
        c = standin::addObject(null("C"));
        // The cloth is the single target, hence the one record expected in the target list.
        effect = standin::addEffect("Relax", {cloth});
        standin::setFrame(1);
        // Drops what loading and setup may have reported, so a test counts just the messages it
        // causes.
        standin::clearMessages();
    }
    void TearDown() override {
        standin::unloadPlugin();
        standin::resetScene();
        standin::setPrintMessages(true);
    }

    // Passes back the plug-in's answer: 0 when the message is handled, 1 for a failure such as a
    // missing instance.
    int32_t send(HostObject object, uint64_t code, void* context = nullptr) {
        return standin::sendMessage(context, object, kEffectMessage, code);
    }
    int32_t createEffect() { return send(effect, 0x1); }
    // Gives null before creation and after 0x4. The key must be the exact string under which the
    // plug-in attaches its data.
    const tenvik::RelaxInstance* instance() const {
        return static_cast<const tenvik::RelaxInstance*>(
            standin::attachedData(effect, "TenvikDataKey"));
    }
    std::vector<HostObject> colliderIds() const {
        std::vector<HostObject> ids;
        const tenvik::RelaxInstance* in = instance();
        // A missing instance ends the loop at once and gives an empty result, so an empty result
        // alone does not prove that an instance exists.
        for (int32_t i = 0; in && i < in->colliders->count; ++i)
            ids.push_back(in->colliders->items[i].objectId);
        return ids;
    }
    // Works the panel as a user does: the object goes into New before Add is pressed, because Add
    // takes it from there. The function returns void, which ASSERT_EQ requires.
    void add(HostObject object) {
        standin::setControlObject("New", object);
        ASSERT_EQ(standin::pressButton("Add", effect), 0);
    }
    int32_t selection() const { return standin::findControl("Current")->intValue; }
    // Showing the control lets the plug-in fill the popup's list, so it has to happen before the
    // list is read.
    std::vector<std::string> shownNames() {
        EXPECT_EQ(standin::showControl("Current", effect), 0);
        return standin::findControl("Current")->list;
    }

    std::string pluginCopy;
    std::string directory;
    HostObject cloth = 0, a = 0, b = 0, c = 0, effect = 0;
};

TEST_F(EffectHostTest, ANewEffectHasTheDefaults) {
    ASSERT_EQ(createEffect(), 0);
    const tenvik::RelaxInstance* in = instance();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->iterations, 5);
    EXPECT_EQ(in->colliders->count, 0);

    ASSERT_EQ(standin::showControl("Iterations", effect), 0);
    EXPECT_EQ(standin::findControl("Iterations")->intValue, 5);
    ASSERT_EQ(standin::showControl("Weight", effect), 0);
    EXPECT_EQ(standin::findControl("Weight")->veci3, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(shownNames(), std::vector<std::string>{"(none)"});

    const auto channels = standin::channelInfo(effect);
    ASSERT_TRUE(channels.count(0) && channels.count(1));
    EXPECT_EQ(channels.at(0).name, "Pull");
    EXPECT_EQ(channels.at(0).kind, 4);
    EXPECT_EQ(channels.at(0).defaultValue, 1.0);
    EXPECT_EQ(channels.at(1).name, "Push");
    EXPECT_EQ(channels.at(1).defaultValue, 0.0);
    for (int32_t channel = 2; channel <= 8; ++channel) {
        ASSERT_TRUE(channels.count(channel)) << channel;
        EXPECT_EQ(channels.at(channel).options, 2) << channel;
    }
    EXPECT_EQ(standin::channelValue(effect, 0, 1), 1.0);
    EXPECT_EQ(standin::channelValue(effect, 1, 1), 0.0);

    // Every point weight is 1.0 without a map.
    const HostTargetList* list = standin::targetList(effect);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    // The cloth carries the pin map, yet the weights are 1: the map has no effect until it is
    // chosen in the Weight control.
    const auto* record = static_cast<const tenvik::RelaxTarget*>(list->records);
    ASSERT_EQ(record->mesh.numPoints, 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(record->mesh.weights[i], 1.0f);
    EXPECT_TRUE(standin::messages().empty());
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, DestroyingAnEffectWithThreeCollidersReleasesThem) {
    ASSERT_EQ(createEffect(), 0);
    for (HostObject object : {a, b, c}) add(object);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"A", "B", "C"}));
    // Destroying detaches the data and takes the target list with it. The message sent last then
    // meets an effect without an instance and answers 1.
    ASSERT_EQ(send(effect, 0x4), 0);
    EXPECT_EQ(standin::attachedData(effect, "TenvikDataKey"), nullptr);
    EXPECT_EQ(standin::targetList(effect), nullptr);
    // Anything left allocated shows in the asan build's leak report.
    EXPECT_EQ(send(effect, 0x8000000), 1);
}

TEST_F(EffectHostTest, EveryMessageForAMissingInstanceShowsNotFoundOnce) {
    // No instance is created in this test. These codes need one and answer 1 with a message, while
    // the second group answers 0 and shows nothing.
    for (uint64_t code : {0x4ull, 0x800ull, 0x1000ull, 0x8000000ull, 0x10000000ull}) {
        SCOPED_TRACE(code);
        // Cleared for each code, so a size of 1 means one message per send and not a sum over the
        // loop.
        standin::clearMessages();
        EXPECT_EQ(send(effect, code), 1);
        ASSERT_EQ(standin::messages().size(), 1u);
        const standin::UserMessage& m = standin::messages()[0];
        EXPECT_EQ(m.text, "Tenvik data not found!");
        EXPECT_EQ(m.source, "Tenvik.mp");
        EXPECT_EQ(m.title, std::optional<std::string>("Error"));
        EXPECT_EQ(m.object, effect);
    }
    standin::clearMessages();
    for (uint64_t code : {0x2ull, 0x400ull, 0x2000ull, 0x20000000ull}) EXPECT_EQ(send(effect, code), 0);
    EXPECT_TRUE(standin::messages().empty());
}

TEST_F(EffectHostTest, AddAndDelDriveTheCurrentPopup) {
    ASSERT_EQ(createEffect(), 0);
    add(a);
    EXPECT_EQ(selection(), 0);
    // With no object in New, pressing Add still returns 0 and leaves the list as it was.
    standin::setControlObject("New", 0);
    ASSERT_EQ(standin::pressButton("Add", effect), 0);
    EXPECT_EQ(colliderIds(), std::vector<HostObject>{a});

    add(b);
    add(c);
    EXPECT_EQ(selection(), 2);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"A", "B", "C"}));
    // Sets the value directly, without calling the plug-in; Del then has to read the popup to find
    // which collider to remove.
    standin::findControl("Current")->intValue = 1;  // the user picks B
    ASSERT_EQ(standin::pressButton("Del", effect), 0);
    EXPECT_EQ(colliderIds(), (std::vector<HostObject>{a, c}));
    // The selection keeps its index, which is now C. Deleting C would leave index 1 past the end,
    // so it steps back to 0, and after the last collider it becomes -1.
    EXPECT_EQ(selection(), 1);
    ASSERT_EQ(standin::pressButton("Del", effect), 0);
    EXPECT_EQ(colliderIds(), std::vector<HostObject>{a});
    EXPECT_EQ(selection(), 0);
    ASSERT_EQ(standin::pressButton("Del", effect), 0);
    EXPECT_TRUE(colliderIds().empty());
    EXPECT_EQ(selection(), -1);
    EXPECT_EQ(shownNames(), std::vector<std::string>{"(none)"});
    // Del on "(none)" does nothing.
    const int32_t updates = standin::interfaceUpdateCount();
    ASSERT_EQ(standin::pressButton("Del", effect), 0);
    // The count is compared because an unchanged list alone would not show whether the panel was
    // refreshed without need.
    EXPECT_EQ(standin::interfaceUpdateCount(), updates);
    EXPECT_EQ(selection(), -1);
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, ProceduralIsCreatedKeyedAndAdded) {
    ASSERT_EQ(createEffect(), 0);
    ASSERT_EQ(standin::pressButton("Procedural", effect), 0);
    // Both buttons create an object and add it as a collider. The keys tell the two apart: the
    // first object has channels 12 to 14 keyed at 1, the second has no keys.
    ASSERT_EQ(standin::pressButton("Null", effect), 0);
    const std::vector<HostObject> ids = colliderIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(standin::objectName(ids[0]), "Tenvik_Collision");
    // A result of 0 from rfind at position 0 is a prefix test, which allows the second object's
    // name to carry something after the shared part.
    EXPECT_EQ(standin::objectName(ids[1]).rfind("Tenvik_Collision", 0), 0u);
    for (int32_t channel : {12, 13, 14}) EXPECT_EQ(standin::channelValue(ids[0], channel, 1), 1.0);
    EXPECT_EQ(standin::channelKeys(ids[0]),
              (std::vector<std::pair<int32_t, double>>{{12, 1.0}, {13, 1.0}, {14, 1.0}}));
    EXPECT_TRUE(standin::channelKeys(ids[1]).empty());
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, ThreadsRewriteTheSettingsFile) {
    ASSERT_EQ(createEffect(), 0);
    ASSERT_EQ(standin::setControlInt("Threads", effect, 8), 0);
    // The whole file is compared, so the setting is its entire content and no line end follows it.
    EXPECT_EQ(testsupport::readFile(directory + "/Tenvik.ini"), "num_threads: 8");
    EXPECT_EQ(instance()->threadCount, 8);
    ASSERT_EQ(standin::showControl("Threads", effect), 0);
    EXPECT_EQ(standin::findControl("Threads")->intValue, 8);
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, WeightWithoutAMapSetsEveryWeightToOne) {
    ASSERT_EQ(createEffect(), 0);
    const auto pin = standin::weightSelectionFor("pin", false);
    ASSERT_EQ(standin::setControlVeci3("Weight", effect, pin), 0);
    const auto* record =
        static_cast<const tenvik::RelaxTarget*>(standin::targetList(effect)->records);
    // The second point has 0.5 in the map. Checking it here shows that the ones further down come
    // from a change and are not left over from creation.
    EXPECT_EQ(record->mesh.weights[1], 0.5f);
    // The record pointer taken above is used again after this call, so changing the selection has
    // to refill the weights under the same record instead of replacing it.
    ASSERT_EQ(standin::setControlVeci3("Weight", effect, {0, 1, 0}), 0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(record->mesh.weights[i], 1.0f);
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, SaveWithoutCollidersWritesThreeItems) {
    ASSERT_EQ(createEffect(), 0);
    // Starts at -1, so the 0 expected below must have been written by the save.
    int32_t result = -1;
    const standin::StoredBlockDesc block = standin::saveEffect(effect, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(block.items.size(), 3u);
    EXPECT_EQ(block.items[0].first, "Iterations");
    EXPECT_EQ(block.items[0].second.intValue, 5);
    // Items are compared by position and exact name, spelling included, because the names identify
    // the values in a stored block.
    EXPECT_EQ(block.items[1].first, "StregthWeightTool");
    EXPECT_EQ(block.items[2].first, "CollisionItemsNum");
    EXPECT_EQ(block.items[2].second.intValue, 0);
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, SaveAndLoadRoundTripAThreeColliderList) {
    ASSERT_EQ(createEffect(), 0);
    // Since 0 differs from the default of 5, the value after loading must come from the block; it
    // also shows that a stored 0 is not taken for a missing item.
    ASSERT_EQ(standin::setControlInt("Iterations", effect, 0), 0);
    for (HostObject object : {a, b, c}) add(object);
    const standin::StoredBlockDesc block = standin::saveEffect(effect);
    // Three fixed items plus one per collider make 3 + 3 = 6, with collider i at position 3 + i.
    ASSERT_EQ(block.items.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(block.items[3 + i].first, "CollisionItem_" + std::to_string(i));
        EXPECT_EQ(block.items[3 + i].second.flags, 0x10000000u);
    }
    EXPECT_EQ(block.items[3].second.objectName, "A");
    EXPECT_EQ(block.items[5].second.objectName, "C");
    // The old instance is destroyed and a new one created, so the list that loading fills starts
    // empty and the three ids cannot be left over.
    ASSERT_EQ(send(effect, 0x4), 0);

    ASSERT_EQ(createEffect(), 0);
    ASSERT_EQ(standin::loadEffect(effect, block), 0);
    EXPECT_EQ(instance()->iterations, 0);
    EXPECT_EQ(colliderIds(), (std::vector<HostObject>{a, b, c}));
    // Read without a showControl call in between: after loading, the popup's list has to hold the
    // names already.
    EXPECT_EQ(standin::findControl("Current")->list, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, LoadSkipsItemsTheBlockDoesNotHold) {
    ASSERT_EQ(createEffect(), 0);
    standin::StoredBlockDesc block;
    standin::StoredItem count;
    // The count promises three colliders, but the block holds just CollisionItem_1. Items 0 and 2
    // are passed over without failing the load, B becomes the sole collider, and the absent
    // Iterations leaves the default of 5.
    count.intValue = 3;
    standin::StoredItem item;
    item.kind = standin::StoredItem::Kind::Object;
    item.objectName = "B";
    block.items = {{"CollisionItemsNum", count}, {"CollisionItem_1", item}};
    ASSERT_EQ(standin::loadEffect(effect, block), 0);
    EXPECT_EQ(colliderIds(), std::vector<HostObject>{b});
    EXPECT_EQ(instance()->iterations, 5);
    EXPECT_EQ(send(effect, 0x4), 0);
}

TEST_F(EffectHostTest, TargetUpdateRefillsWeights) {
    ASSERT_EQ(createEffect(), 0);
    EXPECT_EQ(send(effect, 0x10000000), 0);
    const auto* record =
        static_cast<const tenvik::RelaxTarget*>(standin::targetList(effect)->records);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(record->mesh.weights[i], 1.0f);
    // Without a list the target update is still handled; Update Objects reports it.
    standin::hostile().nullTargetList = true;
    EXPECT_EQ(send(effect, 0x10000000), 0);
    EXPECT_EQ(standin::pressButton("Update Objects", effect), 1);
    // With the list available again the same button returns 0, so the failed press left the
    // instance usable.
    standin::hostile().nullTargetList = false;
    EXPECT_EQ(standin::pressButton("Update Objects", effect), 0);
    EXPECT_EQ(send(effect, 0x4), 0);
}

}  // namespace
