/*
 * Decides which outputs a whole run gets and writes them from its recording. wholeRunOutputs turns
 * the options into an ordered list of kinds, needsWeights tells from that list whether weights
 * must be recorded, and writeWholeRunOutputs later passes each kind to the writer for it.
 */
#include "runner/whole_run.h"

#include <filesystem>

#include "runner/glb_cache.h"
#include "runner/picture_output.h"
#include "runner/viewer.h"

namespace runner {

WholeRunOutputs wholeRunOutputs(const RunOptions& options, bool bundledExample) {
    WholeRunOutputs outputs;
    // The bundled example is a demonstration: it always comes with pictures.
    if (options.png || bundledExample) outputs.kinds.push_back(WholeRunKind::Pictures);
    // The order of these pushes is the order of writing and of the returned paths.
    if (options.cacheGlb) outputs.kinds.push_back(WholeRunKind::Glb);
    if (options.viewer) outputs.kinds.push_back(WholeRunKind::Viewer);
    outputs.pictureWeights = options.pngWeights;
    return outputs;
}

bool needsWeights(const WholeRunOutputs& outputs) {
    // The weight setting counts only when pictures are in the list; with the viewer alone the
    // answer is false even if it is set.
    for (WholeRunKind kind : outputs.kinds)
        if (kind == WholeRunKind::Pictures) return outputs.pictureWeights;
    return false;
}

std::vector<std::string> writeWholeRunOutput(WholeRunKind kind, const RunRecord& record, const std::string& outDir,
                                             bool pictureWeights) {
    switch (kind) {
        case WholeRunKind::Pictures: return writePictures(record, outDir, pictureWeights);
        case WholeRunKind::Glb: {
            const std::string path = (std::filesystem::path(outDir) / "scene.glb").string();
            writeGlbCache(record, path);
            return {path};
        }
        case WholeRunKind::Viewer: return writeViewer(record, outDir);
    }
    return {};
}

std::vector<std::string> writeWholeRunOutputs(const RunRecord& record, const WholeRunOutputs& outputs,
                                              const std::string& outDir) {
    std::vector<std::string> paths;
    for (WholeRunKind kind : outputs.kinds) {
        // An exception from one kind ends the loop: later kinds are not written, and the paths
        // collected so far are not returned.
        std::vector<std::string> written = writeWholeRunOutput(kind, record, outDir, outputs.pictureWeights);
        paths.insert(paths.end(), written.begin(), written.end());
    }
    return paths;
}

}  // namespace runner
