// Evaluation of an effect: the relax solver and the displacement output.
#ifndef TENVIK_RELAX_SOLVER_H
#define TENVIK_RELAX_SOLVER_H

#include <cstdint>

#include "relax/target.h"

namespace tenvik {

/// 0 when evaluated, 1 when the effect has no instance (or the host cannot serve it).
int32_t processEffect(uint32_t effectId);

extern "C" int32_t evaluateTarget(uint32_t effectId, void* unused, uint32_t objectId,
                                  void* userData);

void relaxMesh(RelaxMesh* mesh, int32_t iterations, double pull, double push);

/// The contiguous range of items that thread t of T takes out of n (static split).
struct WorkRange {
    int32_t begin;
    int32_t count;
};
WorkRange workRange(int32_t n, int32_t thread, int32_t threads);

}  // namespace tenvik

#endif
