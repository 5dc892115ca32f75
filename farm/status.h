// tenvik-farm status: one line per chunk (done, running, failed, not started), the frames
// left and the time per frame so far, from the records and state files and, where Slurm
// answers, from squeue and sacct.
#ifndef TENVIK_FARM_STATUS_H
#define TENVIK_FARM_STATUS_H

#include <ostream>
#include <string>
#include <vector>

#include "farm/plan.h"

namespace farm {

enum class ChunkStatus { Done, Running, Failed, NotStarted };

struct ChunkReport {
    Chunk chunk;
    ChunkStatus status = ChunkStatus::NotStarted;
    std::string detail;     ///< why failed, where running, the Slurm job
    double seconds = 0;     ///< for done: the runner's wall time
    std::string slurmTask;  ///< the Slurm array task that Slurm still lists for it (queued or running)
};

/// What every chunk of the plan is doing now.
std::vector<ChunkReport> chunkStatuses(const FarmPlan& plan);

const char* statusName(ChunkStatus status);

/// Prints the status lines; returns the exit status (0).
int printStatus(const FarmPlan& plan, std::ostream& out);

}  // namespace farm

#endif
