// The built plug-in loaded through the stand-in host, from a fresh copy in a fresh
// directory, so that its process-wide state, log and settings file are the test's own.
#ifndef TENVIK_TESTS_SHELL_PLUGIN_FIXTURE_H
#define TENVIK_TESTS_SHELL_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "standin/standin.h"
#include "support/test_paths.h"

namespace shelltest {

constexpr uint32_t kHostFlags = 0x100000u;
constexpr uint32_t kHostKind = 2u;

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::unloadPlugin();
        standin::resetScene();
        standin::setRecording(false);
        standin::clearRecordedCalls();
        standin::clearLookups();
        standin::setPrintMessages(false);
    }

    void TearDown() override {
        standin::unloadPlugin();
        standin::resetScene();
        standin::setRecording(false);
        standin::clearRecordedCalls();
        standin::clearLookups();
        standin::setPrintMessages(true);
    }

    /// Copies the plug-in into a fresh directory; files can be placed there before loading.
    std::string prepareCopy(const std::string& tag) {
        copyPath = testsupport::freshPluginCopy(tag);
        directory = testsupport::directoryOf(copyPath);
        return copyPath;
    }

    standin::LoadResult load(uint32_t flags = kHostFlags, uint32_t kind = kHostKind) {
        if (copyPath.empty()) prepareCopy("plugin");
        return standin::loadPlugin(copyPath, flags, kind);
    }

    std::string logPath() const { return directory + "/tenvik.log"; }
    std::string settingsPath() const { return directory + "/Tenvik.ini"; }
    std::string log() const { return testsupport::readFile(logPath()); }

    std::string copyPath;
    std::string directory;
};

/// Lines of a text, each without its newline.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

#ifndef _WIN32
/// The OpenMP runtime, when it is loaded in this process (the test programs do not link
/// it: the plug-in brings it in). The caller closes the handle.
inline void* loadedOpenMpRuntime() {
    for (const char* name : {"libgomp.so.1", "libomp.so.5", "libomp.so"}) {
        if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) return handle;
    }
    return nullptr;
}

/// The calling thread's team size for its next parallel region: what the entry applied.
inline int openMpMaxThreads() {
    void* runtime = loadedOpenMpRuntime();
    if (!runtime) return -1;
    auto maxThreads = reinterpret_cast<int (*)()>(dlsym(runtime, "omp_get_max_threads"));
    int threads = maxThreads ? maxThreads() : -1;
    dlclose(runtime);
    return threads;
}
#endif

}  // namespace shelltest

#endif
