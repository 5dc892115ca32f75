// The material files of a merged run: found and copied as one run into DIR finds and copies
// them (read for the glb's materials too), and each chunk's copies checked against what the
// material files there now give.
#ifndef TENVIK_FARM_MERGE_MATERIALS_H
#define TENVIK_FARM_MERGE_MATERIALS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "farm/merge/chunk_check.h"
#include "farm/merge/pieces.h"
#include "runner/outputs/material_files.h"
#include "runner/scene/scene_loader.h"

namespace farm {

/// The material files as one run into DIR finds them, and the copies each chunk's run made
/// in its own folder: the same names (they do not depend on the folder) and bytes, but of
/// every material file, as a chunk's folder never holds one already.
struct MaterialPlan {
    runner::MaterialFiles oneRun;
    bool copies = false;  ///< one run writes oneRun's copies (it writes OBJs)
    /// name in a chunk's out/ -> the bytes it must hold, and the file it was copied from
    std::map<std::string, std::pair<FileDigest, std::string>> chunkCopies;
};

/// Throws FarmError (a material file that cannot be read while digested).
MaterialPlan planMaterials(const FarmPlan& plan, const runner::LoadedScene& scene);

/// Faults for chunks whose copies of the material files are not what the material files
/// there now give (the chunks copied them; one run now would copy these).
void checkMaterialCopies(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                         const MaterialPlan& materials, std::vector<ChunkFault>& faults);

/// The merged run's copies of the material files, as one run writes them into DIR.
std::vector<MergedFile> materialFiles(const MaterialPlan& materials);

/// Whether a chunk's out/NAME is a copy of a material file (neither an OBJ nor a PC2).
bool materialCopyName(const std::string& name);

}  // namespace farm

#endif
