// The ellipsoid collider: the unit sphere of the object's own space under its matrix.
#include <cmath>
#include <cstdlib>

#include "collide/collider.h"

namespace tenvik {

// Pushes points that lie inside an ellipsoid out to its surface, along the ray from the centre.
// Initialisation allocates the data as a unit sphere at the origin; if that allocation fails, data
// stays null and appendColliderOfKind drops the record. Setting a matrix derives the inverse and
// the box, which the collision code then only reads. A point is tested against the box, then in
// unit-sphere coordinates, and if inside it is scaled to length 1 and mapped back through the
// matrix.
void ellipsoidInit(Collider* self, uint32_t /*objectId*/) {
    EllipsoidData* data = static_cast<EllipsoidData*>(std::malloc(sizeof(EllipsoidData)));
    if (data == nullptr) return;
    identityXform(&data->matrix);
    identityXform(&data->inverse);
    data->bounds = EllipsoidBounds{-1.0, 1.0, -1.0, 1.0, -1.0, 1.0};
    self->data = data;
}

// Rows 0 to 2 of the matrix are the ellipsoid's axes and row 3 its centre. The inverse built here
// holds only while the axes are perpendicular to each other; their lengths may differ.
void ellipsoidSetMatrix(Collider* self, const Xform* matrix) {
    EllipsoidData* data = static_cast<EllipsoidData*>(self->data);
    if (data == nullptr) return;
    if (matrix != &data->matrix) data->matrix = *matrix;

    const double* m = data->matrix.m;
    double* inv = data->inverse.m;
    for (int j = 0; j < 3; ++j) {
        const double length =
            std::sqrt(m[j * 4 + 0] * m[j * 4 + 0] + m[j * 4 + 1] * m[j * 4 + 1] + m[j * 4 + 2] * m[j * 4 + 2]);
        // An axis of length 2 gives k = 0.25. A zero axis gives infinity and then NaN entries, so
        // ellipsoidCollide's r < 1.0 fails and points stay put.
        const double k = 1.0 / (length * length);
        // Column j of the inverse is axis row j over its squared length.
        for (int i = 0; i < 3; ++i) inv[i * 4 + j] = m[j * 4 + i] * k;
    }
    inv[3] = 0.0;
    inv[7] = 0.0;
    inv[11] = 0.0;
    // Row 3 holds the centre itself, not an inverted translation: ellipsoidCollide subtracts it
    // before applying the 3x3 part.
    inv[12] = m[12];
    inv[13] = m[13];
    inv[14] = m[14];
    inv[15] = 1.0;

    ellipsoidBounds(&data->matrix, &data->bounds);
}

// Boxes the eight transformed corners of the cube around the unit sphere, so the box encloses the
// ellipsoid, loosely once it is rotated.
void ellipsoidBounds(const Xform* matrix, EllipsoidBounds* bounds) {
    const double* m = matrix->m;
    double low[3];
    double high[3];
    for (int c = 0; c < 3; ++c) {
        for (int corner = 0; corner < 8; ++corner) {
            const double s0 = (corner & 1) ? 1.0 : -1.0;
            const double s1 = (corner & 2) ? 1.0 : -1.0;
            const double s2 = (corner & 4) ? 1.0 : -1.0;
            const double v = s0 * m[0 * 4 + c] + s1 * m[1 * 4 + c] + s2 * m[2 * 4 + c] + m[3 * 4 + c];
            if (corner == 0 || v < low[c]) low[c] = v;
            if (corner == 0 || v > high[c]) high[c] = v;
        }
    }
    bounds->minX = low[0];
    bounds->maxX = high[0];
    bounds->minY = low[1];
    bounds->maxY = high[1];
    bounds->minZ = low[2];
    bounds->maxZ = high[2];
}

// outOffset receives the vector from the centre to the surface point, not the distance moved; it
// is zero when the point stays.
void ellipsoidCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint) {
    const EllipsoidData* data = static_cast<const EllipsoidData*>(self->data);
    // Copied first, because outPoint may be the same storage as inPoint.
    const Vec3 p = *inPoint;
    const EllipsoidBounds& b = data->bounds;
    const double* inv = data->inverse.m;
    const double* m = data->matrix.m;

    bool inside = !(p.x < b.minX || p.x > b.maxX) && !(p.y < b.minY || p.y > b.maxY) &&
                  !(p.z < b.minZ || p.z > b.maxZ);
    if (inside) {
        const double dx = p.x - inv[12];
        const double dy = p.y - inv[13];
        const double dz = p.z - inv[14];
        const double lx = dx * inv[0] + dy * inv[4] + dz * inv[8];
        const double ly = dx * inv[1] + dy * inv[5] + dz * inv[9];
        const double lz = dx * inv[2] + dy * inv[6] + dz * inv[10];
        if (!(std::fabs(lx) > 1.0) && !(std::fabs(ly) > 1.0) && !(std::fabs(lz) > 1.0)) {
            const double r = std::sqrt(lx * lx + ly * ly + lz * lz);
            if (r < 1.0) {
                Vec3 offset;
                if (r == 0.0) {
                    // The centre has no direction of its own: it leaves along the first axis.
                    offset = Vec3{m[0], m[1], m[2]};
                } else {
                    // With a first axis of (2, 0, 0) and the centre at the origin, (1, 0, 0) has
                    // lx = 0.5 and ux = 1, and leaves at (2, 0, 0).
                    const double q = 1.0 / r;
                    const double ux = lx * q;
                    const double uy = ly * q;
                    const double uz = lz * q;
                    offset.x = ux * m[0] + uy * m[4] + uz * m[8];
                    offset.y = ux * m[1] + uy * m[5] + uz * m[9];
                    offset.z = ux * m[2] + uy * m[6] + uz * m[10];
                }
                *outOffset = offset;
                *outPoint = Vec3{offset.x + m[12], offset.y + m[13], offset.z + m[14]};
                return;
            }
        }
    }
    *outOffset = Vec3{0.0, 0.0, 0.0};
    *outPoint = p;
}

// Bit k of skip leaves points[k] untouched, so count must not exceed 32.
void ellipsoidCollidePoints(Collider* self, Vec3* points, int32_t count, uint32_t skip) {
    if (self->data == nullptr) return;
    const EllipsoidBounds b = static_cast<const EllipsoidData*>(self->data)->bounds;
    Vec3 offset;
    for (int32_t k = 0; k < count; ++k) {
        if (skip >> k & 1u) continue;
        const Vec3& p = points[k];
        // ellipsoidCollide's own first test: a point outside the box keeps its place. NaN
        // coordinates fail every comparison and go on to the whole test.
        if (p.x < b.minX || p.x > b.maxX || p.y < b.minY || p.y > b.maxY || p.z < b.minZ ||
            p.z > b.maxZ)
            continue;
        ellipsoidCollide(self, &points[k], &offset, &points[k]);
    }
}

void ellipsoidDestroy(Collider* self) {
    if (self->data == nullptr) return;
    std::free(self->data);
    self->data = nullptr;
}

}  // namespace tenvik
