// How file systems compare the names of output files: the test that two target names
// would write one file, and the names that Windows keeps for its devices.
#ifndef TENVIK_RUNNER_FILE_NAMES_H
#define TENVIK_RUNNER_FILE_NAMES_H

#include <string>

namespace runner {

/// The name as a file system that ignores case and normalisation compares it (Windows,
/// macOS): Unicode canonical composition (NFC) of the name with every character in upper
/// case (simple, one character to one, as those file systems map it), so that "Ärmel" and
/// "ärmel", "ΣΑΚΟΣ" and "σακος", or the NFC and NFD forms of one name give one key. Text
/// that is not UTF-8 is compared with ASCII letters folded only.
std::string fileNameKey(const std::string& name);

/// The device name ("CON", "NUL", "COM1"...) that a file name starting with stem would
/// open on Windows, in whatever case and with whatever extension ("nul.pc2"); empty when
/// it opens a file.
std::string windowsDeviceName(const std::string& stem);

}  // namespace runner

#endif
