// The settings file "Tenvik.ini" beside the plug-in: the thread count.
//
// The file is only ever replaced whole (a new file renamed onto the name), so processes that
// share the plug-in's folder read either the old count or the new one, never a torn file.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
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

namespace {

constexpr char kThreadKey[] = "num_threads:";
constexpr size_t kThreadKeyLength = sizeof kThreadKey - 1;
// Each read takes at most this many characters; a longer line arrives in pieces.
constexpr size_t kLinePieceLength = 4094;
// Names tried for the new file before giving up (a name left by a crashed process is taken).
constexpr int kTempNameAttempts = 100;

std::string tempNameFor(const char* path, int attempt) {
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    static unsigned long serial = 0;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu-%lu-%d.tmp", process, serial++, attempt);
    return std::string(path) + suffix;
}

// Applies the thread rule to the text line by line, each piece at most kLinePieceLength
// characters as a line-by-line read takes them.
void applySettingsText(const std::string& text) {
    char piece[kLinePieceLength + 1];
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && end - start < kLinePieceLength) {
            if (text[end++] == '\n') break;
        }
        std::memcpy(piece, text.data() + start, end - start);
        piece[end - start] = '\0';
        int32_t value = 0;
        if (settingsLineValue(piece, &value)) threadCountSetting = value;
        start = end;
    }
}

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

#ifdef _WIN32

ReadOutcome readRegularFile(const char* path, size_t maxBytes, std::string* text,
                            std::string* reason) {
    text->clear();
    const std::wstring wide = widenPath(path);
    if (wide.empty()) {
        *reason = std::string("cannot read ") + (path ? path : "") + ": not a valid path";
        return ReadOutcome::Refused;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        const std::string why = lastSystemError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            // A link whose target is gone still has the name.
            if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
                const DWORD again = GetLastError();
                if (again == ERROR_FILE_NOT_FOUND || again == ERROR_PATH_NOT_FOUND)
                    return ReadOutcome::Missing;
            }
            *reason = std::string(path) + " is a link to nothing";
            return ReadOutcome::Refused;
        }
        *reason = std::string("cannot read ") + path + ": " + why;
        return ReadOutcome::Refused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        *reason = std::string(path) + " is not a regular file";
        return ReadOutcome::Refused;
    }
    char buffer[4096];
    while (text->size() < maxBytes) {
        const size_t want = maxBytes - text->size() < sizeof buffer ? maxBytes - text->size()
                                                                    : sizeof buffer;
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(want), &got, nullptr)) {
            *reason = std::string("cannot read ") + path + ": " + lastSystemError();
            CloseHandle(file);
            return ReadOutcome::Refused;
        }
        if (got == 0) break;
        text->append(buffer, got);
    }
    CloseHandle(file);
    return ReadOutcome::Read;
}

bool writeWholeFile(const char* path, const char* data, size_t length, WriteMode mode,
                    std::string* reason, bool* nameTaken) {
    if (nameTaken) *nameTaken = false;
    const std::wstring wide = widenPath(path);
    if (wide.empty()) {
        *reason = std::string("cannot write ") + (path ? path : "") + ": not a valid path";
        return false;
    }
    std::string temp;
    std::wstring wideTemp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kTempNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = tempNameFor(path, attempt);
        wideTemp = widenPath(temp.c_str());
        file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        *reason = std::string("cannot write ") + path + " (new file " + temp +
                  "): " + lastSystemError();
        return false;
    }
    auto fail = [&](const std::string& why) {
        *reason = std::string("cannot write ") + path + ": " + why;
        DeleteFileW(wideTemp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < length) {
        const DWORD chunk = static_cast<DWORD>(length - done > 1u << 20 ? 1u << 20 : length - done);
        DWORD written = 0;
        if (!WriteFile(file, data + done, chunk, &written, nullptr) || written == 0) {
            const std::string why = lastSystemError();
            CloseHandle(file);
            return fail(why);
        }
        done += written;
    }
    if (!FlushFileBuffers(file)) {
        const std::string why = lastSystemError();
        CloseHandle(file);
        return fail(why);
    }
    if (!CloseHandle(file)) return fail(lastSystemError());

    const DWORD flags = MOVEFILE_WRITE_THROUGH | (mode == WriteMode::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
    // A reader that opened the old file without sharing deletion holds the rename off for a
    // moment; the rename is tried again briefly before it counts as failed.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wideTemp.c_str(), wide.c_str(), flags)) return true;
        const DWORD code = GetLastError();
        if (mode == WriteMode::CreateOnly &&
            (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
            if (nameTaken) *nameTaken = true;
            return fail("the name is taken");
        }
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= 50)
            return fail(lastSystemError());
        Sleep(2);
    }
}

