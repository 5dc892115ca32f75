/*
 * Takes a farm run through a row of gates and turns the outcome into an exit status, lines on
 * stderr and a small JSON state that status reads back. merge() checks the chunks' records, loads
 * the scene, checks file lists and material copies, joins the files, then hands them to
 * stageAndMove(). Faults gather in one vector, so a refusal can name several chunks at once, and
 * no later stage starts while it holds any. Failures before moveIntoPlace() are reported with the
 * output folder unchanged.
 */
#include "farm/merge/merge.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "farm/merge/chunk_check.h"
#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/merge/merge_join.h"
#include "farm/merge/merge_materials.h"
#include "farm/merge/merge_stage.h"
#include "farm/merge/one_run.h"
#include "runner/files/json_text.h"
#include "runner/run/closing_lines.h"
#include "runner/scene/scene_error.h"

namespace farm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string mergeStatePath(const FarmPlan& plan) { return (fs::path(plan.farmDir()) / "merge.json").string(); }

// Wall clock rather than a steady one, because the number is stored and read by another process,
// where only a time since the epoch has meaning.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// Tells status what the merge did; a state that cannot be written is no reason to fail it.
void noteMerge(const FarmPlan& plan, const MergeState& state) {
    try {
        // Each inner pair of a string and a value becomes one member of a JSON object. The keys
        // must stay those that readMergeState() asks for, or it takes the file for no state at
        // all.
        Json json = {{"state", state.state}, {"reason", state.reason},  {"written", state.written},
                     {"unchanged", state.unchanged}, {"finished", state.finished}};
        writeWholeFile(mergeStatePath(plan), runner::jsonDump(json) + "\n");
    } catch (const FarmError& e) {
        std::cerr << "tenvik-farm merge: warning: " << e.what() << "\n";
    }
}

std::string framesText(const Chunk& c) { return "frames " + std::to_string(c.first) + "-" + std::to_string(c.last); }

/// Exit 1 for chunks that cannot be merged: each named, marked, and the --resume command.
int refuse(const FarmPlan& plan, std::vector<ChunkFault> faults) {
    // The list must hold at least one fault, as front() is read below. Sorting makes that the
    // lowest chunk index, so the summary kept for status names the same chunk as the first line
    // printed.
    std::sort(faults.begin(), faults.end(),
              [](const ChunkFault& a, const ChunkFault& b) { return a.chunk.index < b.chunk.index; });
    for (const ChunkFault& f : faults) {
        std::cerr << "tenvik-farm merge: chunk " << f.chunk.index << " (" << framesText(f.chunk) << "): " << f.reason
                  << "\n";
        // A mark that cannot be written costs only a warning, so that the chunks after it are
        // still named and marked.
        try {
            markRefused(plan, f);
        } catch (const FarmError& e) {
            std::cerr << "tenvik-farm merge: warning: " << e.what() << "\n";
        }
    }
    std::cerr << "tenvik-farm merge: nothing was changed in " << plan.outDir
              << "; run the chunks again with: " << plan.resumeLine() << "\n";
    noteMerge(plan, {"refused", std::to_string(faults.size()) + " of " + std::to_string(plan.chunks().size()) +
                                    " chunks cannot be merged (chunk " + std::to_string(faults.front().chunk.index) +
                                    ": " + faults.front().reason + ")",
                     0, 0, nowSeconds()});
    return 1;
}

/// Exit 1 for a fault that is no chunk's.
int failed(const FarmPlan& plan, const std::string& what, bool changedNothing = true) {
    std::cerr << "tenvik-farm merge: " << what << "\n";
    if (changedNothing) std::cerr << "tenvik-farm merge: nothing was changed in " << plan.outDir << "\n";
    noteMerge(plan, {"failed", what, 0, 0, nowSeconds()});
    return 1;
}

/// The chunks' faults that need no scene: records missing or damaged, inputs changed.
std::map<int, ChunkRecord> checkedRecords(const FarmPlan& plan, std::vector<ChunkFault>& faults) {
    std::map<int, ChunkRecord> records = readRecords(plan, faults);
    // One object serves the whole loop because it holds the digests: a scene named in 20 records
    // is hashed once.
    InputsNow now(plan);
    // Indexes start at 1 and the chunk vector at 0, so record 3 belongs to chunks()[2]. ownFiles
    // stays false here, since putting the old input back would make the record good.
    for (const auto& [index, record] : records)
        if (std::string reason = now.staleReason(record); !reason.empty())
            faults.push_back({plan.chunks()[size_t(index - 1)], reason});
    return records;
}

/// The joined files of every output kind. Throws ChunkFileError, FarmError.
std::vector<MergedFile> joinedFiles(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                                    const runner::PartFiles& parts, const MaterialPlan& materials,
                                    std::vector<ChunkFault>& faults) {
    std::vector<MergedFile> files = joinPerFrameFiles(plan, records, parts, faults);
    for (MergedFile& cache : joinPc2Caches(plan, records, parts)) files.push_back(std::move(cache));
    for (MergedFile& copy : materialFiles(materials)) files.push_back(std::move(copy));
    if (!plan.options.reportPath.empty()) files.push_back(joinReports(plan, records));
    return files;
}

