// The target-list callbacks and the weight fill: the host side of target set-up, which
// reads a target's points, polygons and weights from the host and hands them to plugin/relax/.
#ifndef TENVIK_EFFECT_TARGETS_H
#define TENVIK_EFFECT_TARGETS_H

#include <cstdint>

#include "plugin/relax/target.h"

namespace tenvik {

struct RelaxInstance;

/// Target-list callbacks (user data: the RelaxInstance).
extern "C" {
void setupTarget(void* records, int32_t row, uint32_t objectId, void* userData);
void freeTarget(void* records, int32_t row, uint32_t objectId, void* userData);
void copyTarget(void* fromRecords, int32_t fromRow, void* toRecords, int32_t toRow);
}

/// Refreshes the target's weights from a weight selection (three integers): read from the
/// host when selection[0] is not 0, otherwise all 1.0.
void fillWeights(RelaxTarget* target, const int32_t* selection);
/// Frees and sets up again every record of the list.
void rebuildTargets(RelaxInstance* instance, void* list);

}  // namespace tenvik

#endif
