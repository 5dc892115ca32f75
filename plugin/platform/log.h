// The plug-in's log file "tenvik.log" beside the plug-in.
#ifndef TENVIK_HOST_LOG_H
#define TENVIK_HOST_LOG_H

#include <cstddef>

#include "plugin/platform/plugin_path.h"

namespace tenvik {

/// Full path of the log file; empty when unknown (then nothing is written).
extern char logPath[kPathBufferSize];

/// Empties the log file (creating it when missing), as the entry does first.
void emptyLog();
/// Appends length bytes of text to the log file; a line that cannot be written is dropped.
void logLine(const char* text, size_t length);
/// Appends a null-terminated line.
void logText(const char* text);

}  // namespace tenvik

#endif
