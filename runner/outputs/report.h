// --report FILE.json: per frame its evaluation and write times, and per target the largest
// and mean distance from input to output point and the count of points the plug-in did not
// displace: {"frames": [{"frame": F, "eval_ms": X, "write_ms": X, "targets": [{"name": T,
// "max_move": X, "mean_move": X, "not_displaced": N}]}]}.
#ifndef TENVIK_RUNNER_REPORT_H
#define TENVIK_RUNNER_REPORT_H

#include <memory>
#include <string>

#include "runner/files/output_file.h"
#include "runner/outputs/run_output.h"

namespace runner {

/// Comes last among the outputs: its write_ms is the time the outputs before it took.
class ReportOutput : public RunOutput {
public:
    void check(const RunOptions& options, const LoadedScene& scene) override;
    void begin(const RunInfo& run) override;
    void frame(const FrameView& view) override;
    /// Completes the file; a run stopped early leaves it out.
    void complete(bool stoppedEarly) override;
    OutputSummary summary() const override;

private:
    const RunInfo* run_ = nullptr;
    std::unique_ptr<AtomicFile> file_;
    bool first_ = true;
    bool finished_ = false;
};

}  // namespace runner

#endif
