#include "runner/run/settings_guard.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

#include "runner/files/output_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

/// A settings file larger than this is none the plug-in reads whole; it is left alone.
constexpr size_t kNoteLimit = 64 * 1024;

/// Whether the text holds a line that gives the plug-in a count: "num_threads:" at the
/// start of the line, then (after white space) a whole number above 0.
bool holdsThreadCount(const std::string& text) {
    size_t start = 0;
    bool found = false;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("num_threads:", 0) == 0) {
            size_t i = 12;
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            bool negative = false;
            if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
            long long value = 0;
            for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && value < (1LL << 40); ++i)
                value = value * 10 + (line[i] - '0');
            // Later lines override earlier ones, as the plug-in reads them; 0 or less is ignored.
            if (!negative && value > 0) found = true;
        }
        start = end + 1;
    }
    return found;
}

}  // namespace

std::string settingsFileBeside(const std::string& pluginPath) {
    std::error_code ec;
    fs::path absolute = fs::absolute(pluginPath, ec);
    if (ec) absolute = pluginPath;
    return (absolute.parent_path() / "Tenvik.ini").string();
}

SettingsGuard::State SettingsGuard::look(const std::string& path) {
    State state;
#ifdef _WIN32
    struct _stat64 info;
    if (::_stat64(path.c_str(), &info) != 0) return state;  // Absent
    if (!(info.st_mode & _S_IFREG)) {
        state.kind = Kind::Other;
        return state;
    }
#else
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return state;  // Absent
    if (S_ISLNK(info.st_mode)) {
        state.kind = Kind::Link;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0 || static_cast<size_t>(n) >= sizeof target) state.kind = Kind::Other;
        else state.bytes.assign(target, static_cast<size_t>(n));
        return state;
    }
    if (!S_ISREG(info.st_mode)) {
        state.kind = Kind::Other;
        return state;
    }
#endif
    state.kind = Kind::Regular;
    state.mode = static_cast<unsigned>(info.st_mode) & 07777u;
    if (static_cast<unsigned long long>(info.st_size) > kNoteLimit) {
        state.kind = Kind::Other;
        return state;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        state.error = std::strerror(errno);
        return state;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 && state.bytes.size() <= kNoteLimit)
        state.bytes.append(buffer, got);
    if (std::ferror(in)) state.error = std::strerror(errno);
    std::fclose(in);
    if (state.bytes.size() > kNoteLimit) state.kind = Kind::Other;
    return state;
}

SettingsGuard::SettingsGuard(const std::string& pluginPath, bool restoreAfterSetUp,
                             const std::function<void()>& onWait)
    : path_(settingsFileBeside(pluginPath)), restore_(restoreAfterSetUp) {
#ifndef _WIN32
    // The lock is on the library itself, which every run on it has: no file of its own.
    lockFd_ = ::open(pluginPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (lockFd_ >= 0) {
        struct stat info {};
        if (::fstat(lockFd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(lockFd_);
            lockFd_ = -1;
        } else {
            if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
                if (onWait) onWait();
                while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
                }
            }
        }
    }
#else
    (void)onWait;  // no lock between runs on Windows
#endif
    // No plug-in there: the run ends at its load, and the settings file is none of its business.
    std::error_code ec;
    if (!fs::is_regular_file(pluginPath, ec)) {
        restore_ = false;
        pluginMissing_ = true;
        return;
    }
    noted_ = look(path_);
    if (noted_.kind == Kind::Absent) {
        // The plug-in creates a missing file when it loads; a folder that takes no new file
        // leaves it without a count.
        try {
            AtomicFile probe(path_);
        } catch (const OutputError& e) {
            const std::string what = e.what();
            const size_t reason = what.rfind(": ");
            folderFault_ = reason == std::string::npos ? what : what.substr(reason + 2);
        }
    }
}

SettingsGuard::~SettingsGuard() {
    if (!released_) release();
}

std::vector<std::string> SettingsGuard::loadWarnings() const {
    if (pluginMissing_) return {};
    const std::string oneThread = "; the plug-in runs on one thread";
    switch (noted_.kind) {
        case Kind::Absent:
            if (folderFault_.empty()) return {};
            return {"the settings file " + path_ + " cannot be created: " + folderFault_ + oneThread};
        case Kind::Link:
        case Kind::Other:
            return {"the settings file " + path_ +
                    " is not a plain file (a link, a folder or a device), which the plug-in does not read" +
                    oneThread};
        case Kind::Regular:
            if (!noted_.error.empty())
                return {"the settings file " + path_ + " cannot be read: " + noted_.error + oneThread};
            if (!holdsThreadCount(noted_.bytes))
                return {"the settings file " + path_ +
                        " holds no line \"num_threads: N\" with N above 0" + oneThread};
            return {};
    }
    return {};
}

std::vector<std::string> SettingsGuard::release() {
    std::vector<std::string> warnings;
    if (released_) return warnings;
    released_ = true;
    auto cannot = [&](const std::string& reason) {
        warnings.push_back("the settings file " + path_ + " could not be put back as it was before the run: " +
                           reason);
    };
    if (restore_) {
        const State now = look(path_);
        const bool same = now.kind == noted_.kind && now.bytes == noted_.bytes &&
                          (now.kind != Kind::Regular || now.mode == noted_.mode);
        if (!same) {
            try {
                switch (noted_.kind) {
                    case Kind::Absent:
                        // The plug-in's own file: a plain file, removed; anything else is not its.
                        if (now.kind == Kind::Regular && std::remove(path_.c_str()) != 0) cannot(lastOsError());
                        break;
                    case Kind::Regular:
                        if (!noted_.error.empty()) {
                            cannot("it could not be read before the run (" + noted_.error + ")");
                            break;
                        }
                        writeFileAtomically(path_, noted_.bytes);
#ifndef _WIN32
                        if (::chmod(path_.c_str(), static_cast<mode_t>(noted_.mode)) != 0) cannot(lastOsError());
#endif
                        break;
                    case Kind::Link: {
#ifndef _WIN32
                        // A new link under a temporary name, renamed over what the plug-in left.
                        const std::string temp = path_ + ".link" + std::to_string(::getpid()) + ".tmp";
                        ::unlink(temp.c_str());
                        if (::symlink(noted_.bytes.c_str(), temp.c_str()) != 0) {
                            cannot(lastOsError());
                        } else if (::rename(temp.c_str(), path_.c_str()) != 0) {
                            cannot(lastOsError());
                            ::unlink(temp.c_str());
                        }
#endif
                        break;
                    }
                    case Kind::Other:
                        cannot("it was not a plain file");
                        break;
                }
            } catch (const OutputError& e) {
                cannot(e.what());
            }
        }
    }
#ifndef _WIN32
    if (lockFd_ >= 0) {
        ::flock(lockFd_, LOCK_UN);
        ::close(lockFd_);
        lockFd_ = -1;
    }
#endif
    return warnings;
}

}  // namespace runner
