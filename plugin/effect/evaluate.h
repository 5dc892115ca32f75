// Evaluation of an effect: the process step and the host side of each target's evaluation.
#ifndef TENVIK_EFFECT_EVALUATE_H
#define TENVIK_EFFECT_EVALUATE_H

#include <cstdint>

namespace tenvik {

/// 0 when evaluated, 1 when the effect has no instance (or the host cannot serve it).
int32_t processEffect(uint32_t effectId);

/// Called by fxEffectTargetScan for each target (user data: the RelaxInstance): reads Pull
/// and Push, relaxes the target's record with the points read from the host and writes the
/// blend with fxDisplacePoint between fxDisplaceBegin and fxDisplaceEnd. Always 1.
extern "C" int32_t evaluateTarget(uint32_t effectId, void* unused, uint32_t objectId,
                                  void* userData);

}  // namespace tenvik

#endif
