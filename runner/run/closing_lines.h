// The lines that end a run on standard error, after the summary: every file or kind of file
// the outputs say they wrote, with sizes, and the viewer's page as a file:// link.
#ifndef TENVIK_RUNNER_CLOSING_LINES_H
#define TENVIK_RUNNER_CLOSING_LINES_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner/outputs/run_output.h"

namespace runner {

/// For summaries of the outputs in the order they wrote, and the run's output folder:
///   wrote 12 meshes, scene.glb and index.html to /home/me/tenvik-out (4.6 MB):
///     Cloth_0001.obj to Cloth_0012.obj (1.2 MB)
///     scene.glb (2.1 MB)
///     index.html with tenvik-viewer.js and tenvik-run.js (1.3 MB): file:///home/me/tenvik-out/index.html
///   report: /home/me/report.json (4.2 kB)
/// Files in the folder are named from it, others in full. Empty when nothing was written.
std::vector<std::string> closingLines(const std::vector<OutputSummary>& summaries, const std::string& outDir);

/// "812 B", "4.2 kB", "13 MB", "2.1 GB" (powers of 1000, two or three significant digits).
std::string formatBytes(std::uintmax_t bytes);

/// "file:///home/me/out/index.html" for a path (made absolute), bytes other than letters,
/// digits and -._~/ percent-encoded.
std::string fileUrl(const std::string& path);

}  // namespace runner

#endif
