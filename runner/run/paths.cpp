#include "runner/run/paths.h"

#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace runner {

const char* const kDefaultExampleName = "01-crumpled-cloth.json";

std::string executableDirectory() {
    namespace fs = std::filesystem;
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n)).parent_path().string();
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().string();
#endif
}

std::string defaultPluginPath() {
    namespace fs = std::filesystem;
#ifdef _WIN32
    const char* name = "libTenvik64.dll";
#else
    const char* name = "libTenvik64.so";
#endif
    std::string dir = executableDirectory();
    return dir.empty() ? std::string(name) : (fs::path(dir) / name).string();
}

std::string defaultScenePath() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    std::string dir = executableDirectory();
    if (!dir.empty()) {
        candidates.push_back(fs::path(dir) / ".." / ".." / "examples");
        candidates.push_back(fs::path(dir) / "examples");
    }
#ifdef TENVIK_SOURCE_EXAMPLES
    candidates.push_back(fs::path(TENVIK_SOURCE_EXAMPLES));
#endif
    for (const fs::path& examples : candidates) {
        std::error_code ec;
        fs::path scene = examples / kDefaultExampleName;
        if (fs::is_regular_file(scene, ec)) return scene.lexically_normal().string();
    }
    return {};
}

}  // namespace runner
