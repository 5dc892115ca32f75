/*
 * Describes the merged files as lists of pieces, mostly references to chunk files with their
 * recorded digests, so that little more than PC2 headers and the reports is read here. PartFiles
 * sorts the recorded out/ names into kinds, and each join picks its own. The PC2 and report joins
 * need a record for every chunk of the plan. Differing rest meshes become faults, while a bad
 * cache or report throws.
 */
#include "farm/merge/merge_join.h"

#include <algorithm>
#include <filesystem>

#include "farm/files.h"
#include "runner/outputs/pc2_join.h"
#include "runner/outputs/report_join.h"

namespace farm {
namespace {

namespace fs = std::filesystem;

// The pointer refers into the record and lasts only as long as it does; null means the name is not
// listed.
const RecordedFile* recordedFile(const ChunkRecord& record, const std::string& name) {
    auto it = std::find_if(record.files.begin(), record.files.end(),
                           [&](const RecordedFile& f) { return f.name == name; });
    return it == record.files.end() ? nullptr : &*it;
}

/// One target's PC2: its header for the whole run, then each chunk's samples.
MergedFile joinPc2(const FarmPlan& plan, const std::map<int, ChunkRecord>& records, const std::string& name) {
    MergedFile file;
    file.path = (fs::path(plan.outDir) / name).string();
    uint32_t points = 0;
    for (const Chunk& chunk : plan.chunks()) {
        const RecordedFile* recorded = recordedFile(records.at(chunk.index), "out/" + name);
        const std::string path = (fs::path(plan.chunkOutDir(chunk)) / name).string();
        if (!recorded) throw ChunkFileError(chunk.index, "its record lists no out/" + name);
        try {
            // Only the header is read here. The size passed is the recorded one, and the piece
            // made below carries the recorded digest for the check of the whole file.
            const uint32_t n = runner::pc2PartPoints(path, readFilePrefix(path, runner::kPc2HeaderBytes), chunk.first, chunk.last, recorded->digest.size);
            // Chunk 1 sets the count that the others must match, since one header has to describe
            // all the samples. Thrown inside the try, the error gets this chunk's index from the
            // handler below.
            if (chunk.index > 1 && n != points)
                throw runner::PartError(path + " holds " + std::to_string(n) + " points, chunk 1's " +
                                        std::to_string(points));
            points = n;
        } catch (const runner::PartError& e) {
            throw ChunkFileError(chunk.index, e.what());
        }
        file.pieces.push_back(Piece::ofFile(path, recorded->digest, chunk.index, runner::kPc2HeaderBytes));
    }
    // The header is made last because the point count is known only after the loop, yet it goes in
    // front: three chunks give four pieces, the joined header and three files, each read from past
    // its own header.
    file.pieces.insert(file.pieces.begin(), Piece::ofBytes(runner::pc2JoinedHeader(points, plan.firstFrame, plan.lastFrame)));
    return file;
}

}  // namespace

std::vector<MergedFile> joinPerFrameFiles(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                                          const runner::PartFiles& parts, std::vector<ChunkFault>& faults) {
    const std::vector<Chunk> chunks = plan.chunks();
    std::vector<MergedFile> files;
    std::map<std::string, std::pair<FileDigest, int>> seen;  // a rest mesh: the first chunk's
    for (const auto& [index, record] : records) {
        const Chunk& chunk = chunks[static_cast<size_t>(index - 1)];
        for (const RecordedFile& f : record.files) {
            if (f.name.rfind("out/", 0) != 0) continue;
            const std::string name = f.name.substr(4);
            const runner::PartFileKind kind = parts.kindOf(name, chunk.first, chunk.last);
            if (kind != runner::PartFileKind::PerFrame && kind != runner::PartFileKind::RestMesh) continue;
            // Records are walked by ascending index, so the entry kept is the lowest chunk's. A
            // later equal digest is dropped and a different one is a fault; either way one output
            // path gets one file.
            auto [it, added] = seen.emplace(name, std::make_pair(f.digest, index));
            if (!added) {
                if (it->second.first.sha256 != f.digest.sha256)
                    faults.push_back({chunk, "its " + name + " differs from chunk " + std::to_string(it->second.second) +
                                                 "'s", true});
                continue;
            }
            const std::string path = (fs::path(plan.chunkDir(chunk)) / f.name).string();
            files.push_back({(fs::path(plan.outDir) / name).string(), {Piece::ofFile(path, f.digest, index)}});
        }
    }
    return files;
}

std::vector<MergedFile> joinPc2Caches(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                                      const runner::PartFiles& parts) {
    std::vector<MergedFile> files;
    if (records.empty()) return files;
    const Chunk first = plan.chunks().front();
    // The first record's list decides which targets are joined. A cache that another chunk's
    // record lacks is caught in joinPc2(), where the lookup gives null.
    for (const RecordedFile& f : records.begin()->second.files)
        if (f.name.rfind("out/", 0) == 0 &&
            parts.kindOf(f.name.substr(4), first.first, first.last) == runner::PartFileKind::Cache)
            files.push_back(joinPc2(plan, records, f.name.substr(4)));
    return files;
}

MergedFile joinReports(const FarmPlan& plan, const std::map<int, ChunkRecord>& records) {
    std::vector<std::string> entries;
    for (const Chunk& chunk : plan.chunks()) {
        const RecordedFile* recorded = recordedFile(records.at(chunk.index), "report.json");
        if (!recorded) throw ChunkFileError(chunk.index, "its record lists no report.json");
        // The text read is checked against the record before it is used.
        const std::string path = plan.chunkReportPath(chunk);
        // The entries are taken from this same string, so a file changed on disk after the check
        // cannot reach the joined report.
        const std::string text = readWholeFile(path);
        if (text.size() != recorded->digest.size || sha256Hex(text) != recorded->digest.sha256)
            throw ChunkFileError(chunk.index, path + " is not the file its record lists");
        try {
            entries.push_back(runner::reportPartEntries(text, path, chunk.first, chunk.last));
        } catch (const runner::PartError& e) {
            throw ChunkFileError(chunk.index, e.what());
        }
    }
    return {plan.options.reportPath, {Piece::ofBytes(runner::joinedReport(entries))}};
}

}  // namespace farm
