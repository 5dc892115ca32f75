#include "standin/trace.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "standin/standin.h"

namespace standin {

std::atomic<bool> recordingOn{false};

namespace {

std::mutex traceMutex;
std::vector<std::string> traceLines;
std::function<void(const std::string&)> traceSink;
std::atomic<uint64_t> meshPointCalls{0};
std::atomic<uint64_t> meshPointWeightCalls{0};
std::atomic<uint64_t> displacePointCalls{0};

// Per-point counts of one message or callback.
struct PerPointCounts {
    uint64_t meshPoint = 0, meshPointWeight = 0, displacePoint = 0;
};

// The counts of the enclosing messages and callbacks, set aside while a nested callback runs
// (host thread only: no worker runs while the host calls into the plug-in).
std::vector<PerPointCounts> enclosingCounts;

PerPointCounts takeCounts() {
    return {meshPointCalls.exchange(0), meshPointWeightCalls.exchange(0),
            displacePointCalls.exchange(0)};
}

void emit(std::string line) {
    std::lock_guard<std::mutex> lock(traceMutex);
    if (traceSink) traceSink(line);
    traceLines.push_back(std::move(line));
}

}  // namespace

TraceLine::TraceLine(const char* name) : line_(name) {}

TraceLine::~TraceLine() {
    try {
        emit(std::move(line_));
    } catch (...) {
        // A line that cannot be stored is lost; the host call still answers.
    }
}

TraceLine& TraceLine::i(int64_t value) {
    line_ += ' ';
    line_ += std::to_string(value);
    return *this;
}

TraceLine& TraceLine::u(uint64_t value) {
    line_ += ' ';
    line_ += std::to_string(value);
    return *this;
}

TraceLine& TraceLine::d(double value) {
    line_ += ' ';
    line_ += formatDouble(value);
    return *this;
}

TraceLine& TraceLine::s(const char* text) {
    line_ += ' ';
    line_ += text ? jsonString(text) : std::string("null");
    return *this;
}

TraceLine& TraceLine::ptr(const void* pointer) {
    line_ += pointer ? " ptr" : " null";
    return *this;
}

TraceLine& TraceLine::out(const void* pointer) {
    line_ += pointer ? " out" : " null";
    return *this;
}

TraceLine& TraceLine::raw(const std::string& text) {
    line_ += ' ';
    line_ += text;
    return *this;
}

void countPerPoint(PerPointCall call) {
    if (!recording()) return;
    switch (call) {
        case PerPointCall::MeshPoint: meshPointCalls.fetch_add(1, std::memory_order_relaxed); break;
        case PerPointCall::MeshPointWeight:
            meshPointWeightCalls.fetch_add(1, std::memory_order_relaxed);
            break;
        case PerPointCall::DisplacePoint:
            displacePointCalls.fetch_add(1, std::memory_order_relaxed);
            break;
    }
}

// Each message or callback counts only its own per-point calls: a nested callback (a target
// set-up inside the create message, one target of a scan) sets the enclosing counts aside and
// writes its own line when it ends; the enclosing counts then resume.
PluginCallScope::PluginCallScope() { enclosingCounts.push_back(takeCounts()); }

PluginCallScope::~PluginCallScope() {
    const PerPointCounts own = takeCounts();
    if (!enclosingCounts.empty()) {
        const PerPointCounts outer = enclosingCounts.back();
        enclosingCounts.pop_back();
        meshPointCalls.fetch_add(outer.meshPoint);
        meshPointWeightCalls.fetch_add(outer.meshPointWeight);
        displacePointCalls.fetch_add(outer.displacePoint);
    }
    if (!recording() || (own.meshPoint == 0 && own.meshPointWeight == 0 && own.displacePoint == 0))
        return;
    try {
        emit("# per-point calls: fxMeshPoint=" + std::to_string(own.meshPoint) +
             " fxMeshPointWeight=" + std::to_string(own.meshPointWeight) +
             " fxDisplacePoint=" + std::to_string(own.displacePoint));
    } catch (...) {
        // A line that cannot be made is lost; the call into the plug-in is not.
    }
}

std::string formatDouble(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string jsonString(const char* text) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (*p < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", *p);
                    out += esc;
                } else {
                    out += static_cast<char>(*p);
                }
        }
    }
    out += '"';
    return out;
}

std::string bracketInts(const int32_t* values, int count) {
    std::string out = "[";
    for (int k = 0; k < count; ++k) {
        if (k) out += ',';
        out += std::to_string(values[k]);
    }
    return out + "]";
}

std::string bracketDoubles(const double* values, int count) {
    std::string out = "[";
    for (int k = 0; k < count; ++k) {
        if (k) out += ',';
        out += formatDouble(values[k]);
    }
    return out + "]";
}

std::string bracketStrings(const char* const* list) {
    std::string out = "[";
    for (int k = 0; list && list[k]; ++k) {
        if (k) out += ',';
        out += jsonString(list[k]);
    }
    return out + "]";
}

void setRecording(bool on) {
    meshPointCalls = 0;
    meshPointWeightCalls = 0;
    displacePointCalls = 0;
    recordingOn.store(on);
}

const std::vector<std::string>& recordedCalls() { return traceLines; }

void clearRecordedCalls() {
    std::lock_guard<std::mutex> lock(traceMutex);
    traceLines.clear();
}

void setTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(traceMutex);
    traceSink = std::move(sink);
}

}  // namespace standin
