// The built plug-in driven through the stand-in host as the runner drives it: create, set up
// targets, set controls, evaluate, save and load, destroy.
#include "host/host_codes.h"
#include "scene_fixtures.h"
#include "support/test_paths.h"

namespace {

using namespace standin;

// The base class loads a copy of the plug-in before each test and unloads it afterwards. If
// loading fails, the test body does not run.
class PluginHostTest : public scenefixtures::PluginTest {
protected:
    PluginHostTest() : PluginTest("standin-plugin") {}
};

// Two points 1 apart at set-up (frame 1) and 2 apart at frame 2, joined by one spring.
SceneDesc twoPointScene() {
    ObjectDesc pair;
    pair.name = "Pair";
    pair.type = ObjectType::Mesh;
    pair.restPoints = {{0, 0, 0}, {1, 0, 0}};
    // A face of two vertices gives the mesh one edge, which becomes the spring.
    pair.faces = {{0, 1}};
    pair.framePoints[1] = pair.restPoints;
    pair.framePoints[2] = {{0, 0, 0}, {2, 0, 0}};
    EffectDesc effect;
    effect.name = "Relax";
    effect.targets = {"Pair"};
    SceneDesc s;
    s.firstFrame = 1;
    s.lastFrame = 2;
    // The effect does not target the Nulls; the save and load test adds them through the panel.
    s.objects = {pair, scenefixtures::null("Ball"), scenefixtures::null("Cube")};
    s.effects = {effect};
    return s;
}

TEST_F(PluginHostTest, TheTwoPointSpringRelaxesThroughTheHost) {
    buildScene(twoPointScene());
    HostObject effect = findObject("Relax");
    HostObject pair = findObject("Pair");
    // Creation happens at frame 1, while the points are 1 apart, so that distance becomes the
    // spring's rest length. Moving to frame 2 first would leave nothing to relax.
    ASSERT_EQ(sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectCreate), 0);
    EXPECT_NE(attachedData(effect, "TenvikDataKey"), nullptr);
    EXPECT_EQ(channelInfo(effect)[0].name, "Pull");
    EXPECT_EQ(channelValue(effect, 0, 1.0), 1.0);
    ASSERT_NE(targetList(effect), nullptr);
    EXPECT_EQ(targetList(effect)->count, 1);
    EXPECT_GE(setupMilliseconds(), 0.0);

    // The expected positions hold for a single iteration, so the control must be set before
    // evaluating.
    EXPECT_EQ(setControlInt("Iterations", effect, 1), 0);
    setFrame(2.0);
    EXPECT_EQ(sendMessage(nullptr, effect, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect), 0);
    std::vector<Point> out = outputPoints(pair);
    ASSERT_EQ(out.size(), 2u);
    // At frame 2 the points are at 0 and 2, so the spring is 1 too long. Each end moves 0.6
    // inwards, to 0.6 and 1.4, and the midpoint stays at 1.
    EXPECT_NEAR(out[0][0], 0.6, 1e-12);
    EXPECT_NEAR(out[1][0], 1.4, 1e-12);

    EXPECT_EQ(sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectDestroy), 0);
    // Destroying must detach the data and drop the target list, both of which were present after
    // creation.
    EXPECT_EQ(attachedData(effect, "TenvikDataKey"), nullptr);
    EXPECT_EQ(targetList(effect), nullptr);
}

TEST_F(PluginHostTest, StoredSettingsRoundTripThroughSaveAndLoad) {
    SceneDesc s = twoPointScene();
    EffectDesc second = s.effects[0];
    second.name = "Again";
    s.effects.push_back(second);
    buildScene(s);
    HostObject effect = findObject("Relax");
    HostObject again = findObject("Again");
    sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectCreate);
    setControlInt("Iterations", effect, 7);
    // Cube goes in before Ball, the reverse of their order in the scene, so the saved items show
    // the order of adding.
    for (const char* name : {"Cube", "Ball"}) {
        // Add takes its object from the "New" popup, so the choice has to be made before the
        // button is pressed.
        setControlObject("New", findObject(name));
        pressButton("Add", effect);
    }
    int32_t result = -1;
    StoredBlockDesc saved = saveEffect(effect, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(saved.items.size(), 5u);
    EXPECT_EQ(saved.items[0].first, "Iterations");
    EXPECT_EQ(saved.items[0].second.intValue, 7);
    // The added objects follow the settings, stored by name, and so can be looked up again on
    // loading.
    EXPECT_EQ(saved.items[3].second.objectName, "Cube");
    EXPECT_EQ(saved.items[4].second.objectName, "Ball");

    // The second effect has to be created before the block is loaded, since loading fills in an
    // effect that is already set up.
    sendMessage(nullptr, again, hostcode::kMsgEffect, hostcode::kEffectCreate);
    EXPECT_EQ(loadEffect(again, saved), 0);
    // Saving the loaded effect and comparing item by item shows that loading lost and reordered
    // nothing.
    StoredBlockDesc resaved = saveEffect(again);
    ASSERT_EQ(resaved.items.size(), saved.items.size());
    for (size_t k = 0; k < saved.items.size(); ++k) {
        EXPECT_EQ(resaved.items[k].first, saved.items[k].first);
        EXPECT_EQ(resaved.items[k].second.intValue, saved.items[k].second.intValue);
        EXPECT_EQ(resaved.items[k].second.objectName, saved.items[k].second.objectName);
    }
    // The panel is shared by both effects, so the list is read after showing the control for this
    // one.
    showControl("Current", again);
    EXPECT_EQ(findControl("Current")->list, (std::vector<std::string>{"Cube", "Ball"}));

    // A deleted collider object leaves the next evaluation working.
    deleteObject(findObject("Ball"));
    setFrame(2.0);
    EXPECT_EQ(sendMessage(nullptr, again, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect), 0);
    // Both effects are destroyed while the plug-in is still loaded; the fixture unloads it after
    // the test body.
    sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectDestroy);
    sendMessage(nullptr, again, hostcode::kMsgEffect, hostcode::kEffectDestroy);
}

}  // namespace
