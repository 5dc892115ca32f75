/*
 * Starts from the plan's parsed options and overwrites scene, output folder and plug-in with the
 * plan's own paths before asking the runner about clashes.
 */
#include "farm/merge/one_run.h"

#include "runner/files/output_paths.h"

namespace farm {

runner::RunOptions oneRunOptions(const FarmPlan& plan) {
    runner::RunOptions options = plan.options;
    options.scenePath = plan.scenePath;
    options.outDir = plan.outDir;
    options.pluginPath = plan.pluginPath;
    return options;
}

std::string outputClash(const FarmPlan& plan, const runner::LoadedScene& scene) {
    return runner::runPaths(oneRunOptions(plan), scene).clash();
}

}  // namespace farm
