// The per-effect instance record and the effect messages of module message 11.
#include "plugin/effect/instance.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "plugin/effect/panel.h"
#include "plugin/effect/settings.h"
#include "plugin/effect/targets.h"
#include "host/host_codes.h"
#include "plugin/platform/host_table.h"
#include "plugin/platform/settings_file.h"
#include "plugin/relax/solver.h"

namespace tenvik {

const char* const instanceDataKey = "TenvikDataKey";

void* (*effectCalloc)(size_t count, size_t size) = std::calloc;

namespace {

const char* const kBlockName = "TenvikData";

// The instances this library has created and not yet destroyed, so that a second Create
// for the same effect object can release the first one without asking the host.
std::vector<RelaxInstance*> liveInstances;

auto ofObject(uint32_t objectId) {
    return [objectId](const RelaxInstance* instance) { return instance->objectId == objectId; };
}

bool isLive(uint32_t objectId) {
    return std::any_of(liveInstances.begin(), liveInstances.end(), ofObject(objectId));
}

// Before a Create: an instance of this library still attached to the effect object is
// released as a destroy would. One that the host no longer holds is only forgotten, without
// a not-found message: the host may still hand it to the old list's callbacks, so it is not
// freed.
void releaseEarlierInstance(uint32_t objectId) {
    if (!isLive(objectId)) return;
    if (HOST_FN(fxDataGet)(objectId, instanceDataKey, 0)) {
        destroyInstance(objectId);
        return;
    }
    liveInstances.erase(
        std::remove_if(liveInstances.begin(), liveInstances.end(), ofObject(objectId)),
        liveInstances.end());
}

// The target-list services arrive with message 31, after the entry; until then (or when the
// host lacks one) their slots are null and every message that would use them is refused.
bool servicesFor(uint64_t code) {
    switch (code) {
    case hostcode::kEffectCreate: return HOST_HAS(useful_CreateTargetList);
    case hostcode::kEffectDestroy:
        return HOST_HAS(useful_FetchTargetList) && HOST_HAS(useful_DeleteTargetList);
    case hostcode::kEffectLoad: return HOST_HAS(useful_FetchTargetList);
    case hostcode::kEffectTargetUpdate:
        return HOST_HAS(useful_FetchTargetList) && HOST_HAS(useful_TargetListEffectUpdate);
    default: return true;
    }
}

int32_t createMessage(uint32_t objectId) {
    // A second create for an effect that has its instance would orphan the first one and
    // its colliders: release it first. The host replaces the target list.
    releaseEarlierInstance(objectId);
    RelaxInstance* instance = createInstance(objectId);
    if (!instance) return 1;
    HOST_FN(useful_CreateTargetList)(objectId, 0, 1, setupTarget, freeTarget, copyTarget,
                                     static_cast<int32_t>(sizeof(RelaxTarget)), instance);
    return 0;
}

int32_t destroyMessage(uint32_t objectId) {
    if (!fetchInstance(objectId)) return 1;
    destroyInstance(objectId);
    // The instance goes whatever the host answers; a missing list has nothing to delete.
    void* list = HOST_FN(useful_FetchTargetList)(objectId, 0);
    if (list) HOST_FN(useful_DeleteTargetList)(list);
    return 0;
}

int32_t targetUpdateMessage(uint32_t objectId) {
    RelaxInstance* instance = fetchInstance(objectId);
    if (!instance) return 1;
    // The message is handled whatever the host answers: without a list there is nothing
    // to update, and only a missing instance yields 1.
    void* list = HOST_FN(useful_FetchTargetList)(objectId, 0);
    if (!list) return 0;
    HOST_FN(useful_TargetListEffectUpdate)(list);
    fillListWeights(list, instance->weightSelection);
    return 0;
}

int32_t dispatch(void* context, uint32_t objectId, uint64_t code) {
    switch (code) {
    case hostcode::kEffectCreate: return createMessage(objectId);
    case hostcode::kEffectDestroy: return destroyMessage(objectId);
    case hostcode::kEffectLoad: {
        RelaxInstance* instance = fetchInstance(objectId);
        if (!instance) return 1;
        loadSettings(instance, HOST_FN(fxFormatGet)(context, kBlockName));
        return 0;
    }
    case hostcode::kEffectSave: {
        RelaxInstance* instance = fetchInstance(objectId);
        if (!instance) return 1;
        saveSettings(instance, HOST_FN(fxFormatNew)(context, kBlockName, 0));
        return 0;
    }
    case hostcode::kEffectPresence: return fetchInstance(objectId) ? 0 : 1;
    case hostcode::kEffectTargetUpdate: return targetUpdateMessage(objectId);
    default: return 0;
    }
}

}  // namespace

void fillListWeights(void* list, const int32_t* selection) {
    if (!list) return;
    const HostTargetList* targets = static_cast<const HostTargetList*>(list);
    if (!targets->records) return;
    for (int32_t row = 0; row < targets->count; ++row)
        fillWeights(targetAt(targets->records, row), selection);
}

RelaxInstance* createInstance(uint32_t objectId) {
    RelaxInstance* instance =
        static_cast<RelaxInstance*>(effectCalloc(1, sizeof(RelaxInstance)));
    ColliderList* colliders =
        static_cast<ColliderList*>(effectCalloc(1, sizeof(ColliderList)));
    bool registered = false;
    if (instance && colliders) {
        try {
            liveInstances.push_back(instance);
            registered = true;
        } catch (...) {
        }
    }
    if (!registered) {
        std::free(instance);
        std::free(colliders);
        return nullptr;
    }
    const RelaxOptions defaults;
    instance->objectId = objectId;
    instance->iterations = defaults.iterations;
    instance->colliders = colliders;
    instance->colliderNames = nullptr;

    HOST_FN(fxChannelSetup)(objectId, "Pull", hostcode::kPullChannel, hostcode::kEffectChannelKind,
                            defaults.pull, nullptr, nullptr, 0);
    HOST_FN(fxChannelSetup)(objectId, "Push", hostcode::kPushChannel, hostcode::kEffectChannelKind,
                            defaults.push, nullptr, nullptr, 0);
    for (int32_t channel = hostcode::kFirstOptionChannel; channel <= hostcode::kLastOptionChannel;
         ++channel)
        HOST_FN(fxChannelOptionsSet)(objectId, channel, hostcode::kChannelOption);

    instance->threadCount = threadCountSetting;
    HOST_FN(fxDataSet)(objectId, instanceDataKey, 0, instance);
    rebuildColliderNames(instance);
    applyThreadCount(instance->threadCount);
    return instance;
}

RelaxInstance* fetchInstance(uint32_t objectId) {
    void* data = HOST_FN(fxDataGet)(objectId, instanceDataKey, 0);
    if (!data) {
        HOST_FN(fxMessageSend)(objectId, "Tenvik.mp", hostcode::kMessageUser,
                               "Tenvik data not found!", "Error");
        return nullptr;
    }
    return static_cast<RelaxInstance*>(data);
}

void destroyInstance(uint32_t objectId) {
    RelaxInstance* instance = fetchInstance(objectId);
    if (!instance) return;
    if (ColliderList* colliders = instance->colliders) {
        clearColliders(colliders);
        std::free(colliders);
        instance->colliders = nullptr;
    }
    releaseColliderNames(instance);
    HOST_FN(fxDataFree)(objectId, instanceDataKey, 0);
    liveInstances.erase(std::remove(liveInstances.begin(), liveInstances.end(), instance),
                        liveInstances.end());
    std::free(instance);
}

int32_t handleEffectMessage(void* context, uint32_t objectId, uint64_t code) {
    try {
        if (!servicesFor(code)) return 1;
        return dispatch(context, objectId, code);
    } catch (...) {
        return 1;
    }
}

}  // namespace tenvik
