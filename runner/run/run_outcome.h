// How a run ended, and the one place where that becomes the exit status; and the one place
// where a run's warnings and faults are told and counted.
//
// Exit status (exitStatus below): 2 when the plug-in could not be loaded or refused to
// load; a stop signal's status (130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP, 141
// after SIGPIPE); 1 when an output could not be written; 3 after a warning under --strict;
// else 0. A new outcome (an effect that could not be created, for one) is a field of
// RunOutcome and a line of exitStatus().
#ifndef TENVIK_RUNNER_RUN_OUTCOME_H
#define TENVIK_RUNNER_RUN_OUTCOME_H

#include <string>

#include "runner/run/progress.h"

namespace runner {

struct RunOutcome {
    bool pluginNotLoaded = false;  ///< cannot be loaded, or its entry refused
    bool outputFailed = false;     ///< an output could not be written (or checked)
    /// An effect could not be created, or a target could not be deformed (told, with the
    /// reason); the run goes on, and ends with exit status 1.
    bool effectFailed = false;
    int stopSignal = 0;            ///< the run stopped early on this signal (0: it did not)
    int warnings = 0;              ///< warnings told (RunLog::warning)
    /// Set during a frame (a warning under --strict, for one) to end the run after that
    /// frame, its files written: the outputs are then completed as after a stop signal.
    bool stopAfterFrame = false;
    bool strict = false;        ///< --strict: a warning ends the run (exit status 3)
    bool strictWarned = false;  ///< a warning was told under --strict
};

/// The exit status of a run that ended so.
inline int exitStatus(const RunOutcome& outcome) {
    if (outcome.pluginNotLoaded) return 2;
    if (outcome.stopSignal != 0) return 128 + outcome.stopSignal;
    if (outcome.outputFailed || outcome.effectFailed) return 1;
    if (outcome.strictWarned) return 3;
    return 0;
}

/// Warnings and faults of a run, on standard error through the progress display (so that
/// none lands in the middle of the live bar).
class RunLog {
public:
    RunLog(Progress& progress, RunOutcome& outcome) : progress_(progress), outcome_(outcome) {}
    /// "warning: TEXT", counted in the outcome. Every warning of a run comes through here.
    void warning(const std::string& text) {
        ++outcome_.warnings;
        progress_.errorLine("warning: " + text);
        if (outcome_.strict) outcome_.strictWarned = outcome_.stopAfterFrame = true;
    }
    /// "tenvik-run: TEXT": a fault; what it does to the exit status the caller sets in the
    /// outcome.
    void fault(const std::string& text) { progress_.errorLine("tenvik-run: " + text); }

private:
    Progress& progress_;
    RunOutcome& outcome_;
};

}  // namespace runner

#endif
