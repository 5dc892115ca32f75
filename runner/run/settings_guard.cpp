#include "runner/run/settings_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

#include "runner/files/native_files.h"
#include "runner/files/output_file.h"
#include "runner/run/stop_signals.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

/// The plug-in reads its settings a piece at a time: a line, or this many characters of one.
constexpr size_t kLinePiece = 4094;

/// Whether a piece of a line gives the plug-in a count: "num_threads:" at its start, then
/// (after white space) a whole number above 0.
bool pieceHoldsCount(const std::string& piece) {
    if (piece.rfind("num_threads:", 0) != 0) return false;
    size_t i = 12;
    while (i < piece.size() && std::strchr(" \t\n\v\f\r", piece[i])) ++i;
    if (i < piece.size() && piece[i] == '-') return false;
    if (i < piece.size() && piece[i] == '+') ++i;
    long long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > 2147483647LL) return false;  // out of range: ignored, as the plug-in does
    }
    return value > 0;
}

/// Whether the file holds a line that gives the plug-in a count, read to its end as the
/// plug-in reads it (whatever its size, in constant memory).
bool holdsThreadCount(const std::string& path) {
    std::ifstream in(nativePath(path), std::ios::binary);
    std::string piece;
    bool found = false;
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            piece += buffer[i];
            if (buffer[i] == '\n' || piece.size() == kLinePiece) {
                found = found || pieceHoldsCount(piece);
                piece.clear();
            }
        }
    }
    return found || pieceHoldsCount(piece);
}

/// name beside the file at path: `.NAME` + suffix in its folder.
std::string besideAs(const std::string& path, const char* suffix) {
#ifdef _WIN32
    // By its characters: std::filesystem would give the name back in UTF-8, not in the ANSI
    // code page that every path of the run is in.
    const size_t cut = path.find_last_of("/\\:");
    const size_t name = cut == std::string::npos ? 0 : cut + 1;
    return path.substr(0, name) + "." + path.substr(name) + suffix;
#else
    const fs::path at(path);
    return (at.parent_path() / ("." + at.filename().string() + suffix)).string();
#endif
}

/// Copies the file at from to a new file at to, written whole, with from's permission bits.
void copyWhole(const std::string& from, const std::string& to, unsigned mode) {
    std::ifstream in(nativePath(from), std::ios::binary);
    if (!in) throw OutputError(to, "cannot read " + from + ": " + lastOsError());
    AtomicFile out(to);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        out.write(std::string_view(buffer, static_cast<size_t>(in.gcount())));
    if (in.bad()) throw OutputError(to, "cannot read " + from + ": " + lastOsError());
    out.commit();
    std::error_code ec;
    fs::permissions(nativePath(to), static_cast<fs::perms>(mode), ec);
    if (ec) throw OutputError(to, ec.message());
}

bool isRegular(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(nativePath(path), ec));
}

}  // namespace

std::string settingsFileBeside(const std::string& pluginPath) {
#ifdef _WIN32
    // Completed by the system and kept in the ANSI code page (std::filesystem would give it
    // back in UTF-8); a long one in the `\\?\` form.
    std::string full;
    if (!narrowPath(fullPathOf(widePath(pluginPath)), full)) full = pluginPath;
    const size_t cut = full.find_last_of("/\\");
    return (cut == std::string::npos ? std::string() : full.substr(0, cut + 1)) + "Tenvik.ini";
#else
    std::error_code ec;
    fs::path absolute = fs::absolute(pluginPath, ec);
    if (ec) absolute = pluginPath;
    return (absolute.parent_path() / "Tenvik.ini").string();
#endif
}

