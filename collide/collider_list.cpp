// Placeholder until the colliders are written.
#include "collide/collider.h"
namespace tenvik {
void appendCollider(ColliderList*, uint32_t) {}
void removeCollider(ColliderList*, int32_t) {}
}  // namespace tenvik
