// tenvik-farm submit: the plan, then the chunks' tasks to Slurm (a job array and a merge job
// after it) or printed as shell command lines for any other scheduler.
#ifndef TENVIK_FARM_SUBMIT_H
#define TENVIK_FARM_SUBMIT_H

#include <optional>
#include <string>
#include <vector>

#include "farm/plan.h"

namespace farm {

struct SubmitOptions {
    std::string scenePath;
    std::string outDir;
    int chunkSize = 0;
    std::string runnerPath;  ///< empty: the tenvik-run beside tenvik-farm
    /// The tenvik-run options given (a path's value made absolute), checked and read by the
    /// runner's parser into run: its frames, pluginPath (empty: the one beside the runner),
    /// outputs and the options passed on.
    std::vector<std::string> runArguments;
    runner::RunOptions run;
    std::string scheduler = "slurm";
    std::vector<std::string> sbatchArguments;
    bool resume = false;
    bool parsable = false;  ///< --parsable: print only the job ids, "ARRAY;MERGE", as sbatch --parsable does
    bool quiet = false;     ///< -q: no closing lines; faults and warnings still told
    std::vector<std::string> arguments;  ///< the command line as given, from "submit" on
};

/// Returns the exit status; prints job ids or command lines on standard output, faults on
/// standard error.
int submit(const SubmitOptions& options);

/// "1-3,5,7-8" for the indices (sorted).
std::string arrayRanges(const std::vector<int>& indices);

}  // namespace farm

#endif