SettingsGuard::State SettingsGuard::look(const std::string& path, const std::string& destination) {
    State state;
    std::error_code ec;
    const fs::file_status status = fs::status(nativePath(destination), ec);
    if (!fs::exists(status)) return state;  // Absent (a link to nothing included)
    if (!fs::is_regular_file(status)) {
        state.kind = Kind::Other;
        if (fs::is_symlink(fs::symlink_status(nativePath(path), ec)))
            state.linkedTo = fs::read_symlink(nativePath(path), ec).string();
        return state;
    }
    state.kind = Kind::Regular;
    state.mode = static_cast<unsigned>(status.permissions()) & 07777u;
    std::FILE* in = openFile(destination, "rb");
    if (!in) state.error = std::strerror(errno);
    else std::fclose(in);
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
    if (!fs::is_regular_file(nativePath(pluginPath), ec)) {
        restore_ = false;
        pluginMissing_ = true;
        return;
    }
    try {
        destination_ = linkDestination(path_);
    } catch (const OutputError&) {
        destination_ = path_;  // a loop: the plug-in replaces the link itself
    }
    note_ = besideAs(destination_, ".tenvik-run-note");
    absentNote_ = besideAs(destination_, ".tenvik-run-absent");
    if (lockFd_ >= 0) putBackEarlierNote();
    state_ = look(path_, destination_);
    if (state_.kind == Kind::Absent) {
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
    if (restore_) makeNote();
}

SettingsGuard::~SettingsGuard() {
    if (!released_) release();
}

void SettingsGuard::putBackEarlierNote() {
    std::error_code ec;
    const std::string earlier = " as it was before a run on this plug-in that ended during its set-up";
    if (isRegular(note_)) {
        if (fs::equivalent(nativePath(note_), nativePath(destination_), ec)) fs::remove(nativePath(note_), ec);
        else fs::rename(nativePath(note_), nativePath(destination_), ec);
        if (ec)
            noteWarnings_.push_back("the settings file " + path_ + " could not be put back from " + note_ + earlier +
                                    ": " + ec.message());
        else
            noteWarnings_.push_back("the settings file " + path_ + " was put back" + earlier);
    }
    if (fs::exists(fs::symlink_status(nativePath(absentNote_), ec))) {
        if (isRegular(destination_)) fs::remove(nativePath(destination_), ec);
        if (!ec) fs::remove(nativePath(absentNote_), ec);
        if (ec)
            noteWarnings_.push_back("the settings file " + path_ + " could not be removed" + earlier + ": " +
                                    ec.message());
        else
            noteWarnings_.push_back("the settings file " + path_ + " was removed, absent" + earlier);
    }
}

void SettingsGuard::makeNote() {
    std::error_code ec;
    try {
        if (state_.kind == Kind::Absent) {
            writeFileAtomically(absentNote_, "");
            noted_ = true;
            StopSignals::armLastStep(absentNote_, destination_, true);
        } else if (state_.kind == Kind::Regular) {
            // The original itself under a second name (the plug-in replaces the name whole,
            // never the file in place); a copy with its mode where no hard link can be made.
            fs::remove(nativePath(note_), ec);
            fs::create_hard_link(nativePath(destination_), nativePath(note_), ec);
            if (ec) copyWhole(destination_, note_, state_.mode);
            noted_ = true;
            StopSignals::armLastStep(note_, destination_, false);
        }
    } catch (const OutputError& e) {
        noteWarnings_.push_back("the settings file " + path_ + " could not be noted before the run (" + e.what() +
                                "); --threads may leave its count in it");
    }
}

std::vector<std::string> SettingsGuard::loadWarnings() const {
    if (pluginMissing_) return {};
    const std::string oneThread = "; the plug-in runs on one thread";
    switch (state_.kind) {
        case Kind::Absent:
            if (folderFault_.empty()) return {};
            return {"the settings file " + path_ + " cannot be created: " + folderFault_ + oneThread};
        case Kind::Other:
            return {"the settings file " + path_ +
                    " is not a regular file (a folder, a device or a FIFO), which the plug-in does not read" +
                    oneThread};
        case Kind::Regular:
            if (!state_.error.empty())
                return {"the settings file " + path_ + " cannot be read: " + state_.error + oneThread};
            if (!holdsThreadCount(destination_))
                return {"the settings file " + path_ + " holds no line \"num_threads: N\" with N above 0" +
                        oneThread};
            return {};
    }
    return {};
}

void SettingsGuard::putBack(std::vector<std::string>& warnings) {
    auto cannot = [&](const std::string& reason) {
        warnings.push_back("the settings file " + path_ + " could not be put back as it was before the run: " +
                           reason);
    };
    std::error_code ec;
    switch (state_.kind) {
        case Kind::Absent:
            if (!noted_) break;
            // The plug-in's own file: a plain file, removed; anything else is not its.
            if (isRegular(destination_)) fs::remove(nativePath(destination_), ec);
            if (!ec) fs::remove(nativePath(absentNote_), ec);
            if (ec) cannot(ec.message());
            break;
        case Kind::Regular:
            if (!noted_) {
                cannot("it could not be noted before the run");
                break;
            }
            if (fs::equivalent(nativePath(note_), nativePath(destination_), ec)) fs::remove(nativePath(note_), ec);
            else fs::rename(nativePath(note_), nativePath(destination_), ec);
            if (ec) cannot(ec.message() + "; the next run on this plug-in puts it back from " + note_);
            break;
        case Kind::Other:
#ifndef _WIN32
            // A link to what is no regular file, which the Threads control replaced: the link comes back.
            if (!state_.linkedTo.empty() && !fs::is_symlink(fs::symlink_status(path_, ec))) {
                const std::string temp = path_ + ".link" + std::to_string(::getpid()) + ".tmp";
                ::unlink(temp.c_str());
                if (::symlink(state_.linkedTo.c_str(), temp.c_str()) != 0) {
                    cannot(lastOsError());
                } else if (::rename(temp.c_str(), path_.c_str()) != 0) {
                    cannot(lastOsError());
                    ::unlink(temp.c_str());
                }
            }
#endif
            break;
    }
}

std::vector<std::string> SettingsGuard::release() {
    std::vector<std::string> warnings;
    if (released_) return warnings;
    released_ = true;
    StopSignals::disarmLastStep();
    if (restore_) putBack(warnings);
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
