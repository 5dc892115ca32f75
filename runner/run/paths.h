// Where the runner and the farm find their own files, from the running program's location:
// the plug-in, the bundled examples, the viewer page's script and the references.
//
// Installed (the tree works wherever it is copied):
//   bin/tenvik-run, bin/tenvik-farm
//   lib/tenvik/libTenvik64.so
//   share/tenvik/examples/, share/tenvik/viewer/tenvik-viewer.js
//   share/doc/tenvik/tenvik-run.md, tenvik-farm.md
// or all in one folder (the Windows zip): tenvik-run.exe and libTenvik64.dll side by side,
// with examples/, viewer/ and docs/ beside them.
//
// A program that runs from the build directory it was built in uses the source tree's
// examples, viewer script and references instead; a copy anywhere else never does.
#ifndef TENVIK_RUNNER_PATHS_H
#define TENVIK_RUNNER_PATHS_H

#include <string>
#include <vector>

namespace runner {

/// The directory of the running executable (empty when it cannot be found).
std::string executableDirectory();

/// Whether the running executable is in the build directory it was built in (or below it,
/// as the tests are).
bool runsFromBuildTree();

/// The plug-in that a tenvik-run in programDirectory loads by default, libTenvik64.so or
/// libTenvik64.dll: in ../lib/tenvik/ from that folder or beside it (beside first on
/// Windows); where neither holds it, the first place looked.
std::string pluginPathFor(const std::string& programDirectory);

/// The plug-in of this program: beside it in the build directory, else pluginPathFor its
/// folder.
std::string defaultPluginPath();

/// The first bundled example scene (examples/01-crumpled-cloth.json); empty when none of
/// the places looked holds it.
std::string defaultScenePath();

/// The folders that may hold the viewer page's script, in the order looked in.
std::vector<std::string> viewerScriptFolders();

/// The reference NAME (e.g. "tenvik-run.md"): its path where it exists, else empty.
std::string referencePath(const std::string& name);

/// File name of the first bundled example.
extern const char* const kDefaultExampleName;

}  // namespace runner

#endif
