// The log file "tenvik.log": each line appended with its own open and close.
#include <cerrno>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "shell/file_io.h"
#include "shell/plugin.h"

namespace tenvik {

#ifdef _WIN32

std::wstring widenPath(const char* path) {
    if (!path || !path[0]) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], length) != length)
        return std::wstring();
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

std::string lastSystemError() {
    const DWORD code = GetLastError();
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (length == 0) return "system error " + std::to_string(code);
    return std::string(text, length);
}

void writeLogFile(const char* path, const char* data, size_t length, bool emptyFirst) {
    std::wstring wide;
    try {
        wide = widenPath(path);
    } catch (...) {
        return;  // no memory for the wide path: the line is dropped like any other
    }
    if (wide.empty()) return;
    // Appending with append-only access keeps lines of several processes whole. The
    // reparse-point flag opens a link itself rather than its target, which is then refused.
    const DWORD access = FILE_READ_ATTRIBUTES |
                         (emptyFirst ? GENERIC_WRITE : FILE_APPEND_DATA | SYNCHRONIZE);
    HANDLE file = CreateFileW(wide.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(file, &info) &&
                         !(info.dwFileAttributes &
                           (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    if (regular && emptyFirst && !SetEndOfFile(file)) {  // a new handle stands at offset 0
        CloseHandle(file);
        return;
    }
    size_t done = 0;
    while (regular && done < length) {
        const DWORD chunk = static_cast<DWORD>(length - done > 1u << 20 ? 1u << 20 : length - done);
        DWORD written = 0;
        if (!WriteFile(file, data + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    CloseHandle(file);
}

#else

std::string lastSystemError() { return std::strerror(errno); }

void writeLogFile(const char* path, const char* data, size_t length, bool emptyFirst) {
    if (!path || !path[0]) return;
    // O_NOFOLLOW: a link at the log's name is refused, so its target is neither emptied nor
    // created. O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK |
                                  O_CLOEXEC | O_NOCTTY,
                        0666);
    if (fd < 0) return;
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && emptyFirst && ftruncate(fd, 0) != 0) {
        close(fd);
        return;
    }
    size_t done = 0;
    while (regular && done < length) {
        const ssize_t written = write(fd, data + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    close(fd);
}

#endif

void emptyLog() { writeLogFile(logPath, "", 0, true); }

void logLine(const char* text, size_t length) {
    if (!text) return;
    writeLogFile(logPath, text, length, false);
}

void logText(const char* text) {
    if (text) logLine(text, std::strlen(text));
}

}  // namespace tenvik
