// Placeholder until the transforms are written.
#include "geom/xform.h"
namespace tenvik {
void identityXform(Xform*) {}
void channelXform(const Vec3*, const Vec3*, const Vec3*, const Vec3*, Xform*) {}
void multiplyXform(Xform*, const Xform*, const Xform*) {}
void worldXform(uint32_t, Xform*, uint32_t) {}
Vec3 transformPoint(const Xform*, const Vec3* p) { return *p; }
}  // namespace tenvik
