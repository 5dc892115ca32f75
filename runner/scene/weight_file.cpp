/*
 * Turns text holding white-space separated numbers into one weight per mesh point, and reads
 * regular files whole, reporting file faults and bad values as SceneError. readWeightFile gives
 * readRegularFile the wording for each kind of fault, then hands the complete text to
 * parseWeightFile. The parser walks the text once with a byte index and a line counter, so a
 * message about a word can name its line. No partial result comes back: the vector has exactly
 * pointCount values or the call throws.
 */
#include "runner/scene/weight_file.h"
#include "runner/files/native_files.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace runner {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

/// A word as it is quoted in a message: at most 40 characters, control bytes as '?'.
std::string quoted(std::string_view word) {
    std::string text;
    // Without the cast, bytes from 128 up are negative where char is signed and would all become
    // '?', spoiling UTF-8 words.
    for (char c : word.substr(0, 40)) text += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return "\"" + text + (word.size() > 40 ? "...\"" : "\"");
}

}  // namespace

std::string ordinal(size_t n) {
    // The last two digits decide first: 111 gives 11 and so "111th", while 121 gives 21, passes on
    // to the last digit and becomes "121st".
    const size_t lastTwo = n % 100;
    const char* suffix = lastTwo >= 11 && lastTwo <= 13 ? "th"
                         : n % 10 == 1                  ? "st"
                         : n % 10 == 2                  ? "nd"
                         : n % 10 == 3                  ? "rd"
                                                        : "th";
    return std::to_string(n) + suffix;
}

std::vector<double> parseWeightFile(std::string_view text, const std::string& displayName, size_t pointCount) {
    // A UTF-8 byte order mark would otherwise stick to the first word and make it unreadable as a
    // number.
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    std::vector<double> weights;
    weights.reserve(pointCount);
    size_t line = 1;
    size_t i = 0;
    auto at = [&](size_t where) { return displayName + ":" + std::to_string(where) + ": "; };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++line;  // LF, CRLF (at its LF) and a lone CR end a line
            ++i;
            continue;
        }
        if (isBlank(c)) {
            ++i;
            continue;
        }
        // Stops in front of the line end, so that the branch above still counts the line.
        if (c == '#') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !isBlank(text[end]) && text[end] != '#') ++end;
        std::string_view word = text.substr(i, end - i);
        // A '+' is allowed before a number; from_chars takes only '-'.
        std::string_view digits = word;
        if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
        double value = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole word must be consumed: "0.5x" stops at the x and is refused, and "nan" parses
        // but is not finite. A word like "1e999" is consumed whole with result_out_of_range, so it
        // passes here and gets the range message below.
        if (result.ptr != digits.data() + digits.size() || result.ec == std::errc::invalid_argument ||
            (result.ec == std::errc() && !std::isfinite(value)))
            throw SceneError(at(line) + quoted(word) + " is not a number; expected one weight per point, e.g. 0 or 0.5");
        if (result.ec != std::errc()) throw SceneError(at(line) + quoted(word) + " is out of range for a weight");
        // Tested before storing, so the message carries the line of the first surplus weight; too
        // few weights can only be known after the loop.
        if (weights.size() == pointCount)
            throw SceneError(at(line) + "a " + ordinal(pointCount + 1) + " weight, for a mesh of " +
                             std::to_string(pointCount) + (pointCount == 1 ? " point" : " points"));
        weights.push_back(value);
        i = end;
    }
    if (weights.size() != pointCount)
        throw SceneError(displayName + ": " + std::to_string(weights.size()) +
                         (weights.size() == 1 ? " weight" : " weights") + " for a mesh of " +
                         std::to_string(pointCount) + (pointCount == 1 ? " point" : " points") +
                         "; expected one per point");
    return weights;
}

std::string readRegularFile(const std::string& path, const std::function<std::string(ReadFault, int)>& message) {
    // Only a regular file is opened: a FIFO or a device would block or never end.
    FileStatus info {};
    if (fileStatus(path, info) != 0) throw SceneError(message(ReadFault::Status, errno));
    if (S_ISDIR(info.st_mode)) throw SceneError(message(ReadFault::Folder, 0));
    if (!S_ISREG(info.st_mode)) throw SceneError(message(ReadFault::NotRegular, 0));
    std::FILE* in = openFile(path, "rb");
    if (!in) throw SceneError(message(ReadFault::Open, errno));
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(in) != 0;
    // Saved before fclose, which may overwrite errno.
    const int readErrno = errno;
    std::fclose(in);
    if (failed) throw SceneError(message(ReadFault::Read, readErrno));
    return text;
}

std::vector<double> readWeightFile(const std::string& path, const std::string& displayName, size_t pointCount) {
    const std::string text = readRegularFile(path, [&](ReadFault fault, int error) {
        switch (fault) {
        case ReadFault::Folder: return "cannot open " + displayName + ": it is a folder";
        case ReadFault::NotRegular: return "cannot open " + displayName + ": it is not a regular file";
        case ReadFault::Read: return "cannot read " + displayName + ": " + std::strerror(error);
        // Both share the message after the switch, since either way the file could not be opened.
        case ReadFault::Status:
        case ReadFault::Open: break;
        }
        return "cannot open " + displayName + ": " + std::strerror(error);
    });
    return parseWeightFile(text, displayName, pointCount);
}

}  // namespace runner
