// World transform of a host object, built from its transform channels and its parents'.
#include <cstring>

#include "geom/xform.h"
#include "shell/host_table.h"

namespace tenvik {

namespace {

constexpr int32_t kTransformChannels = 40;

// A parent chain longer than this can only be a cycle in the host's answers; the walk stops
// there instead of spinning forever on the host's thread.
constexpr int kMaxParentDepth = 100000;

static_assert(sizeof(TransformChannels) == 12 * sizeof(double),
              "TransformChannels is the host's twelve doubles");

double calcFrame() { return HOST_HAS(fxFrameCalcGet) ? HOST_FN(fxFrameCalcGet)() : 0.0; }

uint32_t parentOf(uint32_t objectId) {
    return HOST_HAS(fxObjectParent) ? HOST_FN(fxObjectParent)(objectId, 0) : 0u;
}

void readChannels(uint32_t objectId, uint32_t flags, TransformChannels* block) {
    double values[12] = {};
    HOST_FN(fxChannelsGet)(objectId, kTransformChannels, calcFrame(), values, flags);
    std::memcpy(block, values, sizeof values);
}

// m = m·L, L the local transform of block with origin subtracted from its position.
void applyLocal(Xform* m, const TransformChannels* block, const Vec3* origin) {
    Xform local;
    Xform product;
    channelXform(&block->position, &block->angles, &block->scale, origin, &local);
    multiplyXform(&product, m, &local);
    *m = product;
}

}  // namespace

void worldXform(uint32_t objectId, Xform* m, uint32_t flags) {
    // Without a channel reader the host can tell nothing: the world transform is the identity.
    if (!HOST_HAS(fxChannelsGet)) return;

    TransformChannels current;
    TransformChannels upper;
    readChannels(objectId, flags, &current);
    uint32_t parent = parentOf(objectId);
    for (int depth = 0; parent != 0 && depth < kMaxParentDepth; ++depth) {
        readChannels(parent, flags, &upper);
        applyLocal(m, &current, &upper.childOffset);
        current = upper;
        parent = parentOf(parent);
    }
    const Vec3 zero = {0.0, 0.0, 0.0};
    applyLocal(m, &current, &zero);
}

}  // namespace tenvik
