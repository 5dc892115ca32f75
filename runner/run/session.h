// The plug-in as one run holds it: the stand-in host's scene built, the stop signals
// caught, the call trace and the message relay installed, the library loaded, the effects
// created. The destructor (or close()) releases all of it in reverse order, whatever way
// the run ends: the effects are destroyed, the plug-in unloaded, its last messages
// relayed, the trace completed and the signal handlers restored.
//
// Stopping a run: the handler only sets a flag; the frame loop asks stopRequested()
// before each frame (runner/run/driver.cpp, evaluateFrames), so a frame is always evaluated
// and written whole. stopSignal() is the signal that asked; the exit status is made from it
// in runner/run/run_outcome.h. The signals caught (SIGINT, SIGTERM, SIGHUP, SIGPIPE) are
// runner/run/stop_signals.h's.
#ifndef TENVIK_RUNNER_SESSION_H
#define TENVIK_RUNNER_SESSION_H

#include <string>
#include <vector>

#include "runner/run/progress.h"
#include "runner/run/call_trace.h"
#include "runner/run/stop_signals.h"
#include "standin/standin.h"

namespace runner {

class PluginSession {
public:
    /// Builds the scene in the stand-in host, catches the stop signals, and (when the
    /// progress bar is live) relays the plug-in's messages through progress; trace: where
    /// the host's calls go, checked already (inactive: not traced), completed by close().
    PluginSession(const standin::SceneDesc& scene, const std::vector<std::string>& hostLacks, Progress& progress,
                  CallTrace& trace);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    /// Loads the plug-in at path and sends the start-up messages. Returns an empty text,
    /// else why it failed ("cannot load the plug-in ...", "the plug-in ... refused to load ...").
    std::string load(const std::string& path);
    /// Sends the create message to the effect object and keeps it for its destroy message.
    /// Returns what the message returned.
    int32_t createEffect(HostObject effect);

    /// Prints the plug-in's messages told since the last call (only under a live bar:
    /// otherwise the host prints them as they come).
    void relayMessages();

    /// True once a stop signal arrived; the run stops before its next frame.
    bool stopRequested() const;
    /// The signal that asked the run to stop (0: none).
    int stopSignal() const;

    /// Destroys the effects, unloads the plug-in and completes the trace now (its fault, if
    /// any, in CallTrace::fault()); the destructor then only restores the signals and the
    /// printing.
    void close();

private:
    Progress& progress_;
    bool relay_ = false;
    size_t messagesShown_ = 0;
    CallTrace& trace_;
    bool loaded_ = false;  ///< the entry succeeded: exit and unload at close
    bool closed_ = false;
    std::vector<HostObject> effects_;
    StopSignals stopSignals_;  ///< caught from the session's start to its end
};

}  // namespace runner

#endif
