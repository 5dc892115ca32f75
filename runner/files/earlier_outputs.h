// Files of an earlier run in the output folder: those named like this run's outputs (other
// frames or targets of it), which a run warns about and --clean removes before it starts.
#ifndef TENVIK_RUNNER_EARLIER_OUTPUTS_H
#define TENVIK_RUNNER_EARLIER_OUTPUTS_H

#include <string>
#include <vector>

#include "runner/cli/cli.h"
#include "runner/scene/scene_loader.h"

namespace runner {

/// The files in --out named like this run's outputs, whatever its options: for each of its
/// targets T, T_FFFF.obj and T_FFFF.png of any frame (any width), T.pc2 and T_rest.obj; and
/// contact.png, scene.glb and index.html. Never a folder, nor a file that the run reads (a
/// mesh, a weight file, a frame of a sequence, also through a link). Names in sorted order
/// (which is frame order for names of one width).
struct EarlierOutputs {
    std::vector<std::string> named;       ///< every such file
    std::vector<std::string> notWritten;  ///< those this run does not write again
};

/// bundledExample: the run of the bundled example, which always writes pictures.
EarlierOutputs earlierOutputs(const RunOptions& options, const LoadedScene& scene, bool bundledExample);

/// The warning about the files this run does not write (empty when there are none): how many,
/// the first of them, and that --clean removes them.
std::string earlierOutputsWarning(const EarlierOutputs& earlier, const std::string& outDir);

/// Removes every file of earlier.named from outDir; returns how many were removed. Throws
/// std::runtime_error naming the file and the system's reason.
size_t removeEarlierOutputs(const EarlierOutputs& earlier, const std::string& outDir);

}  // namespace runner

#endif
