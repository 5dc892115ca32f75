// Collision objects and the collider list of an effect instance, on the values they are
// handed: the host side of the two kinds (reading matrices and point counts) is in plugin/effect/.
#ifndef TENVIK_COLLIDE_COLLIDER_H
#define TENVIK_COLLIDE_COLLIDER_H

#include <cmath>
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
/// ellipsoidCollide in place on count points (at most kColliderBlock) but those whose bit
/// is set in skip; the same bits as one call per point. A point outside the bounds is left
/// as it is without further work. ellipsoidCollidePointsAvx2 is the same on AVX2 vectors,
/// four points at a time (only for a processor with AVX2: the caller checks).
void ellipsoidCollidePoints(Collider* self, Vec3* points, int32_t count, uint64_t skip);
void ellipsoidCollidePointsAvx2(Collider* self, Vec3* points, int32_t count, uint64_t skip);
/// ellipsoidCollide on four points given by their coordinates (x, y, z: four each, 32-byte
/// aligned, written in place) but those whose bit is set in skip, on AVX2 vectors: the
/// same bits as one call per point. Only for a processor with AVX2 (the caller checks).
void ellipsoidCollideFourAvx2(const Collider* self, double* x, double* y, double* z,
                              uint32_t skip);

// ------------------------------------------------------------------ blocks of points

/// The most points that one many-points operation takes (one bit each in its skip mask).
constexpr int32_t kColliderBlock = 64;

/// The box of points that a collider can move: a point outside it (below a minimum or above
/// a maximum on some axis) is left exactly as it is. An empty box (a minimum above its
/// maximum) moves no point.
typedef EllipsoidBounds ColliderBox;

/// What the solver asks of a kind for blocks of points. bounds writes the box outside which
/// the collider moves no point and returns true, or returns false when it may move any
/// point. points pushes count points (at most kColliderBlock) out in place, but those whose
/// bit is set in skip, with the bits of one collide call per point; pointsAvx2 is the same
/// on AVX2 vectors (null: points serves both).
typedef bool (*ColliderBoundsFn)(const Collider* self, ColliderBox* box);
typedef void (*ColliderPointsFn)(Collider* self, Vec3* points, int32_t count, uint64_t skip);
struct ColliderBlockKind {
    ColliderBoundsFn bounds;
    ColliderPointsFn points;
    ColliderPointsFn pointsAvx2;
};

/// The block operations of a collider's kind, told by its collide operation: the ellipsoid's,
/// the mesh kind's (an empty box), or, for any other collide operation, one call of it per
/// point with no box. Null for a collider without a collide operation.
const ColliderBlockKind* blockKindOf(const Collider* collider);

/// The colliders of a list as one evaluation meets them: for the first kPreparedColliders
/// that can move a point, their box (taken once) and many-points operations; the colliders
/// past them (from the list's index rest on) are asked for theirs block by block. A
/// collider that moves no point is left out; list order is kept.
constexpr int32_t kPreparedColliders = 16;
struct PreparedCollider {
    Collider* collider;
    ColliderPointsFn points;
    ColliderPointsFn pointsAvx2;
    ColliderBox box;
    bool bounded;  ///< false: the collider may move any point, box is not used
};
struct PreparedColliders {
    int32_t count;
    PreparedCollider items[kPreparedColliders];
    const ColliderList* list;  ///< for the colliders from index rest on
    int32_t rest;              ///< list->count when every collider is prepared
};

/// Prepares list (which may be null) for the evaluation that follows. Run after every
/// collider's update and before any point is collided; the list must not change until the
/// evaluation ends.
void prepareColliders(const ColliderList* list, PreparedColliders* prepared);
/// The box of all space: with it, collideBlock asks every collider.
constexpr ColliderBox kAnywhere{-HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL};
/// Whether any collider of the prepared list can move a point.
inline bool collidersActive(const PreparedColliders* prepared) {
    return prepared->count > 0 || (prepared->list && prepared->rest < prepared->list->count);
}
/// The box of count points but those whose bit is set in skip (NaN coordinates, which no
/// kind of this folder moves with a box, left out); an empty box when none remains.
ColliderBox boxOfPoints(const Vec3* points, int32_t count, uint64_t skip);
/// Pushes count points (at most kColliderBlock) but those whose bit is set in skip out of
/// every prepared collider in list order, as one collide call per point and collider would:
/// a collider whose box lies wholly apart from pointsBox (the box of the points, or a larger
/// one) is not asked at all. avx2: use the kinds' AVX2 operations (the processor has AVX2).
void collideBlock(const PreparedColliders* prepared, Vec3* points, int32_t count,
                  uint64_t skip, const ColliderBox& pointsBox, bool avx2);

/// initCount: data = a MeshColliderData of count points (a negative count reads as 0). Both
/// buffers are null, and pointCount 0, when the count is beyond kMaxMeshColliderPoints or
/// either buffer cannot be allocated. update and collide do nothing.
void meshColliderInitCount(Collider* self, int32_t count);
void meshColliderUpdate(Collider* self);
void meshColliderCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint);
void meshColliderDestroy(Collider* self);

}  // namespace tenvik

#endif
