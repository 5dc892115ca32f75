/*
 * Writes a recorded run as a web page that opens straight from disk. writeViewer finds the
 * viewer's script, copies it into the output folder, writes the run's data as a second script and
 * puts the page beside them. The data script assigns one object to window.TENVIK_RUN: names, point
 * counts and triangles come once at its head, then the changing points and matrices frame by
 * frame, with bulk arrays as base64. The script search uses the folder list set by
 * setViewerScriptFolders, which is shared by the whole process, so it has to be set before
 * checkViewerScript or writeViewer is called.
 */
#include "runner/viewer.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "runner/output_file.h"
#include "runner/paths.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScriptName = "tenvik-viewer.js";

/// The page's script (three.js and the viewer, one classic script): beside the runner in
/// an installed layout, else where the source tree's setup script built it.
std::vector<std::string> scriptFolders;

// Returns the first candidate that is a regular file, or an empty string. Each path that fails is
// added to looked, separated by commas, so the caller can name them all in its error. Folders that
// were set replace the usual places; they are not tried in addition.
std::string findViewerScript(std::string& looked) {
    std::vector<fs::path> candidates;
    const std::string exeDir = executableDirectory();
    if (!scriptFolders.empty()) {
        for (const std::string& folder : scriptFolders) candidates.push_back(fs::path(folder) / kScriptName);
    } else {
        if (!exeDir.empty()) candidates.push_back(fs::path(exeDir) / "viewer" / kScriptName);
#ifdef TENVIK_SOURCE_VIEWER
        candidates.push_back(fs::path(TENVIK_SOURCE_VIEWER) / kScriptName);
#endif
    }
    for (const fs::path& p : candidates) {
        // With an error_code, a path that is missing or cannot be examined counts as not found
        // instead of throwing.
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p.string();
        looked += (looked.empty() ? "" : ", ") + p.string();
    }
    return {};
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open leaves the stream neither good nor at its end, and so throws here; an empty
    // file passes and gives an empty string.
    if (!in.good() && !in.eof()) throw OutputError(path, "cannot read it: " + lastOsError());
    return bytes.str();
}

void appendBase64(std::string& out, const void* data, size_t size) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    // Whole groups of three bytes become four digits each. The test is written i + 2 < size
    // because size - 2 would wrap around for sizes below 2.
    for (; i + 2 < size; i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += digits[v >> 18], out += digits[(v >> 12) & 63], out += digits[(v >> 6) & 63], out += digits[v & 63];
    }
    // One or two bytes are left over. One gives two digits and "==", two give three digits and
    // "="; the single byte 0x4D becomes "TQ==".
    if (i < size) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < size) v |= uint32_t(bytes[i + 1]) << 8;
        out += digits[v >> 18], out += digits[(v >> 12) & 63];
        out += i + 1 < size ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Encodes the values' bytes as they lie in memory, so element type and byte order are those of the
// machine that writes them. The quotes make it a finished JSON string; base64 digits need no
// escaping.
template <typename T>
std::string base64String(const std::vector<T>& values) {
    std::string out = "\"";
    appendBase64(out, values.data(), values.size() * sizeof(T));
    return out + "\"";
}

/// Polygons as triangle fans; polygons with a point outside the mesh are left out.
std::vector<uint32_t> fanTriangles(const standin::ObjectDesc& desc, size_t pointCount) {
    return makeFans(polygonList(desc.faces), pointCount).triangles;
}

// The JSON library adds the quotes and escapes; its dump() throws when the text is not valid
// UTF-8.
std::string jsonText(const std::string& text) { return nlohmann::json(text).dump(); }

/// The run's data as a classic script (fetching a data file does not work from disk).
void writeRunData(const RunRecord& record, const std::string& path) {
    AtomicFile file(path);
    std::string head = "window.TENVIK_RUN = {\"fps\": ";
    double fps = record.run().scene->desc.fps;
    // A rate of zero or less is replaced by 24, so the page gets a positive number.
    head += nlohmann::json(fps > 0 ? fps : 24.0).dump();
    head += ", \"maxMove\": " + nlohmann::json(record.maxMove()).dump() + ", \"frames\": [";
    for (size_t k = 0; k < record.frameCount(); ++k) head += (k ? "," : "") + std::to_string(record.frameNumber(k));
    head += "],\n\"targets\": [";
    // Point counts and triangles are taken from the first recorded frame and written once for the
    // whole run. Without frames an empty frame stands in and each count is 0.
    const RecordedFrame first = record.frameCount() ? record.read(0) : RecordedFrame{};
    for (size_t t = 0; t < record.targets().size(); ++t) {
        const RecordedTarget& target = record.targets()[t];
        // Three values make a point, so 12 values are 4 points; a target that the frame has no
        // inputs for counts 0.
        const size_t count = t < first.inputs.size() ? first.inputs[t].size() / 3 : 0;
        head += std::string(t ? ",\n" : "") + "{\"name\": " + jsonText(target.name) + ", \"count\": " +
                std::to_string(count) + ", \"triangles\": " + base64String(fanTriangles(*target.desc, count)) + "}";
    }
    head += "],\n\"colliders\": [";
    for (size_t c = 0; c < record.colliders().size(); ++c) {
        const RecordedCollider& collider = record.colliders()[c];
        const size_t count = c < first.colliderPoints.size() ? first.colliderPoints[c].size() / 3 : 0;
        head += std::string(c ? ",\n" : "") + "{\"name\": " + jsonText(collider.name) + ", \"kind\": \"" +
                (collider.ellipsoid ? "ellipsoid" : "mesh") + "\", \"count\": " + std::to_string(count);
        // The "triangles" key is present only for a mesh collider that has a description, so a
        // reader of the data must allow for its absence.
        if (!collider.ellipsoid && collider.desc)
            head += ", \"triangles\": " + base64String(fanTriangles(*collider.desc, count));
        head += "}";
    }
    head += "],\n\"frameData\": [\n";
    file.write(head);
    for (size_t k = 0; k < record.frameCount(); ++k) {
        // Frames are read and written one at a time, so memory need not hold the text of the whole
        // run.
        const RecordedFrame frame = record.read(k);
        std::string text = k ? ",\n{\"input\": [" : "{\"input\": [";
        for (size_t t = 0; t < frame.inputs.size(); ++t) text += (t ? "," : "") + base64String(frame.inputs[t]);
        text += "], \"output\": [";
        for (size_t t = 0; t < frame.outputs.size(); ++t) text += (t ? "," : "") + base64String(frame.outputs[t]);
        text += "], \"matrices\": [";
        for (size_t c = 0; c < frame.colliderMatrices.size(); ++c) {
            // Starting from an explicit array makes an empty matrix come out as [] and not as
            // null.
            nlohmann::json m = nlohmann::json::array();
            for (double v : frame.colliderMatrices[c]) m.push_back(v);
            text += (c ? "," : "") + m.dump();
        }
        text += "], \"points\": [";
        // A collider without points in this frame still takes a place, as null, so that position c
        // keeps meaning the same collider in each list.
        for (size_t c = 0; c < frame.colliderPoints.size(); ++c)
            text += std::string(c ? "," : "") + (frame.colliderPoints[c].empty() ? "null" : base64String(frame.colliderPoints[c]));
        text += "]}";
        file.write(text);
    }
    // Closes the list and the object opened in head; commit() has to follow the last write.
    file.write("\n]};\n");
    file.commit();
}

