/*
 * Writes an output file through a temporary neighbour that a final rename puts in place.
 * AtomicFile settles the destination and creates the temporary file; write() gathers bytes in a
 * buffer that flushBuffer() and writeDirect() pass to the system, and commit() closes and renames.
 * The descriptor is -1 whenever the file is closed, and parked_ tells a file that may be reopened
 * from one that is finished. Temporary names carry the process id and a tag for the place where it
 * runs, from which removeStaleTemporaries() recognises leftovers. The helpers at the top hide the
 * differences between Windows and POSIX.
 */
#include "runner/files/output_file.h"

#include "runner/files/native_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <utility>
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
#include <signal.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

// 1 MiB, the most that one AtomicFile gathers before it writes.
constexpr size_t kBufferBytes = size_t(1) << 20;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
// Opened at its end, not in append mode, so that overwrite() can still write the header.
int openAppend(const std::string& path) {
    // Binary mode keeps line feeds from being turned into CR LF, and no-inherit keeps child
    // processes from holding the file open.
    const int fd = ::_wopen(widePath(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0 && ::_lseeki64(fd, 0, SEEK_END) < 0) {
        ::_close(fd);
        return -1;
    }
    return fd;
}
int openNew(const std::string& path) {
    // CREATE_NEW fails when the name is taken, which reaches the constructor as EEXIST and makes
    // it try the next serial number.
    HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoFromWindows(GetLastError());
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. The
    // handle is closed by hand just when no descriptor could be made.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
}
long long writeSome(int fd, const char* data, size_t size) {
    // _write takes an unsigned count but returns an int, so a piece is held to 1 GiB to keep the
    // result positive. The callers loop over the rest.
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
}
int closeFile(int fd) { return ::_close(fd); }
int processId() { return ::_getpid(); }
bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    reason = windowsErrorText(GetLastError());
    return false;
}

