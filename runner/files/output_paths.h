// Outputs that never replace an input or each other: every path a run writes is compared,
// after resolving links, with every file it reads and every other file it writes, before
// the plug-in loads.
#ifndef TENVIK_RUNNER_OUTPUT_PATHS_H
#define TENVIK_RUNNER_OUTPUT_PATHS_H

#include <functional>
#include <string>
#include <vector>

#include "runner/cli/cli.h"
#include "runner/scene/scene_loader.h"

namespace runner {

/// A file of the run and what it is, as a message names it: "--report", "the scene",
/// "the mesh of Cloth", "--out (Cloth_0001.obj)".
struct RolePath {
    std::string role;
    std::string path;
};

/// Output files of one kind in one folder, too many to list (one per frame and target):
/// a test of a file name. role(name) names one of them for a message.
struct OutputFamily {
    std::string folder;
    std::function<bool(const std::string& name)> matches;
    std::function<std::string(const std::string& name)> role;
};

/// Why an output cannot be written (a link at its name that loops or leads to a folder,
/// device or FIFO, or one of those at the name itself), or why two of the files are one (an
/// output equal to an input, or two outputs equal), as "OUTPUT ROLE: PATH is the same file
/// as INPUT ROLE (PATH)..."; empty when every output is a file of its own. Files are the same when their paths lead, after every link, to one file: the
/// same device and file number for files that exist (also hard links), the same canonical
/// path otherwise.
std::string pathClash(const std::vector<RolePath>& inputs, const std::vector<RolePath>& outputs);

/// The files of one run: inputs and outputs as pairs, and families of outputs in a folder.
/// Any part of the run may add its files (material copies, weight files).
class RunPaths {
public:
    void addInput(std::string role, std::string path) { inputs_.push_back({std::move(role), std::move(path)}); }
    void addOutput(std::string role, std::string path) { outputs_.push_back({std::move(role), std::move(path)}); }
    void addOutputFamily(OutputFamily family) { families_.push_back(std::move(family)); }

    /// pathClash over the inputs and outputs, with every family's members among them: the
    /// files already in its folder that it would write (a link among them leads elsewhere),
    /// and every input and output that would be one of them.
    std::string clash() const;

    const std::vector<RolePath>& inputs() const { return inputs_; }
    const std::vector<RolePath>& outputs() const { return outputs_; }

private:
    std::vector<RolePath> inputs_;
    std::vector<RolePath> outputs_;
    std::vector<OutputFamily> families_;
};

/// The scene's files (LoadedScene::inputFiles) and the plug-in's (the library, and the log
/// and settings it keeps beside itself) as inputs, and the outputs that the options
/// ask for: --report, --trace, --save-scene, and in --out the per-frame OBJs and pictures,
/// the PC2 caches with their rest meshes, scene.glb, contact.png, and index.html with the
/// viewer's scripts tenvik-run.js and tenvik-viewer.js.
/// bundledExample: the run of the bundled example, which always writes pictures.
RunPaths runPaths(const RunOptions& options, const LoadedScene& scene, bool bundledExample = false);

}  // namespace runner

#endif
