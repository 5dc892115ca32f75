// The log file "tenvik.log": each line appended with its own open and close.
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "shell/file_io.h"
#include "shell/plugin.h"

namespace tenvik {

std::FILE* openFile(const char* path, const char* mode) {
    if (!path || !path[0]) return nullptr;
#ifdef _WIN32
    auto widen = [](const char* text) {
        int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
        std::wstring wide(length > 0 ? static_cast<size_t>(length) : 0u, L'\0');
        if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
        return wide;
    };
    std::wstring widePath = widen(path);
    std::wstring wideMode = widen(mode);
    if (widePath.empty()) return nullptr;
    return _wfopen(widePath.c_str(), wideMode.c_str());
#else
    return std::fopen(path, mode);
#endif
}

void logLine(const char* text, size_t length) {
    if (!text) return;
    // Binary mode: the log holds the same bytes on every platform.
    std::FILE* file = openFile(logPath, "ab");
    if (!file) return;
    if (length) std::fwrite(text, 1, length, file);
    std::fclose(file);
}

void logText(const char* text) {
    if (text) logLine(text, std::strlen(text));
}

}  // namespace tenvik
