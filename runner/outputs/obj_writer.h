// Writing output meshes as OBJ.
#ifndef TENVIK_RUNNER_OBJ_WRITER_H
#define TENVIK_RUNNER_OBJ_WRITER_H

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace runner {

struct ObjWriteOptions {
    /// Leave the `o` lines out, so that the file is one object (a rest mesh that a point
    /// cache is applied to must be one mesh of all its points in the tools that split
    /// objects on import).
    bool withoutObjectLines = false;
    /// Kept lines written otherwise, by their index in the mesh's fileLines (a `mtllib`
    /// line pointing at the material files' copies); null: none.
    const std::map<size_t, std::string>* replacedLines = nullptr;
};

/// Writes points as the mesh's OBJ: one `v x y z` line per point in order (the shortest
/// text that reads back as the same double), followed by the extra numbers its input line
/// had (a `w`, or a colour `r g b`), then the rest of the mesh's file as it was read, in its
/// order: `vt` lines, the `o`, `g`, `s`, `usemtl`, `mtllib`, `l` and `p` lines in their
/// place among the faces, and the faces with their texture references (`i/t`). Normals are
/// left out (the faces' `n` references with them): the input's no longer fit the points.
/// Indices are written 1-based and absolute.
/// points: one per point of mesh (the output, or the rest points, in any space).
/// Written whole or not at all; throws OutputError, also when a face refers to a point
/// or texture coordinate that points or mesh do not have.
void writeObj(const std::string& path, const std::vector<standin::Point>& points, const standin::ObjectDesc& mesh,
              const ObjWriteOptions& options = {});

/// The text writeObj writes. Throws std::invalid_argument for a reference out of range.
std::string objText(const std::vector<standin::Point>& points, const standin::ObjectDesc& mesh,
                    const ObjWriteOptions& options = {});
std::string objText(const std::vector<standin::Point>& points, const standin::FaceList& faces);

/// Faces as a braced list ({{0, 1, 2}}), which could otherwise also read as a mesh.
inline std::string objText(const std::vector<standin::Point>& points, std::initializer_list<std::vector<uint32_t>> faces) {
    return objText(points, standin::FaceList(faces));
}

}  // namespace runner

#endif
