// Collision objects and the collider list of an effect instance, on the values they are
// handed: the host side of the two kinds (reading matrices and point counts) is in plugin/effect/.
#ifndef TENVIK_COLLIDE_COLLIDER_H
#define TENVIK_COLLIDE_COLLIDER_H

#include <cstdint>

#include "plugin/geom/vec3.h"
#include "plugin/geom/xform.h"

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

/// The four operations of one kind, filled into each Collider of that kind.
struct ColliderKind {
    ColliderInitFn init;
    ColliderUpdateFn update;
    ColliderCollideFn collide;
    ColliderDestroyFn destroy;
};

/// items: room for capacity records, of which the first count are the colliders; owned, null
/// while count is 0. The array grows by doubling, so n appends copy O(n) records in all.
/// Allocated with std::calloc, released with std::free (clearColliders does both).
struct ColliderList {
    int32_t count;
    Collider* items;
    int32_t capacity;
};

/// The most colliders one list holds. Each costs the panel a 1024-byte name and every point
/// of every target meets each one in every pass, so a list this long is already far beyond
/// any use; the cap bounds the memory and time that a stored block or a long run of panel
/// commands can ask for.
constexpr int32_t kMaxColliders = 1 << 16;

struct EllipsoidBounds {
    double minX, maxX, minY, maxY, minZ, maxZ;
};

struct EllipsoidData {
    Xform matrix;   ///< the object's transform at the last update
    Xform inverse;  ///< 3x3: offset from centre to unit-sphere coordinates; row 3: centre
    EllipsoidBounds bounds;
};

/// Largest point count for which a mesh collider reserves its buffers (1.5 GiB each).
constexpr int32_t kMaxMeshColliderPoints = 1 << 26;

struct MeshColliderData {
    int32_t pointCount;
    Vec3* pointBufferA;  ///< pointCount points, owned, never read; null when pointCount is 0
    Vec3* pointBufferB;  ///< pointCount points, owned, never read; null when pointCount is 0
};

/// Appends a collider of the given kind for the object and runs the kind's init on it (with
/// count still the old one). False, and the list's colliders as they were, when the list
/// holds kMaxColliders already or memory for the array or the kind's data cannot be had.
bool appendColliderOfKind(ColliderList* list, uint32_t objectId, const ColliderKind* kind);
/// Destroys the collider at index and closes the gap within the array (freed, and items
/// null, when the list becomes empty); an index outside the list does nothing.
void removeCollider(ColliderList* list, int32_t index);
/// Destroys every collider in list order and frees the array: the list is empty after.
void clearColliders(ColliderList* list);

/// init: data = an EllipsoidData holding the unit sphere at the origin (left null when
/// memory is short). setMatrix: matrix = *matrix (which may be the data's own), and the
/// inverse and bounds from it; nothing without data. collide: self->data must be set; reads inPoint whole before writing, so outPoint may be
/// inPoint; only reads the collider, so many threads may call it at once. A point exactly at
/// the centre has no ray of its own and leaves along the first axis, to centre + matrix row 0.
void ellipsoidInit(Collider* self, uint32_t objectId);
void ellipsoidSetMatrix(Collider* self, const Xform* matrix);
void ellipsoidBounds(const Xform* matrix, EllipsoidBounds* bounds);
void ellipsoidCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint);
void ellipsoidDestroy(Collider* self);
/// ellipsoidCollide in place on count points (at most 32) but those whose bit is set in
/// skip; the same bits as one call per point. A point outside the bounds is left as it is
/// without further work.
void ellipsoidCollidePoints(Collider* self, Vec3* points, int32_t count, uint32_t skip);
/// ellipsoidCollide on four points given by their coordinates (x, y, z: four each, 32-byte
/// aligned, written in place) but those whose bit is set in skip, on AVX2 vectors: the
/// same bits as one call per point. Only for a processor with AVX2 (the caller checks).
void ellipsoidCollideFourAvx2(const Collider* self, double* x, double* y, double* z,
                              uint32_t skip);

/// initCount: data = a MeshColliderData of count points (a negative count reads as 0). Both
/// buffers are null, and pointCount 0, when the count is beyond kMaxMeshColliderPoints or
/// either buffer cannot be allocated. update and collide do nothing.
void meshColliderInitCount(Collider* self, int32_t count);
void meshColliderUpdate(Collider* self);
void meshColliderCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint);
void meshColliderDestroy(Collider* self);

}  // namespace tenvik

#endif
