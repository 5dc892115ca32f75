// The settings file "Tenvik.ini" beside the plug-in, and the thread count it holds.
#ifndef TENVIK_HOST_SETTINGS_FILE_H
#define TENVIK_HOST_SETTINGS_FILE_H

#include <cstddef>
#include <cstdint>

#include "host/host_codes.h"
#include "plugin/platform/plugin_path.h"

namespace tenvik {

/// Full path of the settings file; empty when unknown (then nothing is read or written).
extern char settingsPath[kPathBufferSize];
/// The thread count for the solver's parallel regions.
extern int32_t threadCountSetting;

/// Reads the settings file line by line to its end, whatever its size (creating it with
/// "num_threads: 4\n" when missing), into threadCountSetting, writing the settings log lines.
void loadSettings();

/// Rewrites the settings file as "num_threads: N" (no newline), replacing it whole (through a
/// link, the file it names). False
/// when it cannot be written; the old file then stays as it was and the log says why.
bool writeThreadSetting(int32_t count);

/// The value of a settings line that begins with "num_threads:": the decimal integer after
/// the key (leading white space, optional sign, digits to the first non-digit; 0 when there
/// are none). A value outside the range of int32_t gives 0, so that it is ignored like
/// any other value that is not greater than 0.
int32_t parseThreadValue(const char* text);

/// The settings rule applied to one line piece: true and *value set when the piece holds
/// a thread count that wins (key at the first character, value greater than 0).
bool settingsLineValue(const char* line, int32_t* value);

/// Upper bound of the thread count handed to OpenMP: a runtime asked for far more threads
/// than it can start ends the whole process, so an absurd setting must not reach it.
constexpr int32_t kMaxThreadCount = hostcode::kMaxThreads;

/// Hands a thread count to OpenMP for the parallel regions the calling thread opens from
/// now on: below 1 means one thread, above kMaxThreadCount is capped. The setting itself
/// keeps the value as given.
void applyThreadCount(int32_t count);

}  // namespace tenvik

#endif
