// Warnings about a run as a whole: frames asked for outside the scene, and a run in which
// the relax had nothing to do. Each text is without the "warning: " prefix.
#ifndef TENVIK_RUNNER_RUN_WARNINGS_H
#define TENVIK_RUNNER_RUN_WARNINGS_H

#include <string>
#include <vector>

#include "runner/scene/scene_loader.h"

namespace runner {

/// Before the run: --frames reaching outside the scene's own frames, or starting before its
/// set-up frame (which --frames never moves). Nothing when the frames are the scene's own.
std::vector<std::string> frameRangeWarnings(const LoadedScene& scene);

/// Before the run, about the scene as written: a Mesh among an effect's colliders (its own
/// list or its stored block's), which moves nothing; and an angles value that looks like
/// degrees (a whole number above 2 pi in magnitude) in a scene without "angleUnit":
/// "degrees", once per object, naming the object, the frame and the value.
std::vector<std::string> sceneWarnings(const LoadedScene& scene);

/// Watches the largest move of every effect's points, frame by frame, for a run in which no
/// point moved at all.
class StillnessWatch {
public:
    /// False once a point moved: the figures need not be gathered any more.
    bool watching() const { return !moved_; }
    /// One effect's largest move from input to output this frame (NaN counts as a move).
    void saw(double largestMove) {
        if (!(largestMove == 0)) moved_ = true;
    }
    void frameDone() { ++frames_; }
    /// After the run: the warning when frames ran and no point moved in any (empty otherwise),
    /// with the likely reason taken from the scene's effects.
    std::string warning(const standin::SceneDesc& scene) const;

private:
    bool moved_ = false;
    long long frames_ = 0;
};

}  // namespace runner

#endif
