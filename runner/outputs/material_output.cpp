/*
 * Finds the material files of the meshes that effects target, then copies them and reports the
 * result. check() stores the plan in files_, which addPaths() and begin() read, so it has to run
 * before them. begin() fills written_, the list summary() counts from.
 */
#include "runner/outputs/material_output.h"

#include "runner/files/output_paths.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace runner {

std::vector<const standin::ObjectDesc*> sceneTargets(const LoadedScene& scene) {
    // The first mesh object of each name, looked up once per target (a scene of many
    // targets would otherwise search every object for each).
    std::unordered_map<std::string_view, const standin::ObjectDesc*> meshes;
    // emplace leaves an existing key alone, which keeps the first mesh of a name. The keys are
    // views into the scene's own strings.
    for (const standin::ObjectDesc& object : scene.desc.objects)
        if (object.type == standin::ObjectType::Mesh) meshes.emplace(object.name, &object);
    std::vector<const standin::ObjectDesc*> targets;
    std::unordered_set<std::string_view> seen;
    for (const standin::EffectDesc& effect : scene.desc.effects)
        for (const std::string& name : effect.targets) {
            // Targets a, b, a give a, b: a repeat is skipped, so a mesh's files are planned once.
            if (!seen.insert(name).second) continue;
            if (const auto it = meshes.find(name); it != meshes.end()) targets.push_back(it->second);
        }
    return targets;
}

void MaterialOutput::check(const RunOptions& options, const LoadedScene& scene) {
    if (!read_) return;
    const std::vector<const standin::ObjectDesc*> targets = sceneTargets(scene);
    std::vector<std::string> files;
    // files[i] has to belong to targets[i], as find() pairs them by index.
    for (const standin::ObjectDesc* target : targets) files.push_back(meshFileOf(*target, scene.directory));
    files_ = MaterialFiles::find(targets, files, options.outDir);
}

void MaterialOutput::addPaths(RunPaths& paths) const {
    for (const std::string& input : inputPaths()) paths.addInput("a material file", input);
    for (const std::string& output : outputPaths()) paths.addOutput("--out (material copy)", output);
}

void MaterialOutput::begin(const RunInfo& run) {
    if (run.log)
        for (const std::string& warning : files_.warnings()) run.log->warning(warning);
    // Without copies, the warnings from find() are still logged above, but nothing is written.
    if (!copies_) return;
    const std::vector<std::string> unread = files_.writeCopies(&written_);
    if (run.log)
        for (const std::string& warning : unread) run.log->warning(warning);
}

OutputSummary MaterialOutput::summary() const {
    OutputSummary s;
    s.files = filesWithSizes(written_);
    if (!written_.empty())
        s.inOutDir = std::to_string(written_.size()) + (written_.size() == 1 ? " material file" : " material files");
    return s;
}

}  // namespace runner
