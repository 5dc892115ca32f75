// The square root as the processor's IEEE instruction computes it: correctly rounded, so the
// same bits on every platform and on every vector path (one C library's sqrt takes the x87
// unit, whose result can be rounded twice).
#ifndef TENVIK_GEOM_EXACT_SQRT_H
#define TENVIK_GEOM_EXACT_SQRT_H

#include <cmath>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tenvik {

inline double exactSqrt(double v) {
#if defined(__x86_64__) || defined(_M_X64)
    const __m128d x = _mm_set_sd(v);
    return _mm_cvtsd_f64(_mm_sqrt_sd(x, x));
#else
    return std::sqrt(v);
#endif
}

}  // namespace tenvik

#endif
