/*
 * Writes the run's report as one JSON object, a frame at a time, with timings and how far each
 * target's points moved. begin() opens the array, frame() appends an entry, and complete() closes
 * the brackets and commits, so the text is valid JSON only after complete().
 */
#include "runner/outputs/report.h"

#include "runner/files/json_text.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "runner/files/output_check.h"
#include "standin/displacement.h"
#include "standin/point_distance.h"

namespace runner {

void ReportOutput::check(const RunOptions& options, const LoadedScene&) {
    try {
        checkWritableFile(options.reportPath);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("--report: ") + e.what());
    }
}

void ReportOutput::begin(const RunInfo& run) {
    run_ = &run;
    file_ = std::make_unique<AtomicFile>(run.options->reportPath);
    file_->write("{\"frames\": [");
}

void ReportOutput::frame(const FrameView& view) {
    // Taken before the entry is built, so the time spent on the report itself is not counted.
    const double writeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - view.writeStart).count();
    nlohmann::ordered_json entry;
    entry["frame"] = view.frame;
    entry["eval_ms"] = view.evalMs;
    entry["write_ms"] = writeMs;
    nlohmann::ordered_json targets = nlohmann::ordered_json::array();
    for (size_t t = 0; t < run_->targets.size(); ++t) {
        const auto& input = (*view.inputs)[t];
        const auto& output = (*view.outputs)[t];
        double largest = 0, sum = 0;
        bool finite = true;
        // Only points that both lists have are compared; with none, both moves are reported as 0.
        const size_t n = std::min(input.size(), output.size());
        for (size_t i = 0; i < n; ++i) {
            const double move = standin::pointDistance(output[i], input[i]);
            // The flag is needed because std::max keeps largest when move is NaN, which would hide
            // it.
            if (!std::isfinite(move)) finite = false;
            largest = std::max(largest, move);
            sum += move;
        }
        // Finite moves near the largest double overflow their sum: the mean of the parts.
        double mean = n ? sum / static_cast<double>(n) : 0.0;
        // Two moves of 1e308 sum to infinity, but halved first they give the right mean, 1e308.
        if (finite && !std::isfinite(mean)) {
            mean = 0;
            for (size_t i = 0; i < n; ++i) mean += standin::pointDistance(output[i], input[i]) / static_cast<double>(n);
        }
        nlohmann::ordered_json target;
        target["name"] = run_->targets[t].desc->name;
        // A move that is not finite has no number in JSON: null.
        target["max_move"] = finite ? nlohmann::ordered_json(largest) : nlohmann::ordered_json();
        target["mean_move"] = !finite ? nlohmann::ordered_json()
                                      : nlohmann::ordered_json(mean);
        target["not_displaced"] = standin::notDisplacedPoints(run_->targets[t].id);
        targets.push_back(std::move(target));
    }
    entry["targets"] = std::move(targets);
    // The separator goes before each entry, so no comma is left after the last one, whenever the
    // run ends.
    file_->write((first_ ? "\n  " : ",\n  ") + jsonDump(entry));
    first_ = false;
}

// Without any frame the result is an empty array, {"frames": []}.
void ReportOutput::complete(bool) {
    // After a stop it holds the frames written, as after the last frame.
    file_->write(first_ ? "]}\n" : "\n]}\n");
    file_->commit();
    finished_ = true;
}

OutputSummary ReportOutput::summary() const {
    if (!finished_) return {};
    return {{}, "report", run_->options->reportPath, filesWithSizes({run_->options->reportPath})};
}

}  // namespace runner
