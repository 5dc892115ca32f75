// One chunk's task: the runner for the chunk's frames into DIR/.farm/chunk-NNNN/, then the
// chunk's record. DIR/.farm/chunk-NNNN.state says what the task is doing (running, failed
// and why, done) for status; the runner's output goes to DIR/.farm/chunk-NNNN.log.
#ifndef TENVIK_FARM_TASK_H
#define TENVIK_FARM_TASK_H

#include <ostream>
#include <string>

#include "farm/plan.h"

namespace farm {

struct ChunkState {
    std::string state;   ///< "running", "failed" or "done"; empty: no state file
    std::string reason;  ///< for failed
    std::string host;
    int pid = 0;
    double startedAt = 0;  ///< seconds since the epoch
    std::string slurmJob;  ///< "ARRAY_INDEX" when run by Slurm
};

/// The state file of the chunk (state empty when there is none or it cannot be read).
ChunkState readChunkState(const FarmPlan& plan, const Chunk& chunk);

/// The runner's version line ("tenvik-run 0.1.0"). Throws FarmError.
std::string runnerVersion(const std::string& runnerPath, const std::string& pluginPath);

/// Runs chunk index of the plan; returns the exit status (the runner's when it failed).
/// Faults go to standard error; the closing line (the chunk, its frames, the files written
/// and the seconds taken) to out.
int runTask(const FarmPlan& plan, int index, std::ostream& out);

}  // namespace farm

#endif