#else

ReadOutcome readRegularFile(const char* path, size_t maxBytes, std::string* text,
                            std::string* reason) {
    text->clear();
    struct stat info {};
    // Looked at before opening, so that no FIFO or device is even opened; the open file is
    // checked again in case the name changed in between.
    if (stat(path, &info) != 0) {
        const int code = errno;
        const std::string why = lastSystemError();
        if (code == ENOENT) {
            if (lstat(path, &info) != 0 && errno == ENOENT) return ReadOutcome::Missing;
            *reason = std::string(path) + " is a link to nothing";
            return ReadOutcome::Refused;
        }
        *reason = std::string("cannot read ") + path + ": " + why;
        return ReadOutcome::Refused;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = std::string(path) + " is not a regular file";
        return ReadOutcome::Refused;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = std::string("cannot read ") + path + ": " + lastSystemError();
        return ReadOutcome::Refused;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *reason = std::string(path) + " is not a regular file";
        return ReadOutcome::Refused;
    }
    char buffer[4096];
    while (text->size() < maxBytes) {
        const size_t want = maxBytes - text->size() < sizeof buffer ? maxBytes - text->size()
                                                                    : sizeof buffer;
        const ssize_t got = read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = std::string("cannot read ") + path + ": " + lastSystemError();
            close(fd);
            return ReadOutcome::Refused;
        }
        if (got == 0) break;
        text->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return ReadOutcome::Read;
}

bool writeWholeFile(const char* path, const char* data, size_t length, WriteMode mode,
                    std::string* reason, bool* nameTaken) {
    if (nameTaken) *nameTaken = false;
    if (!path || !path[0]) {
        *reason = "cannot write a file without a path";
        return false;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        temp = tempNameFor(path, attempt);
        // O_EXCL also refuses a link planted at the new name.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *reason = std::string("cannot write ") + path + " (new file " + temp +
                  "): " + lastSystemError();
        return false;
    }
    auto fail = [&](const std::string& why) {
        *reason = std::string("cannot write ") + path + ": " + why;
        unlink(temp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < length) {
        const ssize_t written = write(fd, data + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const std::string why = written < 0 ? lastSystemError() : "nothing was written";
            close(fd);
            return fail(why);
        }
        done += static_cast<size_t>(written);
    }
    // On the disk before it takes the name, so a crash leaves the old file or the new one.
    if (fsync(fd) != 0) {
        const std::string why = lastSystemError();
        close(fd);
        return fail(why);
    }
    if (close(fd) != 0) return fail(lastSystemError());

    if (mode == WriteMode::Replace) {
        // rename replaces the name itself: a link there is replaced, its target untouched.
        if (rename(temp.c_str(), path) != 0) return fail(lastSystemError());
        return true;
    }
    // A hard link takes the name only while it is free; the new file's own name then goes.
    if (link(temp.c_str(), path) == 0) {
        unlink(temp.c_str());
        return true;
    }
    const int code = errno;
    if (code == EEXIST) {
        if (nameTaken) *nameTaken = true;
        return fail("the name is taken");
    }
    const std::string why = lastSystemError();
    // A file system without hard links: take the name with a rename if it is still free.
    if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS) {
        struct stat info {};
        if (lstat(path, &info) == 0) {
            if (nameTaken) *nameTaken = true;
            return fail("the name is taken");
        }
        if (rename(temp.c_str(), path) != 0) return fail(lastSystemError());
        return true;
    }
    return fail(why);
}

#endif

namespace {

void loadSettingsFile() {
    // Twice at most: when another process creates the file between the read and the
    // creation here, its file is read instead of being replaced.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string text;
        std::string reason;
        switch (readRegularFile(settingsPath, kSettingsReadLimit, &text, &reason)) {
            case ReadOutcome::Read:
                applySettingsText(text);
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

}  // namespace tenvik
