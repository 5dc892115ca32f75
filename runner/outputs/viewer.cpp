/*
 * Writes a run's viewer as a folder that a browser can open from disk: the viewer's script, the
 * run's data as a second script, and the page that loads both. writeViewer finds the installed
 * script and copies it, reads the first frame, and has planViewer choose which frames and points
 * fit a byte budget. writeRunData then follows that plan, reading the chosen frames back from the
 * record one at a time. The first frame fixes the point counts, kept indices and triangles that
 * the later frames are written against. scriptFolders is the one piece of shared state: it
 * overrides where the script is looked for.
 */
#include "runner/outputs/viewer.h"
#include "runner/files/native_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "runner/files/output_file.h"
#include "runner/files/json_text.h"
#include "runner/run/paths.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// kPage spells this name out again in its last script tag, so the two must change together or the
// page loads nothing.
constexpr const char* kScriptName = "tenvik-viewer.js";

/// The page's script (three.js and the viewer, one classic script): where the runner's
/// install keeps it (runner/run/paths.h), or in the folders a test sets.
std::vector<std::string> scriptFolders;

// Returns the first candidate that is a regular file, or an empty string when there is none. Paths
// that missed are appended to looked, separated by commas, for the caller's error message.
std::string findViewerScript(std::string& looked) {
    std::vector<fs::path> candidates;
    const std::vector<std::string> folders = scriptFolders.empty() ? viewerScriptFolders() : scriptFolders;
    for (const std::string& folder : folders) candidates.push_back(fs::path(folder) / kScriptName);
    for (const fs::path& p : candidates) {
        // With the error_code overload, a folder that cannot be examined counts as a miss and the
        // search goes on, where the plain overload would throw.
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p.string();
        looked += (looked.empty() ? "" : ", ") + p.string();
    }
    return {};
}

