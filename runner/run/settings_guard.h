// The settings file beside the plug-in (Tenvik.ini) across a run: a run that sets a Threads
// control (a scene's "threads", or --threads) leaves the file as it found it, byte for byte
// (or absent), and runs that load the same plug-in at once do not see each other's counts.
//
// The plug-in reads the file only when it loads, and the Threads control rewrites it; the
// count then lives on in the loaded plug-in. So the file is noted before the plug-in loads
// and put back as soon as the last Threads control of the set-up has been sent, long before
// the run ends. From the note to the release, the guard holds a lock on the plug-in library
// (POSIX advisory locks; none on Windows), so another run's load or its own Threads
// controls fall before or after that window, never inside it.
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
    /// file, then notes the settings file. restoreAfterSetUp: the run sets a Threads control,
    /// so release() puts the file back; otherwise the plug-in's own handling stands (it
    /// creates a missing file with a count of 4 when it loads). onWait is called before the
    /// wait when another run holds the plug-in.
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

    /// After the last Threads control: puts the file back as noted (when asked to) and lets
    /// other runs go on. Returns warnings (the file could not be put back, with the reason).
    std::vector<std::string> release();

    const std::string& path() const { return path_; }

private:
    enum class Kind { Absent, Regular, Link, Other };
    struct State {
        Kind kind = Kind::Absent;
        std::string bytes;   ///< Regular: the content; Link: the link's target
        unsigned mode = 0;   ///< Regular: the permission bits
        std::string error;   ///< Regular: why it cannot be read (empty: it can)
    };
    static State look(const std::string& path);

    std::string path_;
    bool restore_ = false;
    bool released_ = false;
    State noted_;
    std::string folderFault_;  ///< Absent: why no file can be made in the folder
    int lockFd_ = -1;
    bool pluginMissing_ = false;  ///< no plug-in file at the path: nothing noted or warned
};

}  // namespace runner

#endif
