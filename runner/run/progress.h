// What the user sees while a run goes on: the per-frame lines on standard output (flushed
// as each is written, so a pipe or a log gets them as they happen) and, when standard error
// is a terminal, a one-line live bar there over loading, set-up and frames.
#ifndef TENVIK_RUNNER_PROGRESS_H
#define TENVIK_RUNNER_PROGRESS_H

#include <chrono>
#include <ostream>
#include <string>

namespace runner {

/// "0:07", "12:34", "1:02:03": whole seconds, rounded down.
std::string formatDuration(double seconds);

class Progress {
public:
    /// live: draw the bar on standard error (normally: it is a terminal).
    explicit Progress(bool live);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// Whether standard error is a terminal (and TERM is not "dumb").
    static bool stderrIsTerminal();

    /// A stage without a count ("reading the scene", "setting up Relax").
    void stage(const std::string& what);
    /// Frames: done of total written so far.
    void frames(long long done, long long total);
    /// Writes one whole line to out and flushes it, keeping the bar below it.
    void line(std::ostream& out, const std::string& text);
    /// Writes one line to standard error (a warning, a failure), keeping the bar below it.
    void errorLine(const std::string& text);
    /// Removes the bar for good (before the closing lines).
    void finish();

    /// Whether the bar is drawn.
    bool live() const { return live_; }

    /// Seconds since the run started (the Progress was made).
    double elapsedSeconds() const;

private:
    void draw();
    void erase();

    bool live_;
    bool shown_ = false;
    std::string stage_;
    long long done_ = -1, total_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace runner

#endif
