// The panel: controls made by the plug-in's constructors, their values and positions, and
// the means for the runner and tests to act as the user (set a value, press a button) and as
// the host showing the panel.
//
// Control ids count from 1 in order of creation and are never reused until resetScene; a
// call about an id that no control has does nothing and reads nothing.
#include <algorithm>

#include "standin/scene_state.h"
#include "standin/trace.h"

namespace standin {

namespace {

// A popup list longer than this is cut (a list that lost its terminating null).
constexpr size_t kMaxListEntries = 1 << 16;

// What the functions below share. Controls are only appended until dropPanel clears them, so a
// control's index is its id minus 1. blockSets logs the calls to fxInterfaceBlockSet in order, and
// updates counts those to fxInterfaceUpdate.
struct Panel {
    // Appending can move the elements, so a pointer to a control must not be kept while another
    // control is made.
    std::vector<Control> controls;
    std::vector<BlockSetCall> blockSets;
    int32_t updates = 0;
};

Panel& panel() {
    static Panel instance;
    return instance;
}

// With three controls, id 3 gives the last one, and 0 or 4 gives null. The pointer is good only
// until the list changes.
Control* controlOfId(HostControl id) {
    auto& controls = panel().controls;
    if (id == 0 || id > controls.size()) return nullptr;
    return &controls[id - 1];
}

// The wider type takes both int32_t and uint32_t arguments unchanged, so large unsigned flags do
// not turn negative in the text.
std::string intText(int64_t value) { return std::to_string(value); }
// Addresses differ from run to run, so the text only says whether there is a pointer.
std::string pointerText(const void* p) { return p ? "ptr" : "null"; }

std::vector<std::string> copyList(const char* const* list) {
    std::vector<std::string> out;
    // The list itself is tested first, so a null list is never indexed and gives an empty result.
    for (size_t k = 0; list && list[k] && k < kMaxListEntries; ++k) out.emplace_back(list[k]);
    return out;
}

// Makes the control and writes its trace line: NAME "label" args...
HostControl newControl(const char* constructor, const char* label, PanelCallbackFn callback,
                       std::vector<std::string> args) {
    if (recording()) {
        TraceLine line(constructor);
        line.s(label);
        for (const auto& a : args) line.raw(a);
    }
    Control c;
    // The id is the size the list will have after the append, which is the rule controlOfId relies
    // on.
    c.id = static_cast<HostControl>(panel().controls.size() + 1);
    c.constructor = constructor;
    c.label = label ? label : "";
    c.args = std::move(args);
    c.callback = callback;
    panel().controls.push_back(std::move(c));
    // c has been moved from by now, so the id is read from the stored control.
    return panel().controls.back().id;
}

// A function pointer does not convert to const void* by itself, hence the cast.
std::string callbackText(PanelCallbackFn callback) {
    return pointerText(reinterpret_cast<const void*>(callback));
}

// Calls the control's callback as the host does; the control may be gone or the panel
// rebuilt by the time it returns, so nothing is held across the call.
int32_t callControl(const std::string& label, HostObject effect, int32_t mode) {
    // An unknown label gives -1 and a control without a callback gives 0; otherwise the callback's
    // own result is passed on.
    Control* c = findControl(label);
    if (!c) return -1;
    PanelCallbackFn callback = c->callback;
    HostControl id = c->id;
    if (!callback) return 0;
    // Created after the early returns, so the scope covers the callback and nothing else.
    PluginCallScope scope;
    return callback(id, effect, nullptr, mode);
}

}  // namespace

// Has no callback, so callControl answers 0 for it. As in the other constructors, a result of 0
// means failure, since ids start at 1.
HostControl fxCC_Block(const char* label, int32_t a, int32_t b, int32_t c) {
    try {
        return newControl("fxCC_Block", label, nullptr, {intText(a), intText(b), intText(c)});
    } catch (...) {
        return 0;
    }
}

// The numbers are kept only as text in args; a position comes from fxConSetPos.
HostControl fxCC_Area(const char* label, int32_t a, int32_t b, int32_t width, int32_t height,
                      uint32_t flags) {
    try {
        return newControl("fxCC_Area", label, nullptr,
                          {intText(a), intText(b), intText(width), intText(height), intText(flags)});
    } catch (...) {
        return 0;
    }
}

// The callback is stored with the control and runs with mode 0 when pressButton is given this
// label.
HostControl fxCC_Button(const char* label, PanelCallbackFn callback, int32_t a, int32_t width) {
    try {
        return newControl("fxCC_Button", label, callback,
                          {callbackText(callback), intText(a), intText(width)});
    } catch (...) {
        return 0;
    }
}

// The numbers are recorded but not applied: fxConSetInt and setControlInt store any value without
// comparing it to them.
HostControl fxCC_DragInt(const char* label, PanelCallbackFn callback, int32_t a, int32_t b,
                         int32_t c, int32_t d, int32_t e) {
    try {
        return newControl("fxCC_DragInt", label, callback,
                          {callbackText(callback), intText(a), intText(b), intText(c), intText(d),
                           intText(e)});
    } catch (...) {
        return 0;
    }
}

// The channel number is only recorded. Setting the control's value does not write to an object's
// channel; that is left to the callback.
HostControl fxCC_ChannelFloat(const char* label, PanelCallbackFn callback, int32_t a,
                              int32_t channel, int32_t b) {
    try {
        return newControl("fxCC_ChannelFloat", label, callback,
                          {callbackText(callback), intText(a), intText(channel), intText(b)});
    } catch (...) {
        return 0;
    }
}

// args keeps the list as it was at creation, while the control's own list can be replaced later
// through fxCR_PopupList.
HostControl fxCC_PopupList(const char* label, PanelCallbackFn callback, int32_t a, int32_t width,
                           const char* const* list, int32_t b) {
    try {
        HostControl id = newControl(
            "fxCC_PopupList", label, callback,
            {callbackText(callback), intText(a), intText(width),
             list ? bracketStrings(list) : std::string("null"), intText(b)});
        // The id belongs to the control just made, so the lookup cannot give null.
        controlOfId(id)->list = copyList(list);
        return id;
    } catch (...) {
        return 0;
    }
}

HostControl fxCC_WeightCombo(const char* label, PanelCallbackFn callback, int32_t a,
                             int32_t width, int32_t b) {
    try {
        return newControl("fxCC_WeightCombo", label, callback,
                          {callbackText(callback), intText(a), intText(width), intText(b)});
    } catch (...) {
        return 0;
    }
}

// The type filter is stored in the same field that holds a popup's entries. It is not enforced
// here: setControlObject accepts any object.
HostControl fxCC_ObjectPopup(const char* label, PanelCallbackFn callback, int32_t a,
                             int32_t width, const char* const* typeFilter, void* reserved0,
                             void* reserved1, uint32_t flags) {
    try {
        HostControl id = newControl(
            "fxCC_ObjectPopup", label, callback,
            {callbackText(callback), intText(a), intText(width),
             typeFilter ? bracketStrings(typeFilter) : std::string("null"),
             pointerText(reserved0), pointerText(reserved1), intText(flags)});
        controlOfId(id)->list = copyList(typeFilter);
        return id;
    } catch (...) {
        return 0;
    }
}

// The strings are copied: the plug-in may free its arrays right after the call.
int32_t fxCR_PopupList(HostControl control, int32_t a, int32_t width, const char* const* list,
                       int32_t b) {
    try {
        if (recording())
            TraceLine("fxCR_PopupList")
                .u(control)
                .i(a)
                .i(width)
                .raw(list ? bracketStrings(list) : std::string("null"))
                .i(b);
        Control* c = controlOfId(control);
        if (!c) return 0;
        // Replaces all entries, and a null list leaves none. The chosen value stays as it was,
        // even if the new list is shorter.
        c->list = copyList(list);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t fxConSetPos(HostControl control, int32_t x, int32_t y) {
    if (recording()) TraceLine("fxConSetPos").u(control).i(x).i(y);
    Control* c = controlOfId(control);
    if (!c) return 0;
    c->x = x;
    c->y = y;
    // Records that a position was given, which x and y alone could not show for 0, 0.
    c->placed = true;
    return 1;
}

// On failure the output is left untouched, so the caller must check the result before reading it.
int32_t fxConGetInt(HostControl control, int32_t* outValue) {
    if (recording()) TraceLine("fxConGetInt").u(control).out(outValue);
    Control* c = controlOfId(control);
    if (!c || !outValue) return 0;
    *outValue = c->intValue;
    return 1;
}

// Stores the value without running the callback; setControlInt is the one that acts as the user
// and runs it.
int32_t fxConSetInt(HostControl control, int32_t value) {
    if (recording()) TraceLine("fxConSetInt").u(control).i(value);
    Control* c = controlOfId(control);
    if (!c) return 0;
    c->intValue = value;
    return 1;
}

// Writes three values, so the caller's array must have room for them.
int32_t fxConGetVeci3(HostControl control, int32_t* outValues) {
    if (recording()) TraceLine("fxConGetVeci3").u(control).out(outValues);
    Control* c = controlOfId(control);
    if (!c || !outValues) return 0;
    std::copy(c->veci3.begin(), c->veci3.end(), outValues);
    return 1;
}

int32_t fxConSetVeci3(HostControl control, const int32_t* values) {
    if (recording())
        TraceLine("fxConSetVeci3").u(control).raw(values ? bracketInts(values, 3) : "null");
    Control* c = controlOfId(control);
    if (!c || !values) return 0;
    std::copy(values, values + 3, c->veci3.begin());
    return 1;
}

// A chosen object that has since been deleted reads as no choice (0).
int32_t fxConGetObj(HostControl control, HostObject* outObject) {
    // The check is made at each read and the control keeps the old id. Ids of deleted objects are
    // not given out again before resetScene, so it cannot come to mean another object.
    if (recording()) TraceLine("fxConGetObj").u(control).out(outObject);
    Control* c = controlOfId(control);
    if (!c || !outObject) return 0;
    *outObject = liveObject(c->objectValue) ? c->objectValue : 0;
    return 1;
}

// Repeated calls are all kept. Null names become empty strings, but a null subName stays unset,
// and the block id is stored without a check that such a control exists.
int32_t fxInterfaceBlockSet(const char* name, const char* name2, const char* subName,
                            HostControl block, int32_t flags) {
    try {
        if (recording())
            TraceLine("fxInterfaceBlockSet").s(name).s(name2).s(subName).u(block).i(flags);
        BlockSetCall call;
        call.name = name ? name : "";
        call.name2 = name2 ? name2 : "";
        if (subName) call.subName = std::string(subName);
        call.block = block;
        call.flags = flags;
        panel().blockSets.push_back(std::move(call));
        return 1;
    } catch (...) {
        return 0;
    }
}

// Counts the request and does nothing else; the arguments go to the trace alone.
int32_t fxInterfaceUpdate(int32_t what, int32_t flags) {
    if (recording()) TraceLine("fxInterfaceUpdate").i(what).i(flags);
    ++panel().updates;
    return 1;
}

const std::vector<Control>& controls() { return panel().controls; }

// Searches from the newest control back, so that of several with the same label the one made last
// is found.
Control* findControl(const std::string& label) {
    auto& controls = panel().controls;
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if (it->label == label) return &*it;
    return nullptr;
}

// The value is stored before the callback runs, so a callback that reads the control with
// fxConGetInt sees the new one. With an unknown label nothing is stored or called.
int32_t setControlInt(const std::string& label, HostObject effect, int32_t value) {
    Control* c = findControl(label);
    if (!c) return -1;
    c->intValue = value;
    return callControl(label, effect, 0);
}

// Keeps the same order as setControlInt: store first, then run the callback with mode 0.
int32_t setControlVeci3(const std::string& label, HostObject effect,
                        const std::array<int32_t, 3>& value) {
    Control* c = findControl(label);
    if (!c) return -1;
    c->veci3 = value;
    return callControl(label, effect, 0);
}

// Runs no callback, unlike the two setters above, and ignores an unknown label.
void setControlObject(const std::string& label, HostObject object) {
    if (Control* c = findControl(label)) c->objectValue = object;
}

Control* findControl(HostControl id) { return controlOfId(id); }

// Going by id reaches a control even when a newer one has the same label. The callback is copied
// out first, since it may rebuild the panel and leave c dangling.
int32_t callControl(HostControl id, HostObject effect, int32_t mode) {
    Control* c = controlOfId(id);
    if (!c) return -1;
    PanelCallbackFn callback = c->callback;
    if (!callback) return 0;
    PluginCallScope scope;
    return callback(id, effect, nullptr, mode);
}

// Sends the same mode 0 as the value setters, so a callback cannot tell a press from a change by
// its mode.
int32_t pressButton(const std::string& label, HostObject effect) {
    return callControl(label, effect, 0);
}

// Mode 1 sets showing apart from a press or a change; no value is stored beforehand.
int32_t showControl(const std::string& label, HostObject effect) {
    return callControl(label, effect, 1);
}

const std::vector<BlockSetCall>& interfaceBlockSets() { return panel().blockSets; }

int32_t interfaceUpdateCount() { return panel().updates; }

// Pointers from findControl are dead after this, and the next control gets id 1 again.
void dropPanel() {
    panel().controls.clear();
    panel().blockSets.clear();
    panel().updates = 0;
}

}  // namespace standin