std::string readWhole(const std::string& path) {
    std::ifstream in(nativePath(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open leaves in with failbit set, and that is what throws here. An empty file sets
    // failbit on bytes rather than on in, so it comes back as an empty string.
    if (!in.good() && !in.eof()) throw OutputError(path, "cannot read it: " + lastOsError());
    return bytes.str();
}

// Packs three bytes into 24 bits and emits them as four 6-bit digits: bytes 1, 2, 3 give 0x010203,
// digits 0, 16, 8, 3, so "AQID".
void appendBase64(std::string& out, const void* data, size_t size) {
    static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    // Written as i + 2 < size because size is unsigned: size - 2 would wrap for an input of 0 or 1
    // bytes and the loop would read past its end.
    for (; i + 2 < size; i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += digits[v >> 18], out += digits[(v >> 12) & 63], out += digits[(v >> 6) & 63], out += digits[v & 63];
    }
    // One byte left over gives two digits and "==" (byte 1 becomes "AQ=="); two bytes give three
    // digits and one "=".
    if (i < size) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < size) v |= uint32_t(bytes[i + 1]) << 8;
        out += digits[v >> 18], out += digits[(v >> 12) & 63];
        out += i + 1 < size ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Encodes the elements' memory as it stands, so the reader must decode with the same element type
// and the machine's byte order. The base64 alphabet has no quote or backslash, so the quoted text
// needs no escaping; an empty vector gives "".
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

std::string jsonText(const std::string& text) { return jsonDump(nlohmann::json(asUtf8(text))); }

std::string grouped(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567
        // becomes 1,234,567. Testing i first stops 123456 from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

/// About `wanted` of the points, one per cell of a grid over them (the first point of each
/// cell, in point order), with the triangles between the cells they join; empty keep when
/// the points are no more than wanted.
void simplify(const std::vector<float>& points, const std::vector<uint32_t>& triangles, size_t wanted,
              std::vector<uint32_t>& keep, std::vector<uint32_t>& kept) {
    const size_t n = points.size() / 3;
    keep.clear();
    // Set before the early return, so a mesh that is small enough keeps its full triangle list,
    // matching the empty keep that keptPoints takes to mean all points.
    kept = triangles;
    if (n <= wanted || wanted == 0) return;
    // Infinite starting values make an axis without finite coordinates end with high below low,
    // and the diagonal then counts it as zero.
    float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            if (std::isfinite(points[3 * i + size_t(c)])) {
                low[c] = std::min(low[c], points[3 * i + size_t(c)]);
                high[c] = std::max(high[c], points[3 * i + size_t(c)]);
            }
    double diagonal = 0;
    for (int c = 0; c < 3; ++c) diagonal += high[c] > low[c] ? double(high[c] - low[c]) * (high[c] - low[c]) : 0;
    diagonal = std::sqrt(diagonal);
    // No grid can be laid when the points coincide, none is finite, or the extent overflows.
    // Points are then taken at a fixed stride without triangles: 10 points with 4 wanted gives 0,
    // 2, 4, 6. Since n exceeds wanted here, the stride is at least 1 and the indices stay distinct
    // and below n.
    if (!(diagonal > 0) || !std::isfinite(diagonal)) {
        for (uint32_t i = 0; i < wanted; ++i) keep.push_back(uint32_t(i * (n / wanted)));
        kept.clear();
        return;
    }
    // A surface's points: cells of side diagonal / sqrt(wanted), corrected by how many came.
    double cell = diagonal / std::sqrt(double(wanted));
    std::vector<uint32_t> clusterOf(n);
    // Each attempt rebuilds keep and clusterOf from scratch with a larger cell. The loop leaves
    // before enlarging the cell again, so both describe the same grid when the triangles are
    // renumbered below.
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::unordered_map<uint64_t, uint32_t> cells;
        cells.reserve(wanted * 2);
        keep.clear();
        for (size_t i = 0; i < n; ++i) {
            uint64_t key = 0;
            for (int c = 0; c < 3; ++c) {
                const float v = points[3 * i + size_t(c)];
                const double q = std::isfinite(v) ? std::floor((double(v) - low[c]) / cell) : 0;
                // 2097152 is 2^21, so the three cell coordinates take 63 bits of the key and
                // cannot run into one another as long as the clamp holds them below that. A
                // coordinate that is not finite falls in cell 0 of its axis.
                key = key * 2097152u + uint64_t(std::clamp(q, 0.0, 2097151.0));
            }
            // The value stored is the position the cell's first point gets in keep, so clusterOf
            // maps an old point index straight to its index in the reduced list.
            auto [it, added] = cells.emplace(key, uint32_t(keep.size()));
            if (added) keep.push_back(uint32_t(i));
            clusterOf[i] = it->second;
        }
        if (keep.size() <= wanted * 1.25 || attempt == 5) break;
        // On a surface the number of occupied cells falls with the square of the cell side: 400
        // points where 100 were wanted doubles the side, which should bring about 100. Up to 25
        // percent too many is accepted, and the sixth attempt is taken whatever it gives.
        cell *= std::sqrt(double(keep.size()) / double(wanted));
    }
    kept.clear();
    // Corners are renumbered in their original order, which keeps the winding. A triangle with two
    // corners in one cell has collapsed and is dropped. The indices must be below n, which
    // fanTriangles sees to by leaving out polygons that reach outside the mesh.
    for (size_t k = 0; k + 2 < triangles.size(); k += 3) {
        const uint32_t a = clusterOf[triangles[k]], b = clusterOf[triangles[k + 1]], c = clusterOf[triangles[k + 2]];
        if (a != b && b != c && a != c) kept.insert(kept.end(), {a, b, c});
    }
}

// The same keep list is applied to every written frame, so point i stays the same point through
// the run and the triangles fit. An index beyond a frame's points yields zeros, keeping the length
// at keep.size() points.
std::vector<float> keptPoints(const std::vector<float>& points, const std::vector<uint32_t>& keep) {
    if (keep.empty()) return points;
    std::vector<float> out(keep.size() * 3);
    for (size_t i = 0; i < keep.size(); ++i)
        for (size_t c = 0; c < 3; ++c) out[3 * i + c] = 3 * size_t(keep[i]) + c < points.size() ? points[3 * size_t(keep[i]) + c] : 0.0f;
    return out;
}

/// The run's data as a classic script (fetching a data file does not work from disk).
void writeRunData(const RunRecord& record, const RecordedFrame& first, const ViewerPlan& plan, const std::string& path) {
    // The header goes out first and then one write per frame, so the run's frames are never all in
    // memory. commit() comes last: a read that throws leaves the function before it.
    AtomicFile file(path);
    std::string head = "window.TENVIK_RUN = {\"fps\": ";
    double fps = record.run().scene->desc.fps;
    head += nlohmann::json(fps > 0 ? fps : 24.0).dump();
    head += ", \"maxMove\": " + nlohmann::json(record.maxMove()).dump() + ", \"frames\": [";
    for (size_t k = 0; k < plan.frames.size(); ++k)
        head += (k ? "," : "") + std::to_string(record.frameNumber(plan.frames[k]));
    head += "], \"frameCount\": " + std::to_string(record.frameCount());
    head += ", \"preview\": " + (plan.preview.empty() ? std::string("null") : jsonText(plan.preview));
    head += ",\n\"targets\": [";
    for (size_t t = 0; t < record.targets().size(); ++t) {
        const RecordedTarget& target = record.targets()[t];
        const size_t all = t < first.inputs.size() ? first.inputs[t].size() / 3 : 0;
        // An empty keep means all points were kept. "count" is the number written per frame, while
        // "points" is the mesh's full number.
        const size_t count = plan.keep[t].empty() ? all : plan.keep[t].size();
        head += std::string(t ? ",\n" : "") + "{\"name\": " + jsonText(target.name) + ", \"count\": " +
                std::to_string(count) + ", \"points\": " + std::to_string(all) +
                ", \"triangles\": " + base64String(plan.triangles[t]) + "}";
    }
    head += "],\n\"colliders\": [";
    for (size_t c = 0; c < record.colliders().size(); ++c) {
        const RecordedCollider& collider = record.colliders()[c];
        // Colliders are not reduced: their triangles index the original points, which the frames
        // below write whole. Without any frame the count is 0 and no triangle survives.
        const size_t count = c < first.colliderPoints.size() ? first.colliderPoints[c].size() / 3 : 0;
        head += std::string(c ? ",\n" : "") + "{\"name\": " + jsonText(collider.name) + ", \"kind\": \"" +
                (collider.ellipsoid ? "ellipsoid" : "mesh") + "\", \"count\": " + std::to_string(count);
        if (!collider.ellipsoid && collider.desc)
            head += ", \"triangles\": " + base64String(fanTriangles(*collider.desc, count));
        head += "}";
    }
    head += "],\n\"frameData\": [\n";
    file.write(head);
    for (size_t k = 0; k < plan.frames.size(); ++k) {
        const RecordedFrame frame = record.read(plan.frames[k]);
        std::string text = k ? ",\n{\"input\": [" : "{\"input\": [";
        for (size_t t = 0; t < frame.inputs.size(); ++t)
            text += (t ? "," : "") + base64String(keptPoints(frame.inputs[t], plan.keep[t]));
        text += "], \"output\": [";
        for (size_t t = 0; t < frame.outputs.size(); ++t)
            text += (t ? "," : "") + base64String(keptPoints(frame.outputs[t], plan.keep[t]));
        text += "], \"matrices\": [";
        for (size_t c = 0; c < frame.colliderMatrices.size(); ++c) {
            // nlohmann writes a number that is not finite as null, so such a matrix entry still
            // leaves a script that parses.
            nlohmann::json m = nlohmann::json::array();
            for (double v : frame.colliderMatrices[c]) m.push_back(v);
            text += (c ? "," : "") + m.dump();
        }
        text += "], \"points\": [";
        for (size_t c = 0; c < frame.colliderPoints.size(); ++c)
            text += std::string(c ? "," : "") + (frame.colliderPoints[c].empty() ? "null" : base64String(frame.colliderPoints[c]));
        text += "]}";
        file.write(text);
    }
    file.write("\n]};\n");
    file.commit();
}

}  // namespace

// The budget counts raw bytes of target points: 24 per point and frame, for input and output at
// three float32 each. Triangles, collider points and the third that base64 adds are outside it.
// Points are thinned first, if needed, and the frames are then chosen for what remains.
ViewerPlan planViewer(const RunRecord& record, const RecordedFrame& first, double budget) {
    ViewerPlan plan;
    const size_t frames = record.frameCount(), targets = record.targets().size();
    plan.keep.resize(targets);
    plan.triangles.resize(targets);
    double points = 0;
    std::vector<std::vector<uint32_t>> all(targets);
    for (size_t t = 0; t < targets; ++t) {
        const size_t count = t < first.inputs.size() ? first.inputs[t].size() / 3 : 0;
        all[t] = fanTriangles(*record.targets()[t].desc, count);
        points += double(count);
    }
    const double perFrame = std::max(points * 24, 1.0);
    // Fewer points only when even a few frames would not fit.
    const size_t fewFrames = std::min<size_t>(frames, 10);
    size_t keptPointsTotal = size_t(points);
    for (size_t t = 0; t < targets; ++t) plan.triangles[t] = all[t];
    if (perFrame * double(fewFrames) > budget) {
        // The fraction of points that lets fewFrames frames fit. With a budget of 2,400,000 bytes,
        // 10 frames and 100,000 points, 10,000 points fit per frame, so share is 0.1 and each
        // target is asked for a tenth of its points.
        const double share = budget / (24 * double(std::max<size_t>(fewFrames, 1))) / points;
        keptPointsTotal = 0;
        for (size_t t = 0; t < targets; ++t) {
            const std::vector<float>& input = t < first.inputs.size() ? first.inputs[t] : std::vector<float>();
            const size_t count = input.size() / 3;
            // At least 3 points are asked for, so that a tiny target can still hold a triangle.
            // The total is then counted from what simplify really kept, which may differ from the
            // request.
            simplify(input, all[t], std::max<size_t>(3, size_t(double(count) * share)), plan.keep[t], plan.triangles[t]);
            keptPointsTotal += plan.keep[t].empty() ? count : plan.keep[t].size();
        }
    }
    // At least one frame is shown even when it alone exceeds the budget. Continuing the example,
    // 12,500 points kept instead of 10,000 make 300,000 bytes per frame, so 8 frames fit.
    size_t shown = std::clamp<size_t>(size_t(budget / std::max(double(keptPointsTotal) * 24, 1.0)), 1, std::max<size_t>(frames, 1));
    // Nearly every frame fits: all of them, rather than a preview that drops one or two.
    if (double(shown) * 1.25 >= double(frames)) shown = frames;
    if (shown >= frames) {
        for (size_t k = 0; k < frames; ++k) plan.frames.push_back(k);
    } else {
        for (size_t k = 0; k < shown; ++k) {
            // Spreads the choice evenly with the first and last frame included: 4 of 100 gives 0,
            // 33, 66, 99. A single frame is handled apart because shown - 1 would divide by zero.
            const size_t index = shown == 1 ? 0 : size_t(std::llround(double(k) * double(frames - 1) / double(shown - 1)));
            if (plan.frames.empty() || plan.frames.back() != index) plan.frames.push_back(index);
        }
    }
    std::string preview;
    // The text stays empty when nothing was left out, and writeRunData then writes null. Otherwise
    // it reads like "a preview: 4 of 100 frames, 10,000 of 100,000 points".
    if (plan.frames.size() < frames)
        preview = grouped(plan.frames.size()) + " of " + grouped(frames) + " frames";
    if (keptPointsTotal < size_t(points))
        preview += (preview.empty() ? "" : ", ") + grouped(keptPointsTotal) + " of " + grouped(size_t(points)) + " points";
    if (!preview.empty()) plan.preview = "a preview: " + preview;
    return plan;
}

namespace {

// The two scripts stand at the end of the body, so the elements above exist when they run, and the
// data script comes first, so window.TENVIK_RUN is set before the viewer's script starts.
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
  #info { position: absolute; top: 10px; left: 14px; right: 14px; pointer-events: none; color: #50505c; }
  #targets { font-weight: bold; color: #282830; }
  #preview { color: #8a4b00; }
  #message { position: absolute; top: 20px; left: 20px; right: 20px; padding: 12px; background: #fff0f0; border: 1px solid #c33; }
</style>
</head>
<body>
<canvas id="view"></canvas>
<div id="info"><span id="targets"></span> <span id="hint">drag to orbit, right-drag to pan, scroll to zoom;
  index.html#frame=N opens at frame N</span><div id="preview" hidden></div></div>
<div id="bar">
  <button id="play" type="button">play</button>
  <span id="frame-label">frame</span>
  <input id="frame" type="range" min="0" max="0" value="0" step="1" aria-label="frame">
  <label><input id="ghost" type="checkbox" checked> input ghost</label>
  <span id="legend">moved 0 <span id="ramp"></span> <span id="legend-max"></span> <span id="units">scene units</span></span>
</div>
<div id="message" hidden></div>
<script src="tenvik-run.js"></script>
<script src="tenvik-viewer.js"></script>
</body>
</html>
)";

/// The viewer's script; throws OutputError naming the page when it is not installed.
std::string viewerScript(const fs::path& folder) {
    // The folder serves only to name the page in the error; the search does not look there. The
    // advice at the end of the message depends on whether the runner runs from its build tree.
    std::string looked;
    const std::string script = findViewerScript(looked);
    if (script.empty())
        throw OutputError((folder / "index.html").string(),
                          "the viewer's script " + std::string(kScriptName) + " is not installed (looked for " + looked +
                              (runsFromBuildTree() ? "); run .ci/setup-viewer.sh in the source tree"
                                                   : "); this install lacks it: install Tenvik again"));
    return script;
}

}  // namespace

