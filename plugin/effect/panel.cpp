// The effect panel: its controls, their callbacks and the collider commands.
#include "plugin/effect/panel.h"

#include <cstdio>
#include <cstdlib>

#include "plugin/effect/colliders.h"
#include "plugin/effect/instance.h"
#include "plugin/effect/iteration_limit.h"
#include "plugin/effect/targets.h"
#include "host/host_codes.h"
#include "plugin/platform/host_table.h"
#include "plugin/platform/log.h"
#include "plugin/platform/settings_file.h"

namespace tenvik {

// Builds the effect's controls once and serves them for every effect: the host passes the effect's
// id to a callback, which looks up that effect's instance and then stores the control's value
// (mode 0) or shows the stored one (mode 1). The two popup ids are shared by all effects, so
// createPanel must have set them before a collider command or a name list uses them. Collider
// commands change the instance's list and then refresh the panel; onCurrent rebuilds the names the
// popup shows. A name array must stay allocated while the popup points at it.
uint32_t newPopup = 0;
uint32_t currentPopup = 0;
// The address also serves as a marker: an instance whose colliderNames equals it owns no names, so
// this array must stay static and is never freed.
const char* noneList[] = {"(none)", nullptr};
const char* colliderTypeFilter[] = {"Null", "Procedural", nullptr};

namespace {

constexpr int32_t kNameSize = 1024;
const char* const kCollisionObjectName = "Tenvik_Collision";

// The cast only fits the type of colliderNames; nothing writes through the result, because
// freeOwnedNames skips this array.
char** noneNames() { return const_cast<char**>(noneList); }

void showNames(const char* const* names) {
    HOST_FN(fxCR_PopupList)(currentPopup, 2, 150, names, 0);
}

void refreshPanel() { HOST_FN(fxInterfaceUpdate)(hostcode::kRefreshPanel, 0); }

void place(HostControl control, int32_t x, int32_t y) { HOST_FN(fxConSetPos)(control, x, y); }

// Tells the user that the effect's list is full and the object is not added.
void tellColliderLimit(HostObject effect, HostObject objectId) {
    if (!HOST_HAS(fxMessageSend)) return;
    char name[256] = {};
    // If the host cannot give names, the buffer stays empty and the warning is still sent, without
    // a name.
    if (HOST_HAS(fxObjectGetName))
        HOST_FN(fxObjectGetName)(objectId, name, static_cast<int32_t>(sizeof name), 0);
    name[sizeof name - 1] = '\0';
    // Room for the longest name, 255 characters, plus the sentence around it.
    char text[384];
    std::snprintf(text, sizeof text, "An effect holds at most %d colliders; %s is not added.",
                  static_cast<int>(kMaxColliders), name);
    HOST_FN(fxMessageSend)(effect, "Tenvik.mp", hostcode::kMessageUser, text, "Warning");
}

// Appends the object as the last collider, refreshes the panel and selects that entry. A
// full list takes no more: the user is told and nothing else changes.
void addCollider(RelaxInstance* instance, HostObject objectId) {
    if (!instance->colliders) return;
    // The limit is checked before anything changes, so a refused object leaves list, names and
    // selection as they were.
    if (instance->colliders->count >= kMaxColliders) {
        tellColliderLimit(instance->objectId, objectId);
        return;
    }
    appendCollider(instance->colliders, objectId);
    refreshPanel();
    // Selected after the refresh, because the popup has the new entry only once the names are
    // rebuilt. The third collider gets index 2.
    HOST_FN(fxConSetInt)(currentPopup, instance->colliders->count - 1);
}

// Names for the colliders, each an owned zero-filled 1024-byte buffer, then a null entry;
// null when memory is short (nothing is left allocated then).
char** buildNames(const ColliderList* colliders) {
    const int32_t count = colliders->count;
    // One pointer more than there are colliders: three need four. The zero fill makes the last one
    // the null that ends the list for the popup and for freeOwnedNames.
    char** names = static_cast<char**>(effectCalloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (!names) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        char* name = static_cast<char*>(effectCalloc(kNameSize, 1));
        if (!name) {
            // Only the entries before i have buffers, so exactly those are freed before the array
            // itself.
            for (int32_t j = 0; j < i; ++j) std::free(names[j]);
            std::free(names);
            return nullptr;
        }
        names[i] = name;
        HOST_FN(fxObjectGetName)(colliders->items[i].objectId, name, kNameSize, 0);
        name[kNameSize - 1] = '\0';  // the popup reads it as a C string whatever the host wrote
    }
    return names;
}

// Every callback runs inside this: the instance is looked up first (1 when it is missing),
// and nothing thrown below crosses into the host.
template <typename Body>
int32_t withInstance(HostObject effect, Body body) {
    try {
        RelaxInstance* instance = fetchInstance(effect);
        // fetchInstance has already told the user, so only the code is returned.
        if (!instance) return 1;
        return body(instance);
    } catch (...) {
        return 1;
    }
}

// Frees an owned name array (noneList is static) and leaves noneList in its place.
void freeOwnedNames(RelaxInstance* instance) {
    char** names = instance->colliderNames;
    if (names && names != noneNames()) {
        // Stops at the null entry, so the array needs no stored length; buildNames never leaves a
        // null between names.
        for (char** entry = names; *entry; ++entry) {
            std::free(*entry);
            *entry = nullptr;
        }
        std::free(names);
    }
    instance->colliderNames = noneNames();
}

}  // namespace

void releaseColliderNames(RelaxInstance* instance) {
    if (!instance || !instance->colliderNames || instance->colliderNames == noneNames()) return;
    showNames(noneList);
    freeOwnedNames(instance);
}

void rebuildColliderNames(RelaxInstance* instance) {
    if (!instance) return;
    // The popup may still show the old array, so it is moved to noneList before that array is
    // freed.
    showNames(noneList);
    freeOwnedNames(instance);
    const ColliderList* colliders = instance->colliders;
    char** names = nullptr;
    if (colliders && colliders->count > 0 && colliders->items) names = buildNames(colliders);
    // An empty list and a failed allocation both end at "(none)", so colliderNames is not null
    // afterwards.
    instance->colliderNames = names ? names : noneNames();
    showNames(instance->colliderNames);
}

void createPanel() {
    logLine("IN_CREATE\n", 10);
    const HostControl block = HOST_FN(fxCC_Block)("Tenvik", 0, 0, 32);

    place(HOST_FN(fxCC_DragInt)("Iterations", onIterations, 1, 0, 100, 1, 0), 55, 10);
    place(HOST_FN(fxCC_Button)("Update Objects", onUpdateObjects, 0, 100), 120, 10);
    place(HOST_FN(fxCC_WeightCombo)("Weight", onWeight, 1, 165, 0), 55, 30);
    // Pull and Push have no callback here: they are channels that createInstance sets up with
    // their defaults, not fields of the instance.
    place(HOST_FN(fxCC_ChannelFloat)("Pull", nullptr, 0, 0, 0), 55, 60);
    place(HOST_FN(fxCC_ChannelFloat)("Push", nullptr, 0, 1, 0), 55, 80);
    place(HOST_FN(fxCC_Area)("Collisions", 0, 0, 190, 20, hostcode::kAreaFlags), 5, 110);
    // The id is kept because onAdd, the callback of another control, reads the chosen object from
    // this popup.
    newPopup = HOST_FN(fxCC_ObjectPopup)("New", nullptr, 0, 150, colliderTypeFilter, nullptr,
                                         nullptr, hostcode::kObjectPopupFlags);
    place(newPopup, 55, 130);
    place(HOST_FN(fxCC_Button)("Add", onAdd, 0, 40), 210, 130);
    currentPopup = HOST_FN(fxCC_PopupList)("Current", onCurrent, 1, 150, noneList, 0);
    place(currentPopup, 55, 150);
    place(HOST_FN(fxCC_Button)("Del", onDel, 0, 40), 210, 150);
    place(HOST_FN(fxCC_Area)("Create as collision object", 0, 0, 240, 20, hostcode::kAreaFlags), 5, 180);
    place(HOST_FN(fxCC_Button)("Null", onCreateNull, 0, 75), 55, 200);
    place(HOST_FN(fxCC_Button)("Procedural", onCreateProcedural, 0, 75), 135, 200);
    place(HOST_FN(fxCC_DragInt)("Threads", onThreads, 1, 1, 1, 1, 0), 75, 240);

    HOST_FN(fxInterfaceBlockSet)("Animate", "Animate", nullptr, block, 0);
    HOST_FN(fxInterfaceBlockSet)("Setup", "Setup", nullptr, block, 0);
    HOST_FN(fxInterfaceBlockSet)("Animate", "Animate", "Spline", 0, 0);
}

extern "C" {

int32_t onIterations(uint32_t control, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (mode == 0) {
            // Starts from the kept value, so a read that writes nothing leaves the count
            // unchanged.
            int32_t requested = instance->iterations;
            HOST_FN(fxConGetInt)(control, &requested);
            instance->iterations = boundIterations(effect, requested, "The panel's");
            // Shows the value really kept: after an entry of 25000 the control is set to 10000 in
            // mode 1.
            refreshPanel();
        } else if (mode == 1) {
            HOST_FN(fxConSetInt)(control, instance->iterations);
        }
        return 0;
    });
}

