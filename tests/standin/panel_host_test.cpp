// The stand-in host's panel: controls, their values, and acting as the user.

#include "scene_fixtures.h"

namespace {

using namespace standin;
using PanelHostTest = scenefixtures::StandinTest;

// One call of recordingCallback, with the control's integer as it stood when the call began.
struct CallbackCall {
    HostControl control;
    HostObject effect;
    int32_t mode;
    int32_t intValue;
};
// Shared by the tests and not emptied by the fixture, so a test that reads it has to clear it
// first.
std::vector<CallbackCall> calls;

// Reads the control before changing it, so the record shows what the host had stored by then. The
// fixed result 7 lets a test see that the callback's answer reaches whoever acted on the control.
int32_t recordingCallback(HostControl control, HostObject effect, void*, int32_t mode) {
    int32_t value = -1;
    fxConGetInt(control, &value);
    calls.push_back({control, effect, mode, value});
    // Writing in mode 1 lets a test check that a value set from inside the callback stays in the
    // control.
    if (mode == 1) fxConSetInt(control, 42);
    return 7;
}

TEST_F(PanelHostTest, ConstructorsKeepLabelArgumentsAndIds) {
    // The null entry ends the list; it is not an item and does not show up in the trace or in the
    // control's list.
    const char* const filter[] = {"Null", "Procedural", nullptr};
    // Handles count up from 1 in order of creation, so the block is 1 and the drag control 2 in
    // the traced lines. Pointers are traced as ptr or null, which keeps the text the same from run
    // to run, and flags appear in decimal: 0x40100 becomes 262400.
    std::vector<std::string> lines = traced([&] {
        HostControl block = fxCC_Block("Tenvik", 0, 0, 32);
        HostControl drag = fxCC_DragInt("Iterations", recordingCallback, 1, 0, 100, 1, 0);
        fxConSetPos(drag, 55, 10);
        fxCC_ObjectPopup("New", nullptr, 0, 150, filter, nullptr, nullptr, 0x40100);
        fxCC_Area("Collisions", 0, 0, 190, 20, 0x400);
        fxCC_ChannelFloat("Pull", nullptr, 0, 0, 0);
        fxCC_WeightCombo("Weight", recordingCallback, 1, 165, 0);
        fxInterfaceBlockSet("Animate", "Animate", nullptr, block, 0);
        fxInterfaceUpdate(38, 0);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "fxCC_Block \"Tenvik\" 0 0 32",
                         "fxCC_DragInt \"Iterations\" ptr 1 0 100 1 0",
                         "fxConSetPos 2 55 10",
                         "fxCC_ObjectPopup \"New\" null 0 150 [\"Null\",\"Procedural\"] null null 262400",
                         "fxCC_Area \"Collisions\" 0 0 190 20 1024",
                         "fxCC_ChannelFloat \"Pull\" null 0 0 0",
                         "fxCC_WeightCombo \"Weight\" ptr 1 165 0",
                         "fxInterfaceBlockSet \"Animate\" \"Animate\" null 1 0",
                         "fxInterfaceUpdate 38 0",
                     }));
    // The block counts as a control as well; placing, the block set and the update add none.
    ASSERT_EQ(controls().size(), 6u);
    const Control* drag = findControl("Iterations");
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->id, 2u);
    EXPECT_EQ(drag->constructor, "fxCC_DragInt");
    EXPECT_EQ(drag->args, (std::vector<std::string>{"ptr", "1", "0", "100", "1", "0"}));
    EXPECT_TRUE(drag->placed);
    EXPECT_EQ(drag->x, 55);
    EXPECT_EQ(drag->y, 10);
    EXPECT_EQ(findControl("New")->list, (std::vector<std::string>{"Null", "Procedural"}));
    ASSERT_EQ(interfaceBlockSets().size(), 1u);
    // A null sub-name is kept as absent, which differs from an empty string.
    EXPECT_FALSE(interfaceBlockSets()[0].subName.has_value());
    EXPECT_EQ(interfaceUpdateCount(), 1);
    EXPECT_EQ(findControl("Missing"), nullptr);
}

