// The effect panel and the collider commands, against a recording fake host.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <omp.h>

#include "effect/fake_host.h"
#include "support/test_paths.h"

namespace {

using fakehost::state;
using tenvik::RelaxInstance;

// Drives the panel callbacks as the panel would: a test puts values into the fake host's controls,
// calls a callback with a control id, an effect id and a mode, and checks the instance and the
// recorded calls. In mode 0 a callback takes the control's value or carries out a button, and in
// mode 1 a value control is given the instance's value. Add and Del change the collider list and
// the selection, while the popup's names are rebuilt separately, when onCurrent runs in mode 1.
constexpr uint32_t kEffect = 7;
// Lies outside the ids 101 to 114 that the panel's own controls get from the fake, so a test value
// cannot collide with theirs.
constexpr uint32_t kControl = 40;

class PanelTest : public fakehost::FakeHostTest {
protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        state().names = {{11, "A"}, {12, "B"}, {13, "C"}};
        instance = create(kEffect);
        // Drops what create itself recorded, so that the tests see only the calls of the
        // callbacks.
        state().calls.clear();
        state().popupLists.clear();
    }
    // The instance is released while the fake host is still in place. A test that removes the
    // services must install them again before it ends.
    void TearDown() override {
        destroy(kEffect);
        FakeHostTest::TearDown();
    }
    // Chooses each id in the "New" popup and then presses Add. A failed ASSERT leaves only this
    // helper, not the calling test.
    void addAll(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) {
            state().controlObjects[tenvik::newPopup] = id;
            ASSERT_EQ(tenvik::onAdd(kControl, kEffect, nullptr, 0), 0);
        }
    }
    int32_t selection() { return state().controlInts[tenvik::currentPopup]; }
    int32_t del() { return tenvik::onDel(kControl, kEffect, nullptr, 0); }
    void showCurrent() { ASSERT_EQ(tenvik::onCurrent(kControl, kEffect, nullptr, 1), 0); }

    RelaxInstance* instance = nullptr;
};

TEST_F(PanelTest, CreatePanelBuildsTheFifteenControlsInOrder) {
    tenvik::createPanel();
    // The block comes first and is not positioned. The other controls are numbered from 101 in
    // order of creation, each placed by the call right after it, so a control inserted in the
    // middle shifts all later ids.
    const std::vector<std::string> expected = {
        "fxCC_Block \"Tenvik\" 0 0 32",
        "fxCC_DragInt \"Iterations\" ptr 1 0 100 1 0", "fxConSetPos 101 55 10",
        "fxCC_Button \"Update Objects\" ptr 0 100", "fxConSetPos 102 120 10",
        "fxCC_WeightCombo \"Weight\" ptr 1 165 0", "fxConSetPos 103 55 30",
        "fxCC_ChannelFloat \"Pull\" null 0 0 0", "fxConSetPos 104 55 60",
        "fxCC_ChannelFloat \"Push\" null 0 1 0", "fxConSetPos 105 55 80",
        "fxCC_Area \"Collisions\" 0 0 190 20 1024", "fxConSetPos 106 5 110",
        "fxCC_ObjectPopup \"New\" null 0 150 filter null null 262400", "fxConSetPos 107 55 130",
        "fxCC_Button \"Add\" ptr 0 40", "fxConSetPos 108 210 130",
        "fxCC_PopupList \"Current\" ptr 1 150 noneList 0", "fxConSetPos 109 55 150",
        "fxCC_Button \"Del\" ptr 0 40", "fxConSetPos 110 210 150",
        "fxCC_Area \"Create as collision object\" 0 0 240 20 1024", "fxConSetPos 111 5 180",
        "fxCC_Button \"Null\" ptr 0 75", "fxConSetPos 112 55 200",
        "fxCC_Button \"Procedural\" ptr 0 75", "fxConSetPos 113 135 200",
        "fxCC_DragInt \"Threads\" ptr 1 1 1 1 0", "fxConSetPos 114 75 240",
        "fxInterfaceBlockSet \"Animate\" \"Animate\" null 100 0",
        "fxInterfaceBlockSet \"Setup\" \"Setup\" null 100 0",
        "fxInterfaceBlockSet \"Animate\" \"Animate\" \"Spline\" 0 0"};
    EXPECT_EQ(state().calls, expected);
    // "New" is the seventh control after the block and "Current" the ninth. Add and Del find their
    // popups through these two ids, so createPanel has to store them.
    EXPECT_EQ(tenvik::newPopup, 107u);
    EXPECT_EQ(tenvik::currentPopup, 109u);
    EXPECT_STREQ(tenvik::colliderTypeFilter[0], "Null");
    EXPECT_STREQ(tenvik::colliderTypeFilter[1], "Procedural");
    // The null entry ends the filter list.
    EXPECT_EQ(tenvik::colliderTypeFilter[2], nullptr);
}

