// Four consecutive points on AVX2 vectors, one point per lane: the x, y and z of each lane
// from twelve doubles and back (only for a processor with AVX2: the caller checks).
#ifndef TENVIK_GEOM_FOUR_POINTS_H
#define TENVIK_GEOM_FOUR_POINTS_H

#include "plugin/geom/vec3.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TENVIK_HAS_AVX2_PATH 1

namespace tenvik {

__attribute__((target("avx2"), always_inline)) inline void loadFour(const Vec3* points,
                                                                    __m256d* x, __m256d* y,
                                                                    __m256d* z) {
    const double* p = &points->x;
    const __m256d v0 = _mm256_loadu_pd(p);      // x0 y0 z0 x1
    const __m256d v1 = _mm256_loadu_pd(p + 4);  // y1 z1 x2 y2
    const __m256d v2 = _mm256_loadu_pd(p + 8);  // z2 x3 y3 z3
    const __m256d t0 = _mm256_permute2f128_pd(v0, v1, 0x30);  // x0 y0 x2 y2
    const __m256d t1 = _mm256_permute2f128_pd(v0, v2, 0x21);  // z0 x1 z2 x3
    const __m256d t2 = _mm256_permute2f128_pd(v1, v2, 0x30);  // y1 z1 y3 z3
    *x = _mm256_shuffle_pd(t0, t1, 0xA);
    *y = _mm256_shuffle_pd(t0, t2, 0x5);
    *z = _mm256_shuffle_pd(t1, t2, 0xA);
}

// loadFour's inverse.
__attribute__((target("avx2"), always_inline)) inline void storeFour(Vec3* points, __m256d x,
                                                                     __m256d y, __m256d z) {
    double* p = &points->x;
    const __m256d u0 = _mm256_unpacklo_pd(x, y);      // x0 y0 x2 y2
    const __m256d u1 = _mm256_shuffle_pd(z, x, 0xA);  // z0 x1 z2 x3
    const __m256d u2 = _mm256_unpackhi_pd(y, z);      // y1 z1 y3 z3
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(u0, u1, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(u2, u0, 0x30));
    _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(u1, u2, 0x31));
}

}  // namespace tenvik

#endif
#endif
