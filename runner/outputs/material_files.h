// The material files of the meshes a run writes: the `.mtl` files their OBJ files name
// (`mtllib`) and the textures those name, copied into the output folder so that the output
// OBJs open with their materials, and read for the glb's materials.
//
// Paths are resolved the way OBJ clients resolve them: a `mtllib` name relative to the
// folder of the OBJ file that names it, a texture name relative to the folder of its `.mtl`
// file; absolute names and names with `..` are followed for reading, like any other input
// of the scene. Every copy is written directly in the output folder under the last
// component of the name (characters that cannot stand in a file name replaced by `_`; a
// second file of the same name from elsewhere gets `_2`, `_3`, ... before its extension),
// so no name in a material file can make the run write outside that folder. Where a copy's
// name differs from the name written in the file (a subfolder, `..`, an absolute path), the
// copy's referrer (the output OBJ's `mtllib` line, or the `.mtl` copy's texture line) is
// made to point at the copy. A file already in the output folder under that name is not
// copied onto itself. A file that cannot be read is not copied: a warning names it and the
// reference is left as written.
#ifndef TENVIK_RUNNER_MATERIAL_FILES_H
#define TENVIK_RUNNER_MATERIAL_FILES_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace runner {

/// One `newmtl` of a `.mtl` file, as the glb uses it.
struct Material {
    std::string name;
    std::optional<std::array<double, 3>> diffuse;  ///< Kd
    std::optional<double> opacity;                 ///< d (or 1 - Tr)
    std::string texturePath;                       ///< map_Kd as resolved; empty: none readable
};

/// A file the run writes into the output folder.
struct MaterialCopy {
    std::string source;  ///< the input file as resolved
    std::string output;  ///< where it goes: the output folder and its name there
    /// For a `.mtl` whose texture references were changed: its new text. Otherwise the
    /// source is copied byte for byte.
    std::optional<std::string> text;
};

class MaterialFiles {
public:
    /// Reads the `.mtl` files that the meshes' `mtllib` lines name and checks their textures,
    /// and plans their copies in outDir. meshFiles[i]: the OBJ file meshes[i] was read from
    /// (its `mtllib` names start there). Never throws for a file that cannot be read:
    /// warnings() says it.
    static MaterialFiles find(const std::vector<const standin::ObjectDesc*>& meshes,
                              const std::vector<std::string>& meshFiles, const std::string& outDir);
    /// The mesh's kept lines (by index in its fileLines) that output OBJs write otherwise:
    /// `mtllib` lines pointing at the copies. Null when none changes.
    const std::map<size_t, std::string>* replacedLines(const standin::ObjectDesc* mesh) const;

    /// Every material and texture file read, as resolved (for the check that no output
    /// path is an input).
    const std::vector<std::string>& inputs() const { return inputs_; }
    /// Every file writeCopies() writes.
    const std::vector<MaterialCopy>& copies() const { return copies_; }
    std::vector<std::string> outputs() const;
    /// One line each, without "warning: ".
    const std::vector<std::string>& warnings() const { return warnings_; }
    /// The materials the mesh's `mtllib` files define, by name (of a name defined in two
    /// files, the first file's); null for a mesh without any.
    const std::map<std::string, Material>* materialsOf(const standin::ObjectDesc* mesh) const;

    /// Writes every copy, each whole or not at all, and adds each to written. A source that
    /// cannot be read to its end is not copied: the returned warnings say so (one line each,
    /// without "warning: "). Throws OutputError when a copy cannot be written.
    std::vector<std::string> writeCopies(std::vector<std::string>* written = nullptr) const;

    /// What find() gathers.
    struct Builder {
        std::vector<std::string> inputs;
        std::vector<MaterialCopy> copies;
        std::vector<std::string> warnings;
    };

private:
    std::vector<std::string> inputs_;
    std::vector<MaterialCopy> copies_;
    std::vector<std::string> warnings_;
    std::map<const standin::ObjectDesc*, std::map<std::string, Material>> materials_;
    std::map<const standin::ObjectDesc*, std::map<size_t, std::string>> lines_;
};

/// The file a mesh object was read from: its `mesh` relative to the scene's folder, or for
/// a sequence the set-up frame's file (already a full path).
std::string meshFileOf(const standin::ObjectDesc& mesh, const std::string& sceneDirectory);

/// The name a material file's copy takes in the output folder, before de-duplication: the
/// last component of reference (split at `/` and `\`), with characters that cannot stand in
/// a file name replaced by `_`; "material" when nothing is left.
std::string copyName(const std::string& reference);

/// The file name in a texture statement of a `.mtl` (`map_Kd -s 1 1 1 wood.png`): the text
/// after the statement's options; empty when there is none.
std::string textureReference(const std::string& statementArguments);

}  // namespace runner

#endif
