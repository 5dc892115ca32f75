/*
 * Checks that a part's PC2 cache holds exactly the expected frames, and builds the header of the
 * joined cache. Both go through pc2Header(), so a part passes only if its header matches byte for
 * byte.
 */
#include "runner/outputs/pc2_join.h"

#include <cstring>

#include "runner/outputs/pc2_cache.h"
#include "runner/outputs/run_parts.h"

namespace runner {

uint32_t pc2PartPoints(const std::string& path, const std::string& header, int first, int last, uint64_t size) {
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(header[at + size_t(k)]);
        return v;
    };
    // The size is tested first, which keeps the reads at 12, 16 and 28 inside the header.
    if (header.size() != kPc2HeaderBytes || std::memcmp(header.data(), "POINTCACHE2\0", 12) != 0 || u32(12) != 1)
        throw PartError(path + " is not a PC2 point cache");
    const uint32_t points = u32(16), samples = u32(28);
    // For 10 points and frames 1-5 the file must have 32 + 10 * 12 * 5 = 632 bytes.
    const uint64_t frames = uint64_t(int64_t(last) - first + 1);
    // The header as one run of these frames writes it, but for the point count.
    if (header != pc2Header(points, static_cast<float>(first), static_cast<uint32_t>(frames)) || samples != frames ||
        size != kPc2HeaderBytes + uint64_t(points) * 12 * samples)
        throw PartError(path + " does not hold frames " + std::to_string(first) + "-" + std::to_string(last));
    return points;
}

std::string pc2JoinedHeader(uint32_t points, int first, int last) {
    return pc2Header(points, static_cast<float>(first), static_cast<uint32_t>(int64_t(last) - first + 1));
}

}  // namespace runner
