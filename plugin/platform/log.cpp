// The log file "tenvik.log": each line appended with its own open and close.
#include "plugin/platform/log.h"

#include <cstring>

#include "plugin/platform/file_io.h"

namespace tenvik {

char logPath[kPathBufferSize];

void emptyLog() { writeLogFile(logPath, "", 0, true); }

void logLine(const char* text, size_t length) {
    if (!text) return;
    writeLogFile(logPath, text, length, false);
}

void logText(const char* text) {
    if (text) logLine(text, std::strlen(text));
}

}  // namespace tenvik
