// A small recording host for in-process tests of the effect code: the plug-in's own
// functions (linked from tenvik_core) call these through tenvik::hostTable. Each fixture
// installs them, and the table is restored after every test.
#ifndef TENVIK_TESTS_EFFECT_FAKE_HOST_H
#define TENVIK_TESTS_EFFECT_FAKE_HOST_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/effect/colliders.h"
#include "plugin/effect/instance.h"
#include "plugin/effect/panel.h"
#include "plugin/effect/settings.h"
#include "plugin/effect/targets.h"
#include "host/host_codes.h"
#include "plugin/platform/host_table.h"
#include "plugin/platform/settings_file.h"
#include "plugin/relax/target.h"

namespace fakehost {

// Stands in for the host while effect code runs in a test: the extern "C" fakes receive calls made
// through tenvik::hostTable, and FakeHostTest puts them in their slots. The fakes share one State,
// returned by state(); a test fills in the answers there first and afterwards reads what was
// recorded. Many fakes append a text line to State::calls, while others store values or bump
// counters. SetUp replaces the State, so answers have to be prepared after it has run.
struct StoredValue {
    std::string kind;  ///< "int", "weight", "obj"
    int32_t intValue = 0;
    std::array<int32_t, 3> weight{0, 0, 0};
    uint32_t flags = 0;
};

/// A stored int or object id, as a load answers it.
inline StoredValue storedInt(int32_t value) {
    // kind and flags keep their defaults, because the load fakes read just intValue or weight.
    StoredValue s;
    s.intValue = value;
    return s;
}

/// A stored weight selection.
inline StoredValue storedWeight(std::array<int32_t, 3> selection) {
    StoredValue s;
    s.weight = selection;
    return s;
}

/// Everything the fake host knows and has been told.
struct State {
    std::vector<std::string> calls;  ///< "name arg ..." of the calls worth checking
    // Keyed by object id and key text, so one object can hold several pointers. The map does not
    // own them: erasing an entry frees nothing.
    std::map<std::pair<uint32_t, std::string>, void*> data;
    // Answers for fxObjectGetName; fakeToolCreate adds the names of the objects it makes.
    std::map<uint32_t, std::string> names;
    // A test can preset a control's value here as if the user had entered it; fakeConSetInt
    // overwrites the same entry.
    std::map<uint32_t, int32_t> controlInts;
    std::map<uint32_t, std::array<int32_t, 3>> controlVecs;
    std::map<uint32_t, uint32_t> controlObjects;
    std::vector<std::vector<std::string>> popupLists;  ///< every fxCR_PopupList, as strings
    // This is the caller's pointer, not a copy, so a test can check which array is shown. The
    // array must still be alive when its entries are read through it.
    const char* const* shownList = nullptr;           ///< the list the popup holds now
    int32_t interfaceUpdates = 0;
    // Shared by all the fxCC_ fakes, so ids follow creation order: after a reset the first control
    // is 100 and the second 101.
    uint32_t nextControl = 100;
    uint32_t nextObject = 500;
    bool toolCreateFails = false;
    std::vector<std::pair<std::string, StoredValue>> block;  ///< in the order written
    // Separate from block: a saved value cannot be loaded until the test also puts it here.
    std::map<std::string, StoredValue> loadable;              ///< what loads answer
    // Counts load attempts by key, including those for keys that loadable lacks.
    std::map<std::string, int32_t> loadCounts;
    HostTargetList* targetList = nullptr;  ///< what useful_FetchTargetList answers
    int32_t targetListCreates = 0;
    int32_t targetListDeletes = 0;
    int32_t targetListUpdates = 0;
    // The user pointer and record size passed to the latest useful_CreateTargetList call.
    void* createdUserData = nullptr;
    int32_t createdRecordSize = 0;
};

// A static local of an inline function is one object for the whole program, so tests and fakes in
// different source files see the same State.
inline State& state() {
    static State s;
    return s;
}

/// A target list of one record over the caller's weights, answered by useful_FetchTargetList
/// while it lives.
struct OneTargetList {
    tenvik::RelaxTarget record{};
    HostTargetList list{};
    // The record and its mesh get the same id and point count. The weights stay the caller's and
    // must outlive the use of the list.
    OneTargetList(HostObject object, float* weights, int32_t numPoints) {
        record.objectId = record.mesh.objectId = object;
        record.numPoints = record.mesh.numPoints = numPoints;
        record.mesh.weights = weights;
        list.count = 1;
        list.records = &record;
        // Must happen after SetUp, which resets this pointer to null. A second list created while
        // the first lives takes its place.
        state().targetList = &list;
    }
    ~OneTargetList() {
        // Clears the pointer only if it still names this list, so destroying an older list does
        // not unregister a newer one.
        if (state().targetList == &list) state().targetList = nullptr;
    }
    // A copy's list.records would still point at the record inside the original and would dangle
    // once that is gone.
    OneTargetList(const OneTargetList&) = delete;
    OneTargetList& operator=(const OneTargetList&) = delete;
};

// The quotes keep a null pointer apart from text: null logs as null, while the text null logs with
// quotes around it.
inline std::string str(const char* s) { return s ? std::string("\"") + s + "\"" : "null"; }
// Logs presence instead of the address, which can differ between runs and would make the expected
// text unstable.
inline std::string cb(PanelCallbackFn f) { return f ? "ptr" : "null"; }

extern "C" {
// The line holds the call name and then the arguments in call order, separated by spaces. Tests
// compare this text, so a change of format here breaks their expectations.
inline int32_t fakeMessageSend(HostObject o, const char* source, int32_t flags, const char* text,
                               const char* title) {
    state().calls.push_back("fxMessageSend " + std::to_string(o) + " " + str(source) + " " +
                            std::to_string(flags) + " " + str(text) + " " + str(title));
    return 0;
}
inline int32_t fakeDataSet(HostObject o, const char* key, int32_t, void* p) {
    // Setting the same object and key again replaces the earlier pointer without freeing it.
    state().data[{o, key}] = p;
    state().calls.push_back("fxDataSet " + std::to_string(o) + " " + str(key));
    return 0;
}
inline void* fakeDataGet(HostObject o, const char* key, int32_t) {
    // Uses find, not operator[], so asking for a missing key answers null and leaves no empty
    // entry behind.
    auto it = state().data.find({o, key});
    return it == state().data.end() ? nullptr : it->second;
}
inline int32_t fakeDataFree(HostObject o, const char* key, int32_t) {
    // Forgets the pointer only; whoever allocated the memory still has to release it.
    state().data.erase({o, key});
    state().calls.push_back("fxDataFree " + std::to_string(o) + " " + str(key));
    return 0;
}
inline int32_t fakeChannelSetup(HostObject o, const char* name, int32_t channel, int32_t kind,
                                double value, void* r0, void* r1, int32_t flags) {
    char text[160];
    // %g drops trailing zeros, so a value of 1.0 is logged as 1 and 0.5 as 0.5. The temporary from
    // str(name) lives until the end of this statement, which keeps c_str() valid. A line longer
    // than the buffer is cut, not overrun.
    std::snprintf(text, sizeof text, "fxChannelSetup %u %s %d %d %g %s %s %d", o,
                  str(name).c_str(), channel, kind, value, r0 ? "ptr" : "null",
                  r1 ? "ptr" : "null", flags);
    state().calls.push_back(text);
    return 0;
}
inline int32_t fakeChannelOptionsSet(HostObject o, int32_t channel, int32_t options) {
    state().calls.push_back("fxChannelOptionsSet " + std::to_string(o) + " " +
                            std::to_string(channel) + " " + std::to_string(options));
    return 0;
}
inline int32_t fakeChannelsSet(HostObject o, int32_t channel, const double* v, uint32_t flags) {
    char text[120];
    // Logs the first value only and reads it without a null check, so v must point to at least one
    // double.
    std::snprintf(text, sizeof text, "fxChannelsSet %u %d [%g] %u", o, channel, *v, flags);
    state().calls.push_back(text);
    return 0;
}
inline int32_t fakeKeyChannelsSet(HostObject o, int32_t a, int32_t channel, const double* v,
                                  int32_t flags) {
    char text[120];
    std::snprintf(text, sizeof text, "fxKeyChannelsSet %u %d %d [%g] %d", o, a, channel, *v,
                  flags);
    state().calls.push_back(text);
    return 0;
}
inline int32_t fakeCRPopupList(HostControl c, int32_t a, int32_t w, const char* const* list,
                               int32_t b) {
    std::vector<std::string> entries;
    // Copies the strings at once, so the recorded entries stay right even if the caller later
    // rebuilds or frees its list. A null list is recorded as an empty one.
    for (const char* const* e = list; e && *e; ++e) entries.emplace_back(*e);
    state().popupLists.push_back(entries);
    state().shownList = list;
    state().calls.push_back("fxCR_PopupList " + std::to_string(c) + " " + std::to_string(a) +
                            " " + std::to_string(w) + " " + std::to_string(b));
    return 0;
}
inline int32_t fakeObjectGetName(HostObject o, char* buffer, int32_t size, int32_t flags) {
    state().calls.push_back("fxObjectGetName " + std::to_string(o) + " " + std::to_string(size) +
                            " " + std::to_string(flags));
    // An unknown id gets an empty name, since operator[] adds one. Longer names are cut to fit
    // with the terminator: size 4 turns Plane into Pla.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", state().names[o].c_str());
    return 0;
}
inline int32_t fakeObjectIsGeometric(HostObject, int32_t) { return 0; }
inline int32_t fakeMatrixGet(HostObject, int32_t, double, double* m, int32_t) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this writes the identity for
    // every object.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
    return 0;
}
// Serves both fxFrameGet and fxFrameCalcGet, so the two agree on frame 1.
inline double fakeFrame() { return 1.0; }
inline int32_t fakeInterfaceUpdate(int32_t what, int32_t flags) {
    ++state().interfaceUpdates;
    state().calls.push_back("fxInterfaceUpdate " + std::to_string(what) + " " +
                            std::to_string(flags));
    return 0;
}
inline int32_t fakeConGetInt(HostControl c, int32_t* out) {
    auto it = state().controlInts.find(c);
    // A control without a preset value leaves *out as the caller initialised it, which lets a test
    // see the caller's default come through.
    if (it != state().controlInts.end()) *out = it->second;
    return 0;
}
inline int32_t fakeConSetInt(HostControl c, int32_t v) {
    state().controlInts[c] = v;
    state().calls.push_back("fxConSetInt " + std::to_string(c) + " " + std::to_string(v));
    return 0;
}
inline int32_t fakeConGetVeci3(HostControl c, int32_t* out) {
    // Unlike fakeConGetInt, an unknown control writes three zeros here, because operator[] creates
    // a zeroed entry.
    auto v = state().controlVecs[c];
    std::memcpy(out, v.data(), sizeof(int32_t) * 3);
    return 0;
}
inline int32_t fakeConSetVeci3(HostControl c, const int32_t* v) {
    // Stored for a later fakeConGetVeci3 but not logged; check controlVecs instead of calls.
    state().controlVecs[c] = {v[0], v[1], v[2]};
    return 0;
}
inline int32_t fakeConGetObj(HostControl c, HostObject* out) {
    auto it = state().controlObjects.find(c);
    if (it != state().controlObjects.end()) *out = it->second;
    return 0;
}
inline HostObject fakeToolCreate(const char* type, const char* name, int32_t a, int32_t b) {
    state().calls.push_back("fxToolCreate " + str(type) + " " + str(name) + " " +
                            std::to_string(a) + " " + std::to_string(b));
    // The failure is decided after logging, so a refused creation still shows up in calls. It uses
    // up no object id.
    if (state().toolCreateFails) return 0;
    const HostObject id = state().nextObject++;
    // Recorded so that fakeObjectGetName can answer for the new object. The name must not be null.
    state().names[id] = name;
    return id;
}
// Hands the context back as the result, so a null context makes the lookup answer null and any
// other pointer makes it succeed.
inline void* fakeFormat(void* context, const char*) { return context; }
inline void* fakeFormatNew(void* context, const char*, int32_t) { return context; }
inline int32_t fakeSaveInt(void*, const char* key, int32_t v, uint32_t flags) {
    StoredValue s;
    s.kind = "int";
    s.intValue = v;
    s.flags = flags;
    // Appends without looking for the key, so a key saved twice appears twice and the order of
    // writing can be checked.
    state().block.emplace_back(key, s);
    return 0;
}
inline int32_t fakeSaveWeight(void*, const char* key, const int32_t* v, uint32_t flags) {
    StoredValue s;
    s.kind = "weight";
    s.weight = {v[0], v[1], v[2]};
    s.flags = flags;
    state().block.emplace_back(key, s);
    return 0;
}
inline int32_t fakeSaveObj(void*, const char* key, HostObject v, uint32_t flags) {
    StoredValue s;
    s.kind = "obj";
    // The id shares intValue with plain ints; kind tells them apart, and fakeLoadObj casts the
    // number back.
    s.intValue = static_cast<int32_t>(v);
    s.flags = flags;
    state().block.emplace_back(key, s);
    return 0;
}
// Loads leave the output alone for a key the block does not hold, as a host may.
inline int32_t fakeLoadInt(void*, const char* key, int32_t* out) {
    // Counted before the lookup, so a test can also prove that a key was never asked for.
    ++state().loadCounts[key];
    auto it = state().loadable.find(key);
    if (it != state().loadable.end()) *out = it->second.intValue;
    return 0;
}
inline int32_t fakeLoadObj(void*, const char* key, HostObject* out) {
    ++state().loadCounts[key];
    auto it = state().loadable.find(key);
    if (it != state().loadable.end()) *out = static_cast<HostObject>(it->second.intValue);
    return 0;
}
inline int32_t fakeLoadWeight(void*, const char* key, int32_t* out) {
    ++state().loadCounts[key];
    auto it = state().loadable.find(key);
    // 12 bytes are the three int32_t values of the selection.
    if (it != state().loadable.end()) std::memcpy(out, it->second.weight.data(), 12);
    return 0;
}
// Builds nothing and calls none of the three callbacks. It answers the list the test registered,
// or null if there is none, which looks like a failed creation.
inline void* fakeCreateTargetList(HostObject, int32_t, int32_t, TargetSetupFn, TargetFreeFn,
                                  TargetCopyFn, int32_t recordSize, void* user) {
    ++state().targetListCreates;
    state().createdRecordSize = recordSize;
    state().createdUserData = user;
    return state().targetList;
}
inline void* fakeFetchTargetList(HostObject, int32_t) { return state().targetList; }
inline int32_t fakeDeleteTargetList(void*) {
    // Counts only: targetList stays set, so a later fetch still answers the same list.
    ++state().targetListDeletes;
    return 0;
}
inline int32_t fakeTargetListEffectUpdate(void*) {
    ++state().targetListUpdates;
    return 0;
}
// The weight grows with the index, so each point has its own value: point 2 gives 0.5 and point 4
// gives 1.0. Nothing is clamped, so point 6 gives 1.5.
inline int32_t fakeMeshPointWeight(HostObject, uint32_t index, int32_t, int32_t, float* out,
                                   int32_t) {
    *out = 0.25f * static_cast<float>(index);
    return 0;
}
// The fxCC_ fakes log their arguments and return a fresh id; they never invoke the callback they
// are given. For example, label Main with 1, 0, 0 logs fxCC_Block "Main" 1 0 0.
inline HostControl fakeBlock(const char* label, int32_t a, int32_t b, int32_t c) {
    state().calls.push_back("fxCC_Block " + str(label) + " " + std::to_string(a) + " " +
                            std::to_string(b) + " " + std::to_string(c));
    return state().nextControl++;
}
inline HostControl fakeArea(const char* label, int32_t a, int32_t b, int32_t w, int32_t h,
                            uint32_t f) {
    state().calls.push_back("fxCC_Area " + str(label) + " " + std::to_string(a) + " " +
                            std::to_string(b) + " " + std::to_string(w) + " " +
                            std::to_string(h) + " " + std::to_string(f));
    return state().nextControl++;
}
inline HostControl fakeButton(const char* label, PanelCallbackFn f, int32_t a, int32_t w) {
    state().calls.push_back("fxCC_Button " + str(label) + " " + cb(f) + " " + std::to_string(a) +
                            " " + std::to_string(w));
    return state().nextControl++;
}
inline HostControl fakeDragInt(const char* label, PanelCallbackFn f, int32_t a, int32_t b,
                               int32_t c, int32_t d, int32_t e) {
    state().calls.push_back("fxCC_DragInt " + str(label) + " " + cb(f) + " " + std::to_string(a) +
                            " " + std::to_string(b) + " " + std::to_string(c) + " " +
                            std::to_string(d) + " " + std::to_string(e));
    return state().nextControl++;
}
inline HostControl fakeChannelFloat(const char* label, PanelCallbackFn f, int32_t a,
                                    int32_t channel, int32_t b) {
    state().calls.push_back("fxCC_ChannelFloat " + str(label) + " " + cb(f) + " " +
                            std::to_string(a) + " " + std::to_string(channel) + " " +
                            std::to_string(b));
    return state().nextControl++;
}
inline HostControl fakePopupList(const char* label, PanelCallbackFn f, int32_t a, int32_t w,
                                 const char* const* list, int32_t b) {
    // Compares the address, not the contents: another array with equal strings is logged as other.
    state().calls.push_back("fxCC_PopupList " + str(label) + " " + cb(f) + " " +
                            std::to_string(a) + " " + std::to_string(w) + " " +
                            (list == tenvik::noneList ? "noneList" : "other") + " " +
                            std::to_string(b));
    return state().nextControl++;
}
inline HostControl fakeWeightCombo(const char* label, PanelCallbackFn f, int32_t a, int32_t w,
                                   int32_t b) {
    state().calls.push_back("fxCC_WeightCombo " + str(label) + " " + cb(f) + " " +
                            std::to_string(a) + " " + std::to_string(w) + " " +
                            std::to_string(b));
    return state().nextControl++;
}
inline HostControl fakeObjectPopup(const char* label, PanelCallbackFn f, int32_t a, int32_t w,
                                   const char* const* filter, void* r0, void* r1, uint32_t flags) {
    // As in fakePopupList, the filter is recognised by address, and the pointers are logged by
    // presence alone.
    state().calls.push_back("fxCC_ObjectPopup " + str(label) + " " + cb(f) + " " +
                            std::to_string(a) + " " + std::to_string(w) + " " +
                            (filter == tenvik::colliderTypeFilter ? "filter" : "other") + " " +
                            (r0 ? "ptr" : "null") + " " + (r1 ? "ptr" : "null") + " " +
                            std::to_string(flags));
    return state().nextControl++;
}
inline int32_t fakeConSetPos(HostControl c, int32_t x, int32_t y) {
    state().calls.push_back("fxConSetPos " + std::to_string(c) + " " + std::to_string(x) + " " +
                            std::to_string(y));
    return 0;
}
inline int32_t fakeBlockSet(const char* a, const char* b, const char* sub, HostControl block,
                            int32_t flags) {
    state().calls.push_back("fxInterfaceBlockSet " + str(a) + " " + str(b) + " " + str(sub) +
                            " " + std::to_string(block) + " " + std::to_string(flags));
    return 0;
}
}  // extern "C"

