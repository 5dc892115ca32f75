// The host side of the collider kinds: each kind's operations that ask the host, and the
// append that chooses the kind from the host's answer.
#ifndef TENVIK_EFFECT_COLLIDERS_H
#define TENVIK_EFFECT_COLLIDERS_H

#include <cstdint>

#include "plugin/collide/collider.h"

namespace tenvik {

/// For objects that fxObjectIsGeometric reports as not geometric: the unit sphere of the
/// object's own space under its matrix.
extern const ColliderKind ellipsoidKind;
/// For geometric objects: moves no point.
extern const ColliderKind meshColliderKind;

/// Appends a collider for the object; its kind follows from fxObjectIsGeometric (an
/// ellipsoid when the host cannot tell). When memory for the array or the kind's data
/// cannot be had, the list stays as it was.
void appendCollider(ColliderList* list, uint32_t objectId);

/// The ellipsoid's update: the object's matrix from fxMatrixGet at fxFrameGet (the
/// identity when the host has no matrix reader), then ellipsoidSetMatrix.
void ellipsoidUpdate(Collider* self);
/// The mesh collider's init: its point count from fxMeshNumPoints (0 when the host cannot
/// tell), then meshColliderInitCount.
void meshColliderInit(Collider* self, uint32_t objectId);

}  // namespace tenvik

#endif
