// Colliders on blocks of points: each kind's box and many-points operation, the list as one
// evaluation meets it, and a block's points against it.
#include <cmath>

#include "plugin/collide/collider.h"

namespace tenvik {

namespace {

bool ellipsoidBox(const Collider* self, ColliderBox* box) {
    const EllipsoidData* data = static_cast<const EllipsoidData*>(self->data);
    // Without its data an ellipsoid moves nothing.
    *box = data ? data->bounds : ColliderBox{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    return true;
}

bool meshColliderBox(const Collider*, ColliderBox* box) {
    *box = ColliderBox{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    return true;
}

void meshColliderPoints(Collider*, Vec3*, int32_t, uint64_t) {}

// Any other collide operation: no box, one call per point.
bool anywhere(const Collider*, ColliderBox*) { return false; }

void onePointAtATime(Collider* self, Vec3* points, int32_t count, uint64_t skip) {
    Vec3 scratch{0.0, 0.0, 0.0};
    for (int32_t k = 0; k < count; ++k)
        if (!(skip >> k & 1u)) self->collide(self, &points[k], &scratch, &points[k]);
}

const ColliderBlockKind ellipsoidBlocks = {
    /*bounds*/ ellipsoidBox,
    /*points*/ ellipsoidCollidePoints,
    /*pointsAvx2*/ ellipsoidCollidePointsAvx2,
};
const ColliderBlockKind meshColliderBlocks = {
    /*bounds*/ meshColliderBox,
    /*points*/ meshColliderPoints,
    /*pointsAvx2*/ nullptr,
};
const ColliderBlockKind otherBlocks = {
    /*bounds*/ anywhere,
    /*points*/ onePointAtATime,
    /*pointsAvx2*/ nullptr,
};

bool isEmpty(const ColliderBox& b) { return b.minX > b.maxX || b.minY > b.maxY || b.minZ > b.maxZ; }

// Whether no point of box a can lie in box b (a point equal to a bound is inside, as in the
// ellipsoid's own test).
bool apart(const ColliderBox& a, const ColliderBox& b) {
    return a.maxX < b.minX || a.minX > b.maxX || a.maxY < b.minY || a.minY > b.maxY ||
           a.maxZ < b.minZ || a.minZ > b.maxZ;
}

// One collider's turn on the block.
inline void collideWith(Collider* collider, ColliderPointsFn points, ColliderPointsFn pointsAvx2,
                        Vec3* block, int32_t count, uint64_t skip, bool avx2) {
    if (avx2 && pointsAvx2)
        pointsAvx2(collider, block, count, skip);
    else
        points(collider, block, count, skip);
}

}  // namespace

const ColliderBlockKind* blockKindOf(const Collider* collider) {
    if (!collider || !collider->collide) return nullptr;
    if (collider->collide == ellipsoidCollide) return &ellipsoidBlocks;
    if (collider->collide == meshColliderCollide) return &meshColliderBlocks;
    return &otherBlocks;
}

void prepareColliders(const ColliderList* list, PreparedColliders* prepared) {
    prepared->count = 0;
    prepared->list = list;
    prepared->rest = 0;
    if (!list || list->count <= 0 || !list->items) {
        prepared->list = nullptr;
        return;
    }
    int32_t c = 0;
    for (; c < list->count && prepared->count < kPreparedColliders; ++c) {
        Collider* collider = &list->items[c];
        const ColliderBlockKind* kind = blockKindOf(collider);
        if (!kind) continue;
        PreparedCollider entry{collider, kind->points, kind->pointsAvx2, {}, false};
        entry.bounded = kind->bounds(collider, &entry.box);
        if (entry.bounded && isEmpty(entry.box)) continue;  // moves no point
        prepared->items[prepared->count++] = entry;
    }
    prepared->rest = c;
}

ColliderBox boxOfPoints(const Vec3* points, int32_t count, uint64_t skip) {
    ColliderBox box{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    for (int32_t k = 0; k < count; ++k) {
        if (skip >> k & 1u) continue;
        const Vec3& p = points[k];
        // A comparison with NaN is false: such a coordinate widens nothing.
        if (p.x < box.minX) box.minX = p.x;
        if (p.x > box.maxX) box.maxX = p.x;
        if (p.y < box.minY) box.minY = p.y;
        if (p.y > box.maxY) box.maxY = p.y;
        if (p.z < box.minZ) box.minZ = p.z;
        if (p.z > box.maxZ) box.maxZ = p.z;
    }
    return box;
}

void collideBlock(const PreparedColliders* prepared, Vec3* points, int32_t count,
                  uint64_t skip, const ColliderBox& pointsBox, bool avx2) {
    const uint64_t all = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    if (count <= 0 || (skip & all) == all) return;
    // A collider that ran has moved points, perhaps out of the box they had: the box is
    // taken again from the points before the next collider's test.
    // (Given all space, the points are not boxed at all: each kind tests them itself.)
    ColliderBox box = pointsBox;
    const bool boxed = !(box.minX == -HUGE_VAL && box.maxX == HUGE_VAL && box.minY == -HUGE_VAL &&
                         box.maxY == HUGE_VAL && box.minZ == -HUGE_VAL && box.maxZ == HUGE_VAL);
    bool moved = false;
    auto turn = [&](Collider* collider, ColliderPointsFn many, ColliderPointsFn manyAvx2,
                    bool bounded, const ColliderBox& own) {
        if (moved && boxed) box = boxOfPoints(points, count, skip);
        moved = false;
        if (bounded && boxed && apart(box, own)) return;
        collideWith(collider, many, manyAvx2, points, count, skip, avx2);
        moved = true;
    };
    for (int32_t c = 0; c < prepared->count; ++c) {
        const PreparedCollider& entry = prepared->items[c];
        turn(entry.collider, entry.points, entry.pointsAvx2, entry.bounded, entry.box);
    }
    const ColliderList* list = prepared->list;
    if (!list) return;
    for (int32_t c = prepared->rest; c < list->count; ++c) {
        Collider* collider = &list->items[c];
        const ColliderBlockKind* kind = blockKindOf(collider);
        if (!kind) continue;
        ColliderBox own;
        const bool bounded = kind->bounds(collider, &own);
        if (bounded && isEmpty(own)) continue;
        turn(collider, kind->points, kind->pointsAvx2, bounded, own);
    }
}

}  // namespace tenvik
