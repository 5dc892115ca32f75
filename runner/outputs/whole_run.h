// The outputs made from a whole run (one camera for all pictures, the glb, the viewer, the
// contact sheet), written from the run's recording. A run writes them through here at its
// end; a merge of a run's parts (tenvik-farm merge) writes them through here from the parts'
// kept recordings, and so gets the same files, byte for byte:
//
//     writeWholeRunFromParts(chunkRecordings, scene, options, dir, &context);   // any order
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

/// The whole-run outputs of a run split into parts (runner/outputs/run_parts.h), from the
/// parts' kept recordings in any order, into dir, as one run with these options writes
/// them at its end; the scene's frames to run are the run's. The recordings must hold each
/// of those frames once. Returns the paths written. Throws OutputError, or PartError when
/// the recordings lack a frame.
std::vector<std::string> writeWholeRunFromParts(const std::vector<std::string>& recordings, const LoadedScene& scene,
                                                const RunOptions& options, const std::string& dir,
                                                WholeRunContext* context);

/// Checks that the kept recording at path is one of the scene's run holding frames
/// first..last, each once. Throws OutputError for no recording of it, PartError for other
/// frames.
void checkPartRecording(const std::string& path, const LoadedScene& scene, int first, int last);

}  // namespace runner

#endif
