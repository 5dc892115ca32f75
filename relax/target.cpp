// Placeholder until target set-up is written.
#include "relax/target.h"
namespace tenvik {
extern "C" {
void setupTarget(void*, int32_t, uint32_t, void*) {}
void freeTarget(void*, int32_t, uint32_t, void*) {}
void copyTarget(void*, int32_t, void*, int32_t) {}
}
RelaxTarget* targetAt(void* records, int32_t row) { return static_cast<RelaxTarget*>(records) + row; }
void fillWeights(RelaxTarget*, const int32_t*) {}
void rebuildTargets(RelaxInstance*, void*) {}
void addEdge(RelaxMesh*, int32_t, int32_t, const Vec3*, const Vec3*) {}
}  // namespace tenvik
