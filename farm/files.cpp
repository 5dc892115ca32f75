/*
 * Reads and writes files as raw bytes, and turns failed opens and reads, as well as the runner's
 * OutputError, into FarmError, so that callers have one type to catch.
 */
#include "farm/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "farm/farm_error.h"
#include "runner/files/output_file.h"

namespace farm {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    return text.str();
}

std::string readFilePrefix(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    // Only badbit counts as a failure: a file shorter than n sets eofbit and failbit, and gcount
    // then gives the length to keep.
    if (in.bad()) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    try {
        runner::writeFileAtomically(path, bytes);
    } catch (const runner::OutputError& e) {
        throw FarmError(e.what());
    }
}

}  // namespace farm
