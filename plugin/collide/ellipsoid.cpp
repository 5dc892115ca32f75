// The ellipsoid collider: the unit sphere of the object's own space under its matrix.
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "plugin/collide/collider.h"
#include "plugin/geom/exact_sqrt.h"
#include "plugin/geom/four_points.h"

namespace tenvik {

// Failure shows only through self->data, which stays as the caller left it. appendColliderOfKind
// zeroes the record first, so a null there after init means the collider is not listed. The
// starting box spans -1 to 1 on each axis, which fits the unit sphere under the identity.
void ellipsoidInit(Collider* self, uint32_t /*objectId*/) {
    EllipsoidData* data = static_cast<EllipsoidData*>(std::malloc(sizeof(EllipsoidData)));
    if (data == nullptr) return;
    identityXform(&data->matrix);
    identityXform(&data->inverse);
    data->bounds = EllipsoidBounds{-1.0, 1.0, -1.0, 1.0, -1.0, 1.0};
    self->data = data;
}

// Recomputes everything derived from the matrix, so the inverse and box follow any change to it.
// The argument may be the collider's own matrix, already filled in place as ellipsoidUpdate does;
// then only the copy is skipped.
void ellipsoidSetMatrix(Collider* self, const Xform* matrix) {
    EllipsoidData* data = static_cast<EllipsoidData*>(self->data);
    if (data == nullptr) return;
    if (matrix != &data->matrix) data->matrix = *matrix;

    const double* m = data->matrix.m;
    double* inv = data->inverse.m;
    for (int j = 0; j < 3; ++j) {
        const double length =
            exactSqrt(m[j * 4 + 0] * m[j * 4 + 0] + m[j * 4 + 1] * m[j * 4 + 1] + m[j * 4 + 2] * m[j * 4 + 2]);
        // Dividing by the squared length inverts the axes as long as they are perpendicular to
        // each other. For an axis (2, 0, 0), k is 0.25 and the inverse entry 0.5, so a point 2
        // units out along it gets local coordinate 1, on the surface.
        const double k = 1.0 / (length * length);
        // Column j of the inverse is axis row j over its squared length.
        for (int i = 0; i < 3; ++i) inv[i * 4 + j] = m[j * 4 + i] * k;
    }
    inv[3] = 0.0;
    inv[7] = 0.0;
    inv[11] = 0.0;
    // The last row holds the centre itself, not the negated and rotated translation of a usual
    // inverse. Users of this matrix must subtract it from the point before applying the 3x3 part.
    inv[12] = m[12];
    inv[13] = m[13];
    inv[14] = m[14];
    inv[15] = 1.0;

    ellipsoidBounds(&data->matrix, &data->bounds);
}

// Transforms the eight corners of the cube around the unit sphere and keeps their extremes. The
// box therefore holds the whole ellipsoid but can be larger: with axis rows (0.6, 0.8, 0) and
// (-0.8, 0.6, 0), x reaches 1.4 from the centre while the sphere reaches 1. Being inside the box
// thus proves nothing, and the radius test must still follow.
void ellipsoidBounds(const Xform* matrix, EllipsoidBounds* bounds) {
    const double* m = matrix->m;
    double low[3];
    double high[3];
    for (int c = 0; c < 3; ++c) {
        for (int corner = 0; corner < 8; ++corner) {
            // Each bit of corner picks one sign: corner 5 (binary 101) gives +1, -1, +1.
            const double s0 = (corner & 1) ? 1.0 : -1.0;
            const double s1 = (corner & 2) ? 1.0 : -1.0;
            const double s2 = (corner & 4) ? 1.0 : -1.0;
            const double v = s0 * m[0 * 4 + c] + s1 * m[1 * 4 + c] + s2 * m[2 * 4 + c] + m[3 * 4 + c];
            // Corner 0 seeds both extremes, as the arrays start uninitialised.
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

// Pushes a point inside the ellipsoid out to its surface along the line from the centre.
// self->data must be set, since it is not tested here. The input is copied first, so outPoint may
// be the same object as inPoint. outOffset is the new position relative to the centre, not the
// distance moved, and is zero when the point stays.
void ellipsoidCollide(Collider* self, Vec3* outPoint, Vec3* outOffset, const Vec3* inPoint) {
    const EllipsoidData* data = static_cast<const EllipsoidData*>(self->data);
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
        // Any local coordinate beyond 1 already puts the point outside the sphere, so the square
        // root is spared.
        if (!(std::fabs(lx) > 1.0) && !(std::fabs(ly) > 1.0) && !(std::fabs(lz) > 1.0)) {
            const double r = exactSqrt(lx * lx + ly * ly + lz * lz);
            // Strictly less: a point exactly on the surface stays, and so does one whose r is NaN.
            if (r < 1.0) {
                Vec3 offset;
                if (r == 0.0) {
                    // The centre has no direction of its own: it leaves along the first axis.
                    offset = Vec3{m[0], m[1], m[2]};
                } else {
                    // Scales the local position to length 1 and maps it back through the axes.
                    // With a first axis (2, 0, 0) and a point 1 unit from the centre along it, lx
                    // and r are 0.5, q is 2, ux is 1 and the offset is 2, on the surface.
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

// Bit k of skip belongs to points[k], so count may be at most 64; a wider shift is undefined.
void ellipsoidCollidePoints(Collider* self, Vec3* points, int32_t count, uint64_t skip) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The target attribute enables AVX2 for these functions alone, so the caller must know that the
// processor has it before entering them.
__attribute__((target("avx2"), always_inline)) inline __m256d all(double v) {
    return _mm256_set1_pd(v);
}

// (u·k[i0] + v·k[i1]) + w·k[i2], as the scalar expression u * k[i0] + v * k[i1] + w * k[i2].
__attribute__((target("avx2"), always_inline)) inline __m256d row(__m256d u, __m256d v,
                                                                  __m256d w, const double* k,
                                                                  int i0, int i1, int i2) {
    // Products and sums stay separate because a fused multiply-add rounds once and could differ
    // from the scalar result in the last bits.
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(u, all(k[i0])), _mm256_mul_pd(v, all(k[i1]))),
                         _mm256_mul_pd(w, all(k[i2])));
}

// Each lane takes ellipsoidCollide's steps with the same operands in the same order; the
// branches become masks, and a lane keeps its point wherever the scalar test leaves it.
// skip: lanes left alone. False when no lane moves (x, y and z are then as they were).
__attribute__((target("avx2"), always_inline)) inline bool collideFour(const EllipsoidData* data,
                                                                       __m256d* x, __m256d* y,
                                                                       __m256d* z, int skip) {
    const EllipsoidBounds& b = data->bounds;
    const double* inv = data->inverse.m;
    const double* m = data->matrix.m;
    const __m256d px = *x, py = *y, pz = *z;
    // Outside the box (an ordered compare is false on NaN: such a lane goes on, as in the
    // scalar test), or skipped.
    const __m256d outside = _mm256_or_pd(
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(px, all(b.minX), _CMP_LT_OQ),
                                  _mm256_cmp_pd(px, all(b.maxX), _CMP_GT_OQ)),
                     _mm256_or_pd(_mm256_cmp_pd(py, all(b.minY), _CMP_LT_OQ),
                                  _mm256_cmp_pd(py, all(b.maxY), _CMP_GT_OQ))),
        _mm256_or_pd(_mm256_cmp_pd(pz, all(b.minZ), _CMP_LT_OQ),
                     _mm256_cmp_pd(pz, all(b.maxZ), _CMP_GT_OQ)));
    // One bit per lane, lane 0 lowest. If all four are set, the remaining arithmetic is spared.
    const int away = _mm256_movemask_pd(outside) | (skip & 0xF);
    if (away == 0xF) return false;
    const __m256d dx = _mm256_sub_pd(px, all(inv[12]));
    const __m256d dy = _mm256_sub_pd(py, all(inv[13]));
    const __m256d dz = _mm256_sub_pd(pz, all(inv[14]));
    const __m256d lx = row(dx, dy, dz, inv, 0, 4, 8);
    const __m256d ly = row(dx, dy, dz, inv, 1, 5, 9);
    const __m256d lz = row(dx, dy, dz, inv, 2, 6, 10);
    // Clearing the sign bit gives the absolute value, as fabs does in the scalar test.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
    const __m256d one = all(1.0);
    const __m256d beyond = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(lx, magnitude), one, _CMP_GT_OQ),
                     _mm256_cmp_pd(_mm256_and_pd(ly, magnitude), one, _CMP_GT_OQ)),
        _mm256_cmp_pd(_mm256_and_pd(lz, magnitude), one, _CMP_GT_OQ));
    const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(lx, lx), _mm256_mul_pd(ly, ly)), _mm256_mul_pd(lz, lz)));
    // With r below 1 in lanes 0, 1 and 3 (binary 1011), nothing beyond and lane 0 away, hit is
    // 1010: lanes 1 and 3 move. The final 0xF drops the high bits that the complements set.
    const int hit = _mm256_movemask_pd(_mm256_cmp_pd(r, one, _CMP_LT_OQ)) &
                    ~_mm256_movemask_pd(beyond) & ~away & 0xF;
    if (hit == 0) return false;
    // A lane at the centre divides by zero here and gets NaN directions; the blends on centre
    // below replace them with the first axis.
    const __m256d q = _mm256_div_pd(one, r);
    const __m256d ux = _mm256_mul_pd(lx, q), uy = _mm256_mul_pd(ly, q), uz = _mm256_mul_pd(lz, q);
    const __m256d centre = _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_EQ_OQ);
    // The centre has no direction of its own: it leaves along the first axis.
    const __m256d ox = _mm256_blendv_pd(row(ux, uy, uz, m, 0, 4, 8), all(m[0]), centre);
    const __m256d oy = _mm256_blendv_pd(row(ux, uy, uz, m, 1, 5, 9), all(m[1]), centre);
    const __m256d oz = _mm256_blendv_pd(row(ux, uy, uz, m, 2, 6, 10), all(m[2]), centre);
    // Widens the hit bits to full lane masks. A hit of 5 ANDed with 1, 2, 4, 8 leaves 1, 0, 4, 0,
    // so lanes 0 and 2 become all ones and take the new position.
    const __m256d lanes = _mm256_castsi256_pd(_mm256_cmpgt_epi64(
        _mm256_and_si256(_mm256_set1_epi64x(hit), _mm256_setr_epi64x(1, 2, 4, 8)),
        _mm256_setzero_si256()));
    *x = _mm256_blendv_pd(px, _mm256_add_pd(ox, all(m[12])), lanes);
    *y = _mm256_blendv_pd(py, _mm256_add_pd(oy, all(m[13])), lanes);
    *z = _mm256_blendv_pd(pz, _mm256_add_pd(oz, all(m[14])), lanes);
    return true;
}

}  // namespace

