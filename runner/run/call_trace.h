// --trace FILE: every call that the plug-in makes into the host, one line each, from before
// the plug-in loads to after it unloads. The plug-in session installs it and completes it
// after unloading, whatever ends the run (runner/run/session.h).
#ifndef TENVIK_RUNNER_CALL_TRACE_H
#define TENVIK_RUNNER_CALL_TRACE_H

#include <functional>
#include <memory>
#include <string>

#include "runner/outputs/run_output.h"

namespace runner {

class AtomicFile;

/// A line of the call trace, made inside host calls of the plug-in: it must not throw.
using TraceSink = std::function<void(const std::string&)>;

class CallTrace {
public:
    /// path: the trace file; empty: the run is not traced and every call here does nothing.
    explicit CallTrace(std::string path);
    ~CallTrace();
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    bool active() const { return !path_.empty(); }
    /// Before the plug-in loads: the file can be written, and its temporary is made. Throws
    /// std::runtime_error naming --trace and the reason.
    void check();
    /// Where the host's calls go; null when not traced. Lines arrive from inside host calls
    /// of the plug-in, where nothing may throw: a write failure is kept for throwIfFailed().
    TraceSink sink();
    /// After every frame: throws the write failure kept so far (std::runtime_error).
    void throwIfFailed();
    /// Renames the trace over its final name. Never throws: a failure is kept in fault().
    void complete() noexcept;
    /// Why the trace could not be written whole; empty when it was (or is not traced).
    std::string fault() const;
    /// True once throwIfFailed() threw: the fault was told with the frame it failed.
    bool faultTold() const { return told_; }
    /// The closing lines' "; trace: PATH" once completed.
    OutputSummary summary() const;

private:
    void line(const std::string& text) noexcept;

    std::string path_;
    std::unique_ptr<AtomicFile> file_;
    std::string error_;
    bool committed_ = false;
    bool told_ = false;
};

}  // namespace runner

#endif
