// File access of the shell: the log and settings files beside the plug-in.
#ifndef TENVIK_SHELL_FILE_IO_H
#define TENVIK_SHELL_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tenvik {

/// fopen with a UTF-8 path on every platform; null when path is empty or cannot be opened.
std::FILE* openFile(const char* path, const char* mode);

/// Builds "<directory of the plug-in><fileName>" into out (outSize bytes) from fxPluginPath.
/// The directory is everything up to the last '/' or '\\', whichever comes later. out is
/// left empty when the host gives no path, or when the path or the result does not fit:
/// then no file is placed.
void buildPluginSiblingPath(char* out, size_t outSize, const char* fileName);

/// Reads the settings file (creating it with "num_threads: 4\n" when missing) into
/// threadCountSetting, writing the settings log lines.
void loadSettings();

/// The value of a settings line that begins with "num_threads:": the decimal integer after
/// the key (leading white space, optional sign, digits to the first non-digit; 0 when there
/// are none). A value outside the range of int32_t gives 0, so that it is ignored like
/// any other value that is not greater than 0.
int32_t parseThreadValue(const char* text);

/// The settings rule applied to one line piece: true and *value set when the piece holds
/// a thread count that wins (key at the first character, value greater than 0).
bool settingsLineValue(const char* line, int32_t* value);

}  // namespace tenvik

#endif
