// tenvik-farm merge: checks that every chunk of the farm run is complete and made from the
// same inputs, then leaves DIR as one run of the same options would have: the chunks'
// per-frame files, one PC2 per target joined from theirs, the report joined, and what
// depends on the whole run (pictures, glb, viewer, contact sheet) built from their
// recorded frames. Everything is made under DIR/.farm/ first and moved into place only
// when all of it was made; a file already as it should be is left alone.
#ifndef TENVIK_FARM_MERGE_H
#define TENVIK_FARM_MERGE_H

#include <ostream>

#include "farm/plan.h"

namespace farm {

/// Returns the exit status: 0, or 1 when a chunk is missing, failed or of other inputs
/// (each named with its frames and the reason, and the --resume command) or an output
/// cannot be made (nothing outside DIR/.farm/ is then changed).
int merge(const FarmPlan& plan, std::ostream& out);

}  // namespace farm

#endif