// Takes four points as separate x, y and z arrays, each of which must be 32-byte aligned for the
// aligned loads and stores. Only the low four bits of skip count, and nothing is written when no
// lane moves.
__attribute__((target("avx2"))) void ellipsoidCollideFourAvx2(const Collider* self, double* x,
                                                              double* y, double* z,
                                                              uint32_t skip) {
    const EllipsoidData* data = static_cast<const EllipsoidData*>(self->data);
    if (data == nullptr) return;
    __m256d px = _mm256_load_pd(x), py = _mm256_load_pd(y), pz = _mm256_load_pd(z);
    if (!collideFour(data, &px, &py, &pz, int(skip & 0xFu))) return;
    _mm256_store_pd(x, px);
    _mm256_store_pd(y, py);
    _mm256_store_pd(z, pz);
}

__attribute__((target("avx2"))) void ellipsoidCollidePointsAvx2(Collider* self, Vec3* points,
                                                                int32_t count, uint64_t skip) {
    const EllipsoidData* data = static_cast<const EllipsoidData*>(self->data);
    if (data == nullptr) return;
    int32_t k = 0;
    for (; count - k >= 4; k += 4) {
        const int lanes = int(skip >> k & 0xFu);
        if (lanes == 0xF) continue;
        __m256d x, y, z;
        loadFour(points + k, &x, &y, &z);
        // The store covers all four points; lanes that did not move get back the values just
        // loaded.
        if (collideFour(data, &x, &y, &z, lanes)) storeFour(points + k, x, y, z);
    }
    // The last one to three points take the scalar path with skip shifted to match: for count 6,
    // points 4 and 5 use bits 4 and 5. The k < count test also keeps a full block of 64 from
    // shifting by 64.
    if (k < count) ellipsoidCollidePoints(self, points + k, count - k, skip >> k);
}
#else
// Without AVX2 support in the build, the same names run the scalar code, so ellipsoidBlocks needs
// no variant of its own.
void ellipsoidCollidePointsAvx2(Collider* self, Vec3* points, int32_t count, uint64_t skip) {
    ellipsoidCollidePoints(self, points, count, skip);
}

void ellipsoidCollideFourAvx2(const Collider* self, double* x, double* y, double* z,
                              uint32_t skip) {
    Vec3 points[4];
    for (int k = 0; k < 4; ++k) points[k] = Vec3{x[k], y[k], z[k]};
    // The cast only satisfies the signature: the scalar path reads the collider and writes just to
    // the local points.
    ellipsoidCollidePoints(const_cast<Collider*>(self), points, 4, skip);
    for (int k = 0; k < 4; ++k) {
        x[k] = points[k].x;
        y[k] = points[k].y;
        z[k] = points[k].z;
    }
}
#endif

// Frees what ellipsoidInit allocated, but not the record, which lies in the list's array. Clearing
// data makes a second call harmless.
void ellipsoidDestroy(Collider* self) {
    if (self->data == nullptr) return;
    std::free(self->data);
    self->data = nullptr;
}

}  // namespace tenvik
