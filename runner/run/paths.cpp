#include "runner/run/paths.h"

#include <cwctype>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kPluginName = "libTenvik64.dll";
#else
constexpr const char* kPluginName = "libTenvik64.so";
#endif

/// How many folders above the build directory a program of the build may be (the tests
/// are in tests/<area>/).
constexpr int kBuildTreeDepth = 3;

bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

/// The first of the paths that is a regular file, lexically normalised; empty when none is.
std::string firstFile(const std::vector<fs::path>& candidates) {
    for (const fs::path& path : candidates)
        if (isFile(path)) return path.lexically_normal().string();
    return {};
}

/// Whether two folders are one: the same file, or (where the system cannot tell, as Wine's
/// cannot for a folder) the same absolute path, in any case on Windows.
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path absoluteA = fs::absolute(a, ec).lexically_normal();
    if (ec) return false;
    const fs::path absoluteB = fs::absolute(b, ec).lexically_normal();
    if (ec) return false;
#ifdef _WIN32
    std::wstring x = absoluteA.wstring(), y = absoluteB.wstring();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::towlower(x[i]) != std::towlower(y[i])) return false;
    return true;
#else
    return absoluteA == absoluteB;
#endif
}

/// Whether the program's folder is that of an installed tree: bin/ beside lib/tenvik/ with
/// the plug-in, or the one folder of the zip with examples/ beside the program.
bool looksInstalled(const fs::path& bin) {
    std::error_code ec;
    return isFile(bin.parent_path() / "lib" / "tenvik" / kPluginName) || fs::is_directory(bin / "examples", ec);
}

/// The build directory the running program is in (or below), as the program's own path
/// names it; empty when it runs from anywhere else, or from a tree installed below the
/// build (cmake --install --prefix build/release/stage).
const fs::path& buildFolder() {
    static const fs::path found = [] {
#ifdef TENVIK_BUILD_DIR
        const std::string dir = executableDirectory();
        if (dir.empty() || looksInstalled(fs::path(dir))) return fs::path();
        const fs::path build(TENVIK_BUILD_DIR);
        fs::path folder(dir);
        for (int up = 0; up <= kBuildTreeDepth && !folder.empty(); ++up) {
            if (sameFolder(folder, build)) return folder;
            if (folder == folder.parent_path()) break;
            folder = folder.parent_path();
        }
#endif
        return fs::path();
    }();
    return found;
}

#if defined(TENVIK_SOURCE_DIR) && defined(TENVIK_BUILD_DIR)
/// The source tree of this build, reached from the build folder, so that it has the drive
/// of the program's own path on Windows (the folders were named on the system that built it).
fs::path sourceFolder() {
    const fs::path relative = fs::path(TENVIK_SOURCE_DIR).lexically_relative(TENVIK_BUILD_DIR);
    return (buildFolder() / relative).lexically_normal();
}
#endif

/// The folders a program looks in for its files.
struct Folders {
    fs::path examples;
    fs::path viewer;
    fs::path docs;
};

/// In the build directory: the source tree's folders. Installed: the tree of bin/, lib/ and
/// share/ and the one folder of the zip, the zip's first on Windows.
std::vector<Folders> lookFolders() {
#if defined(TENVIK_SOURCE_DIR) && defined(TENVIK_BUILD_DIR)
    if (runsFromBuildTree()) {
        const fs::path source = sourceFolder();
        // The viewer's script is where .ci/setup-viewer.sh builds it.
        return {{source / "examples", source / "viewer" / "dist", source / "docs"}};
    }
#endif
    const std::string dir = executableDirectory();
    if (dir.empty()) return {};
    const fs::path bin(dir);
    const fs::path share = (bin.parent_path() / "share").lexically_normal();
    Folders tree{share / "tenvik" / "examples", share / "tenvik" / "viewer", share / "doc" / "tenvik"};
    Folders flat{bin / "examples", bin / "viewer", bin / "docs"};
#ifdef _WIN32
    return {flat, tree};
#else
    return {tree, flat};
#endif
}

}  // namespace

const char* const kDefaultExampleName = "01-crumpled-cloth.json";

std::string executableDirectory() {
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

bool runsFromBuildTree() { return !buildFolder().empty(); }

std::string pluginPathFor(const std::string& programDirectory) {
    const fs::path bin(programDirectory);
    const fs::path installed = bin.parent_path() / "lib" / "tenvik" / kPluginName;
    const fs::path beside = bin / kPluginName;
#ifdef _WIN32
    const std::vector<fs::path> candidates{beside, installed};
#else
    const std::vector<fs::path> candidates{installed, beside};
#endif
    const std::string found = firstFile(candidates);
    return found.empty() ? candidates.front().lexically_normal().string() : found;
}

std::string defaultPluginPath() {
    const std::string dir = executableDirectory();
    if (dir.empty()) return kPluginName;
    if (runsFromBuildTree()) return (fs::path(dir) / kPluginName).string();
    return pluginPathFor(dir);
}

std::string defaultScenePath() {
    std::vector<fs::path> candidates;
    for (const Folders& folders : lookFolders()) candidates.push_back(folders.examples / kDefaultExampleName);
    return firstFile(candidates);
}

std::vector<std::string> viewerScriptFolders() {
    std::vector<std::string> folders;
    for (const Folders& look : lookFolders()) folders.push_back(look.viewer.string());
    return folders;
}

std::string referencePath(const std::string& name) {
    std::vector<fs::path> candidates;
    for (const Folders& folders : lookFolders()) candidates.push_back(folders.docs / name);
    return firstFile(candidates);
}

}  // namespace runner
