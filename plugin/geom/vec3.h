// Points and vectors of the effect.
#ifndef TENVIK_GEOM_VEC3_H
#define TENVIK_GEOM_VEC3_H

namespace tenvik {

/// A point or a vector: three doubles, laid out as the host's three-double points.
struct Vec3 {
    double x;
    double y;
    double z;
};

}  // namespace tenvik

#endif
