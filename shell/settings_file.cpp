// The settings file "Tenvik.ini" beside the plug-in: the thread count.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "shell/file_io.h"
#include "shell/plugin.h"

namespace tenvik {

namespace {

constexpr char kThreadKey[] = "num_threads:";
constexpr size_t kThreadKeyLength = sizeof kThreadKey - 1;
// Each read takes at most this many characters; a longer line arrives in pieces.
constexpr int kLinePieceLength = 4094;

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

void loadSettings() {
    logText("loading ini\n");
    logText(settingsPath);
    logText("\n");

    if (!settingsPath[0]) return;
    std::FILE* file = openFile(settingsPath, "r");
    if (file) {
        char piece[kLinePieceLength + 1];
        while (std::fgets(piece, sizeof piece, file)) {
            int32_t value = 0;
            if (settingsLineValue(piece, &value)) threadCountSetting = value;
        }
        std::fclose(file);
        return;
    }

    file = openFile(settingsPath, "wb");
    if (!file) return;
    threadCountSetting = 4;
    static const char kDefault[] = "num_threads: 4\n";
    std::fwrite(kDefault, 1, sizeof kDefault - 1, file);
    std::fclose(file);
}

bool writeThreadSetting(int32_t count) {
    std::FILE* file = openFile(settingsPath, "wb");
    if (!file) return false;
    char text[32];
    int length = std::snprintf(text, sizeof text, "num_threads: %d", static_cast<int>(count));
    bool written = length > 0 &&
                   std::fwrite(text, 1, static_cast<size_t>(length), file) ==
                       static_cast<size_t>(length);
    return std::fclose(file) == 0 && written;
}

}  // namespace tenvik