TEST_F(PanelTest, AddAppendsTheChosenObjectAndSelectsIt) {
    addAll({11, 12});
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{11, 12}));
    // The selection is a zero-based index: after the second add it is 1.
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(state().interfaceUpdates, 2);

    // Nothing chosen: nothing changes, the panel is not touched.
    state().calls.clear();
    state().controlObjects[tenvik::newPopup] = 0;
    EXPECT_EQ(tenvik::onAdd(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{11, 12}));
    EXPECT_TRUE(state().calls.empty());
    // Buttons act in mode 0 only.
    state().controlObjects[tenvik::newPopup] = 13;
    EXPECT_EQ(tenvik::onAdd(kControl, kEffect, nullptr, 1), 0);
    EXPECT_EQ(instance->colliders->count, 2);
}

TEST_F(PanelTest, AddToAFullListIsRefusedWithAMessage) {
    // Fills the list directly, without the popup or a refresh for each entry. The ids cycle
    // through 11, 12 and 13.
    for (int32_t i = 0; i < tenvik::kMaxColliders; ++i)
        tenvik::appendCollider(instance->colliders, 11 + uint32_t(i % 3));
    ASSERT_EQ(instance->colliders->count, tenvik::kMaxColliders);
    // A marker value: a refused add must leave the selection where it was.
    state().controlInts[tenvik::currentPopup] = 4;
    state().calls.clear();
    // addAll still expects 0, so a refusal is reported by the message and not by the return value.
    addAll({12});
    EXPECT_EQ(instance->colliders->count, tenvik::kMaxColliders);
    EXPECT_EQ(state().interfaceUpdates, 0);
    EXPECT_EQ(selection(), 4);
    EXPECT_EQ(callsStarting("fxMessageSend"),
              std::vector<std::string>{"fxMessageSend 7 \"Tenvik.mp\" 256 \"An effect holds at "
                                       "most 65536 colliders; B is not added.\" \"Warning\""});
}

TEST_F(PanelTest, DelKeepsTheSelectionInsideTheList) {
    addAll({11, 12, 13});
    // Del acts only once the popup shows the names, so they have to be built first.
    showCurrent();
    state().controlInts[tenvik::currentPopup] = 1;  // B
    EXPECT_EQ(del(), 0);
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{11, 13}));
    // Deleting B at index 1 moves C into its place, so the index stays. Deleting C leaves one
    // entry and the index drops to 0; deleting A empties the list and gives -1.
    EXPECT_EQ(selection(), 1);  // C
    EXPECT_EQ(del(), 0);
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{11}));
    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(del(), 0);
    EXPECT_EQ(instance->colliders->count, 0);
    EXPECT_EQ(selection(), -1);
    showCurrent();
    EXPECT_EQ(state().popupLists.back(), std::vector<std::string>{"(none)"});
    EXPECT_EQ(instance->colliderNames, const_cast<char**>(tenvik::noneList));
}

TEST_F(PanelTest, DelDoesNothingOnNoneOrASelectionOutsideTheList) {
    // Colliders listed but the names not yet rebuilt: the popup still shows "(none)".
    addAll({11, 12});
    state().calls.clear();
    // Index 0 would be valid for the list of two, but on screen it is "(none)", so Del must not
    // remove A.
    state().controlInts[tenvik::currentPopup] = 0;
    EXPECT_EQ(del(), 0);
    EXPECT_EQ(instance->colliders->count, 2);
    showCurrent();
    state().calls.clear();
    // Valid indices are 0 and 1 here, so -1 and 2 lie just outside at either end.
    for (int32_t outside : {-1, 2, 1000}) {
        state().controlInts[tenvik::currentPopup] = outside;
        EXPECT_EQ(del(), 0);
    }
    EXPECT_EQ(instance->colliders->count, 2);
    // Both refreshes come from the two adds; the ignored deletes cause none.
    EXPECT_EQ(state().interfaceUpdates, 2);
    EXPECT_TRUE(callsStarting("fxConSetInt").empty());
}

