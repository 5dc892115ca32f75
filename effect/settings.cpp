// The effect's settings stored with the scene, in the block "TenvikData".
#include <cstdio>

#include "effect/instance.h"
#include "host/host_codes.h"
#include "shell/host_table.h"

namespace tenvik {

namespace {

constexpr uint32_t kObjectReferenceFlag = hostcode::kObjectReferenceFlag;

// "CollisionItem_" and any 32-bit index fit with room to spare.
struct ItemKey {
    char text[32];
    explicit ItemKey(int32_t index) { std::snprintf(text, sizeof text, "CollisionItem_%d", index); }
};

}  // namespace

void saveSettings(RelaxInstance* instance, void* block) {
    if (!instance || !block) return;
    const ColliderList* colliders = instance->colliders;
    const int32_t count = colliders && colliders->items ? colliders->count : 0;
    HOST_FN(fxArgSaveInt)(block, "Iterations", instance->iterations, 0);
    HOST_FN(fxArgSaveWeight)(block, "StregthWeightTool", instance->weightSelection, 0);
    HOST_FN(fxArgSaveInt)(block, "CollisionItemsNum", count, 0);
    for (int32_t i = 0; i < count; ++i) {
        const ItemKey key(i);
        HOST_FN(fxArgSaveObj)(block, key.text, colliders->items[i].objectId,
                              kObjectReferenceFlag);
    }
}

void loadSettings(RelaxInstance* instance, void* block) {
    if (!instance || !block) return;
    HOST_FN(fxArgLoadInt)(block, "Iterations", &instance->iterations);
    HOST_FN(fxArgLoadWeight)(block, "StregthWeightTool", instance->weightSelection);
    int32_t count = 0;
    HOST_FN(fxArgLoadInt)(block, "CollisionItemsNum", &count);
    for (int32_t i = 0; i < count; ++i) {
        const ItemKey key(i);
        // Reset before every read: an item the host cannot supply leaves 0, which adds
        // nothing, rather than repeating the previous item's object.
        HostObject objectId = 0;
        HOST_FN(fxArgLoadObj)(block, key.text, &objectId);
        if (objectId != 0 && instance->colliders) appendCollider(instance->colliders, objectId);
    }
    if (HOST_HAS(useful_FetchTargetList))
        fillListWeights(HOST_FN(useful_FetchTargetList)(instance->objectId, 0),
                        instance->weightSelection);
    rebuildColliderNames(instance);
}

}  // namespace tenvik
