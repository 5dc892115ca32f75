// The farm run as submit fixed it, kept in DIR/.farm/plan.json: the scene, the frames and
// their chunks, the run options, and the runner and plug-in every task uses.
#ifndef TENVIK_FARM_PLAN_H
#define TENVIK_FARM_PLAN_H

#include <optional>
#include <string>
#include <vector>

#include "runner/cli/cli.h"

namespace farm {

struct Chunk {
    int index = 1;  ///< 1-based: the Slurm array index
    int first = 1;  ///< frames, inclusive
    int last = 1;
    int frameCount() const { return last - first + 1; }
};

/// Frames first..last in chunks of size frames, in order (the last may be shorter).
std::vector<Chunk> splitFrames(int first, int last, int size);

/// A Slurm submission of some chunks (an array job) and the merge job after it.
struct SlurmSubmission {
    std::string arrayJob;
    std::vector<int> chunks;
    std::string mergeJob;
};

struct FarmPlan {
    std::string outDir;     ///< absolute
    std::string scenePath;  ///< absolute
    int firstFrame = 1, lastFrame = 1;
    bool framesGiven = false;  ///< --frames was given (else the scene's frames)
    int chunkSize = 1;
    /// The tenvik-run options given to submit, as given (a path's value made absolute), and
    /// as the runner's own parser reads them.
    std::vector<std::string> runArguments;
    runner::RunOptions options;
    std::string runnerPath;                    ///< absolute
    std::string pluginPath;                    ///< absolute
    std::string farmPath;                      ///< absolute: the tenvik-farm that tasks and the merge run
    std::vector<std::string> submitArguments;  ///< from "submit" on, as given, for the --resume command
    std::string submitFolder;                  ///< absolute: where submit ran (its arguments' paths start there)
    std::vector<SlurmSubmission> slurm;

    std::vector<Chunk> chunks() const { return splitFrames(firstFrame, lastFrame, chunkSize); }
    /// Whether the chunks keep their frames for the outputs built at the merge.
    bool recordsFrames() const { return options.png || options.cacheGlb || options.viewer; }
    /// Everything but the Slurm jobs and the submit arguments agrees.
    bool sameRun(const FarmPlan& other) const;

    std::string farmDir() const;  ///< DIR/.farm
    /// A chunk's folder DIR/.farm/chunk-0001 holds: out/ (the runner's --out), report.json
    /// (its --report), frames.rec (its recorded frames), run.log (the runner's output),
    /// state.json (what its task is doing) and record.json (written last).
    std::string chunkDir(const Chunk& chunk) const;
    std::string chunkOutDir(const Chunk& chunk) const;
    std::string recordPath(const Chunk& chunk) const;
    std::string statePath(const Chunk& chunk) const;
    std::string logPath(const Chunk& chunk) const;
    std::string chunkReportPath(const Chunk& chunk) const;
    std::string chunkRecordingPath(const Chunk& chunk) const;

    /// The tenvik-run arguments of a chunk, runner first.
    std::vector<std::string> runnerArguments(const Chunk& chunk) const;
    /// The shell command that runs a chunk's task / the merge.
    std::vector<std::string> taskCommand(const Chunk& chunk) const;
    std::vector<std::string> mergeCommand() const;
    /// The submit command again with --resume, as a shell line.
    std::string resumeLine() const;
};

/// DIR/.farm/plan.json of the farm run in dir. Throws FarmError.
std::string planPath(const std::string& outDir);
FarmPlan readPlan(const std::string& outDir);
/// Writes it atomically. Throws FarmError.
void writePlan(const FarmPlan& plan);

/// Absolute and lexically normal.
std::string absolutePath(const std::string& path);

/// "0001" for 1.
std::string frameText(int frame);

}  // namespace farm

#endif
