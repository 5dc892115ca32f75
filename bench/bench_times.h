// Times of the benchmarks' repetitions, shared by the relax benchmark and the peer (plain
// C++: this header includes nothing of the plug-in, the stand-in host or the solver, and no
// Eigen).
#ifndef TENVIK_BENCH_TIMES_H
#define TENVIK_BENCH_TIMES_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchtime {

using Clock = std::chrono::steady_clock;

/// Milliseconds from start to now.
inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/// The least value; 0 for none.
inline double best(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

}  // namespace benchtime

#endif
