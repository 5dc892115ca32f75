// The stand-in host's call trace: one line per host call of the plug-in.
//
// Format: "NAME arg1 arg2 ..." separated by single spaces: integers in decimal, doubles in
// the shortest form that reads back exactly, strings as JSON string literals, null pointers
// as "null", a pointer the call writes through as "out", other pointers as "ptr", and what
// the call reads through a pointer in brackets ("[1,1,0]", "[1]", "[\"Null\",\"Procedural\"]").
// The per-point calls are counted instead, and written as one line at the end of every
// message or callback into the plug-in that made any.
#ifndef TENVIK_STANDIN_TRACE_H
#define TENVIK_STANDIN_TRACE_H

#include <atomic>
#include <cstdint>
#include <string>

namespace standin {

extern std::atomic<bool> recordingOn;
/// Cheap enough for the hot path: one relaxed load.
inline bool recording() { return recordingOn.load(std::memory_order_relaxed); }

/// Builds one trace line and hands it to the recorder when it goes out of scope.
/// Use only when recording() is true.
class TraceLine {
public:
    explicit TraceLine(const char* name);
    ~TraceLine();
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    TraceLine& i(int64_t value);
    TraceLine& u(uint64_t value);
    TraceLine& d(double value);
    TraceLine& s(const char* text);       ///< JSON string literal, or null
    TraceLine& ptr(const void* pointer);  ///< "ptr", or null
    TraceLine& out(const void* pointer);  ///< "out", or null
    TraceLine& raw(const std::string& text);  ///< as given, e.g. "[1,1,0]"

private:
    std::string line_;
};

enum class PerPointCall { MeshPoint, MeshPointWeight, DisplacePoint };
/// Counts one per-point call (thread-safe); nothing when not recording.
void countPerPoint(PerPointCall call);

/// Marks a call from the host into the plug-in (message, panel callback, target callback).
/// When it ends, the per-point calls made during it (and not during a callback nested in
/// it) are written as one line, if there were any.
class PluginCallScope {
public:
    PluginCallScope();
    ~PluginCallScope();
    PluginCallScope(const PluginCallScope&) = delete;
    PluginCallScope& operator=(const PluginCallScope&) = delete;
};

/// Shortest text that reads back as exactly the same double.
std::string formatDouble(double value);
/// A JSON string literal.
std::string jsonString(const char* text);
/// "[a,b,c]" of integers, doubles or strings.
std::string bracketInts(const int32_t* values, int count);
std::string bracketDoubles(const double* values, int count);
std::string bracketStrings(const char* const* nullTerminated);

}  // namespace standin

#endif
