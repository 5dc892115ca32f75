/*
 * Turns a run's options into an ordered list of output kinds and writes each kind from the run's
 * recording, gathering the paths. A merge opens all part recordings as one record, refuses it if a
 * frame is lacking, then goes through the same writeWholeRunOutputs. The optional context carries
 * materials in, and glb warnings and the preview text out.
 */
#include "runner/outputs/whole_run.h"

#include <filesystem>
#include <memory>

#include "runner/outputs/glb_cache.h"
#include "runner/pictures/picture_output.h"
#include "runner/outputs/run_parts.h"
#include "runner/outputs/viewer.h"

namespace runner {

// The order of the pushes is the order of writing and of the returned paths: the bundled example
// with only the viewer option set gives Pictures, then Viewer.
WholeRunOutputs wholeRunOutputs(const RunOptions& options, bool bundledExample) {
    WholeRunOutputs outputs;
    // The bundled example is a demonstration: it always comes with pictures.
    if (options.png || bundledExample) outputs.kinds.push_back(WholeRunKind::Pictures);
    if (options.cacheGlb) outputs.kinds.push_back(WholeRunKind::Glb);
    if (options.viewer) outputs.kinds.push_back(WholeRunKind::Viewer);
    // Copied even when no pictures are chosen, so it means nothing without the Pictures kind;
    // needsWeights looks for that kind first.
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
            // Appended, so warnings already in the context stay; without a context they are
            // dropped.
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

namespace {

/// Why the record's frames are not first..last, each once; empty when they are.
std::string framesFault(const RunRecord& record, int first, int last) {
    // Widened to 64 bits before subtracting, so a very wide range cannot overflow. For 1 to 24
    // this is 24: a record of frames 2 to 25 has the right count but fails on its first frame. As
    // the count is compared first, an empty record is not asked for its first frame.
    const int64_t frames = int64_t(last) - first + 1;
    // Frames sorted and each once (open refuses a frame twice): the count and both ends
    // tell a frame left out.
    if (int64_t(record.frameCount()) == frames && record.frameNumber(0) == first &&
        record.frameNumber(record.frameCount() - 1) == last)
        return {};
    // Worded to follow the caller's subject, as in "hold 23 of the 24 frames 1-24".
    return "hold " + std::to_string(record.frameCount()) + " of the " + std::to_string(frames) + " frames " +
           std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

void checkPartRecording(const std::string& path, const LoadedScene& scene, int first, int last) {
    const std::unique_ptr<RunRecord> record = RunRecord::open({path}, scene);
    if (const std::string fault = framesFault(*record, first, last); !fault.empty())
        throw PartError("its recorded frames (" + path + ") " + fault);
}

std::vector<std::string> writeWholeRunFromParts(const std::vector<std::string>& recordings, const LoadedScene& scene,
                                                const RunOptions& options, const std::string& dir,
                                                WholeRunContext* context) {
    // Asked before the recordings are opened, so a missing script stops the merge before any
    // output is written.
    if (options.viewer) checkViewerScript(dir);
    const std::unique_ptr<RunRecord> record = RunRecord::open(recordings, scene);
    const int64_t frames = int64_t(scene.desc.lastFrame) - scene.desc.firstFrame + 1;
    // Frames sorted and each once: the count and both ends tell a frame left out.
    if (int64_t(record->frameCount()) != frames || record->frameNumber(0) != scene.desc.firstFrame ||
        record->frameNumber(record->frameCount() - 1) != scene.desc.lastFrame)
        throw PartError("the recorded frames (frames.rec) hold " + std::to_string(record->frameCount()) + " of the " +
                        std::to_string(frames) + " frames " + std::to_string(scene.desc.firstFrame) + "-" +
                        std::to_string(scene.desc.lastFrame));
    // False, so a merge writes pictures only when the options ask for them.
    return writeWholeRunOutputs(*record, wholeRunOutputs(options, false), dir, context);
}

}  // namespace runner
