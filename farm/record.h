// A chunk's record, DIR/.farm/chunk-NNNN.json: written last and atomically by its task,
// only when the runner wrote every file of its frames. It lists the frames, every file the
// chunk wrote (size, SHA-256), the SHA-256 of the scene, of every input file and of the
// plug-in, and the runner's version, so that the merge can tell chunks of other inputs.
#ifndef TENVIK_FARM_RECORD_H
#define TENVIK_FARM_RECORD_H

#include <map>
#include <string>
#include <vector>

#include "farm/plan.h"
#include "farm/sha256.h"

namespace farm {

struct RecordedFile {
    std::string name;  ///< relative to the chunk's folder ('/' between folders), e.g. out/T_0001.obj
    FileDigest digest;
};

struct ChunkRecord {
    int index = 0;
    int first = 0, last = 0;
    std::vector<RecordedFile> files;
    std::string sceneSha256;
    std::map<std::string, std::string> inputs;  ///< absolute path -> SHA-256 (the scene too)
    std::string pluginSha256;
    std::string runnerVersion;
    std::string runnerSha256;  ///< of the runner's program file
    std::string host;
    double startedAt = 0;  ///< seconds since the epoch, when the runner started
    double seconds = 0;    ///< the runner's wall time
};

/// The input files a chunk's run reads: the scene, every mesh file (of a sequence, the files
/// of the chunk's frames and of the set-up frame) and every weight file, absolute. The scene
/// is read as JSON only. Throws FarmError.
std::vector<std::string> chunkInputFiles(const std::string& scenePath, const Chunk& chunk);

/// Every regular file under dir but those named in skip (at its top), by name relative to
/// it, sorted. Throws FarmError.
std::vector<RecordedFile> digestFolder(const std::string& dir, const std::vector<std::string>& skip);

/// Throws FarmError.
void writeRecord(const std::string& path, const ChunkRecord& record);
/// Throws FarmError when the file is missing or is not a whole record.
ChunkRecord readRecord(const std::string& path);

}  // namespace farm

#endif
