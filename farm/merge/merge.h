// tenvik-farm merge: checks that every chunk of the farm run is complete and made from the
// same inputs, then leaves DIR as one run of the same options would have: the chunks'
// per-frame files, one PC2 per target joined from theirs, the report joined, and what
// depends on the whole run (pictures, glb, viewer, contact sheet) built from their
// recorded frames. Everything is made under DIR/.farm/ first and moved into place only
// when all of it was made; a file already as it should be is left alone.
#ifndef TENVIK_FARM_MERGE_H
#define TENVIK_FARM_MERGE_H

#include <cstddef>
#include <ostream>
#include <string>

#include "farm/plan.h"

namespace farm {

/// What the last merge did, for status (DIR/.farm/merge.json).
struct MergeState {
    std::string state;   ///< "running", "done", "refused" or "failed"; empty: never run
    std::string reason;  ///< for refused and failed
    size_t written = 0, unchanged = 0;
    double finished = 0;  ///< seconds since the epoch
};
MergeState readMergeState(const FarmPlan& plan);

/// Returns the exit status: 0, or 1 when a chunk is missing, failed or of other inputs
/// (each named with its frames and the reason, and the --resume command) or an output
/// cannot be made (nothing outside DIR/.farm/ is then changed).
int merge(const FarmPlan& plan, std::ostream& out);

}  // namespace farm

#endif
