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

void writeWholeFile(const std::string& path, const std::string& bytes) {
    try {
        runner::writeFileAtomically(path, bytes);
    } catch (const runner::OutputError& e) {
        throw FarmError(e.what());
    }
}

}  // namespace farm
