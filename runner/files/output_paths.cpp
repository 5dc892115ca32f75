#include "runner/files/output_paths.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "runner/files/frame_names.h"
#include "runner/files/native_files.h"
#include "runner/files/output_file.h"
#include "runner/run/paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

/// Where a path leads: its canonical form (links resolved, as far as it exists) and, for a
/// file that exists, its device and file number.
struct FileIdentity {
    std::string canonical;
    bool exists = false;
    unsigned long long device = 0, inode = 0;
};

/// Names compare without case where the file systems do (Windows, macOS).
std::string comparableName(std::string text) {
#if defined(_WIN32) || defined(__APPLE__)
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return text;
}

#ifdef _WIN32
/// A path the system gave, as canonicalOf gives it: forward slashes, no slash at the end,
/// compared without case; empty when the code page cannot hold it.
std::string canonicalText(const std::wstring& path) {
    std::string text;
    if (!narrowPath(path, text)) return {};
    std::replace(text.begin(), text.end(), '\\', '/');
    for (size_t at = text.find("//", 1); at != std::string::npos; at = text.find("//", at)) text.erase(at, 1);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return comparableName(text);
}

/// Where path leads: the final path of the file, or of the nearest folder above it that
/// exists with the rest of the names after it (links resolved by the system, one open each);
/// its full form when nothing of it exists.
std::string canonicalOf(const std::string& path) {
    const std::wstring full = fullPathOf(widePath(path.empty() ? std::string(".") : path));
    std::wstring at = full, rest;
    for (int depth = 0; depth < 256; ++depth) {
        const std::wstring final = finalPathOf(at);
        if (!final.empty()) {
            const std::string text = canonicalText(final + rest);
            if (!text.empty()) return text;
            break;
        }
        const size_t slash = at.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash + 1 >= at.size()) break;
        rest = L"\\" + at.substr(slash + 1) + rest;
        at.resize(slash);
        if (at.size() == 2 && at[1] == L':') at += L'\\';
    }
    const std::string text = canonicalText(full);
    return text.empty() ? comparableName(fs::path(path).lexically_normal().generic_string()) : text;
}

FileIdentity identify(const std::string& path) {
    FileIdentity id;
    // The volume and file index (the same for every hard link and link of one file), and
    // where it leads, from one open handle.
    std::wstring final;
    HANDLE file = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file, &info)) {
            id.exists = true;
            id.device = info.dwVolumeSerialNumber;
            id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        final = finalPathOfHandle(file);
        CloseHandle(file);
    }
    id.canonical = final.empty() ? std::string() : canonicalText(final);
    if (id.canonical.empty()) id.canonical = canonicalOf(path);
    return id;
}
#else
std::string canonicalOf(const std::string& path) {
    std::error_code ec;
    std::string leads = path;
    try {
        leads = linkDestination(path);
    } catch (const OutputError&) {
        // A link that cannot be followed is compared as written.
    }
    fs::path absolute = fs::absolute(leads.empty() ? std::string(".") : leads, ec);
    if (ec) absolute = leads;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) canonical = absolute.lexically_normal();
    std::string text = canonical.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return comparableName(text);
}

FileIdentity identify(const std::string& path) {
    FileIdentity id;
    id.canonical = canonicalOf(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.device = static_cast<unsigned long long>(info.st_dev);
        id.inode = static_cast<unsigned long long>(info.st_ino);
    }
    return id;
}
#endif

std::string describeClash(const RolePath& output, const RolePath& other, bool otherIsInput) {
    return output.role + ": " + output.path + " is the same file as " + other.role + " (" + other.path + "); " +
           (otherIsInput ? "an output never replaces a file the run reads" : "two outputs cannot share a file");
}

/// Why an output cannot be written at all, as its role and path: a link that loops or leads
/// to what is no regular file, or a folder, device or FIFO at the name; empty when it can.
std::string unwritable(const RolePath& output) {
    std::string leads;
    try {
        leads = linkDestination(output.path);
    } catch (const OutputError& e) {
        return output.role + ": " + e.what();  // a loop, or a link that cannot be read
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(leads, ec);
    if (!fs::exists(status) || fs::is_regular_file(status)) return {};
    const std::string what = fs::is_directory(status) ? "a folder" : "no regular file (a device or a FIFO)";
    const std::string reason = leads == output.path ? "it is " + what : "it is a link to " + leads + ", " + what;
    return output.role + ": " + OutputError(output.path, reason).what();
}

}  // namespace