// The cast to void* drops the signature, so the compiler cannot notice a fake whose parameters
// differ from the type the slot is called with. Keep each fake in step with its host function.
#define FAKE_SLOT(name, fn) \
    ::tenvik::hostTable.slots[static_cast<int>(::tenvik::HostSlot::name)] = reinterpret_cast<void*>(fn)

/// Installs the fake host in a cleared table and restores the previous table afterwards.
class FakeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are saved before anything is changed, since TearDown can only put back what
        // was copied here. A derived fixture with its own SetUp must call this one first.
        saved_ = tenvik::hostTable;
        savedThreads_ = tenvik::threadCountSetting;
        savedCurrent_ = tenvik::currentPopup;
        savedNew_ = tenvik::newPopup;
        // Slots that are not filled below stay null instead of keeping an entry from the previous
        // table.
        tenvik::hostTable = tenvik::HostTable{};
        state() = State{};
        FAKE_SLOT(fxMessageSend, fakeMessageSend);
        FAKE_SLOT(fxDataSet, fakeDataSet);
        FAKE_SLOT(fxDataGet, fakeDataGet);
        FAKE_SLOT(fxDataFree, fakeDataFree);
        FAKE_SLOT(fxChannelSetup, fakeChannelSetup);
        FAKE_SLOT(fxChannelOptionsSet, fakeChannelOptionsSet);
        FAKE_SLOT(fxChannelsSet, fakeChannelsSet);
        FAKE_SLOT(fxKeyChannelsSet, fakeKeyChannelsSet);
        FAKE_SLOT(fxCR_PopupList, fakeCRPopupList);
        FAKE_SLOT(fxObjectGetName, fakeObjectGetName);
        FAKE_SLOT(fxObjectIsGeometric, fakeObjectIsGeometric);
        FAKE_SLOT(fxMatrixGet, fakeMatrixGet);
        FAKE_SLOT(fxFrameGet, fakeFrame);
        FAKE_SLOT(fxFrameCalcGet, fakeFrame);
        FAKE_SLOT(fxInterfaceUpdate, fakeInterfaceUpdate);
        FAKE_SLOT(fxConGetInt, fakeConGetInt);
        FAKE_SLOT(fxConSetInt, fakeConSetInt);
        FAKE_SLOT(fxConGetVeci3, fakeConGetVeci3);
        FAKE_SLOT(fxConSetVeci3, fakeConSetVeci3);
        FAKE_SLOT(fxConGetObj, fakeConGetObj);
        FAKE_SLOT(fxToolCreate, fakeToolCreate);
        FAKE_SLOT(fxFormatGet, fakeFormat);
        FAKE_SLOT(fxFormatNew, fakeFormatNew);
        FAKE_SLOT(fxArgSaveInt, fakeSaveInt);
        FAKE_SLOT(fxArgSaveWeight, fakeSaveWeight);
        FAKE_SLOT(fxArgSaveObj, fakeSaveObj);
        FAKE_SLOT(fxArgLoadInt, fakeLoadInt);
        FAKE_SLOT(fxArgLoadWeight, fakeLoadWeight);
        FAKE_SLOT(fxArgLoadObj, fakeLoadObj);
        FAKE_SLOT(fxMeshPointWeight, fakeMeshPointWeight);
        FAKE_SLOT(fxCC_Block, fakeBlock);
        FAKE_SLOT(fxCC_Area, fakeArea);
        FAKE_SLOT(fxCC_Button, fakeButton);
        FAKE_SLOT(fxCC_DragInt, fakeDragInt);
        FAKE_SLOT(fxCC_ChannelFloat, fakeChannelFloat);
        FAKE_SLOT(fxCC_PopupList, fakePopupList);
        FAKE_SLOT(fxCC_WeightCombo, fakeWeightCombo);
        FAKE_SLOT(fxCC_ObjectPopup, fakeObjectPopup);
        FAKE_SLOT(fxConSetPos, fakeConSetPos);
        FAKE_SLOT(fxInterfaceBlockSet, fakeBlockSet);
        installServices();
        // 76 and 77 lie below 100, the first id the control fakes hand out, so these two popups
        // cannot be confused with newly created controls.
        tenvik::currentPopup = 77;
        tenvik::newPopup = 76;
    }
    void TearDown() override {
        tenvik::hostTable = saved_;
        tenvik::threadCountSetting = savedThreads_;
        tenvik::currentPopup = savedCurrent_;
        tenvik::newPopup = savedNew_;
        // No earlier value is saved for this one; it goes back to std::calloc, so an allocator
        // replaced by a test does not reach the next test.
        tenvik::effectCalloc = std::calloc;
    }
    // Kept apart from SetUp so that a test can call removeServices and later bring these four
    // entries back.
    static void installServices() {
        FAKE_SLOT(useful_CreateTargetList, fakeCreateTargetList);
        FAKE_SLOT(useful_FetchTargetList, fakeFetchTargetList);
        FAKE_SLOT(useful_DeleteTargetList, fakeDeleteTargetList);
        FAKE_SLOT(useful_TargetListEffectUpdate, fakeTargetListEffectUpdate);
    }
    static void removeServices() {
        // Nulls the tail of the table, from kBoundNameCount to its end, and leaves the slots
        // before it in place.
        for (int slot = tenvik::kBoundNameCount; slot < tenvik::kHostSlotCount; ++slot)
            tenvik::hostTable.slots[slot] = nullptr;
    }
    /// Calls whose text starts with prefix, in order.
    static std::vector<std::string> callsStarting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& c : state().calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }
    /// Creates an instance through the Create message and returns it.
    static tenvik::RelaxInstance* create(uint32_t effect) {
        EXPECT_EQ(tenvik::handleEffectMessage(nullptr, effect, hostcode::kEffectCreate), 0);
        // Reads the pointer that fakeDataSet stored while the message was handled. If none was
        // stored the result is null, and the failed EXPECT_EQ above does not stop the test, so
        // callers may want to check it.
        return static_cast<tenvik::RelaxInstance*>(state().data[{effect, "TenvikDataKey"}]);
    }
    // Call it before the test ends, while the fakes are still installed to answer the host calls
    // that the message makes.
    static void destroy(uint32_t effect) {
        EXPECT_EQ(tenvik::handleEffectMessage(nullptr, effect, hostcode::kEffectDestroy), 0);
    }
    /// Object ids of the instance's colliders, in list order.
    static std::vector<uint32_t> colliderIds(const tenvik::RelaxInstance* instance) {
        std::vector<uint32_t> ids;
        // Needs an instance with a collider list; neither pointer is checked.
        for (int32_t i = 0; i < instance->colliders->count; ++i)
            ids.push_back(instance->colliders->items[i].objectId);
        return ids;
    }
    static std::vector<std::string> names(const tenvik::RelaxInstance* instance) {
        std::vector<std::string> out;
        // The array ends at a null entry, and a null array gives an empty result.
        for (char** e = instance->colliderNames; e && *e; ++e) out.emplace_back(*e);
        return out;
    }

private:
    // A full copy of the table, so the slots come back exactly as they were.
    tenvik::HostTable saved_{};
    int32_t savedThreads_ = 0;
    uint32_t savedCurrent_ = 0;
    uint32_t savedNew_ = 0;
};

}  // namespace fakehost

#endif
