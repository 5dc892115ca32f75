// The effect panel: its controls, their callbacks and the collider commands.
#ifndef TENVIK_EFFECT_PANEL_H
#define TENVIK_EFFECT_PANEL_H

#include <cstdint>

#include "plugin/effect/instance.h"

namespace tenvik {

/// Builds the panel's controls (module message 29).
void createPanel();
/// Rebuilds the instance's colliderNames from its collider list and shows them in the
/// "Current" popup.
void rebuildColliderNames(RelaxInstance* instance);
/// Frees the instance's owned name array, pointing the "Current" popup at noneList first so
/// it never holds freed names; colliderNames becomes noneList. Nothing happens for noneList.
void releaseColliderNames(RelaxInstance* instance);

/// Control ids of the "New" and "Current" popups; 0 before the panel exists.
extern uint32_t newPopup;
extern uint32_t currentPopup;
/// The single entry "(none)", shown while an effect has no colliders.
extern const char* noneList[];
/// The object types the "New" popup offers.
extern const char* colliderTypeFilter[];

/// The controls' callbacks: (control, effect, unused, mode 0 changed or 1 show).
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
