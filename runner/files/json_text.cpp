/*
 * Checks text for valid UTF-8 and converts what is not. sequenceAt decides for both isUtf8 and the
 * conversions what counts as valid, and each walks the text by the length it returns; on 0 a
 * conversion takes one byte and tries again at the next. The overload with warnings returns valid
 * text unchanged and otherwise also reports the original and converted forms.
 */
#include "runner/files/json_text.h"

#include <algorithm>

namespace runner {
namespace {

/// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there.
size_t sequenceAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // min is the smallest code point that needs this length: E0 80 80 decodes to 0, below 0x800,
    // and is refused as overlong.
    unsigned min = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // Tested before the loop so that a sequence cut off by the end of the text is not read past
    // it.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool isUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t n = sequenceAt(text, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string asUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t at = 0; at < text.size();) {
        const size_t n = sequenceAt(text, at);
        if (n > 0) {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        // Only bytes from 0x80 up arrive here, so two bytes are enough: E6 becomes C3 (C0 | 3) and
        // A6 (80 | 26).
        const unsigned char latin1 = static_cast<unsigned char>(text[at++]);
        out += static_cast<char>(0xC0 | (latin1 >> 6));
        out += static_cast<char>(0x80 | (latin1 & 0x3F));
    }
    return out;
}

std::string asUtf8(std::string_view text, const std::string& where, std::vector<std::string>& warnings) {
    if (isUtf8(text)) return std::string(text);
    std::string shown;  // the bytes that are not UTF-8 as \xNN, so the warning itself is text
    for (size_t at = 0; at < text.size();) {
        const size_t n = sequenceAt(text, at);
        if (n > 0) {
            shown.append(text.substr(at, n));
            at += n;
            continue;
        }
        static const char kHex[] = "0123456789abcdef";
        const unsigned char b = static_cast<unsigned char>(text[at++]);
        shown += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
    const std::string converted = asUtf8(text);
    const std::string warning = where + ": \"" + shown + "\" is not UTF-8; the JSON files read it as Latin-1, \"" +
                                converted + "\"";
    // The whole message is compared, where included, so the same name from another place gets its
    // own warning.
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
    return converted;
}

}  // namespace runner
