/*
 * Remembers, for each checked frame of a mesh sequence, only its number and whether it equals the
 * rest points; the points themselves are read from disk on each request. addFrame() keeps frames_
 * sorted and sameAsRest_ in step with it, which the binary search in holdsRestPoints() relies on.
 * points() does not consult that list: it asks fileOf_ for the file and compares what it reads
 * with the expected count and faces.
 */
#include "runner/scene/mesh_sequence.h"

#include <algorithm>

#include "runner/scene/obj_reader.h"
#include "runner/scene/scene_error.h"

namespace runner {

MeshSequenceFrames::MeshSequenceFrames(std::function<std::string(int)> fileOf, size_t pointCount,
                                       standin::FaceList faces)
    : fileOf_(std::move(fileOf)), pointCount_(pointCount), faces_(std::move(faces)) {}

void MeshSequenceFrames::addFrame(int frame, bool sameAsRest) {
    if (frames_.empty() || frames_.back() < frame) {
        frames_.push_back(frame);
        sameAsRest_.push_back(sameAsRest);
        return;
    }
    // With frames 1, 2 and 5 held, adding 3 finds index 2, and both vectors get their new entry
    // there.
    auto at = std::lower_bound(frames_.begin(), frames_.end(), frame);
    const auto index = at - frames_.begin();
    if (at != frames_.end() && *at == frame) {
        // A frame added twice keeps one entry, with the later flag.
        sameAsRest_[static_cast<size_t>(index)] = sameAsRest;
        return;
    }
    frames_.insert(at, frame);
    sameAsRest_.insert(sameAsRest_.begin() + index, sameAsRest);
}

bool MeshSequenceFrames::holdsRestPoints(int frame) const {
    auto at = std::lower_bound(frames_.begin(), frames_.end(), frame);
    // A frame that was not added gives false.
    return at != frames_.end() && *at == frame && sameAsRest_[static_cast<size_t>(at - frames_.begin())];
}

std::vector<standin::Point> MeshSequenceFrames::points(int frame) const {
    const std::string file = fileOf_(frame);
    ObjMesh mesh = readObj(file, file);
    if (mesh.points.size() != pointCount_)
        throw SceneError(file + ": changed while the run went on: it has " + std::to_string(mesh.points.size()) +
                         " points, it had " + std::to_string(pointCount_) + " when the scene was checked");
    if (mesh.faces != faces_)
        throw SceneError(file + ": changed while the run went on: its faces are not those it had when the scene "
                                "was checked");
    // A member is not moved implicitly on return, so without std::move the points would be copied.
    return std::move(mesh.points);
}

}  // namespace runner
