// The bound on the relax iterations that an effect keeps.
#ifndef TENVIK_EFFECT_ITERATION_LIMIT_H
#define TENVIK_EFFECT_ITERATION_LIMIT_H

#include <cstdint>

namespace tenvik {

/// The most iterations one evaluation runs. An iteration costs about 11 ns per point on four
/// threads and 28 ns on one (relax benchmark, 1000 x 1000 grid, 5 against 105 iterations,
/// on a shared 15-core machine), so 10000 iterations of a million-point mesh take about two
/// minutes on four threads and five on one: far more than a relax needs, while a value of a
/// billion, which would hold the host for hours at every frame, cannot get in.
constexpr int32_t kMaxIterations = 10000;

/// The iteration count an effect keeps for a value taken from the panel or a stored block:
/// a value above kMaxIterations becomes kMaxIterations, and the user is told so with one
/// host message naming the value, the bound and where the value came from (from: "The
/// panel's" or "The stored"). Every other value stays as given; 0 or less runs no
/// iteration.
int32_t boundIterations(uint32_t effect, int32_t requested, const char* from);

}  // namespace tenvik

#endif
