// File access beside the plug-in: whole-file reads and writes, log appends, system errors.
#include "plugin/platform/file_io.h"

#include <cerrno>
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

namespace tenvik {

namespace {

// Names tried for the new file before giving up (a name left by a crashed process is taken).
constexpr int kTempNameAttempts = 100;

// Bytes read from a file per call.
constexpr size_t kReadPiece = 16 * 1024;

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

}  // namespace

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
    // Looked at first through any links, so that no FIFO or device is even opened; the open
    // file is checked again in case the name changed in between. O_NONBLOCK: a FIFO put in
    // place meanwhile fails at once instead of waiting for a reader.
    struct stat info {};
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                        0666);
    if (fd < 0) return;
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

#ifdef _WIN32

ReadOutcome readRegularFile(const char* path, ReadSink sink, void* context,
                            std::string* reason) {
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
    char buffer[kReadPiece];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr)) {
            *reason = std::string("cannot read ") + path + ": " + lastSystemError();
            CloseHandle(file);
            return ReadOutcome::Refused;
        }
        if (got == 0) break;
        sink(buffer, got, context);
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

ReadOutcome readRegularFile(const char* path, ReadSink sink, void* context,
                            std::string* reason) {
    struct stat info {};
    // Looked at before opening, through any links, so that no FIFO or device is even
    // opened; the open file is checked again in case the name changed in between.
    if (stat(path, &info) != 0) {
        if (errno == ENOENT) return ReadOutcome::Missing;  // a link to nothing included
        *reason = std::string("cannot read ") + path + ": " + lastSystemError();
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
    char buffer[kReadPiece];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = std::string("cannot read ") + path + ": " + lastSystemError();
            close(fd);
            return ReadOutcome::Refused;
        }
        if (got == 0) break;
        sink(buffer, static_cast<size_t>(got), context);
    }
    close(fd);
    return ReadOutcome::Read;
}

namespace {

// How many links a name may pass through before it is taken for a loop (as the OS does).
constexpr int kMaxLinks = 40;

// The file that a write to path replaces: the end of its chain of symbolic links (which need
// not exist yet), or path itself when the chain ends at something that is no regular file,
// cannot be read or is longer than kMaxLinks.
std::string writeDestination(const char* path) {
    std::string at(path);
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0) return at;  // free: the file is made there
        if (!S_ISLNK(info.st_mode)) return S_ISREG(info.st_mode) ? at : std::string(path);
        char target[4096];
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::string(path);
        std::string next(target, static_cast<size_t>(n));
        if (next[0] != '/') {
            const size_t slash = at.rfind('/');
            next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
        }
        at = next;
    }
    return std::string(path);
}

}  // namespace

bool writeWholeFile(const char* path, const char* data, size_t length, WriteMode mode,
                    std::string* reason, bool* nameTaken) {
    if (nameTaken) *nameTaken = false;
    if (!path || !path[0]) {
        *reason = "cannot write a file without a path";
        return false;
    }
    const std::string destination = writeDestination(path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        temp = tempNameFor(destination.c_str(), attempt);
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
        if (rename(temp.c_str(), destination.c_str()) != 0) return fail(lastSystemError());
        return true;
    }
    // A hard link takes the name only while it is free; the new file's own name then goes.
    if (link(temp.c_str(), destination.c_str()) == 0) {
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
        if (lstat(destination.c_str(), &info) == 0) {
            if (nameTaken) *nameTaken = true;
            return fail("the name is taken");
        }
        if (rename(temp.c_str(), destination.c_str()) != 0) return fail(lastSystemError());
        return true;
    }
    return fail(why);
}

#endif

}  // namespace tenvik
