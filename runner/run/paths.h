// Where the runner finds its defaults: the plug-in built beside it and the bundled examples.
#ifndef TENVIK_RUNNER_PATHS_H
#define TENVIK_RUNNER_PATHS_H

#include <string>

namespace runner {

/// The directory of the running executable (empty when it cannot be found).
std::string executableDirectory();

/// The plug-in library beside the runner: libTenvik64.so, or libTenvik64.dll on Windows.
std::string defaultPluginPath();

/// The first bundled example scene: examples/ two levels above the executable (the build
/// tree is build/<preset>/), then beside it (an installed layout), then in the source tree
/// the runner was built from. Empty when none holds it.
std::string defaultScenePath();

/// File name of the first bundled example.
extern const char* const kDefaultExampleName;

}  // namespace runner

#endif
