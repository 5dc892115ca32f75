/*
 * Turns a file name into a key under which spellings that differ in case or normalisation become
 * equal, and separately recognises names that Windows reserves for devices. fileNameKey calls the
 * unicodeKey built for the platform, over the Windows API or utf8proc; both decompose the name,
 * map it to upper case and compose it again. A false ok means the Unicode route failed, and the
 * key then falls back to asciiUpper, which the device test also uses.
 */
#include "runner/files/file_names.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <utf8proc.h>
#endif

namespace runner {
namespace {

std::string asciiUpper(std::string text) {
    // The cast keeps std::toupper defined: bytes above 0x7F are negative where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

#ifdef _WIN32

std::wstring wide(const std::string& text, bool& ok) {
    ok = false;
    // MultiByteToWideChar fails for a length of 0, so an empty text, which is valid, is answered
    // here.
    if (text.empty()) {
        ok = true;
        return {};
    }
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced, which could give
    // different names one key. This call only measures; the next one converts.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    ok = true;
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool normalise(NORM_FORM form, std::wstring& text) {
    if (text.empty()) return true;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Without a buffer NormalizeString returns an estimate of the length, so out is cut to the
        // length the second call reports. text changes only on success.
        int size = NormalizeString(form, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (size <= 0) return false;
        std::wstring out(static_cast<size_t>(size), L'\0');
        size = NormalizeString(form, text.data(), static_cast<int>(text.size()), out.data(), size);
        if (size > 0) {
            out.resize(static_cast<size_t>(size));
            text = std::move(out);
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    }
    return false;
}

// Windows' own normalisation and upper-case mapping (the invariant locale, as its file
// systems use): the Unicode library of the other platforms is not built for it.
std::string unicodeKey(const std::string& name, bool& ok) {
    std::wstring text = wide(name, ok);
    // wide has set ok to true by now, so a later failure must clear it again.
    if (!ok || !normalise(NormalizationD, text)) return ok = false, std::string();
    if (!text.empty()) {
        const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr, 0);
        std::wstring upper(static_cast<size_t>(n > 0 ? n : 0), L'\0');
        if (n <= 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                    upper.data(), n, nullptr, nullptr, 0) <= 0)
            return ok = false, std::string();
        text = std::move(upper);
        // The final sigma, which not every version maps, is the sigma it stands for.
        for (wchar_t& c : text)
            if (c == L'\x03C2') c = L'\x03A3';
    }
    if (!normalise(NormalizationC, text)) return ok = false, std::string();
    return narrow(text);
}

#else

// utf8proc_map allocates its result with malloc, so it must be released with free, not delete.
struct FreeText {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};
using UnicodeText = std::unique_ptr<utf8proc_uint8_t, FreeText>;

/// utf8proc_map with options; null when the text is not valid UTF-8.
UnicodeText mapped(const std::string& text, int options, utf8proc_ssize_t& length) {
    utf8proc_uint8_t* out = nullptr;
    length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &out, static_cast<utf8proc_option_t>(options));
    if (length < 0) return nullptr;
    return UnicodeText(out);
}

std::string unicodeKey(const std::string& name, bool& ok) {
    ok = false;
    utf8proc_ssize_t length = 0;
    // Decomposing first lets the base letter be mapped alone: "ä" becomes "a" and U+0308, then "A"
    // and U+0308, and composing gives "Ä" (C3 84).
    UnicodeText decomposed = mapped(name, UTF8PROC_DECOMPOSE | UTF8PROC_STABLE, length);
    if (!decomposed) return {};
    std::string upper;
    const utf8proc_uint8_t* at = decomposed.get();
    for (utf8proc_ssize_t left = length; left > 0;) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(at, left, &codepoint);
        if (used <= 0) return {};
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(codepoint), encoded);
        // encoded is not null-terminated, so n says how many of its bytes to take.
        upper.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
        at += used;
        left -= used;
    }
    UnicodeText composed = mapped(upper, UTF8PROC_COMPOSE | UTF8PROC_STABLE, length);
    if (!composed) return {};
    ok = true;
    return std::string(reinterpret_cast<const char*>(composed.get()), static_cast<size_t>(length));
}

#endif

}  // namespace

std::string fileNameKey(const std::string& name) {
    bool ok = false;
    std::string key = unicodeKey(name, ok);
    // ok decides, not an empty key, since an empty name has an empty key too.
    return ok ? key : asciiUpper(name);
}

std::string windowsDeviceName(const std::string& stem) {
    // Windows opens the device whatever follows the first dot, and ignores trailing spaces.
    std::string base = stem.substr(0, stem.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Only the comparison uses upper case; the result keeps the caller's spelling, so
    // "Nul.tar.pc2" gives "Nul".
    const std::string upper = asciiUpper(base);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (upper == device) return base;
    // COM1-COM9 and LPT1-LPT9, also with the superscript digits 1, 2 and 3 (UTF-8).
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        // Everything after the three letters must be the digit, so "COM10" leaves "10" and is an
        // ordinary file name. A superscript digit takes two bytes in UTF-8, so it is compared as a
        // string.
        const std::string digit = upper.substr(3);
        if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return base;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return base;
    }
    return {};
}

}  // namespace runner
