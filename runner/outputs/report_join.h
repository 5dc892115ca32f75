// One run's --report from the reports of its parts (runner/outputs/run_parts.h): the
// parts' frame entries, in frame order, between one opening and one closing line, as
// runner/outputs/report.cpp writes them.
#ifndef TENVIK_RUNNER_REPORT_JOIN_H
#define TENVIK_RUNNER_REPORT_JOIN_H

#include <string>
#include <vector>

namespace runner {

/// The frame entries of a part's report text (one line each): they must be those of frames
/// first..last, in order. Throws PartError naming path and what does not fit.
std::string reportPartEntries(const std::string& text, const std::string& path, int first, int last);

/// The report of the parts' entries, in the order given.
std::string joinedReport(const std::vector<std::string>& entries);

}  // namespace runner

#endif