TEST_F(PanelTest, CreateNullAndProceduralAddNewCollisionObjects) {
    ASSERT_EQ(tenvik::onCreateNull(kControl, kEffect, nullptr, 0), 0);
    ASSERT_EQ(tenvik::onCreateProcedural(kControl, kEffect, nullptr, 0), 0);
    // The fake numbers new objects from 500. They are appended directly, without being chosen in
    // the "New" popup.
    EXPECT_EQ(colliderIds(instance), (std::vector<uint32_t>{500, 501}));
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(callsStarting("fxToolCreate"),
              (std::vector<std::string>{"fxToolCreate \"Null\" \"Tenvik_Collision\" 0 0",
                                        "fxToolCreate \"Procedural\" \"Tenvik_Collision\" 0 0"}));
    // Only the Procedural object gets its channels 12 to 14 set and keyed at 1.0.
    EXPECT_EQ(callsStarting("fxChannelsSet"),
              (std::vector<std::string>{"fxChannelsSet 501 12 [1] 2147483648",
                                        "fxChannelsSet 501 13 [1] 2147483648",
                                        "fxChannelsSet 501 14 [1] 2147483648"}));
    EXPECT_EQ(callsStarting("fxKeyChannelsSet"),
              (std::vector<std::string>{"fxKeyChannelsSet 501 0 12 [1] 0",
                                        "fxKeyChannelsSet 501 0 13 [1] 0",
                                        "fxKeyChannelsSet 501 0 14 [1] 0"}));
    EXPECT_EQ(state().interfaceUpdates, 2);
    showCurrent();
    // Equal names are allowed, since an entry is identified by its index.
    EXPECT_EQ(names(instance),
              (std::vector<std::string>{"Tenvik_Collision", "Tenvik_Collision"}));
}

