/*
 * Writes the trace to a temporary that takes the final name only when complete() commits it.
 * check() opens the file, the function from sink() appends to it, and a failed write is kept in
 * error_, which stops later lines and the commit until throwIfFailed() or fault() tells it.
 */
#include "runner/run/call_trace.h"

#include <stdexcept>
#include <utility>

#include "runner/files/output_check.h"
#include "runner/files/output_file.h"

namespace runner {

CallTrace::CallTrace(std::string path) : path_(std::move(path)) {}

// Defined here because destroying file_ needs the whole AtomicFile type, which the header only
// declares.
CallTrace::~CallTrace() = default;

void CallTrace::check() {
    if (!active()) return;
    try {
        checkWritableFile(path_);
        file_ = std::make_unique<AtomicFile>(path_);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("--trace: ") + e.what());
    }
}

TraceSink CallTrace::sink() {
    if (!active()) return nullptr;
    // The returned function holds a bare this, so the trace must outlive every copy of it.
    return [this](const std::string& text) { line(text); };
}

void CallTrace::line(const std::string& text) noexcept {
    if (!error_.empty() || !file_) return;
    try {
        file_->write(text);
        file_->write("\n");
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "cannot write " + path_;
    }
}

void CallTrace::throwIfFailed() {
    if (error_.empty()) return;
    told_ = true;
    throw std::runtime_error(fault());
}

void CallTrace::complete() noexcept {
    if (!file_) return;
    // Emptying file_ first makes a second call, and lines that arrive later, do nothing.
    std::unique_ptr<AtomicFile> file = std::move(file_);
    if (!error_.empty()) return;  // the temporary goes with file
    try {
        file->commit();
        committed_ = true;
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "cannot write " + path_;
    }
}

std::string CallTrace::fault() const { return error_.empty() ? std::string() : "--trace: " + error_; }

OutputSummary CallTrace::summary() const {
    if (!committed_) return {};
    return {{}, "trace", path_, filesWithSizes({path_})};
}

}  // namespace runner
