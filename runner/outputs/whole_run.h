// The outputs made from a whole run (one camera for all pictures, the glb, the viewer, the
// contact sheet), written from the run's recording. A run writes them through here at its
// end; a merge of a run's parts (tenvik-farm merge) writes them through here from the parts'
// kept recordings, and so gets the same files, byte for byte:
//
//     const auto record = RunRecord::open(chunkRecordings, scene);   // any order
//     writeWholeRunOutputs(*record, wholeRunOutputs(options, false), options.outDir);
//
// (checkViewerScript in runner/outputs/viewer.h first, when the viewer is among them.)
#ifndef TENVIK_RUNNER_WHOLE_RUN_H
#define TENVIK_RUNNER_WHOLE_RUN_H

#include <string>
#include <vector>

#include "runner/cli/cli.h"
#include "runner/outputs/run_record.h"

namespace runner {

enum class WholeRunKind {
    Pictures,  ///< T_FFFF.png per frame and target, then contact.png
    Glb,       ///< scene.glb
    Viewer,    ///< index.html, with its data (tenvik-run.js) and script beside it
};

/// Which of them a run with these options writes, in the order it writes them.
struct WholeRunOutputs {
    std::vector<WholeRunKind> kinds;
    bool pictureWeights = false;  ///< the pictures coloured by the weight map (--png weights)
};
WholeRunOutputs wholeRunOutputs(const RunOptions& options, bool bundledExample);

/// Whether the recording must hold each frame's weights for these outputs.
bool needsWeights(const WholeRunOutputs& outputs);

class MaterialFiles;

/// What the glb and the viewer take besides the recording, and tell back.
struct WholeRunContext {
    /// The output OBJs' material files (runner/outputs/material_files.h), for the glb's materials;
    /// null: none. A merge gets the run's glb byte for byte with MaterialFiles::find of the
    /// scene's targets.
    const MaterialFiles* materials = nullptr;
    std::vector<std::string> warnings;  ///< the glb's, without "warning: " (points it could not hold)
    std::string viewerPreview;          ///< what the viewer's preview leaves out; empty: the whole run
};

/// Writes one of them into outDir; returns the paths written, in order. Throws OutputError.
std::vector<std::string> writeWholeRunOutput(WholeRunKind kind, const RunRecord& record, const std::string& outDir,
                                             bool pictureWeights, WholeRunContext* context = nullptr);

/// Writes all of them, in order; returns the paths written. Throws OutputError.
std::vector<std::string> writeWholeRunOutputs(const RunRecord& record, const WholeRunOutputs& outputs,
                                              const std::string& outDir, WholeRunContext* context = nullptr);

}  // namespace runner

#endif
