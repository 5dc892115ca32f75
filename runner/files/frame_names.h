// The frame part of output file names ("Cloth_0012.obj"): four digits, or as many as the
// run's widest frame needs, for every name of the run, so that a folder's names sort in frame
// order ("Cloth_09999.obj" before "Cloth_10000.obj").
#ifndef TENVIK_RUNNER_FRAME_NAMES_H
#define TENVIK_RUNNER_FRAME_NAMES_H

#include <cstdint>
#include <string>

namespace runner {

/// The fewest characters of a frame in a name.
constexpr int kFrameDigits = 4;

/// The width of every frame name of a run of frames first to last: four, or the characters
/// of the widest of them (a minus sign counts), or asked when that is more (--frame-digits,
/// which a farm chunk is given so that its names are those of the whole run).
int frameDigits(int64_t first, int64_t last, int asked = 0);

/// The frame padded with zeros to digits characters: "0012", "-012", "10000".
std::string frameText(int64_t frame, int digits);

/// True for the frame part of a name that some run writes: digits, after an optional minus
/// sign, of at least four characters ("0012", "00012", "-001"); frame is then its value.
bool isFrameText(const std::string& text, long long& frame);

}  // namespace runner

#endif
