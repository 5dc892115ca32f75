// The per-effect instance record and the effect messages.
#ifndef TENVIK_EFFECT_INSTANCE_H
#define TENVIK_EFFECT_INSTANCE_H

#include <cstddef>
#include <cstdint>

#include "collide/collider.h"
#include "effect/colliders.h"

namespace tenvik {

/// One per effect object, attached to it as host data under instanceDataKey.
struct RelaxInstance {
    uint32_t objectId;
    int32_t iterations;
    int32_t weightSelection[3];
    ColliderList* colliders;    ///< owned
    char** colliderNames;       ///< owned array of owned 1024-byte names, or noneList
    int32_t threadCount;
};

extern const char* const instanceDataKey;

RelaxInstance* createInstance(uint32_t objectId);
/// The attached instance, or null after showing "Tenvik data not found!".
RelaxInstance* fetchInstance(uint32_t objectId);
void destroyInstance(uint32_t objectId);
int32_t handleEffectMessage(void* context, uint32_t objectId, uint64_t code);

/// Stored settings (block "TenvikData").
void saveSettings(RelaxInstance* instance, void* block);
void loadSettings(RelaxInstance* instance, void* block);

/// The panel.
void createPanel();
void rebuildColliderNames(RelaxInstance* instance);
extern uint32_t newPopup;
extern uint32_t currentPopup;
extern const char* noneList[];
extern const char* colliderTypeFilter[];

/// Allocator for the instance, its collider list and the collider names: zero-filled like
/// calloc, null when memory is short. Tests replace it to exercise that path.
extern void* (*effectCalloc)(size_t count, size_t size);

/// Refreshes the weights of every record of a target list (null: none) from selection.
void fillListWeights(void* list, const int32_t* selection);
/// Frees the instance's owned name array, pointing the "Current" popup at noneList first so
/// it never holds freed names; colliderNames becomes noneList. Nothing happens for noneList.
void releaseColliderNames(RelaxInstance* instance);

extern "C" {
int32_t onIterations(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onWeight(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onThreads(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onCurrent(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onUpdateObjects(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onAdd(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onDel(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onCreateNull(uint32_t control, uint32_t effect, void* unused, int32_t mode);
int32_t onCreateProcedural(uint32_t control, uint32_t effect, void* unused, int32_t mode);
}

}  // namespace tenvik

#endif
