// Object transforms: four rows of four doubles, points as row vectors.
#ifndef TENVIK_GEOM_XFORM_H
#define TENVIK_GEOM_XFORM_H

#include <cstdint>

#include "plugin/geom/vec3.h"

namespace tenvik {

/// Rows 0 to 2: the images of the X, Y and Z axes (fourth element 0); row 3: the
/// translation (fourth element 1). Element (r, c) is m[r * 4 + c]. The same layout as the
/// host's fxMatrixGet.
struct Xform {
    double m[16];
};

/// The twelve doubles of an object's transform channels (channel selector 40).
struct TransformChannels {
    Vec3 position;
    Vec3 angles;  ///< heading (about Y), pitch (about X), bank (about Z), radians
    Vec3 scale;
    Vec3 childOffset;
};
static_assert(sizeof(TransformChannels) == 12 * sizeof(double),
              "TransformChannels is the host's twelve doubles");

void identityXform(Xform* m);

/// The local transform of one object; origin is subtracted from position (the parent's
/// childOffset, or zero for a root).
void channelXform(const Vec3* position, const Vec3* angles, const Vec3* scale,
                  const Vec3* origin, Xform* out);

/// out = a·b (a applied first). out must not alias a or b.
void multiplyXform(Xform* out, const Xform* a, const Xform* b);

/// m = m·L, L the local transform of one object's channels (channelXform of its position,
/// angles and scale, with origin subtracted from the position).
void applyChannelXform(Xform* m, const TransformChannels* channels, const Vec3* origin);

Vec3 transformPoint(const Xform* m, const Vec3* p);

}  // namespace tenvik

#endif
