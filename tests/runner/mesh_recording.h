// A recording of one mesh under a Relax effect, as the runner keeps it for its caches and its
// viewer: the scene built in the stand-in host at frame 1, the run's targets, a RunRecord
// and a FrameView over the input and output points, for tests that record frames of their
// own and read back what is made of them.
#ifndef TENVIK_TESTS_RUNNER_MESH_RECORDING_H
#define TENVIK_TESTS_RUNNER_MESH_RECORDING_H

#include <string>
#include <utility>
#include <vector>

#include "runner/outputs/run_record.h"
#include "standin/standin.h"

namespace runtest {

/// A scene of the mesh alone with one Relax effect on it.
inline runner::LoadedScene relaxedMeshScene(const standin::ObjectDesc& mesh) {
    runner::LoadedScene loaded;
    loaded.desc.objects.push_back(mesh);
    loaded.desc.effects.push_back({});
    loaded.desc.effects[0].name = "Relax";
    loaded.desc.effects[0].targets = {mesh.name};
    return loaded;
}

/// The scene (its first object the target) built in the stand-in host at frame 1 and a
/// record of its run writing into outDir; outputs start as the inputs. Call
/// standin::resetScene() when done with the host.
struct MeshRecording {
    MeshRecording(runner::LoadedScene scene, const std::string& outDir)
        : loaded(std::move(scene)), options(optionsFor(outDir)), run(startRun(loaded, options)),
          record(run, false), inputs{standin::inputPoints(run.targets[0].id)}, outputs(inputs) {
        view.inputs = &inputs;
        view.outputs = &outputs;
    }
    MeshRecording(const MeshRecording&) = delete;
    MeshRecording& operator=(const MeshRecording&) = delete;

    runner::LoadedScene loaded;
    runner::RunOptions options;
    runner::RunInfo run;
    runner::RunRecord record;
    std::vector<std::vector<standin::Point>> inputs, outputs;
    runner::FrameView view;

private:
    static runner::RunOptions optionsFor(const std::string& outDir) {
        runner::RunOptions options;
        options.outDir = outDir;
        return options;
    }
    static runner::RunInfo startRun(const runner::LoadedScene& loaded, const runner::RunOptions& options) {
        standin::resetScene();
        standin::buildScene(loaded.desc);
        standin::setFrame(1);
        runner::RunInfo run;
        run.options = &options;
        run.scene = &loaded;
        const standin::ObjectDesc& target = loaded.desc.objects[0];
        run.targets.push_back({standin::findObject(target.name), target.name, &target});
        return run;
    }
};

}  // namespace runtest

#endif
