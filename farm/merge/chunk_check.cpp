/*
 * Judges whether a chunk's recorded result still holds for the plan. readRecords loads the records
 * that match the plan and turns the other chunks into faults; recordFilesFault compares a record's
 * file list with the disk, and InputsNow compares its digests and runner version with what is
 * there now. These checks answer with a reason as text, where empty means no fault. A refusal is
 * kept as refused.json in the chunk's directory, so that chunksToRun in a later process can
 * combine it with the record and staleness checks to choose what runs again.
 */
#include "farm/merge/chunk_check.h"

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/task.h"
#include "runner/files/json_text.h"

namespace farm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string refusalPath(const FarmPlan& plan, const Chunk& chunk) {
    return (fs::path(plan.chunkDir(chunk)) / "refused.json").string();
}

/// What a chunk without a record says for itself: what its task said, when it said anything.
std::string withoutRecord(const FarmPlan& plan, const Chunk& chunk) {
    // A task that died leaves the same "running" state as a live one, so the text names both
    // possibilities.
    const ChunkState state = readChunkState(plan, chunk);
    if (state.state == "failed") return "failed: " + state.reason;
    if (state.state == "running") return "not complete: its task is running, or ended without its record";
    if (state.state == "done") return "not complete: its record is missing";
    return "not run (no record)";
}

/// A chunk's files outside out/: its report and recording, when the run options ask for them.
bool chunkOwnFile(const FarmPlan& plan, const std::string& name) {
    return (name == "report.json" && !plan.options.reportPath.empty()) ||
           (name == "frames.rec" && plan.recordsFrames());
}

/// Names of a chunk's out/ that are of material copies (neither an OBJ nor a PC2, the only
/// files the runner itself writes there).
bool materialCopyName(const std::string& name) {
    // The comparison is case-sensitive, and a name with no extension counts as a material copy
    // too.
    const std::string extension = fs::path(name).extension().string();
    return extension != ".obj" && extension != ".pc2";
}

/// Why the name is no file of a run of the chunk's frames; empty when it is one.
std::string nameFault(const FarmPlan& plan, const Chunk& chunk, const std::string& name,
                      const runner::PartFiles& parts) {
    if (chunkOwnFile(plan, name)) return {};
    const std::string framesText = "frames " + std::to_string(chunk.first) + "-" + std::to_string(chunk.last);
    if (name.rfind("out/", 0) != 0) return "its record lists \"" + name + "\", which no run of " + framesText + " writes";
    const std::string inOut = name.substr(4);
    const runner::PartFileKind kind = parts.kindOf(inOut, chunk.first, chunk.last);
    // An .obj or .pc2 that PartFiles classes as Other is refused here, while a .png classed so
    // passes as a material copy.
    if (kind == runner::PartFileKind::Foreign || (kind == runner::PartFileKind::Other && !materialCopyName(inOut)))
        return "its record lists \"" + name + "\", which no run of " + framesText + " writes";
    return {};
}

}  // namespace

std::map<int, ChunkRecord> readRecords(const FarmPlan& plan, std::vector<ChunkFault>& faults) {
    std::map<int, ChunkRecord> records;
    for (const Chunk& chunk : plan.chunks()) {
        std::error_code ec;
        // An error while looking also gives false, so an unreachable record is handled as an
        // absent one.
        if (!fs::exists(plan.recordPath(chunk), ec)) {
            faults.push_back({chunk, withoutRecord(plan, chunk)});
            continue;
        }
        try {
            ChunkRecord record = readRecord(plan.recordPath(chunk));
            // Thrown so that the catch below reports it like an unreadable record. A record of
            // frames 1-10 is refused once the plan gives that chunk frames 1-20, even if the index
            // still agrees.
            if (record.index != chunk.index || record.first != chunk.first || record.last != chunk.last)
                throw FarmError("its record is of chunk " + std::to_string(record.index) + ", frames " +
                                std::to_string(record.first) + "-" + std::to_string(record.last));
            records[chunk.index] = std::move(record);
        } catch (const FarmError& e) {
            faults.push_back({chunk, e.what(), true});
        }
    }
    return records;
}

std::string recordFilesFault(const FarmPlan& plan, const Chunk& chunk, const ChunkRecord& record,
                             const runner::PartFiles& parts) {
    // names holds the full recorded names, inOut the same names without "out/", which is the form
    // PartFiles takes.
    std::set<std::string> names, inOut;
    for (const RecordedFile& f : record.files) {
        if (!names.insert(f.name).second) return "its record lists \"" + f.name + "\" twice";
        if (std::string fault = nameFault(plan, chunk, f.name, parts); !fault.empty()) return fault;
        if (f.name.rfind("out/", 0) == 0) inOut.insert(f.name.substr(4));
    }
    for (const char* own : {"report.json", "frames.rec"})
        if (chunkOwnFile(plan, own) && !names.count(own)) return std::string("its record lists no ") + own;
    // With three files lacking, the text names the first and adds "(and 2 more)".
    const std::vector<std::string> lacking = parts.missing(inOut, chunk.first, chunk.last);
    if (!lacking.empty())
        return "its record lists no out/" + lacking.front() +
               (lacking.size() > 1 ? " (and " + std::to_string(lacking.size() - 1) + " more)" : "");
    // Only type and size are compared here; the contents are not hashed.
    for (const RecordedFile& f : record.files) {
        std::error_code ec;
        const std::string path = (fs::path(plan.chunkDir(chunk)) / f.name).string();
        // is_regular_file follows links, so a link to a plain file has to be caught by is_symlink
        // first.
        if (fs::is_symlink(path, ec) || !fs::is_regular_file(path, ec))
            return path + ", listed in its record, is missing or no plain file";
        // On an error file_size returns the largest uintmax_t, so a file that vanishes in between
        // is reported as a wrong size.
        if (fs::file_size(path, ec) != f.digest.size) return path + " is not the size its record lists";
    }
    return {};
}

