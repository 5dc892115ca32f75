// The per-effect instance record and the effect messages.
#ifndef TENVIK_EFFECT_INSTANCE_H
#define TENVIK_EFFECT_INSTANCE_H

#include <cstdint>

#include "collide/collider.h"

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
