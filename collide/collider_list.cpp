// The collider list of an effect instance: an array of exactly count records.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "collide/collider.h"

namespace tenvik {

void appendColliderOfKind(ColliderList* list, uint32_t objectId, const ColliderKind* kind) {
    if (list == nullptr || kind == nullptr || list->count < 0 || list->count == INT32_MAX) return;
    Collider* oldItems = list->items;
    const int32_t n = list->count;

    Collider* items = static_cast<Collider*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(Collider)));
    if (items == nullptr) return;
    if (n > 0 && oldItems != nullptr) std::memcpy(items, oldItems, sizeof(Collider) * static_cast<size_t>(n));

    Collider* added = &items[n];
    added->objectId = objectId;
    added->init = kind->init;
    added->update = kind->update;
    added->collide = kind->collide;
    added->destroy = kind->destroy;

    list->items = items;
    added->init(added, objectId);
    if (added->data == nullptr) {
        // The kind's data could not be had: a collider without it is not listed.
        list->items = oldItems;
        std::free(items);
        return;
    }
    list->count = n + 1;
    std::free(oldItems);
}

void removeCollider(ColliderList* list, int32_t index) {
    if (list == nullptr || list->items == nullptr || index < 0 || index >= list->count) return;
    Collider* oldItems = list->items;
    const int32_t n = list->count;
    const size_t before = static_cast<size_t>(index);
    const size_t after = static_cast<size_t>(n - 1 - index);

    Collider* removed = &oldItems[index];
    if (removed->destroy != nullptr) removed->destroy(removed);

    Collider* items = nullptr;
    if (n > 1) {
        items = static_cast<Collider*>(std::calloc(static_cast<size_t>(n - 1), sizeof(Collider)));
        if (items == nullptr) {
            // No memory for the smaller array: close the gap inside the old one, which then
            // has one spare record at its end.
            std::memmove(&oldItems[index], &oldItems[index + 1], sizeof(Collider) * after);
            std::memset(&oldItems[n - 1], 0, sizeof(Collider));
            list->count = n - 1;
            return;
        }
        std::memcpy(items, oldItems, sizeof(Collider) * before);
        std::memcpy(&items[index], &oldItems[index + 1], sizeof(Collider) * after);
    }
    list->items = items;
    list->count = n - 1;
    std::free(oldItems);
}

}  // namespace tenvik
