/*
 * Picks one width for a run's frame numbers, writes frames at that width and reads them back from
 * names, with kMostDigits bounding both directions.
 */
#include "runner/files/frame_names.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace runner {

namespace {

/// More characters than any 64-bit frame has, with its sign; an asked width is held to it.
constexpr int kMostDigits = 20;

int charactersOf(int64_t frame) { return static_cast<int>(std::to_string(frame).size()); }

}  // namespace

int frameDigits(int64_t first, int64_t last, int asked) {
    // Frames -5 to 12000 give 5, from "12000"; asked can widen this but not narrow it.
    return std::max({kFrameDigits, std::min(asked, kMostDigits), charactersOf(first), charactersOf(last)});
}

std::string frameText(int64_t frame, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%0*lld", std::clamp(digits, 1, kMostDigits), static_cast<long long>(frame));
    return text;
}

bool isFrameText(const std::string& text, long long& frame) {
    if (static_cast<int>(text.size()) < kFrameDigits || text.size() > size_t(kMostDigits)) return false;
    const size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const char* end = text.data() + text.size();
    // from_chars reports a number beyond 64 bits as an error, so twenty digits can still be
    // refused.
    const auto [ptr, ec] = std::from_chars(text.data(), end, frame);
    return ec == std::errc() && ptr == end;
}

}  // namespace runner