/// Bytes of the run's data in the page, roughly: every frame's points twice as base64.
double dataBytes(const RunRecord& record) {
    // Each point counts 24 bytes per frame, which base64 raises by a third to 32: 10,000 points
    // over 100 frames give 32 MB. Triangles and collider data are not counted.
    double points = 0;
    for (const RecordedTarget& t : record.targets()) points += double(t.desc->restPoints.size());
    return points * 24 * 4 / 3 * double(record.frameCount());
}

// The script names here must match the files that writeViewer creates. The data script comes first
// because classic scripts run in page order, so window.TENVIK_RUN is set before the viewer's
// script starts.
const char* const kPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tenvik run</title>
<style>
  html, body { margin: 0; height: 100%; font: 14px sans-serif; color: #282830; background: #f4f5f8; }
  #view { display: block; width: 100%; height: calc(100% - 48px); }
  #bar { height: 48px; display: flex; align-items: center; gap: 14px; padding: 0 14px; background: #e6e8ee; }
  #frame { flex: 1; }
  #legend { display: flex; align-items: center; gap: 6px; }
  #ramp { width: 120px; height: 12px; background: linear-gradient(to right, #440154, #3b528b, #21918c, #5ec962, #fde725); }
  #message { position: absolute; top: 20px; left: 20px; right: 20px; padding: 12px; background: #fff0f0; border: 1px solid #c33; }
</style>
</head>
<body>
<canvas id="view"></canvas>
<div id="bar">
  <button id="play" type="button">play</button>
  <span id="frame-label">frame</span>
  <input id="frame" type="range" min="0" max="0" value="0" step="1" aria-label="frame">
  <label><input id="ghost" type="checkbox" checked> input ghost</label>
  <span id="legend">moved 0 <span id="ramp"></span> <span id="legend-max"></span></span>
</div>
<div id="message" hidden></div>
<script src="tenvik-run.js"></script>
<script src="tenvik-viewer.js"></script>
</body>
</html>
)";

/// The viewer's script; throws OutputError naming the page when it is not installed.
std::string viewerScript(const fs::path& folder) {
    std::string looked;
    const std::string script = findViewerScript(looked);
    if (script.empty())
        throw OutputError((folder / "index.html").string(),
                          "the viewer's script " + std::string(kScriptName) + " is not installed (looked for " + looked +
                              "); run .ci/setup-viewer.sh in the source tree, or put it in a folder viewer/ beside tenvik-run");
    return script;
}

}  // namespace

// An empty list brings the usual search places back.
void setViewerScriptFolders(std::vector<std::string> folders) { scriptFolders = std::move(folders); }

// Only the possible exception matters here; the path found is dropped, and dir serves just to name
// the page in the message.
void checkViewerScript(const std::string& dir) { viewerScript(dir); }

std::vector<std::string> writeViewer(const RunRecord& record, const std::string& dir) {
    const fs::path folder(dir);
    // Found before anything is written, so a missing script leaves no partial viewer behind. The
    // page itself is written last, after both files that it loads.
    const std::string script = viewerScript(folder);
    writeFileAtomically((folder / kScriptName).string(), readWhole(script));
    writeRunData(record, (folder / "tenvik-run.js").string());
    writeFileAtomically((folder / "index.html").string(), kPage);
    const double megabytes = dataBytes(record) / 1e6;
    // The files are already written at this point, and the warning does not fail the run. For
    // example, 100,000 points over 200 frames come to 640 MB and are reported.
    if (megabytes > 500)
        std::cerr << "warning: the viewer's data " << (folder / "tenvik-run.js").string() << " holds about "
                  << static_cast<long long>(megabytes) << " MB; a web browser may fail to open a page that large "
                  << "(fewer frames with --frames A:B make it smaller)\n";
    return {(folder / kScriptName).string(), (folder / "tenvik-run.js").string(), (folder / "index.html").string()};
}

}  // namespace runner
