// The distance between two points, without overflow.
#ifndef TENVIK_STANDIN_POINT_DISTANCE_H
#define TENVIK_STANDIN_POINT_DISTANCE_H

#include <algorithm>
#include <cmath>

#include "standin/scene_desc.h"

namespace standin {

/// |a - b|: sqrt(dx² + dy² + dz²) as written wherever that is finite, and where the squares
/// or the differences overflow (points near 1e308) the same distance from scaled terms, so
/// that two finite points farther apart than about 1e154 still give a finite distance (up to
/// the largest double). NaN when a coordinate is NaN, infinity when one is infinite.
inline double pointDistance(const Point& a, const Point& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const double plain = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (std::isfinite(plain) || std::isnan(plain)) return plain;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(a[k]) || !std::isfinite(b[k])) return plain;
    // Halves cannot overflow when subtracted; the largest term scales the rest.
    const double hx = a[0] / 2 - b[0] / 2, hy = a[1] / 2 - b[1] / 2, hz = a[2] / 2 - b[2] / 2;
    const double largest = std::max({std::fabs(hx), std::fabs(hy), std::fabs(hz)});
    const double sx = hx / largest, sy = hy / largest, sz = hz / largest;
    return 2 * (largest * std::sqrt(sx * sx + sy * sy + sz * sz));
}

}  // namespace standin

#endif