/// What writing path replaces, from one look at what is there: path itself when nothing is
/// there or when it is the file itself, else the file its links lead to. With refuse set,
/// throws for a folder or a device.
std::string writeDestination(const std::string& path, bool refuse) {
    // Opened without a request for the contents, with links followed. One handle answers every
    // question below, so type and final path describe the same file even if the name is changed
    // meanwhile.
    HANDLE file = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info);
    const bool folder = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::wstring final = disk && !folder ? finalPathOfHandle(file) : std::wstring();
    CloseHandle(file);
    if (refuse && (!disk || folder)) throw OutputError(path, folder ? "it is a folder" : "it is not a regular file");
    // Both paths are in their usual form and compared without regard to case, so a mere difference
    // in spelling such as C:\Out.txt and c:\out.txt does not count as a link.
    const std::wstring full = fullPathOf(widePath(path));
    std::string leads;
    if (final.empty() || CompareStringOrdinal(full.data(), static_cast<int>(full.size()), final.data(),
                                              static_cast<int>(final.size()), TRUE) == CSTR_EQUAL)
        return path;
    // A name the code page cannot hold is written as named (the link replaced).
    return narrowPath(final, leads) ? leads : path;
}
#else
constexpr const char* kSeparators = "/";
// Opened at its end, not with O_APPEND (which makes pwrite append), so that overwrite()
// can still write the header.
int openAppend(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link that has taken the temporary file's name while it was
    // parked.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        // close() may change errno, and the caller reports the reason why the seek failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}
int openNew(const std::string& path) {
    // O_EXCL makes creation fail with EEXIST when the name is taken, even by a dangling link, so
    // another writer's file is not opened. The mode 0666 is reduced by the umask.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
long long writeSome(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
int closeFile(int fd) { return ::close(fd); }
int processId() { return static_cast<int>(::getpid()); }
bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
    // The temporary file lies in the destination's folder, so the rename replaces the old file in
    // one step: a reader sees either the old contents or the new.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    reason = lastOsError();
    return false;
}
#endif

/// A file name component longer than this cannot be made on the usual file systems.
constexpr size_t kMaxNameBytes = 255;

/// How many links a path may pass through before it is taken for a loop (as the OS does).
constexpr int kMaxLinks = 40;

// True just when the system reports that there is no such process. A process id that has been
// given to a new process counts as running, so its old leftovers are kept.
bool processGone(long long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // An invalid parameter means that no process has this id. Other failures, such as denied
    // access, show that one may exist.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return !running;
#else
    // kill() gives 0 and negative ids the meaning of process groups, and larger numbers would not
    // survive the cast.
    if (pid <= 0 || pid > INT32_MAX) return false;
    // Signal 0 delivers nothing and just checks the target. EPERM means that the process exists
    // under another user, so ESRCH alone counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

/// The process id in a temporary file's name `.NAME.tmpPID.TAG-N` when TAG is tag, or -1
/// for any other name (another writer's tag, or no tag).
long long temporaryOwner(const std::string& name, const std::string& tag) {
    if (name.size() < 8 || name[0] != '.') return -1;
    // The name is read from its end, because NAME itself may contain dots, dashes and digits. With
    // tag 0a1b2c3d, .a.tmp12.0a1b2c3d-7 has its last dash at 17, the tag at 9 to 16 and the dot
    // before it at 8; the digits at 6 and 7 then give 12.
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size()) return -1;
    for (size_t i = dash + 1; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    if (dash < tag.size() + 1 || name.compare(dash - tag.size(), tag.size(), tag) != 0 ||
        name[dash - tag.size() - 1] != '.')
        return -1;
    const size_t pidEnd = dash - tag.size() - 1;
    size_t start = pidEnd;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    // At most 18 digits fit a long long, so stoll() cannot overflow. A start below 5 leaves no
    // room for the leading dot and .tmp before the number.
    if (start == pidEnd || pidEnd - start > 18 || start < 5 || name.compare(start - 4, 4, ".tmp") != 0) return -1;
    return std::stoll(name.substr(start, pidEnd - start));
}

/// FNV-1a over text: a short, stable digest.
uint32_t digest(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

#ifndef _WIN32
// Gives an empty string when the file cannot be read, so a system without it still gets an
// identity from the other parts.
std::string firstLineOf(const char* path) {
    std::FILE* in = std::fopen(path, "r");
    if (!in) return {};
    char line[256] = {};
    if (!std::fgets(line, sizeof line, in)) line[0] = '\0';
    std::fclose(in);
    return line;
}
#endif

/// What tells this process's machine, boot and process ids apart from others'.
std::string writerIdentity() {
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) name[0] = '\0';
    return std::string("windows ") + name;
#else
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    char ns[128] = {};
    // readlink() writes no closing zero, hence the spare byte and the zero set by hand. The link
    // names the process-id namespace, which differs between containers that have their own.
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (n > 0) ns[n] = '\0';
    return std::string(host) + "\n" + firstLineOf("/proc/sys/kernel/random/boot_id") + "\n" + ns;
#endif
}

}  // namespace

const std::string& writerTag() {
    // Worked out once, on first use, and the language makes that initialisation thread-safe. The
    // padding to 8 digits keeps the tag's width constant; the ninth byte is the closing zero.
    static const std::string tag = [] {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(digest(writerIdentity())));
        return std::string(text);
    }();
    return tag;
}

std::string temporaryNameFor(const std::string& path, long long pid, unsigned serial, const std::string& tag) {
    const size_t slash = path.find_last_of(kSeparators);
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string suffix = ".tmp" + std::to_string(pid) + "." + tag + "-" + std::to_string(serial);
    // The 1 is the leading dot. With a 19-byte suffix such as .tmp1234.0a1b2c3d-0, a name of 240
    // bytes would make 260, so keep becomes 255 - 1 - 19 = 235.
    if (1 + name.size() + suffix.size() > kMaxNameBytes) {
        size_t keep = kMaxNameBytes - 1 - suffix.size();
        // Never in the middle of a UTF-8 sequence.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    return dir + "." + name + suffix;
}

std::string linkDestination(const std::string& path) {
#ifdef _WIN32
    return writeDestination(path, false);
#else
    namespace fs = std::filesystem;
    fs::path at(path);
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code ec;
        // A name that does not exist is no link either, so a dangling link leads to the file it
        // would create.
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at.string();
        fs::path next = fs::read_symlink(at, ec);
        if (ec) throw OutputError(path, "cannot read the link " + at.string() + ": " + ec.message());
        // A relative target counts from the folder of the link, not from the current one: out/a
        // linking to b leads to out/b.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw OutputError(path, "it passes through more than " + std::to_string(kMaxLinks) + " links (a loop?)");
#endif
}

size_t removeStaleTemporaries(const std::string& folder) {
    namespace fs = std::filesystem;
    size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), end;
    const long long self = processId();
    const std::string& tag = writerTag();
    // An unreadable folder sets ec at once and an error while stepping sets it later; both end the
    // loop with the count so far.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const long long owner = temporaryOwner(name, tag);
        // This process's own files may belong to an AtomicFile that is still being written.
        if (owner < 0 || owner == self) continue;
        std::error_code statError;
        // symlink_status() looks at the entry itself, so a link that bears such a name is left
        // alone.
        if (!fs::is_regular_file(fs::symlink_status(it->path(), statError)) || !processGone(owner)) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
    }
    return removed;
}

