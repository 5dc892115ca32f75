// Transforms as four rows of four doubles: identity, local transform from channels, the
// affine product and the point transform.
#include "plugin/geom/xform.h"

#include <cmath>

namespace tenvik {

// Gives the neutral starting value for a chain of applyChannelXform calls, which multiply into m
// and so need it filled beforehand.
void identityXform(Xform* m) {
    for (int i = 0; i < 16; ++i) m->m[i] = 0.0;
    m->m[0] = 1.0;
    m->m[5] = 1.0;
    m->m[10] = 1.0;
    m->m[15] = 1.0;
}

// With heading π/2, other angles 0 and unit scale, row 2 comes out as about (1, 0, 0), so a local
// Z point turns onto X.
void channelXform(const Vec3* position, const Vec3* angles, const Vec3* scale,
                  const Vec3* origin, Xform* out) {
    const double ch = std::cos(angles->x);
    const double sh = std::sin(angles->x);
    const double cp = std::cos(angles->y);
    const double sp = std::sin(angles->y);
    const double cb = std::cos(angles->z);
    const double sb = std::sin(angles->z);
    const double sx = scale->x;
    const double sy = scale->y;
    const double sz = scale->z;
    double* m = out->m;

    // Rows are B·P·H (bank, then pitch, then heading), row i scaled by scale component i.
    m[0] = sx * (ch * cb + sh * sp * sb);
    m[1] = sx * cp * sb;
    m[2] = sx * (ch * sp * sb - sh * cb);
    m[3] = 0.0;
    m[4] = sy * (sh * sp * cb - ch * sb);
    m[5] = sy * cp * cb;
    m[6] = sy * (sh * sb + ch * sp * cb);
    m[7] = 0.0;
    m[8] = sz * sh * cp;
    m[9] = -sz * sp;
    m[10] = sz * ch * cp;
    m[11] = 0.0;
    // Row 3 is neither rotated nor scaled here: position x 5 with origin x 2 stores 3.
    m[12] = position->x - origin->x;
    m[13] = position->y - origin->y;
    m[14] = position->z - origin->z;
    m[15] = 1.0;
}

void multiplyXform(Xform* out, const Xform* a, const Xform* b) {
    const double* x = a->m;
    const double* y = b->m;
    double* o = out->m;
    // Rows of out are written while a and b are still being read, hence the ban on aliasing.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            o[i * 4 + j] = x[i * 4 + 0] * y[0 * 4 + j] + x[i * 4 + 1] * y[1 * 4 + j] +
                           x[i * 4 + 2] * y[2 * 4 + j];
        }
    }
    // a's translation goes through b's axes before b's own is added: x 1 under scale 2 and
    // translation 5 gives 7.
    for (int j = 0; j < 3; ++j) {
        o[12 + j] = x[12] * y[0 * 4 + j] + x[13] * y[1 * 4 + j] + x[14] * y[2 * 4 + j] + y[12 + j];
    }
    // The fourth column is set, not computed; the inputs' fourth columns are never read.
    o[3] = 0.0;
    o[7] = 0.0;
    o[11] = 0.0;
    o[15] = 1.0;
}

// Adds the translation row, so a pure direction would be shifted too.
Vec3 transformPoint(const Xform* m, const Vec3* p) {
    const double* e = m->m;
    Vec3 r;
    r.x = p->x * e[0] + p->y * e[4] + p->z * e[8] + e[12];
    r.y = p->x * e[1] + p->y * e[5] + p->z * e[9] + e[13];
    r.z = p->x * e[2] + p->y * e[6] + p->z * e[10] + e[14];
    return r;
}

void applyChannelXform(Xform* m, const TransformChannels* channels, const Vec3* origin) {
    Xform local;
    Xform product;
    channelXform(&channels->position, &channels->angles, &channels->scale, origin, &local);
    // m stays on the left, so successive calls must run from child to parent; product keeps the
    // output apart from m.
    multiplyXform(&product, m, &local);
    *m = product;
}

}  // namespace tenvik
