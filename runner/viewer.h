// The viewer: DIR/index.html, a page that plays the run in a web browser, offline and from
// disk, with the data (DIR/tenvik-run.js) and the three.js files it needs beside it.
#ifndef TENVIK_RUNNER_VIEWER_H
#define TENVIK_RUNNER_VIEWER_H

#include <string>
#include <vector>

#include "runner/run_record.h"

namespace runner {

/// Writes index.html, its data and its script files into dir; returns their paths. Throws
/// OutputError (also when the three.js files are not installed: the message says how to
/// install them).
std::vector<std::string> writeViewer(const RunRecord& record, const std::string& dir);

/// Throws that OutputError now when the viewer's script is not installed: a run checks it
/// before the plug-in loads.
void checkViewerScript(const std::string& dir);

/// Where the viewer's script is looked for instead of beside the runner and in the source
/// tree (tests); empty: there.
void setViewerScriptFolders(std::vector<std::string> folders);

}  // namespace runner

#endif
