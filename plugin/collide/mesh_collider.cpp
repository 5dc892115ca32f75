// The mesh collider: listed for a geometric object, it keeps two point buffers and moves
// no point.
#include <cstdlib>

#include "plugin/collide/collider.h"

namespace tenvik {

namespace {

// count is 1 to kMaxMeshColliderPoints, so the byte size cannot overflow.
Vec3* allocatePoints(int32_t count) {
    return static_cast<Vec3*>(std::malloc(sizeof(Vec3) * static_cast<size_t>(count)));
}

}  // namespace

void meshColliderInitCount(Collider* self, int32_t count) {
    MeshColliderData* data = static_cast<MeshColliderData*>(std::calloc(1, sizeof(MeshColliderData)));
    if (data == nullptr) return;
    if (count < 0) count = 0;
    if (count > 0 && count <= kMaxMeshColliderPoints) {
        data->pointBufferA = allocatePoints(count);
        if (data->pointBufferA != nullptr) data->pointBufferB = allocatePoints(count);
        if (data->pointBufferB != nullptr) {
            data->pointCount = count;
        } else {
            std::free(data->pointBufferA);
            data->pointBufferA = nullptr;
        }
    }
    self->data = data;
}

void meshColliderUpdate(Collider* /*self*/) {}

void meshColliderCollide(Collider* /*self*/, Vec3* /*outPoint*/, Vec3* /*outOffset*/,
                         const Vec3* /*inPoint*/) {}

void meshColliderDestroy(Collider* self) {
    MeshColliderData* data = static_cast<MeshColliderData*>(self->data);
    if (data == nullptr) return;
    std::free(data->pointBufferA);
    data->pointBufferA = nullptr;
    std::free(data->pointBufferB);
    data->pointBufferB = nullptr;
    std::free(data);
    self->data = nullptr;
}

}  // namespace tenvik
