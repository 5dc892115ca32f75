// The effect's settings stored with the scene, in the block "TenvikData".
#include <cstdio>

#include "plugin/effect/settings.h"

#include "plugin/effect/colliders.h"
#include "plugin/effect/iteration_limit.h"
#include "plugin/effect/panel.h"
#include "host/host_codes.h"
#include "plugin/platform/host_table.h"

namespace tenvik {

namespace {

// What the object id of a collider item holds until the host writes it: no host object has
// this id, so an id still holding it after the read was not written.
constexpr HostObject kUnreadObject = 0xFFFFFFFFu;
// Missing collider items in a row after which the stored list counts as ended.
constexpr int32_t kMissingItemRun = 64;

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
                              hostcode::kObjectReferenceFlag);
    }
}

void loadSettings(RelaxInstance* instance, void* block) {
    if (!instance || !block) return;
    int32_t iterations = instance->iterations;
    HOST_FN(fxArgLoadInt)(block, "Iterations", &iterations);
    instance->iterations = boundIterations(instance->objectId, iterations, "The stored");
    HOST_FN(fxArgLoadWeight)(block, "StregthWeightTool", instance->weightSelection);
    int32_t count = 0;
    HOST_FN(fxArgLoadInt)(block, "CollisionItemsNum", &count);
    // The stored count alone cannot be trusted: items are read only while the block has
    // them, so a count far beyond the items stored costs nothing. An item is missing when
    // the host writes no id, or answers 0 with an id of 0 (an item that names no object any
    // more answers 1 with 0). A missing item or a few are passed over, so that the items
    // after a gap still load; a run of kMissingItemRun missing items ends the list. A list
    // that holds kMaxColliders takes no more, and the items after are not read.
    const int32_t before = instance->colliders ? instance->colliders->count : 0;
    int32_t held = 0;
    int32_t missingRun = 0;
    bool full = false;
    for (int32_t i = 0; i < count && missingRun < kMissingItemRun; ++i) {
        const ItemKey key(i);
        HostObject objectId = kUnreadObject;
        const int32_t found = HOST_FN(fxArgLoadObj)(block, key.text, &objectId);
        if (objectId == kUnreadObject || (found == 0 && objectId == 0)) {
            ++missingRun;
            continue;
        }
        missingRun = 0;
        if (objectId != 0 && instance->colliders) {
            if (instance->colliders->count >= kMaxColliders) {
                full = true;
                break;
            }
            appendCollider(instance->colliders, objectId);
        }
        ++held;
    }
    if (full && HOST_HAS(fxMessageSend)) {
        char text[192];
        std::snprintf(text, sizeof text,
                      "The stored settings count %d colliders, more than the %d an effect "
                      "holds; %d are loaded.",
                      static_cast<int>(count), static_cast<int>(kMaxColliders),
                      static_cast<int>(instance->colliders->count - before));
        HOST_FN(fxMessageSend)(instance->objectId, "Tenvik.mp", hostcode::kMessageUser, text,
                               "Warning");
    } else if (held < count && HOST_HAS(fxMessageSend)) {
        char text[192];
        std::snprintf(text, sizeof text,
                      "The stored settings count %d colliders but hold only %d; those are "
                      "loaded.",
                      static_cast<int>(count), static_cast<int>(held));
        HOST_FN(fxMessageSend)(instance->objectId, "Tenvik.mp", hostcode::kMessageUser, text,
                               "Warning");
    }
    if (HOST_HAS(useful_FetchTargetList))
        fillListWeights(HOST_FN(useful_FetchTargetList)(instance->objectId, 0),
                        instance->weightSelection);
    rebuildColliderNames(instance);
}

}  // namespace tenvik