// Must run before another call can change errno. In fail(lastOsError()) the argument is worked out
// first, so the close and removal inside fail() cannot spoil the reason.
std::string lastOsError() { return std::strerror(errno); }

// Settles the destination before creating anything, since the temporary file must lie beside the
// file that is really replaced.
AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    // A device, FIFO or folder cannot be replaced by a rename (and must not be: renaming
    // over /dev/null would put a plain file in its place). Links are followed here, so
    // /dev/stdout is refused for what it names.
#ifdef _WIN32
    destination_ = writeDestination(path_, true);
#else
    struct stat existing {};
    if (::stat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw OutputError(path_, S_ISDIR(existing.st_mode) ? "it is a folder" : "it is not a regular file");
    destination_ = linkDestination(path_);
#endif
    // Shared by every AtomicFile in the process and atomic, so files written at the same time,
    // even to one path, get different serial numbers.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempPath_ = temporaryNameFor(destination_, processId(), counter++);
        fd_ = openNew(tempPath_);
        // A taken name is worth another try with the next number; other errors would just repeat.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) throw OutputError(path_, lastOsError());
}

// Cleans up on each way out that lacks a successful commit(), exceptions included. After a failure
// the temporary file may already be removed, and the second removal then finds nothing.
AtomicFile::~AtomicFile() {
    if (committed_) return;
    if (fd_ >= 0) closeFile(fd_);
    removeFile(tempPath_);
}

// Ends the writing for good: with fd_ at -1 and parked_ unset, later writes are refused as closed.
// The destination has not been touched at this point.
void AtomicFile::fail(const std::string& reason) {
    if (fd_ >= 0) closeFile(fd_);
    fd_ = -1;
    removeFile(tempPath_);
    throw OutputError(path_, reason);
}

void AtomicFile::flushBuffer() {
    writeDirect(buffer_);
    buffer_.clear();
}