/// What one run would have told: the material files' and the glb's warnings, the files,
/// and the viewer with what its preview leaves out.
void tell(const FarmPlan& plan, const MaterialPlan& materials, const runner::WholeRunContext& context,
          const Staging& staging, std::ostream& out) {
    for (const std::string& warning : materials.oneRun.warnings())
        std::cerr << "tenvik-farm merge: warning: " << warning << "\n";
    for (const std::string& warning : context.warnings) std::cerr << "tenvik-farm merge: warning: " << warning << "\n";
    out << "merged " << plan.chunks().size() << " chunks (frames " << plan.firstFrame << "-" << plan.lastFrame
        << ") into " << plan.outDir << ": " << staging.written() << " files written, " << staging.unchanged()
        << " already as they were\n";
    for (const std::string& page : staging.viewerPages())
        out << "  index.html" << (context.viewerPreview.empty() ? "" : " (" + context.viewerPreview + ")") << ": "
            << runner::fileUrl(page) << "\n";
}

/// Stages every file and moves them into place. Returns the exit status.
int stageAndMove(const FarmPlan& plan, const std::map<int, ChunkRecord>& records, const runner::LoadedScene& scene,
                 const std::vector<MergedFile>& files, const MaterialPlan& materials, std::ostream& out) {
    // The context borrows the caller's materials by pointer, and tell() reads its warnings after
    // staging, so both must live to the end of this function.
    runner::WholeRunContext context;
    context.materials = &materials.oneRun;
    std::optional<Staging> staging;
    try {
        staging.emplace(plan);
        staging->stageJoined(files);
        if (plan.recordsFrames()) staging->stageWholeRun(records, scene, context);
    } catch (const ChunkFileError& e) {
        staging.reset();
        // A chunk file found wrong during staging puts the fault on its own chunk; ownFiles is
        // true, so submit --resume runs that chunk again.
        return refuse(plan, {{plan.chunks()[size_t(e.chunk - 1)], e.what(), true}});
    } catch (const std::exception& e) {
        staging.reset();
        return failed(plan, e.what());
    }
    try {
        staging->moveIntoPlace();
    } catch (const std::exception& e) {
        // Some files may already be in place by now, so the message asks for another merge and the
        // line saying nothing was changed is held back.
        return failed(plan, std::string(e.what()) + " (the merge is incomplete: run it again)", false);
    }
    for (const Chunk& chunk : plan.chunks()) clearRefusal(plan, chunk);
    noteMerge(plan, {"done", "", staging->written(), staging->unchanged(), nowSeconds()});
    tell(plan, materials, context, *staging, out);
    return 0;
}

}  // namespace

int merge(const FarmPlan& plan, std::ostream& out) {
    // A finish time of 0 goes with "running"; each return path below writes its own state over it.
    // If the process is killed in between, "running" is what status keeps finding.
    noteMerge(plan, {"running", "", 0, 0, 0});
    std::vector<ChunkFault> faults;
    const std::map<int, ChunkRecord> records = checkedRecords(plan, faults);
    if (!faults.empty()) return refuse(plan, faults);
    std::optional<runner::LoadedScene> scene;
    MaterialPlan materials;
    try {
        scene.emplace(runner::loadScene(plan.scenePath, runner::FrameRange{plan.firstFrame, plan.lastFrame}));
        // Checked again here: the plan, a link or a folder may have changed since submit.
        if (const std::string clash = outputClash(plan, *scene); !clash.empty()) return failed(plan, clash);
        materials = planMaterials(plan, *scene);
    } catch (const std::exception& e) {  // SceneError, FarmError
        return failed(plan, e.what());
    }
    const runner::PartFiles parts(oneRunOptions(plan), *scene);
    const std::vector<Chunk> chunks = plan.chunks();
    for (const auto& [index, record] : records) {
        const Chunk& chunk = chunks[size_t(index - 1)];
        if (std::string fault = recordFilesFault(plan, chunk, record, parts); !fault.empty())
            faults.push_back({chunk, fault, true});
    }
    // Runs only when the file lists are right: a stray name that is neither OBJ nor PC2 would
    // otherwise be faulted a second time here, as a material copy.
    if (faults.empty()) checkMaterialCopies(plan, records, materials, faults);
    if (!faults.empty()) return refuse(plan, faults);
    std::vector<MergedFile> files;
    try {
        files = joinedFiles(plan, records, parts, materials, faults);
    } catch (const ChunkFileError& e) {
        // Rest mesh faults gathered before the throw are still in the vector, so they and this one
        // are refused together.
        faults.push_back({plan.chunks()[size_t(e.chunk - 1)], e.what(), true});
    } catch (const FarmError& e) {
        return failed(plan, e.what());
    }
    if (!faults.empty()) return refuse(plan, faults);
    return stageAndMove(plan, records, *scene, files, materials, out);
}

MergeState readMergeState(const FarmPlan& plan) {
    MergeState state;
    try {
        const Json json = Json::parse(readWholeFile(mergeStatePath(plan)));
        state.state = json.at("state").get<std::string>();
        state.reason = json.at("reason").get<std::string>();
        state.written = json.at("written").get<size_t>();
        state.unchanged = json.at("unchanged").get<size_t>();
        state.finished = json.at("finished").get<double>();
    } catch (const std::exception&) {  // no state file, or not one whole
        // at() and get() throw on an absent or mistyped member, perhaps after some fields were
        // filled. Starting afresh keeps a half-read state from showing, and its empty state string
        // reads as never run.
        state = MergeState{};
    }
    return state;
}

}  // namespace farm