TEST_F(PanelTest, AFailedCreateAppendsNothing) {
    state().toolCreateFails = true;
    EXPECT_EQ(tenvik::onCreateNull(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(tenvik::onCreateProcedural(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(instance->colliders->count, 0);
    EXPECT_EQ(callsStarting("fxToolCreate").size(), 2u);
    // Equal counts mean that the two creation attempts are the only recorded calls: no channel is
    // set on an object that does not exist.
    EXPECT_EQ(callsStarting("fxToolCreate").size(), state().calls.size());
}

TEST_F(PanelTest, NameRebuildForThreeAndForNone) {
    addAll({11, 12, 13});
    tenvik::rebuildColliderNames(instance);
    char** first = instance->colliderNames;
    EXPECT_EQ(names(instance), (std::vector<std::string>{"A", "B", "C"}));
    // The array has one more entry than there are colliders, and the null there marks its end.
    EXPECT_EQ(first[3], nullptr);
    ASSERT_EQ(state().popupLists.size(), 2u);
    // The popup is moved to "(none)" before the old array is freed, and only then to the new one.
    EXPECT_EQ(state().popupLists[0], std::vector<std::string>{"(none)"});
    EXPECT_EQ(state().popupLists[1], (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(state().shownList, const_cast<const char* const*>(first));
    EXPECT_EQ(callsStarting("fxObjectGetName"),
              (std::vector<std::string>{"fxObjectGetName 11 1024 0", "fxObjectGetName 12 1024 0",
                                        "fxObjectGetName 13 1024 0"}));

    // Rebuilt again, the old array is freed (asan) and a new one shown.
    tenvik::rebuildColliderNames(instance);
    EXPECT_EQ(names(instance), (std::vector<std::string>{"A", "B", "C"}));

    while (instance->colliders->count > 0) tenvik::removeCollider(instance->colliders, 0);
    tenvik::rebuildColliderNames(instance);
    // With no colliders left, the field returns to the shared static list, which a later rebuild
    // or destroy must not free.
    EXPECT_EQ(instance->colliderNames, const_cast<char**>(tenvik::noneList));
    EXPECT_EQ(state().shownList, tenvik::noneList);
}

TEST_F(PanelTest, ANameFillingTheWholeBufferIsStillTerminated) {
    state().names[11] = std::string(5000, 'x');
    addAll({11});
    tenvik::rebuildColliderNames(instance);
    // The name is asked for with a size of 1024, so of the 5000 characters 1023 remain, plus the
    // terminator.
    EXPECT_EQ(names(instance), std::vector<std::string>{std::string(1023, 'x')});
}

TEST_F(PanelTest, NameRebuildWithMemoryShortShowsNone) {
    addAll({11, 12});
    static int calls;
    calls = 0;
    tenvik::effectCalloc = [](size_t n, size_t size) -> void* {
        return ++calls == 2 ? nullptr : std::calloc(n, size);  // the first name's buffer
    };
    tenvik::rebuildColliderNames(instance);
    // The pointer array was allocated but its first name was not. The rebuild falls back to the
    // static list and never shows a half-filled one.
    EXPECT_EQ(instance->colliderNames, const_cast<char**>(tenvik::noneList));
    EXPECT_EQ(state().shownList, tenvik::noneList);
}

TEST_F(PanelTest, IterationsAndWeightTakeAndShowTheirValues) {
    state().controlInts[kControl] = 12;
    EXPECT_EQ(tenvik::onIterations(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(instance->iterations, 12);
    // Taking a value refreshes the panel. Showing one does not, which is why the count is only 2
    // after the weight is taken further down.
    EXPECT_EQ(state().interfaceUpdates, 1);
    instance->iterations = -4;  // taken as the control reports it, no bounds
    EXPECT_EQ(tenvik::onIterations(kControl, kEffect, nullptr, 1), 0);
    EXPECT_EQ(state().controlInts[kControl], -4);

    state().controlVecs[kControl] = {3, 2, 9};
    EXPECT_EQ(tenvik::onWeight(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(instance->weightSelection[0], 3);
    EXPECT_EQ(instance->weightSelection[1], 2);
    EXPECT_EQ(instance->weightSelection[2], 9);
    EXPECT_EQ(state().interfaceUpdates, 2);
    instance->weightSelection[2] = 5;
    EXPECT_EQ(tenvik::onWeight(kControl, kEffect, nullptr, 1), 0);
    // All three numbers are written back together, the changed third one included.
    EXPECT_EQ(state().controlVecs[kControl], (std::array<int32_t, 3>{3, 2, 5}));

    // Other modes do nothing.
    state().calls.clear();
    EXPECT_EQ(tenvik::onIterations(kControl, kEffect, nullptr, 2), 0);
    EXPECT_EQ(tenvik::onWeight(kControl, kEffect, nullptr, -1), 0);
    EXPECT_TRUE(state().calls.empty());
}

TEST_F(PanelTest, WeightWithoutAMapSetsEveryWeightToOne) {
    float weights[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    fakehost::OneTargetList targets(21, weights, 4);
    // The first number is 0, so no map is used, although the second is 1.
    state().controlVecs[kControl] = {0, 1, 0};
    // Taking the selection applies it to the target's weights at once, without a target update
    // message.
    EXPECT_EQ(tenvik::onWeight(kControl, kEffect, nullptr, 0), 0);
    for (float w : weights) EXPECT_EQ(w, 1.0f);
}

TEST_F(PanelTest, ThreadsSetTheCountAndRewriteTheSettingsFile) {
    const std::string dir = testsupport::makeTempDir("effect-threads");
    const std::string path = dir + "/Tenvik.ini";
    // The file starts with a different count, so an 8 read back can only come from the rewrite.
    testsupport::writeFile(path, "num_threads: 4\n");
    char savedPath[tenvik::kPathBufferSize];
    // settingsPath is a global buffer. It is copied whole and restored at the end, so that later
    // tests do not write to this temporary file.
    std::memcpy(savedPath, tenvik::settingsPath, sizeof savedPath);
    std::snprintf(tenvik::settingsPath, sizeof tenvik::settingsPath, "%s", path.c_str());

    // The callback also changes OpenMP's own maximum, which is put back once it has been checked.
    const int savedMaxThreads = omp_get_max_threads();
    state().controlInts[kControl] = 8;
    EXPECT_EQ(tenvik::onThreads(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(instance->threadCount, 8);
    EXPECT_EQ(tenvik::threadCountSetting, 8);
    EXPECT_EQ(omp_get_max_threads(), 8);
    omp_set_num_threads(savedMaxThreads);
    // Unlike Iterations and Weight, this control asks for no refresh.
    EXPECT_EQ(state().interfaceUpdates, 0);
    EXPECT_EQ(testsupport::readFile(path), "num_threads: 8");

    // Shown: the instance takes the process-wide count.
    tenvik::threadCountSetting = 6;
    EXPECT_EQ(tenvik::onThreads(kControl, kEffect, nullptr, 1), 0);
    // The thread count belongs to the process: showing the control overwrites the instance's 8
    // with the 6 set elsewhere.
    EXPECT_EQ(instance->threadCount, 6);
    EXPECT_EQ(state().controlInts[kControl], 6);

    std::memcpy(tenvik::settingsPath, savedPath, sizeof savedPath);
}

TEST_F(PanelTest, UpdateObjectsNeedsATargetList) {
    state().targetList = nullptr;
    EXPECT_EQ(tenvik::onUpdateObjects(kControl, kEffect, nullptr, 0), 1);
    // The target list is looked up in both modes, so even mode 1 gives 1 without one.
    EXPECT_EQ(tenvik::onUpdateObjects(kControl, kEffect, nullptr, 1), 1);
    HostTargetList list{};
    state().targetList = &list;
    EXPECT_EQ(tenvik::onUpdateObjects(kControl, kEffect, nullptr, 0), 0);
    EXPECT_EQ(tenvik::onUpdateObjects(kControl, kEffect, nullptr, 1), 0);
    EXPECT_EQ(state().interfaceUpdates, 0);
    // The list is a local variable, and TearDown destroys the instance after it is gone, so the
    // pointer must not be left behind.
    state().targetList = nullptr;
}

TEST_F(PanelTest, CallbacksForAMissingInstanceReturnOne) {
    using Callback = int32_t (*)(uint32_t, uint32_t, void*, int32_t);
    const Callback callbacks[] = {tenvik::onIterations,    tenvik::onWeight,   tenvik::onThreads,
                                  tenvik::onCurrent,       tenvik::onUpdateObjects,
                                  tenvik::onAdd,           tenvik::onDel,      tenvik::onCreateNull,
                                  tenvik::onCreateProcedural};
    // With an object chosen, Add would have something to append, which gives the final count check
    // its meaning.
    state().controlObjects[tenvik::newPopup] = 11;
    for (Callback callback : callbacks) {
        // The lookup comes before the mode is considered, so the buttons also report a missing
        // instance in mode 1, where they would otherwise do nothing.
        for (int32_t mode : {0, 1}) {
            state().calls.clear();
            EXPECT_EQ(callback(kControl, 99, nullptr, mode), 1);
            EXPECT_EQ(state().calls,
                      std::vector<std::string>{"fxMessageSend 99 \"Tenvik.mp\" 256 \"Tenvik data "
                                               "not found!\" \"Error\""});
        }
    }
    // The live instance of effect 7 has gained nothing from calls made for effect 99.
    EXPECT_EQ(instance->colliders->count, 0);
}

TEST_F(PanelTest, WithoutServicesTheTargetCallbacksChangeNothing) {
    removeServices();
    state().controlVecs[kControl] = {1, 1, 0};
    EXPECT_EQ(tenvik::onWeight(kControl, kEffect, nullptr, 0), 1);
    // The service is checked before the selection is stored, so a refused call leaves the old
    // value.
    EXPECT_EQ(instance->weightSelection[0], 0);
    EXPECT_EQ(tenvik::onUpdateObjects(kControl, kEffect, nullptr, 0), 1);
    // TearDown sends a destroy, which needs the services.
    installServices();
}

}  // namespace
