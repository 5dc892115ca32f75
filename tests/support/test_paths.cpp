/*
 * Gives each test its own place on disk and moves whole files in and out as strings. A plug-in
 * copy is built on a new temporary directory, so repeated calls with one tag do not collide. Reads
 * and writes are binary, which keeps line endings unchanged on each platform.
 */
#include "support/test_paths.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#else
#include <process.h>
#define getpid _getpid
#endif

namespace fs = std::filesystem;

namespace testsupport {

std::string makeTempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    fs::path base = fs::temp_directory_path() / "tenvik-tests";
    fs::create_directories(base);
    for (;;) {
        // The process id separates concurrent test programs, the atomic counter separates calls
        // within one.
        fs::path dir = base / (tag + "-" + std::to_string(getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        // False without an error means the name already exists, perhaps from an earlier run, so
        // the loop tries the next number.
        if (fs::create_directory(dir, ec)) return dir.string();
        if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
    }
}

std::string builtPluginPath() { return TENVIK_PLUGIN_PATH; }

std::string freshPluginCopy(const std::string& tag) {
    fs::path source(builtPluginPath());
    fs::path target = fs::path(makeTempDir(tag)) / source.filename();
    fs::copy_file(source, target);
    return target.string();
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::string directoryOf(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace testsupport