int32_t onWeight(uint32_t control, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (mode == 0) {
            // Checked before the selection is read, so a refused change leaves the old selection
            // in place.
            if (!HOST_HAS(useful_FetchTargetList)) return 1;
            HOST_FN(fxConGetVeci3)(control, instance->weightSelection);
            // A null list is accepted and changes nothing; a selection whose first number is 0
            // sets the weights to 1.
            fillListWeights(HOST_FN(useful_FetchTargetList)(effect, 0),
                            instance->weightSelection);
            refreshPanel();
        } else if (mode == 1) {
            HOST_FN(fxConSetVeci3)(control, instance->weightSelection);
        }
        return 0;
    });
}

int32_t onThreads(uint32_t control, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (mode == 0) {
            HOST_FN(fxConGetInt)(control, &instance->threadCount);
            // The thread count is one setting for the whole plugin: it is applied and written to
            // the settings file here, and other effects take it over when their control is next
            // shown.
            threadCountSetting = instance->threadCount;
            applyThreadCount(threadCountSetting);
            writeThreadSetting(threadCountSetting);
        } else if (mode == 1) {
            instance->threadCount = threadCountSetting;
            HOST_FN(fxConSetInt)(control, threadCountSetting);
        }
        return 0;
    });
}

int32_t onCurrent(uint32_t, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        // A new choice in the popup needs no action, since onDel reads the selection when it runs.
        if (mode == 1) rebuildColliderNames(instance);
        return 0;
    });
}

