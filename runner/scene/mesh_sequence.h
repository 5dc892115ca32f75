// A mesh sequence read frame by frame: the scene check reads every file once, and the run
// reads a frame's file again when it gets there, so that a long sequence is never held whole.
#ifndef TENVIK_RUNNER_MESH_SEQUENCE_H
#define TENVIK_RUNNER_MESH_SEQUENCE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace runner {

class MeshSequenceFrames : public standin::FramePointSource {
public:
    /// fileOf(frame): the file of that frame as messages name it (and as it is opened).
    /// pointCount and faces: the set-up frame's, which every frame's file must match.
    MeshSequenceFrames(std::function<std::string(int)> fileOf, size_t pointCount, standin::FaceList faces);

    /// Adds a frame whose file was checked; sameAsRest when its points are the rest points.
    /// Frames come in ascending order (an earlier one is inserted in its place, in linear time).
    void addFrame(int frame, bool sameAsRest);

    const std::vector<int>& frames() const override { return frames_; }
    bool holdsRestPoints(int frame) const override;
    /// Reads the frame's file again; throws SceneError naming it when it cannot be read or
    /// no longer has the points and faces it was checked with.
    std::vector<standin::Point> points(int frame) const override;

private:
    std::function<std::string(int)> fileOf_;
    size_t pointCount_;
    standin::FaceList faces_;
    std::vector<int> frames_;      ///< ascending
    std::vector<bool> sameAsRest_;  ///< per entry of frames_
};

}  // namespace runner

#endif
