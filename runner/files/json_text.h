// Text that goes into the JSON files a run writes (scene.glb, the viewer's data, the report,
// the saved scene, the live page's state): valid UTF-8, always, made so here and nowhere
// else. Names from older files are often Latin-1 (`usemtl Terraind\xe6k`): a byte that is
// not part of a valid UTF-8 sequence is read as the Latin-1 character of its value, with a
// warning naming the file and line it came from. The JSON library's own messages never
// reach the user: a dump replaces what is still not UTF-8 instead of throwing.
#ifndef TENVIK_RUNNER_JSON_TEXT_H
#define TENVIK_RUNNER_JSON_TEXT_H

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace runner {

/// Whether text is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isUtf8(std::string_view text);

/// text as valid UTF-8: as it is when it is; otherwise every byte outside a valid sequence
/// read as Latin-1 (the code point of its value).
std::string asUtf8(std::string_view text);

/// asUtf8; when text was not UTF-8, one warning (without "warning: ") naming where it came
/// from ("m.obj line 3"), what it was and what it is read as, added to warnings unless the
/// same one is there already.
std::string asUtf8(std::string_view text, const std::string& where, std::vector<std::string>& warnings);

/// value as JSON text, compact (indent -1) or indented. Text that is still not UTF-8 is
/// replaced by U+FFFD rather than ending the run with the library's message.
template <typename Json>
std::string jsonDump(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace runner

#endif
