/*
 * Builds the HTML of the live page and loads the script that the page runs. The HTML is held as
 * two constant strings, cut inside the script tag's src attribute, so that the session's token can
 * be put between them. The script is read from disk, from the first of the viewer's script folders
 * that has it. A script that is missing or cannot be opened ends in an exception, never in an
 * empty result. Nothing is kept between calls.
 */
#include "runner/live/live_page.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "runner/files/output_file.h"
#include "runner/run/paths.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// The file name looked for on disk. kPageHead spells the script's address out separately, so a new
// name here leaves the page's request as it is.
constexpr const char* kScriptName = "tenvik-live.js";

// Ends in the middle of the src attribute, right after "token=", so nothing may be added behind
// that. The raw string also ends at the first closing parenthesis followed by a double quote, a
// pair that the markup above must therefore not contain.
const char* const kPageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<link rel="icon" href="data:,">
<title>tenvik-run live</title>
<style>
  html, body { margin: 0; height: 100%; font: 13px system-ui, sans-serif; color: #20242c; background: #e9ebf0; }
  #app { display: flex; height: 100%; }
  #side { width: 350px; overflow-y: auto; padding: 10px; box-sizing: border-box; background: #f7f8fa;
          border-right: 1px solid #c8ccd6; }
  #main { flex: 1; display: flex; flex-direction: column; min-width: 0; }
  #view { flex: 1; width: 100%; min-height: 0; display: block; }
  #bar { display: flex; gap: 10px; align-items: center; padding: 6px 10px; background: #f7f8fa;
         border-top: 1px solid #c8ccd6; }
  #bar input[type=range] { flex: 1; }
  h2 { font-size: 14px; margin: 4px 0 6px; }
  .effect { margin-bottom: 14px; }
  .targets { color: #5a6070; margin-bottom: 6px; }
  .panel { background: #dfe2e8; border: 1px solid #b4b9c4; border-radius: 3px; }
  .area-of-controls { position: relative; }
  .ctl { position: absolute; display: flex; align-items: center; gap: 4px; white-space: nowrap; }
  /* The label stands left of the position, the field at it, as in the host's panel. */
  .ctl label { position: absolute; right: 100%; padding-right: 4px; color: #30343c; }
  .ctl input, .ctl select { box-sizing: border-box; margin: 0; }
  .ctl input[type=number] { width: 64px; }
  .ctl select { max-width: 150px; }
  .area { position: absolute; border-top: 1px solid #9aa0ac; color: #50566a; font-size: 11px; padding-top: 1px; }
  .block { position: absolute; color: #50566a; font-size: 11px; padding: 2px 4px; }
  #message { color: #a02020; white-space: pre-wrap; }
  #legend { color: #5a6070; }
  button { font: inherit; }
</style>
</head>
<body>
<div id="app">
  <div id="side">
    <div id="message" hidden></div>
    <div id="effects"></div>
    <div id="files">
      <button id="save" type="button">Save scene</button>
      <button id="write" type="button">Write frame</button>
      <div id="files-note"></div>
    </div>
  </div>
  <div id="main">
    <canvas id="view"></canvas>
    <div id="bar">
      <span id="frame-label">frame</span>
      <input id="frame" type="range" min="0" max="0" step="1" value="0" aria-label="frame">
      <span id="eval">eval</span>
      <label><input id="ghost" type="checkbox" checked> input</label>
      <select id="colour" aria-label="colour"><option value="move">colour: move</option><option value="weight">colour: weight</option></select>
      <span id="legend"></span>
    </div>
  </div>
</div>
<script src="/tenvik-live.js?token=)";

// The first character closes the src attribute that kPageHead leaves open.
const char* const kPageEnd = R"("></script>
</body>
</html>
)";

}  // namespace

std::string livePageHtml(const std::string& token) {
    // The token is 32 hex digits: nothing in it needs escaping. The script reads it from
    // the page's own address.
    return std::string(kPageHead) + token + kPageEnd;
}

// The order of the folders decides: the first one with a regular file of that name wins, and later
// ones are not looked at.
std::string readLiveScript() {
    std::vector<fs::path> candidates;
    for (const std::string& folder : viewerScriptFolders()) candidates.push_back(fs::path(folder) / kScriptName);
    std::string looked;
    for (const fs::path& path : candidates) {
        // With an error code the test does not throw: a path that cannot be examined counts as
        // missing, and the search goes on.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            looked += (looked.empty() ? "" : ", ") + path.string();
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // A failed open sets the fail flag without the end-of-file flag and so ends here.
        if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string() + ": " + lastOsError());
        return bytes.str();
    }
    throw std::runtime_error("the live page's script " + std::string(kScriptName) + " is not built (looked at " +
                             looked + "; .ci/setup-viewer.sh builds it)");
}

}  // namespace runner
