/*
 * Fills a fresh set of runner options field by field from the plan, then checks that run's paths
 * for a clash; an option not copied here keeps the runner's default, so a new one needs its own
 * line.
 */
#include "farm/one_run.h"

#include "runner/files/output_paths.h"

namespace farm {

runner::RunOptions oneRunOptions(const FarmPlan& plan) {
    runner::RunOptions options;
    options.scenePath = plan.scenePath;
    options.outDir = plan.outDir;
    options.pluginPath = plan.pluginPath;
    options.png = plan.options.png;
    options.pngWeights = plan.options.pngWeights;
    options.cachePc2 = plan.options.cachePc2;
    options.cacheGlb = plan.options.cacheGlb;
    options.noObj = plan.options.noObj;
    options.viewer = plan.options.viewer;
    options.reportPath = plan.options.reportPath;
    options.hostLacks = plan.options.hostLacks;
    // Without a thread count in the plan, the default stays.
    if (plan.options.threads) options.threads = *plan.options.threads;
    return options;
}

std::string outputClash(const FarmPlan& plan, const runner::LoadedScene& scene) {
    return runner::runPaths(oneRunOptions(plan), scene).clash();
}

}  // namespace farm
