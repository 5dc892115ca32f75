// The per-effect instance record and the effect messages of module message 11.
#ifndef TENVIK_EFFECT_INSTANCE_H
#define TENVIK_EFFECT_INSTANCE_H

#include <cstddef>
#include <cstdint>

#include "plugin/collide/collider.h"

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

/// Allocator for the instance, its collider list and the collider names: zero-filled like
/// calloc, null when memory is short. Tests replace it to exercise that path.
extern void* (*effectCalloc)(size_t count, size_t size);

/// Refreshes the weights of every record of a target list (null: none) from selection.
void fillListWeights(void* list, const int32_t* selection);
}  // namespace tenvik

#endif