std::string pathClash(const std::vector<RolePath>& inputs, const std::vector<RolePath>& outputs) {
    // Every file seen so far, by canonical path and by device and file number: the index of
    // its first entry (inputs first, then outputs).
    std::unordered_map<std::string, size_t> byPath;
    std::map<std::pair<unsigned long long, unsigned long long>, size_t> byFile;
    std::vector<const RolePath*> entries;
    auto seen = [&](const FileIdentity& id) -> const size_t* {
        if (id.exists)
            if (auto it = byFile.find({id.device, id.inode}); it != byFile.end()) return &it->second;
        if (auto it = byPath.find(id.canonical); it != byPath.end()) return &it->second;
        return nullptr;
    };
    auto remember = [&](const FileIdentity& id, const RolePath& entry) {
        const size_t index = entries.size();
        entries.push_back(&entry);
        byPath.emplace(id.canonical, index);
        if (id.exists) byFile.emplace(std::make_pair(id.device, id.inode), index);
    };
    // An input read twice is no fault; one named twice alike is looked up once (a scene of
    // many targets names one mesh file for each).
    std::unordered_set<std::string> named;
    for (const RolePath& input : inputs) {
        if (!named.insert(input.path).second) continue;
        const FileIdentity id = identify(input.path);
        if (!seen(id)) remember(id, input);
    }
    const size_t inputCount = entries.size();
    for (const RolePath& output : outputs)
        if (std::string fault = unwritable(output); !fault.empty()) return fault;
    for (const RolePath& output : outputs) {
        const FileIdentity id = identify(output.path);
        if (const size_t* earlier = seen(id)) return describeClash(output, *entries[*earlier], *earlier < inputCount);
        remember(id, output);
    }
    return {};
}

std::string RunPaths::clash() const {
    std::vector<RolePath> outputs = outputs_;
    for (const OutputFamily& family : families_) {
        const std::string folder = canonicalOf(family.folder);
        // Members that exist (an input among them, or a link that leads to one).
        std::error_code ec;
        fs::directory_iterator it(family.folder.empty() ? fs::path(".") : fs::path(family.folder), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (family.matches(name)) outputs.push_back({family.role(name), it->path().string()});
        }
        // Members that do not exist yet but are named as another output.
        for (const RolePath& output : outputs_) {
            // Where it leads decides the folder; its name as written, the member it would be.
            // (A link elsewhere is compared by the name it leads to.)
            const fs::path leads = fs::path(canonicalOf(output.path));
            if (comparableName(leads.parent_path().generic_string()) != folder) continue;
            for (const std::string& name : {fs::path(output.path).filename().string(), leads.filename().string()})
                if (family.matches(name)) {
                    outputs.push_back({family.role(name), (fs::path(family.folder) / name).string()});
                    break;
                }
        }
    }
    return pathClash(inputs_, outputs);
}

RunPaths runPaths(const RunOptions& options, const LoadedScene& scene, bool bundledExample) {
    RunPaths paths;
    for (const auto& [role, path] : scene.inputFiles) paths.addInput(role, path);
    // The plug-in is read, and writes its log and settings beside itself.
    const fs::path plugin = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    paths.addInput("the plug-in", plugin.string());
    paths.addInput("the plug-in's settings", (plugin.parent_path() / "Tenvik.ini").string());
    paths.addInput("the plug-in's log", (plugin.parent_path() / "tenvik.log").string());
    if (!options.reportPath.empty()) paths.addOutput("--report", options.reportPath);
    if (!options.tracePath.empty()) paths.addOutput("--trace", options.tracePath);
    if (!options.saveScenePath.empty()) paths.addOutput("--save-scene", options.saveScenePath);

    std::set<std::string> stems;
    for (const auto& effect : scene.desc.effects)
        for (const std::string& target : effect.targets) stems.insert(comparableName(fileStem(target)));
    const bool objs = !options.noObj;
    const bool pictures = options.png || options.pngWeights || bundledExample;
    const long long first = scene.desc.firstFrame, last = scene.desc.lastFrame;
    const int digits = frameDigits(first, last, options.frameDigits);
    auto hasSuffix = [](const std::string& name, const std::string& suffix) {
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    OutputFamily family;
    family.folder = options.outDir;
    family.role = [](const std::string& name) { return "--out (" + name + ")"; };
    family.matches = [=](const std::string& written) {
        const std::string name = comparableName(written);
        if (pictures && name == "contact.png") return true;
        if (options.cacheGlb && name == "scene.glb") return true;
        if (options.viewer && (name == "index.html" || name == "tenvik-run.js" || name == "tenvik-viewer.js"))
            return true;
        if (options.cachePc2) {
            if (hasSuffix(name, ".pc2") && stems.count(name.substr(0, name.size() - 4))) return true;
            if (hasSuffix(name, "_rest.obj") && stems.count(name.substr(0, name.size() - 9))) return true;
        }
        const bool obj = objs && hasSuffix(name, ".obj"), png = pictures && hasSuffix(name, ".png");
        if (!obj && !png) return false;
        const std::string base = name.substr(0, name.size() - 4);
        const size_t underscore = base.rfind('_');
        long long frame = 0;
        return underscore != std::string::npos && stems.count(base.substr(0, underscore)) &&
               isFrameText(base.substr(underscore + 1), frame) && frame >= first && frame <= last &&
               base.substr(underscore + 1) == frameText(frame, digits);
    };
    paths.addOutputFamily(std::move(family));
    return paths;
}

}  // namespace runner
