// One PC2 cache of a run from the caches of its parts (runner/outputs/run_parts.h): one
// header for the whole run, then each part's samples in frame order (a part's file from
// byte kPc2HeaderBytes on).
#ifndef TENVIK_RUNNER_PC2_JOIN_H
#define TENVIK_RUNNER_PC2_JOIN_H

#include <cstdint>
#include <string>

namespace runner {

constexpr uint64_t kPc2HeaderBytes = 32;

/// The point count of a part's cache: its header must be a PC2 header of frames
/// first..last (as pc2Header writes it) and size its file's size. Throws PartError naming
/// the file and what does not fit.
uint32_t pc2PartPoints(const std::string& path, const std::string& header, int first, int last, uint64_t size);

/// The joined cache's header: points per sample, frames first..last.
std::string pc2JoinedHeader(uint32_t points, int first, int last);

}  // namespace runner

#endif
