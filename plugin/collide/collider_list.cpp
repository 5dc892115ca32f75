// The collider list of an effect instance: an array that grows by doubling.
#include <cstdlib>
#include <cstring>

#include "plugin/collide/collider.h"

namespace tenvik {

namespace {

constexpr int32_t kFirstCapacity = 4;

// Room for at least one more record, keeping the colliders; false when memory is short.
// A list whose capacity does not cover its count (built by hand with an exact array) is
// treated as holding exactly count records.
bool reserveOneMore(ColliderList* list) {
    const int32_t n = list->count;
    if (list->items != nullptr && list->capacity > n) return true;
    const int32_t grown =
        n < kFirstCapacity ? kFirstCapacity : (n > kMaxColliders / 2 ? kMaxColliders : 2 * n);
    if (grown <= n) return false;
    Collider* items =
        static_cast<Collider*>(std::calloc(static_cast<size_t>(grown), sizeof(Collider)));
    if (items == nullptr) return false;
    if (n > 0 && list->items != nullptr)
        std::memcpy(items, list->items, sizeof(Collider) * static_cast<size_t>(n));
    std::free(list->items);
    list->items = items;
    list->capacity = grown;
    return true;
}

}  // namespace

bool appendColliderOfKind(ColliderList* list, uint32_t objectId, const ColliderKind* kind) {
    if (list == nullptr || kind == nullptr || list->count < 0 || list->count >= kMaxColliders)
        return false;
    if (!reserveOneMore(list)) return false;
    const int32_t n = list->count;
    Collider* added = &list->items[n];
    std::memset(added, 0, sizeof(Collider));
    added->objectId = objectId;
    added->init = kind->init;
    added->update = kind->update;
    added->collide = kind->collide;
    added->destroy = kind->destroy;

    added->init(added, objectId);
    if (added->data == nullptr) {
        // The kind's data could not be had: a collider without it is not listed.
        std::memset(added, 0, sizeof(Collider));
        return false;
    }
    list->count = n + 1;
    return true;
}

void removeCollider(ColliderList* list, int32_t index) {
    if (list == nullptr || list->items == nullptr || index < 0 || index >= list->count) return;
    const int32_t n = list->count;
    Collider* removed = &list->items[index];
    if (removed->destroy != nullptr) removed->destroy(removed);
    std::memmove(&list->items[index], &list->items[index + 1],
                 sizeof(Collider) * static_cast<size_t>(n - 1 - index));
    std::memset(&list->items[n - 1], 0, sizeof(Collider));
    list->count = n - 1;
    if (list->count == 0) {
        std::free(list->items);
        list->items = nullptr;
        list->capacity = 0;
    }
}

void clearColliders(ColliderList* list) {
    if (list == nullptr) return;
    if (list->items != nullptr) {
        for (int32_t i = 0; i < list->count; ++i) {
            Collider* collider = &list->items[i];
            if (collider->destroy != nullptr) collider->destroy(collider);
        }
    }
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

}  // namespace tenvik
