// The one run that a farm run stands for: tenvik-run SCENE --out DIR with the plan's run
// options. Its outputs never replace an input or each other, as the runner checks them.
#ifndef TENVIK_FARM_ONE_RUN_H
#define TENVIK_FARM_ONE_RUN_H

#include <string>

#include "farm/plan.h"
#include "runner/cli/cli.h"
#include "runner/scene/scene_loader.h"

namespace farm {

/// The runner's options of that run.
runner::RunOptions oneRunOptions(const FarmPlan& plan);

/// Why an output of that run would replace one of its inputs or another output, in the
/// runner's words ("--report: s.json is the same file as the scene (s.json)"); empty when
/// none would.
std::string outputClash(const FarmPlan& plan, const runner::LoadedScene& scene);

}  // namespace farm

#endif