void AtomicFile::writeDirect(std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // The system may take fewer bytes than offered, so the loop moves on by what was written.
        // A signal that interrupts the call before any byte is taken just repeats it.
        const long long written = writeSome(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(lastOsError());
        }
        // Without this check a call that keeps returning 0 would loop forever.
        if (written == 0) fail("the device accepts no more data");
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void AtomicFile::reopen() {
    fd_ = openAppend(tempPath_);
    if (fd_ < 0) fail(lastOsError());
    parked_ = false;
}

// Does nothing for a file that is already parked or closed.
void AtomicFile::park() {
    if (fd_ < 0) return;
    flushBuffer();
    // fd_ is cleared before the close, so that fail() does not close the same number again; by
    // then it could belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (closeFile(fd) != 0) fail(lastOsError());
    parked_ = true;
    // The swap gives the memory back, which clear() would not. Otherwise each parked file could
    // hold on to its 1 MiB.
    std::string().swap(buffer_);
}

void AtomicFile::restrictMode(unsigned mode) {
#ifndef _WIN32
    struct stat info {};
    const int status = fd_ >= 0 ? ::fstat(fd_, &info) : ::stat(tempPath_.c_str(), &info);
    if (status != 0) fail(lastOsError());
    // The masks can just take bits away: a new file of mode 644 becomes 600 for a source of 600,
    // and stays 644 for one of 755.
    const mode_t kept = info.st_mode & static_cast<mode_t>(mode) & 07777;
    if ((fd_ >= 0 ? ::fchmod(fd_, kept) : ::chmod(tempPath_.c_str(), kept)) != 0) fail(lastOsError());
#else
    (void)mode;
#endif
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0 && parked_) reopen();
    // Reached after commit() or a failure, when there is no temporary file left to continue.
    if (fd_ < 0) throw OutputError(path_, "the file is already closed");
    // With 1,000,000 bytes waiting, a piece of 100,000 would pass 1,048,576, so the buffer goes
    // out first and the piece starts a new one. Flushing before a direct write keeps the bytes in
    // order.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        flushBuffer();
        if (bytes.size() >= kBufferBytes) {
            writeDirect(bytes);  // a large piece is not copied into the buffer first
            return;
        }
    }
    try {
        // Reserved in full at once. The check above ensures that the buffer and the new bytes fit,
        // so the append does not reallocate.
        if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
        buffer_.append(bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        fail("out of memory for its buffer");
    }
}

void AtomicFile::overwrite(unsigned long long offset, std::string_view bytes) {
    if (fd_ < 0 && parked_) reopen();
    if (fd_ < 0) throw OutputError(path_, "the file is already closed");
    // The bytes to replace may still be waiting in the buffer; written later, they would land at
    // the end instead of under the new ones.
    flushBuffer();
    const char* data = bytes.data();
    size_t left = bytes.size();
#ifdef _WIN32
    // Writing here moves the file position, so the end is noted first and restored afterwards for
    // later writes to append.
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
        // pwrite() leaves the file position where it is, at the end, so later writes still append
        // without a seek back.
        const ssize_t written = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(lastOsError());
        }
        if (written == 0) fail("the device accepts no more data");
        data += written;
        offset += static_cast<unsigned long long>(written);
        left -= static_cast<size_t>(written);
    }
#endif
}

// The order matters: flush, then a checked close, then the rename. The final name changes last,
// when the system has accepted every byte.
void AtomicFile::commit() {
    if (fd_ < 0 && parked_) reopen();
    if (fd_ < 0) throw OutputError(path_, "the file is already closed");
    flushBuffer();
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the number a second time.
    fd_ = -1;
    // Some file systems, network ones above all, report a failed write no earlier than at the
    // close, so its result decides whether the rename may happen.
    if (closeFile(fd) != 0) {
        const std::string reason = lastOsError();
        removeFile(tempPath_);
        throw OutputError(path_, reason);
    }
    std::string reason;
    if (!replaceFile(tempPath_, destination_, reason)) {
        removeFile(tempPath_);
        throw OutputError(path_, reason);
    }
    // From here the temporary name no longer exists, and the flag keeps the destructor from trying
    // to remove it.
    committed_ = true;
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    // If write() or commit() throws, the destructor of file removes the temporary file and the old
    // contents stay in place.
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

}  // namespace runner
