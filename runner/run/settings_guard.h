// The settings file beside the plug-in (Tenvik.ini) across a run with --threads: the run
// leaves the file as it found it, byte for byte with its mode (or absent), and runs that
// load the same plug-in at once do not see each other's counts. A scene's own "threads"
// is the user's Threads control, whose rewrite of the file stands, as in the host.
//
// The plug-in reads the file only when it loads, and the Threads control rewrites it (a
// link there is written through: the file it names is replaced); the count then lives on
// in the loaded plug-in. So the file is noted before the plug-in loads and put back as soon
// as the last Threads control of the set-up has been sent, long before the run ends. The
// note is a file beside the one the plug-in replaces (`.NAME.tenvik-run-note`: the original
// itself under a second name, or `.NAME.tenvik-run-absent` when there was none), so that a
// run killed during its set-up (SIGKILL, a second Ctrl-C) leaves what the next run on the
// plug-in puts back before it does anything else. From the note to the release the guard
// holds a lock on the plug-in library (POSIX advisory locks), so another run's load or its
// own Threads controls fall before or after that window, and a note found by a run holding
// the lock is certainly one of a run that has ended. Windows has no lock between runs: a
// note there is put back by its own run only.
#ifndef TENVIK_RUNNER_SETTINGS_GUARD_H
#define TENVIK_RUNNER_SETTINGS_GUARD_H

#include <functional>
#include <string>
#include <vector>

namespace runner {

/// The settings file of the plug-in at pluginPath: Tenvik.ini in its folder.
std::string settingsFileBeside(const std::string& pluginPath);

class SettingsGuard {
public:
    /// Before the plug-in loads. Waits for the guard of any other run on the same plug-in
    /// file, puts back a file that a run which ended during its set-up left noted, then
    /// notes the settings file. restoreAfterSetUp (--threads): release() puts the file back;
    /// otherwise the plug-in's own handling stands (it creates a missing file with a count
    /// of 4 when it loads). onWait is called before the wait when another run holds the
    /// plug-in.
    SettingsGuard(const std::string& pluginPath, bool restoreAfterSetUp,
                  const std::function<void()>& onWait = nullptr);
    /// Releases, if release() was not called.
    ~SettingsGuard();
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

    /// What the plug-in will make of the file as noted: a warning when it cannot read it or
    /// create it, or the file holds no usable count, so that the plug-in runs on one thread
    /// (empty: none). Each text without the "warning: " prefix.
    std::vector<std::string> loadWarnings() const;

    /// What the guard did or could not do before the plug-in loads: an earlier run's note
    /// put back, or the file could not be noted (each text without the "warning: " prefix).
    const std::vector<std::string>& noteWarnings() const { return noteWarnings_; }

    /// After the last Threads control: puts the file back as noted (when asked to) and lets
    /// other runs go on. Returns warnings (the file could not be put back, with the reason).
    std::vector<std::string> release();

    const std::string& path() const { return path_; }

private:
    enum class Kind { Absent, Regular, Other };
    struct State {
        Kind kind = Kind::Absent;
        unsigned mode = 0;     ///< Regular: the permission bits
        std::string error;     ///< Regular: why it cannot be read (empty: it can)
        std::string linkedTo;  ///< Other: the target of the link at the name (empty: none)
    };
    static State look(const std::string& path, const std::string& destination);
    void putBackEarlierNote();
    void makeNote();
    void putBack(std::vector<std::string>& warnings);

    std::string path_;
    std::string destination_;  ///< the file the plug-in replaces: path_, or what its links name
    std::string note_;         ///< the original under a second name, beside destination_
    std::string absentNote_;   ///< the mark of a file that was absent, beside destination_
    bool restore_ = false;
    bool released_ = false;
    bool noted_ = false;       ///< note_ or absentNote_ was made
    State state_;
    std::string folderFault_;  ///< Absent: why no file can be made in the folder
    std::vector<std::string> noteWarnings_;
    int lockFd_ = -1;
    bool pluginMissing_ = false;  ///< no plug-in file at the path: nothing noted or warned
};

}  // namespace runner

#endif
