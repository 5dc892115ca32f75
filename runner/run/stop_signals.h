// Stopping a run from outside: SIGINT (Ctrl-C), SIGTERM and SIGHUP ask the run to stop
// after the frame it is on, and SIGPIPE (standard output's reader went away) does the
// same; the run then completes its outputs with the frames written. A second SIGINT,
// SIGTERM or SIGHUP ends the process at once, after the one last step that is armed (the
// settings file put back). Windows has SIGINT and SIGTERM only.
#ifndef TENVIK_RUNNER_STOP_SIGNALS_H
#define TENVIK_RUNNER_STOP_SIGNALS_H

#include <string>

namespace runner {

/// While one exists, the stop signals are caught; the handlers before it come back when it
/// is destroyed. One at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// A stop signal arrived (since the last StopSignals was made).
    static bool requested();
    /// The signal that asked for the stop (0: none).
    static int signalNumber();
    /// 128 + the signal: 130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP, 141 after
    /// SIGPIPE; 0 when none arrived.
    static int exitStatus();
    /// "SIGINT", "SIGTERM", ... for messages.
    static std::string signalName();

    /// Arms the last step of a process that a second signal ends at once: the file at from
    /// is renamed onto to (its extra name removed when both are one file); with absent, the
    /// regular file at to and the mark at from are removed instead. Only system calls that a
    /// signal handler may make. Paths too long for the handler's buffers arm nothing.
    static void armLastStep(const std::string& from, const std::string& to, bool absent);
    /// Nothing is done at a second signal any more.
    static void disarmLastStep();
};

}  // namespace runner

#endif
