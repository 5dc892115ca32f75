// Placeholder until the solver is written.
#include "relax/solver.h"
namespace tenvik {
int32_t processEffect(uint32_t) { return 1; }
extern "C" int32_t evaluateTarget(uint32_t, void*, uint32_t, void*) { return 1; }
void relaxMesh(RelaxMesh*, int32_t, double, double) {}
WorkRange workRange(int32_t, int32_t, int32_t) { return {0, 0}; }
}  // namespace tenvik
