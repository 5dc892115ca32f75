/*
 * Turns the outputs' summaries into the text that ends a run. closingLines() splits them by label:
 * a labelled summary gets a line with its full path, while the others are indented under one
 * "wrote" headline that carries their total size. describeFiles() shortens long series of files,
 * using pattern() to tell which names differ only by frame. Names and links start from
 * absoluteNormal(), so files are compared with the output folder as text.
 */
#include "runner/run/closing_lines.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

namespace runner {
namespace {

namespace fs = std::filesystem;

// Normalizes by text alone, so links are not followed and the file need not exist. If no absolute
// path can be made, the path is normalized as given.
std::string absoluteNormal(const std::string& path) {
    std::error_code ec;
    const fs::path where = fs::absolute(path, ec);
    return (ec ? fs::path(path) : where).lexically_normal().string();
}

/// A file's name as the lines give it: from the output folder when inside it, else whole.
std::string shownName(const std::string& path, const fs::path& folder) {
    const fs::path absolute = absoluteNormal(path);
    const fs::path relative = absolute.lexically_relative(folder);
    // A relative path that is empty (different roots) or starts with ".." lies outside the folder:
    // for /a/out, /a/r.json gives ../r.json and is shown whole.
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
    return absolute.string();
}

/// The name with its frame ("Cloth_0012.obj": the digits after the last '_', before the
/// extension) as '#': a target's files of one kind share it, whatever their frames' widths.
/// A name without a frame is its own.
std::string pattern(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t end = dot == std::string::npos ? name.size() : dot;
    // The search runs backwards from the extension, so an underscore after the last dot is
    // ignored.
    const size_t underscore = name.rfind('_', end);
    if (underscore == std::string::npos || underscore + 1 >= end) return name;
    size_t start = underscore + 1;
    // Negative frames join the same kind: "Cloth_-012.obj" and "Cloth_0012.obj" both become
    // "Cloth_#.obj". A lone "-" is not a frame.
    if (name[start] == '-') ++start;
    if (start >= end) return name;
    for (size_t i = start; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return name;
    return name.substr(0, underscore + 1) + "#" + name.substr(end);
}

// Gives "a", "a and b" or "a, b and c"; an empty list gives empty text.
std::string joinWithAnd(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

/// One output's files: those of one kind (a target's frames), three or more, as "first to
/// last (size)" where the first of them was written; the others each with its size.
std::string describeFiles(const std::vector<WrittenFile>& files, const fs::path& folder) {
    std::vector<std::string> kinds;  // in the order first written
    // Holds indices into files. The map sorts its keys, so the order of the lines has to come from
    // kinds.
    std::map<std::string, std::vector<size_t>> ofKind;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string kind = pattern(shownName(files[i].path, folder));
        auto [it, added] = ofKind.try_emplace(kind);
        if (added) kinds.push_back(kind);
        it->second.push_back(i);
    }
    std::vector<std::string> parts;
    for (const std::string& kind : kinds) {
        const std::vector<size_t>& members = ofKind[kind];
        if (members.size() >= 3) {
            std::uintmax_t bytes = 0;
            for (size_t i : members) bytes += files[i].bytes;
            // The two ends are the first and last in the order of files, not by frame number, so
            // the outputs must list a series in frame order.
            parts.push_back(shownName(files[members.front()].path, folder) + " to " +
                            shownName(files[members.back()].path, folder) + " (" + formatBytes(bytes) + ")");
        } else {
            for (size_t i : members) parts.push_back(shownName(files[i].path, folder) + " (" + formatBytes(files[i].bytes) + ")");
        }
    }
    return joinWithAnd(parts);
}

}  // namespace

std::string formatBytes(std::uintmax_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    // The loop's limit is 999.5, not 1000, because "%.0f" would round 999.6 up to "1000 kB";
    // 999600 bytes give "1.0 MB" instead. Sizes past the last unit stay in PB.
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    while (value >= 999.5 && unit + 1 < sizeof units / sizeof units[0]) value /= 1000, ++unit;
    char text[32];
    // The limit 9.95 keeps two digits where one decimal would round up: 9960 bytes give "10 kB",
    // not "10.0 kB".
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string fileUrl(const std::string& path) {
    std::string absolute = fs::path(absoluteNormal(path)).generic_string();
    if (absolute.empty() || absolute[0] != '/') absolute = "/" + absolute;  // C:/... on Windows
    std::string url = "file://";
    // Unsigned, so that bytes above 127 are valid for isalnum and print as two hex digits: a space
    // becomes %20 and a UTF-8 "é" becomes %C3%A9.
    for (unsigned char c : absolute) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':') {
            url += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

std::vector<std::string> closingLines(const std::vector<OutputSummary>& summaries, const std::string& outDir) {
    const fs::path folder = absoluteNormal(outDir);
    std::vector<std::string> kinds, inFolder, labelled;
    std::uintmax_t totalBytes = 0;
    for (const OutputSummary& summary : summaries) {
        if (!summary.label.empty()) {
            std::uintmax_t bytes = 0;
            for (const WrittenFile& file : summary.files) bytes += file.bytes;
            labelled.push_back(summary.label + ": " + absoluteNormal(summary.path) +
                               (summary.files.empty() ? std::string() : " (" + formatBytes(bytes) + ")"));
            continue;
        }
        if (!summary.inOutDir.empty()) kinds.push_back(summary.inOutDir);
        // An output without files is still named in the headline but gets no line and adds no
        // bytes.
        if (summary.files.empty()) continue;
        // The page with the files it loads: "index.html with tenvik-viewer.js (570 kB)".
        std::vector<WrittenFile> others;
        std::uintmax_t bytes = 0;
        bool named = false;
        for (const WrittenFile& file : summary.files) {
            bytes += file.bytes;
            // Only the first file whose shown name equals inOutDir counts as the page; the rest
            // are listed after "with".
            if (!named && shownName(file.path, folder) == summary.inOutDir) named = true;
            else others.push_back(file);
        }
        totalBytes += bytes;
        // The driver's tellWhatWasWritten() recognizes these lines by the two spaces and leaves
        // out its prefix.
        std::string line = "  ";
        if (named && !others.empty()) {
            std::vector<std::string> names;
            for (const WrittenFile& file : others) names.push_back(shownName(file.path, folder));
            line += summary.inOutDir + " with " + joinWithAnd(names) + " (" + formatBytes(bytes) + ")";
        } else {
            line += describeFiles(summary.files, folder);
        }
        for (const WrittenFile& file : summary.files)
            if (fs::path(file.path).filename() == "index.html") line += ": " + fileUrl(file.path);
        inFolder.push_back(line);
    }
    std::vector<std::string> lines;
    // The driver also tests whether the first line starts with "wrote " to decide if it must say
    // that no mesh was written, so keep that wording and position. Labelled files are not part of
    // the total.
    if (!kinds.empty())
        lines.push_back("wrote " + joinWithAnd(kinds) + " to " + folder.string() +
                        (inFolder.empty() ? std::string() : " (" + formatBytes(totalBytes) + "):"));
    lines.insert(lines.end(), inFolder.begin(), inFolder.end());
    lines.insert(lines.end(), labelled.begin(), labelled.end());
    return lines;
}

}  // namespace runner
