// Collision objects and the collider list of an effect instance.
#ifndef TENVIK_COLLIDE_COLLIDER_H
#define TENVIK_COLLIDE_COLLIDER_H

#include <cstdint>

#include "geom/vec3.h"
#include "geom/xform.h"

namespace tenvik {

struct Collider;

/// The four operations of a collider kind.
typedef void (*ColliderInitFn)(Collider* self, uint32_t objectId);
typedef void (*ColliderUpdateFn)(Collider* self);
/// Pushes one point out. outPoint may be the same storage as inPoint; safe to call from
/// many threads at once on the same collider.
typedef void (*ColliderCollideFn)(Collider* self, Vec3* outPoint, Vec3* outOffset,
                                  const Vec3* inPoint);
typedef void (*ColliderDestroyFn)(Collider* self);

/// One collision object. Records live by value in the list's array and move by copying.
struct Collider {
    uint32_t objectId;
    void* data;  ///< EllipsoidData or MeshColliderData, owned; null until init has run
    ColliderInitFn init;
    ColliderUpdateFn update;
    ColliderCollideFn collide;
    ColliderDestroyFn destroy;
};

/// items: exactly count records, owned; null in a new list.
struct ColliderList {
    int32_t count;
    Collider* items;
};

struct EllipsoidBounds {
    double minX, maxX, minY, maxY, minZ, maxZ;
};

struct EllipsoidData {
    Xform matrix;   ///< the object's transform at the last update
    Xform inverse;  ///< 3x3: offset from centre to unit-sphere coordinates; row 3: centre
    EllipsoidBounds bounds;
};

struct MeshColliderData {
    int32_t pointCount;
    Vec3* pointBufferA;  ///< pointCount points, owned, never read
    Vec3* pointBufferB;  ///< pointCount points, owned, never read
};

/// Appends a collider for the object; its kind follows from fxObjectIsGeometric.
void appendCollider(ColliderList* list, uint32_t objectId);
/// Destroys the collider at index and closes the gap; an index outside the list does nothing.
void removeCollider(ColliderList* list, int32_t index);

void ellipsoidInit(Collider* self, uint32_t objectId);
void ellipsoidUpdate(Collider* self);
void ellipsoidBounds(const Xform* matrix, EllipsoidBounds* bounds);
void ellipsoidCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint);
void ellipsoidDestroy(Collider* self);

void meshColliderInit(Collider* self, uint32_t objectId);
void meshColliderUpdate(Collider* self);
void meshColliderCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint);
void meshColliderDestroy(Collider* self);

}  // namespace tenvik

#endif
