// The viewer: DIR/index.html, a page that plays the run in a web browser, offline and from
// disk, with the data (DIR/tenvik-run.js) and the three.js files it needs beside it.
#ifndef TENVIK_RUNNER_VIEWER_H
#define TENVIK_RUNNER_VIEWER_H

#include <string>
#include <vector>

#include "runner/outputs/run_record.h"

namespace runner {

/// What the page holds of the run: every frame and point, or, above a size that a browser
/// opens in seconds, a preview of fewer frames (spread over the run, the first and last
/// kept) and, if need be, fewer points (the mesh simplified by clustering its points).
struct ViewerPlan {
    std::vector<size_t> frames;  ///< recorded frame indices shown, in order
    /// Per target: the points shown (indices into its points; empty: all of them) and its
    /// triangles over the points shown.
    std::vector<std::vector<uint32_t>> keep;
    std::vector<std::vector<uint32_t>> triangles;
    /// Empty for the whole run, else what the preview leaves out, e.g. "a preview: 20 of
    /// 1000 frames" or "a preview: 10 of 20 frames, 61,440 of 1,000,000 points".
    std::string preview;
};

/// The raw bytes of frame data (input and output points as float32) a page holds at most:
/// 24 bytes per point per frame, about 33 MB of script text.
constexpr double kViewerDataBudget = 25e6;

/// The plan for the run's page. first: its first recorded frame (the points the mesh is
/// simplified by). budget: the raw frame data bytes allowed.
ViewerPlan planViewer(const RunRecord& record, const RecordedFrame& first, double budget = kViewerDataBudget);

/// Writes index.html, its data and its script files into dir; returns their paths.
/// preview, when given, receives the plan's preview text (empty: the whole run). Throws
/// OutputError (also when the three.js files are not installed: the message says how to
/// install them).
std::vector<std::string> writeViewer(const RunRecord& record, const std::string& dir, std::string* preview = nullptr);

/// Throws that OutputError now when the viewer's script is not installed: a run checks it
/// before the plug-in loads.
void checkViewerScript(const std::string& dir);

/// Where the viewer's script is looked for instead of beside the runner and in the source
/// tree (tests); empty: there.
void setViewerScriptFolders(std::vector<std::string> folders);

}  // namespace runner

#endif
