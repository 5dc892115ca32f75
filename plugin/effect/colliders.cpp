// The host side of the collider kinds.
#include "plugin/effect/colliders.h"

#include "host/host_codes.h"
#include "plugin/platform/host_table.h"

namespace tenvik {

const ColliderKind ellipsoidKind = {
    /*init*/ ellipsoidInit,
    /*update*/ ellipsoidUpdate,
    /*collide*/ ellipsoidCollide,
    /*destroy*/ ellipsoidDestroy,
};

const ColliderKind meshColliderKind = {
    /*init*/ meshColliderInit,
    /*update*/ meshColliderUpdate,
    /*collide*/ meshColliderCollide,
    /*destroy*/ meshColliderDestroy,
};

void appendCollider(ColliderList* list, uint32_t objectId) {
    const bool geometric =
        HOST_HAS(fxObjectIsGeometric) && HOST_FN(fxObjectIsGeometric)(objectId, 0) != 0;
    appendColliderOfKind(list, objectId, geometric ? &meshColliderKind : &ellipsoidKind);
}

void ellipsoidUpdate(Collider* self) {
    EllipsoidData* data = static_cast<EllipsoidData*>(self->data);
    if (data == nullptr) return;
    Xform matrix;
    identityXform(&matrix);
    if (HOST_HAS(fxMatrixGet)) {
        const double frame = HOST_HAS(fxFrameGet) ? HOST_FN(fxFrameGet)() : 0.0;
        // Straight into the collider's matrix, as the host is asked to fill it.
        HOST_FN(fxMatrixGet)(self->objectId, hostcode::kObjectMatrix, frame, data->matrix.m,
                             hostcode::kObjectMatrixMode);
        ellipsoidSetMatrix(self, &data->matrix);
        return;
    }
    ellipsoidSetMatrix(self, &matrix);
}

void meshColliderInit(Collider* self, uint32_t objectId) {
    int32_t count = 0;
    if (HOST_HAS(fxMeshNumPoints)) HOST_FN(fxMeshNumPoints)(objectId, &count, 0);
    meshColliderInitCount(self, count);
}

}  // namespace tenvik
