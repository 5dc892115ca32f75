/*
 * Looks the material files up twice, once for the merged folder and once for a chunk's folder,
 * because the copies to write and the copies to expect in a chunk can differ. planMaterials() must
 * come first: checkMaterialCopies() compares each record with its chunkCopies, and materialFiles()
 * turns its oneRun copies into pieces.
 */
#include "farm/merge/merge_materials.h"

#include <filesystem>
#include <set>

#include "runner/outputs/material_output.h"

namespace farm {
namespace {

namespace fs = std::filesystem;

/// Why the chunk's copies are not those a run would make now; empty when they are.
std::string copiesFault(const ChunkRecord& record, const MaterialPlan& materials) {
    // The comparison goes both ways: the first loop finds copies that are unexpected or differ,
    // and this set lets the second find expected ones that the record lacks. The first mismatch
    // ends it, so a chunk gets at most one fault here.
    std::set<std::string> found;
    for (const RecordedFile& f : record.files) {
        if (f.name.rfind("out/", 0) != 0) continue;
        const std::string name = f.name.substr(4);
        auto it = materials.chunkCopies.find(name);
        if (it == materials.chunkCopies.end()) {
            if (materialCopyName(name))
                return "its " + f.name + " is of a material file that a run would not copy now (one that "
                       "cannot be read now, or that the meshes no longer name)";
            continue;
        }
        found.insert(name);
        if (f.digest.sha256 != it->second.first.sha256)
            return "made from another " + it->second.second + " than the one there now (its copy " + f.name +
                   " differs)";
    }
    for (const auto& [name, expected] : materials.chunkCopies)
        if (!found.count(name)) return "made without " + expected.second + " (it could not be read when the chunk ran)";
    return {};
}

}  // namespace

bool materialCopyName(const std::string& name) {
    const std::string extension = fs::path(name).extension().string();
    return extension != ".obj" && extension != ".pc2";
}

MaterialPlan planMaterials(const FarmPlan& plan, const runner::LoadedScene& scene) {
    MaterialPlan materials;
    const runner::RunOptions& o = plan.options;
    materials.copies = !o.noObj || o.cachePc2;
    // A glb needs the materials read even when nothing is copied, so only a run with neither
    // leaves with an empty plan.
    if (!materials.copies && !o.cacheGlb) return materials;
    const std::vector<const standin::ObjectDesc*> targets = runner::sceneTargets(scene);
    std::vector<std::string> meshFiles;
    for (const standin::ObjectDesc* target : targets) meshFiles.push_back(runner::meshFileOf(*target, scene.directory));
    materials.oneRun = runner::MaterialFiles::find(targets, meshFiles, plan.outDir);
    if (!materials.copies) return materials;
    // The first chunk's folder stands for all of them, since only the file name of each copy is
    // kept as the key.
    const runner::MaterialFiles inChunk =
        runner::MaterialFiles::find(targets, meshFiles, plan.chunkOutDir(plan.chunks().front()));
    for (const runner::MaterialCopy& copy : inChunk.copies()) {
        // A copy that carries its own text is digested from that text; the others are expected to
        // match their source byte for byte.
        const FileDigest digest =
            copy.text ? FileDigest{copy.text->size(), sha256Hex(*copy.text)} : digestFile(copy.source);
        materials.chunkCopies[fs::path(copy.output).filename().string()] = {digest, copy.source};
    }
    return materials;
}

void checkMaterialCopies(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                         const MaterialPlan& materials, std::vector<ChunkFault>& faults) {
    const std::vector<Chunk> chunks = plan.chunks();
    for (const auto& [index, record] : records)
        if (std::string reason = copiesFault(record, materials); !reason.empty())
            faults.push_back({chunks[static_cast<size_t>(index - 1)], reason, true});  // its copies: run again
}

std::vector<MergedFile> materialFiles(const MaterialPlan& materials) {
    std::vector<MergedFile> files;
    // oneRun may hold copies found for the glb alone; those are not written.
    if (!materials.copies) return files;
    for (const runner::MaterialCopy& copy : materials.oneRun.copies()) {
        const Piece piece = copy.text ? Piece::ofBytes(*copy.text) : Piece::ofFile(copy.source, digestFile(copy.source), 0);
        files.push_back({copy.output, {piece}});
    }
    return files;
}

}  // namespace farm
