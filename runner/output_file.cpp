/*
 * Bytes gather in a buffer, go to a uniquely named temporary file through a descriptor, and reach
 * the final name by one rename. The constructor opens the descriptor, write() and overwrite() use
 * it, and commit() flushes, closes and renames, in that order. A descriptor of -1 marks the object
 * as closed, and each of those three calls then throws. The platform differences in opening,
 * writing, closing and renaming sit in small wrappers, except for the positioned write in
 * overwrite().
 */
#include "runner/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace runner {
namespace {

constexpr size_t kBufferBytes = size_t(1) << 20;

#ifdef _WIN32
int openNew(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}
long long writeSome(int fd, const char* data, size_t size) {
    // _write takes an unsigned int count and returns an int, so one call is held to 1 GiB. The
    // callers loop over the rest: 2.5 GiB takes at least three calls.
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
}
int closeFile(int fd) { return ::_close(fd); }
int processId() { return ::_getpid(); }
bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    char text[512];
    DWORD code = GetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
    reason = n ? std::string(text, n) : "error " + std::to_string(code);
    return false;
}
#else
int openNew(const std::string& path) {
    // O_EXCL makes an existing name fail with EEXIST, which the constructor answers by trying
    // another name. The process's umask narrows the 0666.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
long long writeSome(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
int closeFile(int fd) { return ::close(fd); }
int processId() { return static_cast<int>(::getpid()); }
bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    reason = lastOsError();
    return false;
}
#endif

/// The temporary name: hidden, in the same folder (so the rename stays on one file
/// system), unique to this process and file.
std::string temporaryName(const std::string& path) {
    // Atomic, so threads writing the same path get different names. In process 42 the first name
    // for out/a.obj is out/.a.obj.tmp42-0.
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".tmp" + std::to_string(processId()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string lastOsError() { return std::strerror(errno); }

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    // A device, FIFO or folder cannot be replaced by a rename (and must not be: renaming
    // over /dev/null would put a plain file in its place).
    struct stat existing {};
    if (::stat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw OutputError(path_, S_ISDIR(existing.st_mode) ? "it is a folder" : "it is not a regular file");
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempPath_ = temporaryName(path_);
        fd_ = openNew(tempPath_);
        // Only a name already taken is worth another try, with the next counter value. Any other
        // error would repeat, and its errno is reported below.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) throw OutputError(path_, lastOsError());
    buffer_.reserve(kBufferBytes);
}

AtomicFile::~AtomicFile() {
    // After a commit the temporary name no longer exists. After fail() the descriptor is -1, so it
    // is not closed twice.
    if (committed_) return;
    if (fd_ >= 0) closeFile(fd_);
    std::remove(tempPath_.c_str());
}

// The reason comes in as finished text because closing and removing may change errno.
void AtomicFile::fail(const std::string& reason) {
    if (fd_ >= 0) closeFile(fd_);
    fd_ = -1;
    std::remove(tempPath_.c_str());
    throw OutputError(path_, reason);
}

void AtomicFile::flushBuffer() {
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    // The system may take fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    while (left > 0) {
        const long long written = writeSome(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(lastOsError());
        }
        // Without this check a call that takes nothing would repeat forever.
        if (written == 0) fail("the device accepts no more data");
        data += written;
        left -= static_cast<size_t>(written);
    }
    buffer_.clear();
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) throw OutputError(path_, "the file is already closed");
    // With 1,000,000 bytes waiting, 100,000 more would pass the 1,048,576 limit, so the old bytes
    // go out first and the new ones wait. A piece that is itself at least the limit is written at
    // once.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        flushBuffer();
        if (bytes.size() >= kBufferBytes) {
            buffer_.assign(bytes.data(), bytes.size());
            flushBuffer();
            return;
        }
    }
    buffer_.append(bytes.data(), bytes.size());
}

void AtomicFile::overwrite(unsigned long long offset, std::string_view bytes) {
    if (fd_ < 0) throw OutputError(path_, "the file is already closed");
    // The bytes to replace may still be in the buffer; they must be in the file before a
    // positioned write can change them.
    flushBuffer();
    const char* data = bytes.data();
    size_t left = bytes.size();
#ifdef _WIN32
    // Seeking moves the position that later writes use, so the end is remembered here and restored
    // after the loop.
    const long long end = ::_lseeki64(fd_, 0, SEEK_END);
    if (end < 0 || ::_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) fail(lastOsError());
    while (left > 0) {
        const long long written = writeSome(fd_, data, left);
        if (written <= 0) fail(written < 0 ? lastOsError() : "the device accepts no more data");
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::_lseeki64(fd_, end, SEEK_SET) < 0) fail(lastOsError());
#else
    while (left > 0) {
        const ssize_t written = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(lastOsError());
        }
        if (written == 0) fail("the device accepts no more data");
        data += written;
        // pwrite leaves the file position alone, so later writes still append, but the offset must
        // be advanced by hand after a short write.
        offset += static_cast<unsigned long long>(written);
        left -= static_cast<size_t>(written);
    }
#endif
}

void AtomicFile::commit() {
    if (fd_ < 0) throw OutputError(path_, "the file is already closed");
    flushBuffer();
    const int fd = fd_;
    // Cleared before closing, so that neither the destructor nor a later call uses the descriptor
    // again, even when the close fails.
    fd_ = -1;
    if (closeFile(fd) != 0) {
        // Taken before the removal, which may overwrite errno.
        const std::string reason = lastOsError();
        std::remove(tempPath_.c_str());
        throw OutputError(path_, reason);
    }
    std::string reason;
    if (!replaceFile(tempPath_, path_, reason)) {
        std::remove(tempPath_.c_str());
        throw OutputError(path_, reason);
    }
    committed_ = true;
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    // If write() or commit() throws, unwinding destroys the object, which removes the temporary
    // file.
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace runner
