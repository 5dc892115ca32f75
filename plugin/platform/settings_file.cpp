// The settings file "Tenvik.ini" beside the plug-in: the thread count.
//
// The file is only ever replaced whole (a new file renamed onto the name), so processes that
// share the plug-in's folder read either the old count or the new one, never a torn file.
#include "plugin/platform/settings_file.h"

#include <omp.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/platform/file_io.h"
#include "plugin/platform/log.h"

namespace tenvik {

char settingsPath[kPathBufferSize];
int32_t threadCountSetting;

namespace {

constexpr char kThreadKey[] = "num_threads:";
constexpr size_t kThreadKeyLength = sizeof kThreadKey - 1;
// Each read takes at most this many characters; a longer line arrives in pieces.
constexpr size_t kLinePieceLength = 4094;

// The thread rule applied line by line as the file's bytes arrive, each piece at most
// kLinePieceLength characters as a line-by-line read takes them: a file of any size is read
// to its end in constant memory.
struct LinePieces {
    char piece[kLinePieceLength + 1];
    size_t length = 0;
    bool found = false;  ///< a line gave a count (the last such line wins)
    int32_t count = 0;

    void end() {
        if (length == 0) return;
        piece[length] = '\0';
        int32_t value = 0;
        if (settingsLineValue(piece, &value)) {
            found = true;
            count = value;
        }
        length = 0;
    }
    void take(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            piece[length++] = data[i];
            if (data[i] == '\n' || length == kLinePieceLength) end();
        }
    }
    static void sink(const char* data, size_t size, void* context) {
        static_cast<LinePieces*>(context)->take(data, size);
    }
};

}  // namespace

int32_t parseThreadValue(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulated in 64 bits and stopped past the int range, so no digit string overflows.
    int64_t magnitude = 0;
    bool outOfRange = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!outOfRange) {
            magnitude = magnitude * 10 + (*p - '0');
            if (magnitude > static_cast<int64_t>(INT32_MAX) + 1) outOfRange = true;
        }
    }
    if (outOfRange) return 0;
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    return static_cast<int32_t>(value);
}

bool settingsLineValue(const char* line, int32_t* value) {
    if (std::strncmp(line, kThreadKey, kThreadKeyLength) != 0) return false;
    int32_t parsed = parseThreadValue(line + kThreadKeyLength);
    if (parsed <= 0) return false;
    *value = parsed;
    return true;
}

namespace {

void loadSettingsFile() {
    // Twice at most: when another process creates the file between the read and the
    // creation here, its file is read instead of being replaced.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string reason;
        LinePieces lines;
        switch (readRegularFile(settingsPath, &LinePieces::sink, &lines, &reason)) {
            case ReadOutcome::Read:
                // Only a file read to its end counts: a read that fails midway leaves the count.
                lines.end();
                if (lines.found) threadCountSetting = lines.count;
                return;
            case ReadOutcome::Refused:
                // Something that is not a settings file has the name: it is left as it is
                // and the count stays, as for a file that can be neither read nor created.
                return;
            case ReadOutcome::Missing:
                break;
        }
        static const char kDefault[] = "num_threads: 4\n";
        bool nameTaken = false;
        if (writeWholeFile(settingsPath, kDefault, sizeof kDefault - 1, WriteMode::CreateOnly,
                           &reason, &nameTaken)) {
            threadCountSetting = 4;
            return;
        }
        if (!nameTaken) return;
    }
}

bool saveThreadSetting(int32_t count) {
    if (!settingsPath[0]) return false;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "num_threads: %d", static_cast<int>(count));
    if (length <= 0) return false;
    std::string reason;
    if (writeWholeFile(settingsPath, text, static_cast<size_t>(length), WriteMode::Replace,
                       &reason))
        return true;
    logText(("the thread count was not saved: " + reason + "\n").c_str());
    return false;
}

}  // namespace

void loadSettings() {
    logText("loading ini\n");
    logText(settingsPath);
    logText("\n");
    if (!settingsPath[0]) return;
    // Short of memory for the file's text: the count stays, as for a file that cannot be read.
    try {
        loadSettingsFile();
    } catch (...) {
    }
}

bool writeThreadSetting(int32_t count) {
    try {
        return saveThreadSetting(count);
    } catch (...) {
        return false;
    }
}

// A count of 0 (no settings could be read or made) means one thread: OpenMP leaves a
// non-positive request to the implementation, so it is not passed on.
void applyThreadCount(int32_t count) {
    omp_set_num_threads(count < 1 ? 1 : (count > kMaxThreadCount ? kMaxThreadCount : count));
}

}  // namespace tenvik
