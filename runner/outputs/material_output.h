// The material files of the run's output OBJs (runner/outputs/material_files.h) as one output of
// the run: found before the plug-in loads, copied into the output folder before the first
// frame, and read by the OBJ writers (their `mtllib` lines) and the glb (its materials).
#ifndef TENVIK_RUNNER_MATERIAL_OUTPUT_H
#define TENVIK_RUNNER_MATERIAL_OUTPUT_H

#include <string>
#include <vector>

#include "runner/outputs/material_files.h"
#include "runner/outputs/run_output.h"

namespace runner {

/// The Mesh objects that some effect of the scene targets, in the order first named.
std::vector<const standin::ObjectDesc*> sceneTargets(const LoadedScene& scene);

class MaterialOutput : public RunOutput {
public:
    /// copies: write the copies (some output is an OBJ); read: find them at all (for the
    /// copies or the glb's materials).
    MaterialOutput(bool copies, bool read) : copies_(copies), read_(read || copies) {}
    void check(const RunOptions& options, const LoadedScene& scene) override;
    /// The material and texture files read as inputs, their copies as outputs.
    void addPaths(RunPaths& paths) const override;
    void begin(const RunInfo& run) override;
    bool usesInputs() const override { return false; }
    OutputSummary summary() const override;

    const MaterialFiles& files() const { return files_; }
    /// Every material and texture file read, and every file this output writes (after check()).
    const std::vector<std::string>& inputPaths() const { return files_.inputs(); }
    std::vector<std::string> outputPaths() const { return copies_ ? files_.outputs() : std::vector<std::string>(); }

private:
    bool copies_, read_;
    MaterialFiles files_;
    std::vector<std::string> written_;
};

}  // namespace runner

#endif
