// tenvik-run SCENE --live: the scene set up as for a run, its first frame evaluated, then
// the plug-in's own panel and the evaluated mesh served on a local web page until SIGINT
// or SIGTERM (docs/tenvik-run.md, "Live panel").
#ifndef TENVIK_RUNNER_LIVE_H
#define TENVIK_RUNNER_LIVE_H

#include <ostream>

#include "runner/cli/cli.h"
#include "runner/run/progress.h"
#include "runner/scene/scene_loader.h"

namespace runner {

/// Prints "live: http://127.0.0.1:PORT/?token=TOKEN" on out once the page can be loaded.
/// Returns the exit status: 1 for options that a live session cannot take, a page script
/// that is not built or a port that cannot be bound (and as runScene for the rest), 130 or
/// 143 after SIGINT or SIGTERM.
int runLive(const RunOptions& options, const LoadedScene& scene, std::ostream& out, Progress* progress);

}  // namespace runner

#endif
