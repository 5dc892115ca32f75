// Process-wide state of the shell that the effect uses.
#ifndef TENVIK_SHELL_PLUGIN_H
#define TENVIK_SHELL_PLUGIN_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

namespace tenvik {

constexpr size_t kPathBufferSize = 2048;
constexpr size_t kNameBufferSize = 255;

extern char pluginName[kNameBufferSize];
extern HostLookupFn hostLookup;
/// Full paths of the log and settings files; empty when unknown (then nothing is written).
extern char logPath[kPathBufferSize];
extern char settingsPath[kPathBufferSize];
/// The thread count for the solver's parallel regions.
extern int32_t threadCountSetting;

/// Empties the log file (creating it when missing), as the entry does first.
void emptyLog();
/// Appends length bytes of text to the log file; a line that cannot be written is dropped.
void logLine(const char* text, size_t length);
/// Appends a null-terminated line.
void logText(const char* text);

/// Rewrites the settings file as "num_threads: N" (no newline), replacing it whole. False
/// when it cannot be written; the old file then stays as it was and the log says why.
bool writeThreadSetting(int32_t count);

/// Upper bound of the thread count handed to OpenMP: a runtime asked for far more threads
/// than it can start ends the whole process, so an absurd setting must not reach it.
constexpr int32_t kMaxThreadCount = 1024;

/// Hands a thread count to OpenMP for the parallel regions the calling thread opens from
/// now on: below 1 means one thread, above kMaxThreadCount is capped. The setting itself
/// keeps the value as given.
void applyThreadCount(int32_t count);

int32_t moduleCallback(void* context, uint32_t objectId, uint32_t message, uint64_t subCode);

}  // namespace tenvik

#endif
