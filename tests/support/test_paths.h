// Files and directories for tests: fresh directories, plug-in copies, whole-file reads.
#ifndef TENVIK_TESTS_SUPPORT_TEST_PATHS_H
#define TENVIK_TESTS_SUPPORT_TEST_PATHS_H

#include <string>

namespace testsupport {

/// A new empty directory under the system's temporary directory, unique to this call.
std::string makeTempDir(const std::string& tag);
/// Copies the built plug-in into a new directory and returns the copy's full path, so that
/// its log and settings files and its process-wide state are the test's own.
std::string freshPluginCopy(const std::string& tag);
/// The built plug-in as the build left it.
std::string builtPluginPath();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
std::string directoryOf(const std::string& path);

}  // namespace testsupport

#endif