// An empty list brings back the install's own folders, since findViewerScript falls back to them.
void setViewerScriptFolders(std::vector<std::string> folders) { scriptFolders = std::move(folders); }

// Discards the path and keeps the exception, so a caller can learn that the script is missing
// before anything is written.
void checkViewerScript(const std::string& dir) { viewerScript(dir); }

std::vector<std::string> writeViewer(const RunRecord& record, const std::string& dir, std::string* preview) {
    const fs::path folder(dir);
    // Looked up before the first write, so a missing script throws with the folder untouched.
    // index.html is written last, after both scripts it loads.
    const std::string script = viewerScript(folder);
    writeFileAtomically((folder / kScriptName).string(), readWhole(script));
    // A record without frames gets an empty RecordedFrame; planViewer and writeRunData compare
    // their indices with its sizes and take the counts as 0.
    const RecordedFrame first = record.frameCount() ? record.read(0) : RecordedFrame{};
    const ViewerPlan plan = planViewer(record, first);
    writeRunData(record, first, plan, (folder / "tenvik-run.js").string());
    writeFileAtomically((folder / "index.html").string(), kPage);
    if (preview) *preview = plan.preview;
    return {(folder / kScriptName).string(), (folder / "tenvik-run.js").string(), (folder / "index.html").string()};
}

}  // namespace runner
