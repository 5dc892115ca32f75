// The run's frames kept for the outputs that need all of them before they can write
// anything (pictures with one camera for the run, the glTF cache, the viewer): every
// frame's input and output points as float32, with what the camera must hold and the
// largest move gathered as the frames arrive.
//
// A recording is a file: a temporary one in the output folder, removed with the record,
// or (RunOptions::recordingPath, e.g. for a farm chunk) kept under a name of its own,
// written whole or not at all. RunRecord::open reads one or more kept recordings back as
// one run, their frames in frame order, and whole_run.h writes the whole-run outputs from
// it with the code a run uses, so that recordings of a run's parts give the same files,
// byte for byte, as the run.
//
// The file (all numbers in the byte order of the machine, little-endian on every platform
// the runner builds for; a "string" is a uint32 length and that many bytes; an "array" is a
// uint64 count and that many float32):
//
//   header   8 bytes "TVKREC03"; uint32 flags (bit 0: weights recorded);
//            uint32 target count, then per target: string name, string file stem,
//              int32 weight map (0: none), uint64 point count of its mesh file, its world
//              matrix at the set-up frame (16 float64, row-major);
//            uint32 collider count, then per collider: string name, uint8 1 for an
//              ellipsoid (Null, Procedural) or 0 for an outline (Mesh)
//   frames   per frame, in the order recorded: int32 frame number; per target its input
//            points, output points and weights (arrays, x y z per point; weights one per
//            point, none when the target uses no map or weights were not recorded); per
//            collider its world matrix (16 float64, row-major) and its world points
//            (an array, empty for an ellipsoid)
//   index    uint64 frame count, then per frame: int32 frame number, uint64 offset of its
//            frame from the start of the file; the view bounds of all frames (float64
//            minX, maxX, minY, maxY; uint8 1 when empty); float64 the largest move; per
//            target, float64 its own largest move
//   trailer  uint64 offset of the index; 8 bytes "TVKRECIX"
//
// A kept file holds its index only once it is complete (commit()): a file without the
// trailer is no recording.
#ifndef TENVIK_RUNNER_RUN_RECORD_H
#define TENVIK_RUNNER_RUN_RECORD_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/pictures/picture_render.h"
#include "runner/outputs/run_output.h"

namespace runner {

struct RecordedTarget {
    HostObject id = 0;  ///< 0 in a recording read back
    std::string name;
    std::string stem;
    const standin::ObjectDesc* desc = nullptr;
    /// Element 0 of the weight selection of the first effect that deforms it and uses a
    /// map (0: no map, every weight 1).
    int32_t weightMap = 0;
    /// Its world transform at the set-up frame, as the host answered it while recording
    /// (a recording read back has no host to ask): the glb's base mesh is placed with it.
    Matrix16 setupMatrix{};
};

/// A collider of any effect of the run: an ellipsoid for Null and Procedural objects, an
/// outline for Mesh objects (which move nothing).
struct RecordedCollider {
    HostObject id = 0;  ///< 0 in a recording read back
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

/// The effect's colliders by name, in the order the effect gets them: its stored block's,
/// then its own list's.
std::vector<std::string> effectColliders(const standin::EffectDesc& effect);

class RunRecord {
public:
    /// Records a run: the file is a temporary one in run.options->outDir, removed with the
    /// record, or with keepPath made beside keepPath and completed there by commit().
    /// withWeights: also keep each frame's weights. Throws OutputError.
    RunRecord(const RunInfo& run, bool withWeights, std::string keepPath = {});
    /// Reads kept recordings of one run back as one: their frames in frame order (every
    /// frame once), the bounds and the largest move of them all. The scene is the run's: its
    /// objects give the targets' and colliders' meshes. Throws OutputError naming the file
    /// that is no complete recording, or does not match the scene or the other recordings.
    static std::unique_ptr<RunRecord> open(const std::vector<std::string>& paths, const LoadedScene& scene);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    /// Appends the frame; the host is at that frame. Throws OutputError.
    void record(const FrameView& view);
    /// Completes a kept recording: its index is written and the file appears under its
    /// name; it is then read from there. Nothing for a temporary one. Throws OutputError.
    void commit();
    /// Reads frame index back (0 for the first). Safe from several threads. Throws OutputError.
    RecordedFrame read(size_t index) const;

    size_t frameCount() const { return frames_.size(); }
    int frameNumber(size_t index) const { return frames_[index].frame; }
    /// The run (its scene; its options and targets only while recording).
    const RunInfo& run() const { return run_; }
    const std::vector<RecordedTarget>& targets() const { return targets_; }
    const std::vector<RecordedCollider>& colliders() const { return colliders_; }
    /// Every frame's input and output points of all targets, and the colliders.
    const ViewBounds& bounds() const { return bounds_; }
    /// The largest distance between a point's input and output over the run (world space).
    double maxMove() const { return maxMove_; }
    /// The largest such distance of target t's points (its pictures' colour scale).
    double maxMove(size_t t) const { return t < targetMaxMoves_.size() ? targetMaxMoves_[t] : 0.0; }
    /// Whether each frame's weights were recorded.
    bool withWeights() const { return withWeights_; }

private:
    RunRecord() = default;
    struct Source {
        std::string path;
        std::FILE* file = nullptr;
    };
    struct FrameAt {
        int frame = 0;
        size_t source = 0;
        long long offset = 0;
    };
    void writeHeader();
    /// A recording read back: its first frame, bounds and largest move.
    struct Part {
        int firstFrame = 0;
        ViewBounds bounds;
        double maxMove = 0;
        std::vector<double> targetMaxMoves;
    };
    void mergeInFrameOrder(std::vector<Part>& parts);

    RunInfo run_;
    bool withWeights_ = false;
    std::vector<RecordedTarget> targets_;
    std::vector<RecordedCollider> colliders_;
    std::string keepPath_;  ///< empty: the file is temporary
    std::vector<Source> sources_;  ///< the files read; while recording, the one written
    mutable std::mutex fileMutex_;
    std::vector<FrameAt> frames_;
    long long end_ = 0;
    bool committed_ = false;
    ViewBounds bounds_;
    double maxMove_ = 0;
    std::vector<double> targetMaxMoves_;  ///< per target, in targets_ order
};

}  // namespace runner

#endif
