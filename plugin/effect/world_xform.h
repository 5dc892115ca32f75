// World transform of a host object, read from the host.
#ifndef TENVIK_EFFECT_WORLD_XFORM_H
#define TENVIK_EFFECT_WORLD_XFORM_H

#include <cstdint>

#include "plugin/geom/xform.h"

namespace tenvik {

/// Replaces m by m·W, W the world transform of the object at the frame being calculated,
/// from the transform channels of the object and its parents. flags goes unchanged to every
/// fxChannelsGet call. The walk up the parents stops after 100000 of them, which only a
/// cycle in the host's answers reaches.
void worldXform(uint32_t objectId, Xform* m, uint32_t flags);

}  // namespace tenvik

#endif
