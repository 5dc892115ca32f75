// The run's frames kept for the outputs that need all of them before they can write
// anything (pictures with one camera for the run, the glTF cache, the viewer): every
// frame's input and output points as float32 in a temporary file of the output folder,
// removed at the end, with what the camera must hold and the largest move gathered as the
// frames arrive.
#ifndef TENVIK_RUNNER_RUN_RECORD_H
#define TENVIK_RUNNER_RUN_RECORD_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "runner/picture_render.h"
#include "runner/run_output.h"

namespace runner {

struct RecordedTarget {
    HostObject id = 0;
    std::string name;
    std::string stem;
    const standin::ObjectDesc* desc = nullptr;
    /// Element 0 of the weight selection of the first effect that deforms it and uses a
    /// map (0: no map, every weight 1).
    int32_t weightMap = 0;
};

/// A collider of any effect of the run: an ellipsoid for Null and Procedural objects, an
/// outline for Mesh objects (which move nothing).
struct RecordedCollider {
    HostObject id = 0;
    std::string name;
    bool ellipsoid = true;
    const standin::ObjectDesc* desc = nullptr;  ///< null for an object the scene file lacks
};

struct RecordedFrame {
    int frame = 0;
    /// Per target: points as x, y, z (world space); weights one per point, empty when the
    /// target uses no map (or weights were not recorded).
    std::vector<std::vector<float>> inputs, outputs, weights;
    /// Per collider: its world matrix, and for an outline its world points.
    std::vector<Matrix16> colliderMatrices;
    std::vector<std::vector<float>> colliderPoints;
};

class RunRecord {
public:
    /// Opens the temporary file in run.options->outDir. withWeights: also keep each
    /// frame's weights. Throws OutputError.
    RunRecord(const RunInfo& run, bool withWeights);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    /// Appends the frame; the host is at that frame. Throws OutputError.
    void record(const FrameView& view);
    /// Reads frame index back (0 for the first recorded). Safe from several threads.
    /// Throws OutputError.
    RecordedFrame read(size_t index) const;

    size_t frameCount() const { return offsets_.size(); }
    int frameNumber(size_t index) const { return frames_[index]; }
    const RunInfo& run() const { return *run_; }
    const std::vector<RecordedTarget>& targets() const { return targets_; }
    const std::vector<RecordedCollider>& colliders() const { return colliders_; }
    /// Every frame's input and output points of all targets, and the colliders.
    const ViewBounds& bounds() const { return bounds_; }
    /// The largest distance between a point's input and output over the run (world space).
    double maxMove() const { return maxMove_; }

private:
    const RunInfo* run_;
    bool withWeights_;
    std::vector<RecordedTarget> targets_;
    std::vector<RecordedCollider> colliders_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    mutable std::mutex fileMutex_;
    std::vector<long long> offsets_;
    std::vector<int> frames_;
    long long end_ = 0;
    ViewBounds bounds_;
    double maxMove_ = 0;
};

}  // namespace runner

#endif