// Each path is read at most once per object, and a failed read is remembered as an empty string. A
// file that changes after the first call keeps its old digest here, so a fresh look needs a new
// InputsNow.
const std::string& InputsNow::digest(const std::string& path) {
    auto it = digests_.find(path);
    if (it != digests_.end()) return it->second;
    std::string sha;
    try {
        sha = digestFile(path).sha256;
    } catch (const FarmError&) {
    }
    return digests_[path] = sha;
}

std::string InputsNow::staleReason(const ChunkRecord& record) {
    // Asked for once and then kept. On failure the error text in parentheses stands in for the
    // version, so the mismatch reason below shows why it could not be had.
    if (!runnerVersion_) {
        try {
            runnerVersion_ = runnerVersion(plan_.runnerPath, plan_.pluginPath);
        } catch (const FarmError& e) {
            runnerVersion_ = std::string("(") + e.what() + ")";
        }
    }
    if (record.pluginSha256 != digest(plan_.pluginPath))
        return "made with another plug-in than " + plan_.pluginPath + " (its SHA-256 differs)";
    if (record.runnerVersion != *runnerVersion_)
        return "made with another runner (" + record.runnerVersion + ", now " + *runnerVersion_ + ")";
    if (record.runnerSha256 != digest(plan_.runnerPath))
        return "made with another build of the runner than " + plan_.runnerPath + " (its SHA-256 differs)";
    for (const auto& [path, sha] : record.inputs) {
        // Empty means the file could not be read, which gets its own wording below.
        const std::string& there = digest(path);
        if (there == sha) continue;
        return there.empty() ? "made from " + path + ", which cannot be read now"
                             : "made from another " + path + " than the one there now (its SHA-256 differs)";
    }
    return {};
}

void markRefused(const FarmPlan& plan, const ChunkFault& fault) {
    std::error_code ec;
    // A chunk without a directory has no files to doubt, and no directory is made just to hold a
    // mark.
    if (!fs::is_directory(plan.chunkDir(fault.chunk), ec)) return;
    const Json json = {{"reason", fault.reason}, {"ownFiles", fault.ownFiles}};
    writeWholeFile(refusalPath(plan, fault.chunk), runner::jsonDump(json) + "\n");
}

std::optional<RefusalMark> readRefusal(const FarmPlan& plan, const Chunk& chunk) {
    std::error_code ec;
    if (!fs::exists(refusalPath(plan, chunk), ec)) return std::nullopt;
    RefusalMark mark;
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object test
    // below.
    const Json json = Json::parse(readWholeFile(refusalPath(plan, chunk)), nullptr, false);
    // A mark that cannot be read still marks the chunk: its files are in doubt.
    mark.ownFiles = true;
    // is_object must come first, since value() throws on anything else. Both fields are taken
    // together or not at all, so a half-valid mark keeps ownFiles true and the chunk runs again.
    if (json.is_object() && json.value("reason", Json()).is_string() && json.value("ownFiles", Json()).is_boolean()) {
        mark.reason = json["reason"].get<std::string>();
        mark.ownFiles = json["ownFiles"].get<bool>();
    }
    return mark;
}

void clearRefusal(const FarmPlan& plan, const Chunk& chunk) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so clearing an unmarked chunk succeeds.
    fs::remove(refusalPath(plan, chunk), ec);
    if (ec) throw FarmError("cannot remove " + refusalPath(plan, chunk) + ": " + ec.message());
}

// The result follows the order of plan.chunks(), one entry per chunk, and is not keyed by chunk
// index. If of three chunks the second has no record and the third is current but marked with
// ownFiles false, the result is false, true, false.
std::vector<bool> chunksToRun(const FarmPlan& plan) {
    std::vector<ChunkFault> faults;
    const std::map<int, ChunkRecord> records = readRecords(plan, faults);
    // Shared by all chunks, so the plug-in, the runner and common inputs are hashed once and not
    // per chunk.
    InputsNow now(plan);
    std::vector<bool> run;
    for (const Chunk& chunk : plan.chunks()) {
        auto it = records.find(chunk.index);
        bool again = it == records.end() || !now.staleReason(it->second).empty();
        if (!again) {
            const std::optional<RefusalMark> mark = readRefusal(plan, chunk);
            // A mark with ownFiles false does not force a new run by itself.
            again = mark && mark->ownFiles;
        }
        run.push_back(again);
    }
    return run;
}

}  // namespace farm
