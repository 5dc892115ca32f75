// tenvik-farm status: one line per chunk (done, running, failed, not started, stale with
// the reason), the merge's state, the frames left and the time per frame so far, from the
// records, state files and marks and, where Slurm answers, from squeue and sacct; or all of
// it as one JSON object.
#ifndef TENVIK_FARM_STATUS_H
#define TENVIK_FARM_STATUS_H

#include <ostream>
#include <string>
#include <vector>

#include "farm/plan.h"

namespace farm {

enum class ChunkStatus { Done, Running, Failed, NotStarted, Stale };

struct ChunkReport {
    Chunk chunk;
    ChunkStatus status = ChunkStatus::NotStarted;
    std::string detail;     ///< why failed or stale, where running, the Slurm job
    double seconds = 0;     ///< for done: the runner's wall time
    std::string slurmTask;  ///< the Slurm array task that Slurm still lists for it (queued or running)
};

/// What every chunk of the plan is doing now. checkInputs: a done chunk made from other
/// inputs than those there now is stale (each input's digest taken once).
std::vector<ChunkReport> chunkStatuses(const FarmPlan& plan, bool checkInputs = true);

const char* statusName(ChunkStatus status);

/// The merge's state: the last merge's (MergeState), or Slurm's for a merge job it still holds.
struct MergeReport {
    std::string state;   ///< "not run", "waiting", "running", "done", "refused" or "failed"
    std::string detail;  ///< why refused or failed, what it wrote, the Slurm job
    std::string slurmJob;
};

/// Prints the status lines; returns the exit status (0).
int printStatus(const FarmPlan& plan, std::ostream& out);
/// Prints the same as one JSON object:
///   {"chunks": [{"index": K, "frames": [A, B], "state": S, "reason": R, ...}],
///    "merge": {"state": S, "reason": R, ...}, "framesLeft": N, "framesTotal": N,
///    "secondsPerFrame": X or null}
int printStatusJson(const FarmPlan& plan, std::ostream& out);

}  // namespace farm

#endif
