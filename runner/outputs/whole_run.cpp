#include "runner/outputs/whole_run.h"

#include <filesystem>

#include "runner/outputs/glb_cache.h"
#include "runner/pictures/picture_output.h"
#include "runner/outputs/viewer.h"

namespace runner {

WholeRunOutputs wholeRunOutputs(const RunOptions& options, bool bundledExample) {
    WholeRunOutputs outputs;
    // The bundled example is a demonstration: it always comes with pictures.
    if (options.png || bundledExample) outputs.kinds.push_back(WholeRunKind::Pictures);
    if (options.cacheGlb) outputs.kinds.push_back(WholeRunKind::Glb);
    if (options.viewer) outputs.kinds.push_back(WholeRunKind::Viewer);
    outputs.pictureWeights = options.pngWeights;
    return outputs;
}

bool needsWeights(const WholeRunOutputs& outputs) {
    for (WholeRunKind kind : outputs.kinds)
        if (kind == WholeRunKind::Pictures) return outputs.pictureWeights;
    return false;
}

std::vector<std::string> writeWholeRunOutput(WholeRunKind kind, const RunRecord& record, const std::string& outDir,
                                             bool pictureWeights, WholeRunContext* context) {
    switch (kind) {
        case WholeRunKind::Pictures: return writePictures(record, outDir, pictureWeights);
        case WholeRunKind::Glb: {
            const std::string path = (std::filesystem::path(outDir) / "scene.glb").string();
            std::vector<std::string> warnings = writeGlbCache(record, path, context ? context->materials : nullptr);
            if (context) context->warnings.insert(context->warnings.end(), warnings.begin(), warnings.end());
            return {path};
        }
        case WholeRunKind::Viewer: return writeViewer(record, outDir, context ? &context->viewerPreview : nullptr);
    }
    return {};
}

std::vector<std::string> writeWholeRunOutputs(const RunRecord& record, const WholeRunOutputs& outputs,
                                              const std::string& outDir, WholeRunContext* context) {
    std::vector<std::string> paths;
    for (WholeRunKind kind : outputs.kinds) {
        std::vector<std::string> written = writeWholeRunOutput(kind, record, outDir, outputs.pictureWeights, context);
        paths.insert(paths.end(), written.begin(), written.end());
    }
    return paths;
}

}  // namespace runner
