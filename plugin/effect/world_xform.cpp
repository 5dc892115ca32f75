// World transform of a host object: its transform channels and its parents' read from the
// host, each local transform applied with applyChannelXform.
#include "plugin/effect/world_xform.h"

#include <cstring>

#include "host/host_codes.h"
#include "plugin/platform/host_table.h"

namespace tenvik {

namespace {

// A parent chain longer than this can only be a cycle in the host's answers; the walk stops
// there instead of spinning forever on the host's thread.
constexpr int kMaxParentDepth = 100000;

double calcFrame() { return HOST_HAS(fxFrameCalcGet) ? HOST_FN(fxFrameCalcGet)() : 0.0; }

uint32_t parentOf(uint32_t objectId) {
    return HOST_HAS(fxObjectParent) ? HOST_FN(fxObjectParent)(objectId, 0) : 0u;
}

void readChannels(uint32_t objectId, uint32_t flags, TransformChannels* block) {
    double values[12] = {};
    HOST_FN(fxChannelsGet)(objectId, hostcode::kTransformChannels, calcFrame(), values, flags);
    std::memcpy(block, values, sizeof values);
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
        applyChannelXform(m, &current, &upper.childOffset);
        current = upper;
        parent = parentOf(parent);
    }
    const Vec3 zero = {0.0, 0.0, 0.0};
    applyChannelXform(m, &current, &zero);
}

}  // namespace tenvik
