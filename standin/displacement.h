// Which points the plug-in displaced, and how far: what a runner reports and warns about.
//
// Every fxDisplacePoint stamps its point with the current displacement mark; setFrame
// clears the stamps. A runner sets a new mark before each effect's evaluation, so it can
// tell one effect's displacements from another's within a frame.
#ifndef TENVIK_STANDIN_DISPLACEMENT_H
#define TENVIK_STANDIN_DISPLACEMENT_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

namespace standin {

/// The mark that fxDisplacePoint stamps from now on; must not be 0 (0 means "not
/// displaced"). The default is 1.
void setDisplaceMark(uint32_t mark);
uint32_t currentDisplaceMark();

struct DisplacementStats {
    size_t points = 0;          ///< the target's points at the current frame
    size_t notDisplaced = 0;    ///< points that no fxDisplacePoint wrote this frame
    size_t marked = 0;          ///< points whose latest displacement carries the asked mark
    double largestMarkedMove = 0;  ///< largest distance input to output among those (NaN if any is not finite)
    double inputDiagonal = 0;   ///< diagonal of the bounding box of the input points, world space
};

/// Figures of a target at the current frame; mark selects the points counted in marked and
/// largestMarkedMove. A target that is no live mesh gives all zeros.
DisplacementStats displacementStats(HostObject target, uint32_t mark);
/// True when a point of the target was displaced at the current frame under mark (the
/// plug-in writes every point of a target it deforms, pinned ones too). False for a target
/// that it left as it was (one it could not take), a mesh of no points or no live mesh.
bool displacedAny(HostObject target, uint32_t mark);

/// What displacementStats answers as notDisplaced, without the rest of its work.
size_t notDisplacedPoints(HostObject target);

}  // namespace standin

#endif