TEST_F(PanelHostTest, ActingAsTheUserCallsTheCallback) {
    calls.clear();
    HostControl drag = fxCC_DragInt("Iterations", recordingCallback, 1, 0, 100, 1, 0);
    // The scene is empty, so 9 names no object; the host just hands the number on to the callback.
    HostObject effect = 9;
    EXPECT_EQ(setControlInt("Iterations", effect, 12), 7);
    EXPECT_EQ(showControl("Iterations", effect), 7);
    // Two calls and not three: the fxConSetInt inside the callback does not call the callback
    // again.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].control, drag);
    EXPECT_EQ(calls[0].effect, effect);
    EXPECT_EQ(calls[0].mode, 0);
    EXPECT_EQ(calls[0].intValue, 12);  // the value is in the control before the callback
    EXPECT_EQ(calls[1].mode, 1);
    // The 42 written while the control was shown has replaced the user's 12.
    EXPECT_EQ(findControl("Iterations")->intValue, 42);

    fxCC_WeightCombo("Weight", recordingCallback, 1, 165, 0);
    setControlVeci3("Weight", effect, {3, 2, 0});
    int32_t v[3] = {0, 0, 0};
    fxConGetVeci3(findControl("Weight")->id, v);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 2);
    const int32_t shown[3] = {1, 1, 0};
    // This is the plug-in's way of setting the value, against setControlVeci3, which acts as the
    // user; both reach the same stored triple.
    fxConSetVeci3(findControl("Weight")->id, shown);
    EXPECT_EQ(findControl("Weight")->veci3, (std::array<int32_t, 3>{1, 1, 0}));

    fxCC_Button("Add", nullptr, 0, 40);
    EXPECT_EQ(pressButton("Add", effect), 0);  // no callback
    // A missing label answers -1, which keeps it apart from a button without a callback, which
    // answers 0.
    EXPECT_EQ(pressButton("Nothing", effect), -1);
}

TEST_F(PanelHostTest, ObjectPopupAnswersTheChosenLiveObject) {
    HostObject ball = addObject(scenefixtures::null("Ball"));
    HostControl popup = fxCC_ObjectPopup("New", nullptr, 0, 150, nullptr, nullptr, nullptr, 0);
    // Starting from 99 shows that a popup with nothing chosen writes 0 and does not leave the
    // caller's variable alone.
    HostObject chosen = 99;
    fxConGetObj(popup, &chosen);
    EXPECT_EQ(chosen, 0u);
    setControlObject("New", ball);
    fxConGetObj(popup, &chosen);
    EXPECT_EQ(chosen, ball);
    deleteObject(ball);
    // The popup was last set to the ball, so the handle must be checked against the live objects
    // when it is read, not just when it is chosen.
    fxConGetObj(popup, &chosen);
    EXPECT_EQ(chosen, 0u);
}

TEST_F(PanelHostTest, PopupListsAreCopied) {
    // The strings live on the heap so that they can be changed and freed while the control still
    // exists.
    std::vector<char>* first = new std::vector<char>{'B', 'a', 'l', 'l', '\0'};
    std::vector<char>* second = new std::vector<char>{'C', 'u', 'b', 'e', '\0'};
    const char* list[] = {first->data(), second->data(), nullptr};
    const char* const none[] = {"(none)", nullptr};
    HostControl popup = fxCC_PopupList("Current", recordingCallback, 1, 150, none, 0);
    EXPECT_EQ(findControl("Current")->list, (std::vector<std::string>{"(none)"}));
    // Replaces the items of the existing control, found by its handle 1; the label and the control
    // itself remain.
    std::vector<std::string> lines = traced([&] { fxCR_PopupList(popup, 2, 150, list, 0); });
    (*first)[0] = 'X';  // the caller reuses and frees its strings
    delete first;
    delete second;
    // A host that had kept the caller's pointers would read freed memory here, or see the changed
    // first letter.
    EXPECT_EQ(findControl("Current")->list, (std::vector<std::string>{"Ball", "Cube"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"fxCR_PopupList 1 2 150 [\"Ball\",\"Cube\"] 0"}));
}

TEST_F(PanelHostTest, UnknownControlsReadAndWriteNothing) {
    int32_t value = 5;
    int32_t v3[3] = {5, 5, 5};
    HostObject object = 5;
    // No control exists yet, so both 0 and 77 are unknown. The outputs must keep their 5, unlike a
    // known popup without a choice, which writes 0.
    for (HostControl id : {HostControl(0), HostControl(77)}) {
        EXPECT_EQ(fxConGetInt(id, &value), 0);
        EXPECT_EQ(fxConGetVeci3(id, v3), 0);
        EXPECT_EQ(fxConGetObj(id, &object), 0);
        EXPECT_EQ(fxConSetInt(id, 1), 0);
        EXPECT_EQ(fxConSetVeci3(id, v3), 0);
        EXPECT_EQ(fxConSetPos(id, 1, 1), 0);
        EXPECT_EQ(fxCR_PopupList(id, 2, 150, nullptr, 0), 0);
    }
    EXPECT_EQ(value, 5);
    EXPECT_EQ(v3[2], 5);
    EXPECT_EQ(object, 5u);
    // From here the control is real and the null pointer alone makes the calls answer 0.
    HostControl drag = fxCC_DragInt("Iterations", nullptr, 1, 0, 100, 1, 0);
    EXPECT_EQ(fxConGetInt(drag, nullptr), 0);
    EXPECT_EQ(fxConSetVeci3(drag, nullptr), 0);
}

}  // namespace
