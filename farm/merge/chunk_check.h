// Whether a chunk's record can be trusted and merged: complete, of the chunk's frames,
// listing exactly the files a run of those frames writes (runner/outputs/run_parts.h), and
// made from the scene, input files, plug-in and runner there now. A chunk the merge refuses
// keeps its record and gets a mark beside it (refused.json, with the reason), so that a
// restored input makes it good again; submit --resume runs the chunks whose record is
// missing, made from other inputs, or marked for faults of its own files.
#ifndef TENVIK_FARM_CHUNK_CHECK_H
#define TENVIK_FARM_CHUNK_CHECK_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "farm/plan.h"
#include "farm/record.h"
#include "runner/outputs/run_parts.h"

namespace farm {

/// A chunk that cannot be merged, and why.
struct ChunkFault {
    Chunk chunk;
    std::string reason;
    /// Its record or files (its copies of the material files among them) are at fault, not
    /// the inputs in its record: it must run again whatever those are now.
    bool ownFiles = false;
};

/// The complete records of the plan's chunks, by index; a fault for each chunk without one
/// (saying what its task said, when it said anything) or whose record is of other frames.
std::map<int, ChunkRecord> readRecords(const FarmPlan& plan, std::vector<ChunkFault>& faults);

/// Why the record's files are not those of a run of its chunk's frames (a name that no such
/// run writes, a folder or ".." in a name, a frame or cache left out, a file missing or of
/// another size than recorded); empty when they are.
std::string recordFilesFault(const FarmPlan& plan, const Chunk& chunk, const ChunkRecord& record,
                             const runner::PartFiles& parts);

/// The inputs as they are now, each file's digest taken once.
class InputsNow {
public:
    explicit InputsNow(const FarmPlan& plan) : plan_(plan) {}
    /// Why the record was made from a scene, input, plug-in or runner other than the one there
    /// now ("made from another /shot/bunny.obj than the one there now ..."); empty when not.
    std::string staleReason(const ChunkRecord& record);

private:
    const std::string& digest(const std::string& path);
    const FarmPlan& plan_;
    std::map<std::string, std::string> digests_;  ///< path -> SHA-256, "" when it cannot be read
    std::optional<std::string> runnerVersion_;
};

/// The merge's mark on a chunk it refused.
struct RefusalMark {
    std::string reason;
    bool ownFiles = false;
};
void markRefused(const FarmPlan& plan, const ChunkFault& fault);
std::optional<RefusalMark> readRefusal(const FarmPlan& plan, const Chunk& chunk);
void clearRefusal(const FarmPlan& plan, const Chunk& chunk);

/// Whether each chunk needs to run (again) for a merge: no complete record of its frames,
/// made from other inputs than those there now, or marked for faults of its own files.
std::vector<bool> chunksToRun(const FarmPlan& plan);

}  // namespace farm

#endif
