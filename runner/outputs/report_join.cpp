/*
 * Takes the frame entries out of one part's report and strings several parts' entries into one
 * report. reportPartEntries() accepts only text between the exact opening and closing lines,
 * checks that the entries run first..last and returns them as they were written; joinedReport()
 * puts the same opening, separators and closing around them.
 */
#include "runner/outputs/report_join.h"

#include <nlohmann/json.hpp>

#include "runner/outputs/run_parts.h"

namespace runner {
namespace {

constexpr const char* kHead = "{\"frames\": [\n  ";
constexpr const char* kSeparator = ",\n  ";
constexpr const char* kTail = "\n]}\n";

/// The "frame" of one entry line; throws PartError when the line is no entry.
long long entryFrame(const std::string& line, const std::string& path) {
    // Without exceptions, malformed text comes back as a discarded value, so it ends in the
    // PartError below.
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object() || !entry.contains("frame") || !entry["frame"].is_number_integer())
        throw PartError(path + " is not a report of tenvik-run (a frame entry is damaged)");
    return entry["frame"].get<long long>();
}

}  // namespace

std::string reportPartEntries(const std::string& s, const std::string& path, int first, int last) {
    const std::string head = kHead, tail = kTail, separator = kSeparator;
    // The length is tested first: it keeps the tail's position from going below zero and the head
    // from overlapping the tail.
    if (s.size() < head.size() + tail.size() || s.compare(0, head.size(), head) != 0 ||
        s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
        throw PartError(path + " is not a report of tenvik-run");
    const std::string entries = s.substr(head.size(), s.size() - head.size() - tail.size());
    long long expected = first;
    // With <=, an empty entry list or a trailing separator still yields an empty line, which
    // entryFrame() refuses. After the last entry, at passes the size and the loop ends.
    for (size_t at = 0; at <= entries.size();) {
        size_t end = entries.find(separator, at);
        if (end == std::string::npos) end = entries.size();
        if (entryFrame(entries.substr(at, end - at), path) != expected)
            throw PartError(path + " does not hold frames " + std::to_string(first) + "-" + std::to_string(last) +
                            " in order (frame " + std::to_string(expected) + " is not where it should be)");
        ++expected;
        at = end + separator.size();
    }
    // Entries 5 and 6 of a part 5-7 leave expected at 7, not 8.
    if (expected != static_cast<long long>(last) + 1)
        throw PartError(path + " does not hold frames " + std::to_string(first) + "-" + std::to_string(last));
    return entries;
}

std::string joinedReport(const std::vector<std::string>& entries) {
    std::string text = kHead;
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? kSeparator : "") + entries[i];
    return text + kTail;
}

}  // namespace runner
