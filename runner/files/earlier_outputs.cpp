/*
 * Finds the files in the output folder that carry names of the kind the current run produces,
 * words the warning about them and deletes them. earlierOutputs turns the options and scene into
 * an OutputNames, asks its matches about each folder entry and leaves out folders and the run's
 * own inputs. The two lists it returns feed the other functions: the warning reads notWritten and
 * the removal reads named, so the scan has to come before either.
 */
#include "runner/files/earlier_outputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "runner/files/frame_names.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

/// Names compare without case where the file systems do (Windows, macOS).
std::string folded(std::string text) {
#if defined(_WIN32) || defined(__APPLE__)
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The strict > demands at least one character before the suffix, so a file called just ".pc2"
    // has no stem and does not match.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// What a run writes into its folder, to tell a file named like one of its outputs.
struct OutputNames {
    std::map<std::string, std::string> stems;  ///< folded stem -> stem
    // Which kinds of output this run writes; they affect written only, not whether a name matches.
    bool objs = false, pictures = false, pc2 = false, glb = false, viewer = false;
    long long first = 0, last = 0;
    int digits = kFrameDigits;

    /// Whether name is named like an output of the run; written: whether this run writes it.
    bool matches(const std::string& name, bool& written) const {
        const std::string key = folded(name);
        if (key == "contact.png" || key == "scene.glb" || key == "index.html") {
            written = key == "contact.png" ? pictures : key == "scene.glb" ? glb : viewer;
            return true;
        }
        // These come before the frame test because "_rest.obj" also ends in ".obj", and its "rest"
        // would fail as a frame.
        for (const char* cache : {".pc2", "_rest.obj"})
            if (endsWith(key, cache) && stems.count(key.substr(0, key.size() - std::char_traits<char>::length(cache)))) {
                written = pc2;
                return true;
            }
        const bool obj = endsWith(key, ".obj"), png = endsWith(key, ".png");
        if (!obj && !png) return false;
        const std::string base = key.substr(0, key.size() - 4);
        // The last underscore splits stem from frame, so a stem may hold underscores itself:
        // "my_cloth_0012" gives "my_cloth" and "0012".
        const size_t underscore = base.rfind('_');
        long long frame = 0;
        if (underscore == std::string::npos || !stems.count(base.substr(0, underscore)) ||
            !isFrameText(base.substr(underscore + 1), frame))
            return false;
        // With frames 1 to 10 and four digits, "cloth_0012.obj" is out of range and
        // "cloth_00005.obj" has the wrong width (the run writes "0005"): both match, but written
        // is false.
        written = (obj ? objs : pictures) && frame >= first && frame <= last &&
                  base.substr(underscore + 1) == frameText(frame, digits);
        return true;
    }
};

OutputNames outputNames(const RunOptions& options, const LoadedScene& scene, bool bundledExample) {
    OutputNames names;
    for (const auto& effect : scene.desc.effects)
        for (const std::string& target : effect.targets) names.stems.emplace(folded(fileStem(target)), fileStem(target));
    names.objs = !options.noObj;
    names.pictures = options.png || options.pngWeights || bundledExample;
    names.pc2 = options.cachePc2;
    names.glb = options.cacheGlb;
    names.viewer = options.viewer;
    names.first = scene.desc.firstFrame;
    names.last = scene.desc.lastFrame;
    names.digits = frameDigits(names.first, names.last, options.frameDigits);
    return names;
}

std::string resolvedKey(const fs::path& path) {
    std::error_code ec;
    // Links are followed, so a link in the output folder that leads to an input gets the input's
    // key; if resolving fails, the path is compared as given.
    const fs::path leads = fs::weakly_canonical(path, ec);
    return folded((ec ? path : leads).generic_string());
}

}  // namespace

EarlierOutputs earlierOutputs(const RunOptions& options, const LoadedScene& scene, bool bundledExample) {
    EarlierOutputs earlier;
    const OutputNames names = outputNames(options, scene, bundledExample);
    std::error_code ec;
    fs::directory_iterator it(options.outDir.empty() ? fs::path(".") : fs::path(options.outDir), ec), end;
    if (ec) return earlier;  // no folder yet: nothing of an earlier run
    std::set<std::string> inputs;
    for (const auto& [role, path] : scene.inputFiles) inputs.insert(resolvedKey(path));
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool written = false;
        if (!names.matches(name, written)) continue;
        // Kept apart from ec, which the loop tests: a failed type query must not end the scan.
        std::error_code kind;
        if (it->is_directory(kind) || inputs.count(resolvedKey(it->path()))) continue;
        earlier.named.push_back(name);
        if (!written) earlier.notWritten.push_back(name);
    }
    // Directory order is unspecified, and the warning names element 0 as the first file, so both
    // lists are sorted.
    std::sort(earlier.named.begin(), earlier.named.end());
    std::sort(earlier.notWritten.begin(), earlier.notWritten.end());
    return earlier;
}

std::string earlierOutputsWarning(const EarlierOutputs& earlier, const std::string& outDir) {
    const size_t count = earlier.notWritten.size();
    if (count == 0) return {};
    return outDir + " holds " + (count == 1 ? "a file" : std::to_string(count) + " files") +
           " named like this run's outputs that this run does not write (" +
           (count == 1 ? earlier.notWritten[0] : earlier.notWritten[0] + " first") +
           "): an earlier run's other frames or targets; --clean removes " + (count == 1 ? "it" : "them") +
           " before the run";
}

size_t removeEarlierOutputs(const EarlierOutputs& earlier, const std::string& outDir) {
    size_t removed = 0;
    for (const std::string& name : earlier.named) {
        const fs::path path = fs::path(outDir) / name;
        std::error_code ec;
        // remove returns false without an error when the file is already gone, so that is neither
        // counted nor thrown. Files deleted before a throw stay deleted.
        if (fs::remove(path, ec)) ++removed;
        else if (ec) throw std::runtime_error("--clean: cannot remove " + path.string() + ": " + ec.message());
    }
    return removed;
}

}  // namespace runner
