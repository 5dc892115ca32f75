/*
 * Decides from a file's name alone what it is to a part of a run, and which names a part still
 * lacks. The constructor takes from the options and the scene the kinds written, the stems and the
 * width of the frame names; kindOf() and missing() then build names from these, so both hold a
 * part to the same spelling.
 */
#include "runner/outputs/run_parts.h"

#include <cstdlib>

#include "runner/files/frame_names.h"
#include "runner/outputs/material_output.h"

namespace runner {
namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// The stem and frame of "STEM_FRAME.obj" (digits, a leading '-' for frames before 0), if
/// name is of that form.
bool perFrameName(const std::string& name, std::string& stem, long long& frame) {
    if (!endsWith(name, ".obj")) return false;
    const size_t bar = name.rfind('_');
    if (bar == std::string::npos || bar == 0) return false;
    // The 5 is the bar and ".obj": "Cloth_0007.obj" has 14 characters and its bar at 5, which
    // leaves 4 digits. Searching from the right lets a stem hold bars of its own.
    const std::string digits = name.substr(bar + 1, name.size() - bar - 5);
    const size_t from = !digits.empty() && digits[0] == '-' ? 1 : 0;
    // Refuses no digits or a lone '-'; at most 12 characters cannot overflow strtoll.
    if (digits.size() == from || digits.size() > 12) return false;
    for (size_t i = from; i < digits.size(); ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    stem = name.substr(0, bar);
    frame = std::strtoll(digits.c_str(), nullptr, 10);
    return true;
}

/// A name of one folder entry: no separator, not "." or "..".
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

// The width comes from the scene's frame range, not from the first..last given later, so that
// every part is held to the same names.
PartFiles::PartFiles(const RunOptions& options, const LoadedScene& scene)
    : perFrame_(!options.noObj),
      caches_(options.cachePc2),
      digits_(frameDigits(scene.desc.firstFrame, scene.desc.lastFrame, options.frameDigits)) {
    for (const standin::ObjectDesc* target : sceneTargets(scene)) stems_.insert(fileStem(target->name));
}

PartFileKind PartFiles::kindOf(const std::string& name, int first, int last) const {
    if (!plainName(name)) return PartFileKind::Foreign;
    auto isStem = [&](const std::string& stem) { return stems_.count(stem) != 0; };
    if (caches_ && endsWith(name, ".pc2") && isStem(name.substr(0, name.size() - 4))) return PartFileKind::Cache;
    if (caches_ && endsWith(name, "_rest.obj") && isStem(name.substr(0, name.size() - 9)))
        return PartFileKind::RestMesh;
    std::string stem;
    long long frame = 0;
    // A name that merely looks per-frame but has no target's stem is Other, not Foreign.
    if (!perFrame_ || !perFrameName(name, stem, frame) || !isStem(stem)) return PartFileKind::Other;
    // Of the part's frames, and as wide as every frame name of the run.
    const bool ours = frame >= first && frame <= last && name == stem + "_" + frameText(frame, digits_) + ".obj";
    // The name was rebuilt and compared whole, so with 4 digits "Cloth_7.obj" is Foreign even when
    // frame 7 is the part's.
    return ours ? PartFileKind::PerFrame : PartFileKind::Foreign;
}

std::vector<std::string> PartFiles::missing(const std::set<std::string>& names, int first, int last) const {
    std::vector<std::string> lacking;
    for (const std::string& stem : stems_) {
        if (caches_ && !names.count(stem + ".pc2")) lacking.push_back(stem + ".pc2");
        if (caches_ && !names.count(stem + "_rest.obj")) lacking.push_back(stem + "_rest.obj");
        if (!perFrame_) continue;
        // A long long counter can pass last even when last is the largest int.
        for (long long f = first; f <= last; ++f)
            if (std::string name = stem + "_" + frameText(f, digits_) + ".obj"; !names.count(name))
                lacking.push_back(name);
    }
    return lacking;
}

}  // namespace runner