int32_t onUpdateObjects(uint32_t, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (!HOST_HAS(useful_FetchTargetList)) return 1;
        void* list = HOST_FN(useful_FetchTargetList)(effect, 0);
        // Comes before the mode test, so a missing list answers 1 in either mode.
        if (!list) return 1;
        // Frees and sets up each record again, so points, polygons and weights are read anew from
        // the host.
        if (mode == 0) rebuildTargets(instance, list);
        return 0;
    });
}

int32_t onAdd(uint32_t, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (mode != 0) return 0;
        HostObject chosen = 0;
        HOST_FN(fxConGetObj)(newPopup, &chosen);
        // Zero means that no object is chosen.
        if (chosen != 0) addCollider(instance, chosen);
        return 0;
    });
}

int32_t onDel(uint32_t, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        // While "(none)" is shown, its index 0 names no collider. This also holds when names could
        // not be allocated for a list that has entries, so no unseen collider is removed.
        if (mode != 0 || instance->colliderNames == noneNames() || !instance->colliders)
            return 0;
        ColliderList* colliders = instance->colliders;
        int32_t selection = -1;
        HOST_FN(fxConGetInt)(currentPopup, &selection);
        if (selection < 0 || selection >= colliders->count) return 0;
        removeCollider(colliders, selection);
        refreshPanel();
        // Count is read after the removal. Of three entries, removing index 0 keeps 0 selected and
        // removing index 2 selects 1; removing the only entry gives -1.
        HOST_FN(fxConSetInt)(currentPopup,
                             selection < colliders->count ? selection : colliders->count - 1);
        return 0;
    });
}

int32_t onCreateNull(uint32_t, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (mode != 0) return 0;
        const HostObject created = HOST_FN(fxToolCreate)("Null", kCollisionObjectName, 0, 0);
        // The new object takes the same path as a chosen one, with the same limit and selection.
        if (created != 0) addCollider(instance, created);
        return 0;
    });
}

int32_t onCreateProcedural(uint32_t, uint32_t effect, void*, int32_t mode) {
    return withInstance(effect, [&](RelaxInstance* instance) {
        if (mode != 0) return 0;
        const HostObject created =
            HOST_FN(fxToolCreate)("Procedural", kCollisionObjectName, 0, 0);
        if (created == 0) return 0;
        const double one = 1.0;
        // Each scale channel is set to 1 and then also given a key of 1, before the object joins
        // the list.
        for (int32_t channel = hostcode::kFirstScaleChannel;
             channel <= hostcode::kLastScaleChannel; ++channel)
            HOST_FN(fxChannelsSet)(created, channel, &one, hostcode::kSetChannelFlags);
        for (int32_t channel = hostcode::kFirstScaleChannel;
             channel <= hostcode::kLastScaleChannel; ++channel)
            HOST_FN(fxKeyChannelsSet)(created, 0, channel, &one, 0);
        addCollider(instance, created);
        return 0;
    });
}

}  // extern "C"

}  // namespace tenvik
