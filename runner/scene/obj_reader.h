// Reading the OBJ files of scenes: points, faces with their texture references, texture
// coordinates, and the lines an output OBJ keeps.
#ifndef TENVIK_RUNNER_OBJ_READER_H
#define TENVIK_RUNNER_OBJ_READER_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/scene/scene_error.h"
#include "standin/scene_desc.h"

namespace runner {

struct ObjMesh {
    std::vector<standin::Point> points;  ///< `v` lines in file order
    standin::FaceList faces;             ///< 0-based point indices, as read
    std::vector<std::array<double, 2>> texcoords;  ///< `vt` lines (u, v) in file order
    std::vector<double> texcoordW;       ///< w of every `vt` line when any has one; else empty
    /// Per face corner (faces in order): its 0-based texture coordinate or
    /// standin::kNoTexcoord; empty when no corner of the file has one.
    std::vector<uint32_t> cornerTexcoords;
    std::vector<standin::MeshFileLine> fileLines;  ///< as standin::ObjectDesc::fileLines
    /// The numbers after x y z on each `v` line, as read (a `w`, or a vertex colour).
    standin::PointExtras pointExtras;
};

/// Channel 0, 1 or 2 (r, g, b) of every point's vertex colour, from the extra numbers of
/// its `v` line: a line of six or seven numbers (`v x y z r g b`, or with a fourth colour
/// value) has a colour, its first three extra numbers; one of four (`v x y z w`) has none.
/// Empty when no point has a colour. firstWithout, when given, receives the index of the
/// first point without a colour (pointCount when every point has one); such a point's
/// entry is 0.
std::vector<double> vertexColorChannel(const standin::PointExtras& extras, size_t pointCount, int channel,
                                       size_t* firstWithout = nullptr);

/// A mesh file that cannot be opened or read as a file: "cannot open cloth.obj: REASON".
class ObjFileError : public SceneError {
public:
    using SceneError::SceneError;
};

/// Reads an OBJ file as it streams in (the text is never held whole). Indices are 1-based;
/// `i/t/n`, `i//n` and `i/t` forms are allowed; negative indices count back from the last
/// point (or texture coordinate) read so far, positive ones may refer to later lines.
/// Polygons of any vertex count are kept as they are. The numbers after x y z on a `v`
/// line (a `w`, or a colour `r g b`) are kept in pointExtras; `l` and `p` lines are kept
/// among the file lines with their indices checked and made absolute. Normals are not read (`vn` lines and
/// the `n` of a corner are skipped), nor are other lines; comments (`#` to the line end)
/// are skipped. Lines end with LF, CRLF or a lone CR; a UTF-8 byte order mark is skipped.
/// Numbers are read exactly (a value too small for a double reads as the double it rounds
/// to; infinity, NaN and values too large are refused).
/// displayName: how the file is named in messages.
/// Throws ObjFileError when the file cannot be opened (not a regular file, missing,
/// unreadable) or read, and SceneError naming the line for any fault of its text
/// ("cloth.obj:12: face index 9 is out of range (the file has 8 points)"), for bytes no
/// text file has (binary data) and for a file without points.
ObjMesh readObj(const std::string& path, const std::string& displayName);

/// The same for OBJ text already in memory.
ObjMesh parseObj(std::string_view text, const std::string& displayName);

/// Moves a mesh read from a file into an object's mesh fields.
void takeMesh(standin::ObjectDesc& object, ObjMesh&& mesh);

/// Empties the entries of object.framePoints that hold the rest points bit for bit (an
/// empty entry stands for them), so that a sequence holds its set-up frame's points once.
void dropRestFrameCopies(standin::ObjectDesc& object);

}  // namespace runner

#endif
