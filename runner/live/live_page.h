// The live page: its HTML (the token of the session written into it) and where its script,
// built from the viewer's sources, is found.
#ifndef TENVIK_RUNNER_LIVE_PAGE_H
#define TENVIK_RUNNER_LIVE_PAGE_H

#include <string>

namespace runner {

/// The page served at "/": it loads /tenvik-live.js and talks to /api/ with the token.
std::string livePageHtml(const std::string& token);

/// The page's script (three.js and the live page, one classic script), read whole from
/// where the viewer's script is looked for (runner/run/paths.h: viewerScriptFolders).
/// Throws std::runtime_error naming the places looked at.
std::string readLiveScript();

}  // namespace runner

#endif
