/*
 * Builds the merged outputs in a scratch folder and renames them over their final paths at the
 * end. The constructor empties the folder; stageJoined and stageWholeRun then fill it and queue
 * (staged, final) pairs through addMove, while moveIntoPlace works through that queue. The report
 * is the exception: it is held open as an AtomicFile and committed after the renames. Outputs
 * found unchanged are counted and not queued, so an error during staging leaves the final files as
 * they were.
 */
#include "farm/merge/merge_stage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runner/outputs/run_parts.h"
#include "runner/scene/scene_error.h"
#include "threads/parallel.h"

namespace farm {
namespace {

namespace fs = std::filesystem;

/// The merge copies files on up to 8 threads: more gain nothing on the shared file systems
/// that farms write to.
constexpr unsigned kCopyThreads = 8;

// Tasks can run at the same time on several threads, so each one must write only to what belongs
// to its own index.
void forEach(size_t count, const std::function<void(size_t)>& task) {
    threads::parallelFor(
        count, 1,
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) task(i);
        },
        kCopyThreads);
}

// An existing folder is no error, so this can be called for each file even when many share a
// parent.
void makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FarmError("cannot create " + folder.string() + ": " + ec.message());
}

/// The file a path in DIR leads to: a link is written through, as the runner does.
std::string writtenThrough(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec).string() : path;
}

// One piece to copy and its byte position in the staged file. The pointer leads into the caller's
// MergedFile list, which must outlive the tasks.
struct PieceTask {
    std::string path;
    const Piece* piece;
    uint64_t offset;
};

}  // namespace

Staging::Staging(const FarmPlan& plan) : plan_(plan), dir_((fs::path(plan.farmDir()) / "merging").string()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (ec) throw FarmError("cannot remove " + dir_ + ": " + ec.message());
    makeFolder(dir_);
}

Staging::~Staging() {
    report_.reset();  // removes its temporary file when not committed
    // A failed removal is ignored here, since a destructor must not throw.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Staging::stageJoined(const std::vector<MergedFile>& files) {
    // A vector<char>, not vector<bool>: threads write neighbouring elements at once, and packed
    // bits would make that a data race.
    std::vector<char> same(files.size(), 0);
    forEach(files.size(), [&](size_t i) { same[i] = alreadyThere(files[i]); });
    std::vector<PieceTask> tasks;
    for (size_t i = 0; i < files.size(); ++i) {
        const MergedFile& file = files[i];
        if (same[i]) {
            ++unchanged_;
        } else if (file.path == plan_.options.reportPath) {
            // The report can lie outside outDir, so it has no place in the staging folder. Its
            // pieces go in one after another on the calling thread.
            report_ = std::make_unique<runner::AtomicFile>(file.path);
            streamPieces(file.pieces, [&](const char* data, size_t n) { report_->write(std::string_view(data, n)); });
        } else {
            // The layout below outDir is kept: /job/out/cache/a.pc2 is staged as
            // merging/cache/a.pc2.
            const fs::path at = fs::path(dir_) / fs::path(file.path).lexically_relative(plan_.outDir);
            makeFolder(at.parent_path());
            StagedFile(at.string()).close();  // made empty now: the pieces are written at their places
            // Offsets are the running sum of the piece sizes: pieces of 100, 40 and 7 bytes start
            // at 0, 100 and 140. They come from the recorded sizes, before any chunk file is
            // opened.
            uint64_t offset = 0;
            for (const Piece& piece : file.pieces) {
                tasks.push_back({at.string(), &piece, offset});
                offset += piece.size();
            }
            addMove(at.string(), file.path);
        }
    }
    // Every piece of every file is one task: a PC2's chunks are copied side by side.
    forEach(tasks.size(), [&](size_t i) {
        StagedFile into(tasks[i].path, tasks[i].offset);
        streamPieces({*tasks[i].piece}, [&](const char* data, size_t n) { into.write(data, n); });
        into.close();
    });
}

void Staging::stageWholeRun(const std::map<int, ChunkRecord>& records, const runner::LoadedScene& scene,
                            runner::WholeRunContext& context) {
    const std::vector<Chunk> chunks = plan_.chunks();
    // The map is ordered by chunk index, so the recordings, and the paths made from them, are in
    // frame order. Indexes are 1-based: record 3 belongs to chunks[2].
    std::vector<Piece> recordings;
    for (const auto& [index, record] : records)
        for (const RecordedFile& f : record.files)
            if (f.name == "frames.rec")
                recordings.push_back(Piece::ofFile(plan_.chunkRecordingPath(chunks[size_t(index - 1)]), f.digest, index));
    forEach(recordings.size(), [&](size_t i) {
        // The digest is checked before the recording is parsed; this error already names its
        // chunk, so it stays outside the try.
        checkPiece(recordings[i]);
        const Chunk& chunk = chunks[size_t(recordings[i].chunk - 1)];
        try {
            runner::checkPartRecording(recordings[i].path, scene, chunk.first, chunk.last);
        } catch (const std::runtime_error& e) {  // OutputError, PartError
            throw ChunkFileError(chunk.index, e.what());
        }
    });
    runner::RunOptions options;
    options.outDir = dir_;
    options.png = plan_.options.png;
    options.pngWeights = plan_.options.pngWeights;
    options.cacheGlb = plan_.options.cacheGlb;
    options.viewer = plan_.options.viewer;
    std::vector<std::string> paths, made;
    for (const Piece& p : recordings) paths.push_back(p.path);
    try {
        made = runner::writeWholeRunFromParts(paths, scene, options, dir_, &context);
    } catch (const std::runtime_error& e) {  // OutputError, SceneError, PartError
        throw FarmError(e.what());
    }
    for (const std::string& file : made) {
        const std::string target = (fs::path(plan_.outDir) / fs::path(file).lexically_relative(dir_)).string();
        // Noted before the comparison, so the page is listed even when it turns out unchanged.
        if (fs::path(file).filename() == "index.html") viewerPages_.push_back(target);
        if (sameBytes(file, writtenThrough(target))) {
            std::error_code ec;
            fs::remove(file, ec);
            ++unchanged_;
        } else {
            addMove(file, target);
        }
    }
}

void Staging::addMove(const std::string& staged, const std::string& target) { moves_.emplace_back(staged, target); }

void Staging::moveIntoPlace() {
    for (const auto& [staged, final] : moves_) {
        // A rename onto a link would replace the link itself, so its destination is looked up
        // first.
        const std::string target = writtenThrough(final);
        makeFolder(fs::path(target).parent_path());
        if (std::rename(staged.c_str(), target.c_str()) != 0)
            throw FarmError("cannot move " + staged + " to " + target + ": " + std::strerror(errno));
    }
    // Last, so that a failed rename leaves the new report uncommitted.
    if (report_) report_->commit();
}

}  // namespace farm
