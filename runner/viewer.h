// The viewer: DIR/index.html, a page that plays the run in a web browser, offline and from
// disk, with the data (DIR/tenvik-run.js) and the three.js files it needs beside it.
#ifndef TENVIK_RUNNER_VIEWER_H
#define TENVIK_RUNNER_VIEWER_H

#include <string>

#include "runner/run_record.h"

namespace runner {

/// Writes index.html, its data and its script files into dir. Throws OutputError (also
/// when the three.js files are not installed: the message says how to install them).
void writeViewer(const RunRecord& record, const std::string& dir);

}  // namespace runner

#endif
