#include "farm/merge.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/record.h"
#include "farm/sha256.h"
#include "farm/task.h"
#include "runner/run/closing_lines.h"
#include "runner/outputs/material_files.h"
#include "runner/outputs/material_output.h"
#include "runner/files/output_file.h"
#include "runner/outputs/pc2_cache.h"
#include "runner/outputs/run_record.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"
#include "runner/outputs/viewer.h"
#include "runner/outputs/whole_run.h"

namespace farm {
namespace {

namespace fs = std::filesystem;

/// A chunk's file that is not what its record lists.
class ChunkFileError : public FarmError {
public:
    ChunkFileError(int chunkIndex, const std::string& what) : FarmError(what), chunk(chunkIndex) {}
    int chunk;
};

/// A chunk that cannot be merged, and why.
struct ChunkFault {
    Chunk chunk;
    std::string reason;
};

/// Part of an output file: bytes in memory, or a chunk's file from byte `skip` on (the whole
/// file is read, so that its SHA-256 is checked against the chunk's record).
struct Piece {
    std::string bytes;
    std::string path;
    uint64_t skip = 0;
    FileDigest expected;
    int chunk = 0;  ///< for messages; 0: an input file (a material file copied as one run copies it)
    std::string name;

    uint64_t size() const { return path.empty() ? bytes.size() : expected.size - skip; }
};

/// One output of the merged run: its final path and what it is made of.
struct MergedFile {
    std::string path;
    std::vector<Piece> pieces;
    uint64_t size() const {
        uint64_t total = 0;
        for (const Piece& p : pieces) total += p.size();
        return total;
    }
};

class InputFile {
public:
    explicit InputFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw FarmError("cannot read " + path + ": " + std::strerror(errno));
    }
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    /// Up to n bytes; 0 at the end.
    size_t read(char* into, size_t n) {
        for (;;) {
            const ssize_t got = ::read(fd_, into, n);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR) throw FarmError("cannot read " + path_ + ": " + std::strerror(errno));
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

constexpr size_t kBlock = size_t(4) << 20;

/// A file of the staging folder (no temporary name needed there), written from offset on
/// (a new empty file without one), its close checked.
class StagedFile {
public:
    explicit StagedFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw FarmError("cannot write " + path + ": " + std::strerror(errno));
    }
    StagedFile(const std::string& path, uint64_t offset) : path_(path), offset_(static_cast<off_t>(offset)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw FarmError("cannot write " + path + ": " + std::strerror(errno));
    }
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    void write(const char* data, size_t n) {
        while (n > 0) {
            const ssize_t put = ::pwrite(fd_, data, n, offset_);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw FarmError("cannot write " + path_ + ": " + std::strerror(put < 0 ? errno : ENOSPC));
            data += put;
            n -= static_cast<size_t>(put);
            offset_ += put;
        }
    }
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw FarmError("cannot write " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    int fd_ = -1;
    off_t offset_ = 0;
};

/// Runs task(0) .. task(count - 1) on up to 8 threads; rethrows the first exception after
/// every thread has ended (the others stop taking tasks).
template <class Task>
void parallelFor(size_t count, Task&& task) {
    const size_t threads =
        std::min<size_t>({count, size_t(8), size_t(std::max(1u, std::thread::hardware_concurrency()))});
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex firstMutex;
    auto work = [&]() {
        for (size_t i = 0; !failed && (i = next++) < count;) {
            try {
                task(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(firstMutex);
                if (!first) first = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    if (first) std::rethrow_exception(first);
}

/// Streams the pieces in order to sink(data, n), checking every chunk file's size and SHA-256
/// against its record. Throws FarmError naming the chunk and file that changed.
template <class Sink>
void streamPieces(const std::vector<Piece>& pieces, Sink&& sink) {
    std::vector<char> buffer(kBlock);
    for (const Piece& piece : pieces) {
        if (piece.path.empty()) {
            sink(piece.bytes.data(), piece.bytes.size());
            continue;
        }
        InputFile in(piece.path);
        Sha256 digest;
        uint64_t at = 0;
        for (;;) {
            const size_t got = in.read(buffer.data(), buffer.size());
            if (got == 0) break;
            digest.add(buffer.data(), got);
            const uint64_t start = at;
            at += got;
            if (at > piece.skip) {
                const uint64_t from = std::max<uint64_t>(start, piece.skip) - start;
                sink(buffer.data() + from, got - static_cast<size_t>(from));
            }
        }
        if (at == piece.expected.size && digest.hex() == piece.expected.sha256) continue;
        if (piece.chunk == 0) throw FarmError(piece.path + " changed while the merge read it");
        throw ChunkFileError(piece.chunk, piece.path + " is not the file its record lists (" +
                                              (at != piece.expected.size ? "size " + std::to_string(at) +
                                                                               ", recorded " +
                                                                               std::to_string(piece.expected.size)
                                                                         : std::string("its SHA-256 differs")) +
                                              ")");
    }
}

/// True when the file at path holds exactly the pieces' bytes (the chunk files checked).
bool alreadyThere(const MergedFile& file) {
    std::error_code ec;
    const fs::path target = fs::is_symlink(file.path, ec) ? fs::weakly_canonical(file.path, ec) : fs::path(file.path);
    if (!fs::is_regular_file(target, ec) || fs::file_size(target, ec) != file.size()) return false;
    InputFile existing(target.string());
    std::vector<char> theirs(kBlock);
    bool same = true;
    streamPieces(file.pieces, [&](const char* data, size_t n) {
        while (same && n > 0) {
            const size_t got = existing.read(theirs.data(), std::min(n, theirs.size()));
            if (got == 0 || std::memcmp(theirs.data(), data, got) != 0) same = false;
            data += got;
            n -= got;
        }
    });
    return same;
}

std::string framesText(const Chunk& c) { return "frames " + std::to_string(c.first) + "-" + std::to_string(c.last); }

/// True when both are regular files with the same bytes.
bool sameBytes(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (!fs::is_regular_file(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
    InputFile x(a), y(b);
    std::vector<char> bx(kBlock), by(kBlock);
    for (;;) {
        size_t got = x.read(bx.data(), bx.size());
        size_t have = 0;
        while (have < got) {
            const size_t n = y.read(by.data() + have, got - have);
            if (n == 0) return false;
            have += n;
        }
        if (got == 0) return y.read(by.data(), 1) == 0;
        if (std::memcmp(bx.data(), by.data(), got) != 0) return false;
    }
}

/// Pictures, contact sheet, glb and viewer, made into dir from every chunk's recorded frames
/// (each recording checked against its chunk's record first) with the runner's own code, as
/// one run makes them at its end; context gives the glb its materials and takes back its
/// warnings and the viewer's preview. Returns the paths written. Throws FarmError
/// (ChunkFileError for a recording that is not what its record lists).
std::vector<std::string> buildWholeRunOutputs(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                                              const runner::LoadedScene& scene, const std::string& dir,
                                              runner::WholeRunContext& context) {
    const std::vector<Chunk> chunks = plan.chunks();
    std::vector<Piece> recordings;
    for (const auto& [index, record] : records) {
        auto it = std::find_if(record.files.begin(), record.files.end(),
                               [](const RecordedFile& f) { return f.name == "frames.rec"; });
        if (it == record.files.end()) throw ChunkFileError(index, "its record lists no recorded frames (frames.rec)");
        Piece piece;
        piece.path = plan.chunkRecordingPath(chunks[static_cast<size_t>(index - 1)]);
        piece.expected = it->digest;
        piece.chunk = index;
        recordings.push_back(piece);
    }
    parallelFor(recordings.size(), [&](size_t i) { streamPieces({recordings[i]}, [](const char*, size_t) {}); });
    runner::RunOptions options;
    options.outDir = dir;
    options.png = plan.options.png;
    options.pngWeights = plan.options.pngWeights;
    options.cacheGlb = plan.options.cacheGlb;
    options.viewer = plan.options.viewer;
    try {
        if (options.viewer) runner::checkViewerScript(dir);
        std::vector<std::string> paths;
        for (const Piece& p : recordings) paths.push_back(p.path);
        const std::unique_ptr<runner::RunRecord> record = runner::RunRecord::open(paths, scene);
        return runner::writeWholeRunOutputs(*record, runner::wholeRunOutputs(options, false), dir, &context);
    } catch (const runner::SceneError& e) {
        throw FarmError(e.what());
    } catch (const runner::OutputError& e) {
        throw FarmError(e.what());
    }
}

/// A chunk's file of out/ that its runner copied from a material file: neither an OBJ nor a
/// PC2 (the runner writes nothing else there).
bool materialCopyName(const std::string& name) {
    const std::string extension = fs::path(name).extension().string();
    return extension != ".obj" && extension != ".pc2";
}

/// The material files as one run into DIR finds them (read for the glb's materials, and the
/// copies it writes), and the copies each chunk's run made in its own folder: the same names
/// (they do not depend on the folder) and bytes, but of every material file, as a chunk's
/// folder never holds one already.
struct MaterialPlan {
    runner::MaterialFiles oneRun;
    bool copies = false;  ///< one run writes oneRun's copies (it writes OBJs)
    /// name in a chunk's out/ -> the bytes it must hold, and the file it was copied from
    std::map<std::string, std::pair<FileDigest, std::string>> chunkCopies;
};

MaterialPlan planMaterials(const FarmPlan& plan, const runner::LoadedScene& scene) {
    MaterialPlan materials;
    const RunOptionsForChunks& o = plan.options;
    materials.copies = !o.noObj || o.cachePc2;
    if (!materials.copies && !o.cacheGlb) return materials;
    const std::vector<const standin::ObjectDesc*> targets = runner::sceneTargets(scene);
    std::vector<std::string> meshFiles;
    for (const standin::ObjectDesc* target : targets) meshFiles.push_back(runner::meshFileOf(*target, scene.directory));
    materials.oneRun = runner::MaterialFiles::find(targets, meshFiles, plan.outDir);
    if (!materials.copies) return materials;
    const runner::MaterialFiles inChunk =
        runner::MaterialFiles::find(targets, meshFiles, plan.chunkOutDir(plan.chunks().front()));
    for (const runner::MaterialCopy& copy : inChunk.copies()) {
        const FileDigest digest = copy.text ? FileDigest{copy.text->size(), sha256Hex(*copy.text)} : digestFile(copy.source);
        materials.chunkCopies[fs::path(copy.output).filename().string()] = {digest, copy.source};
    }
    return materials;
}

/// Faults for chunks whose copies of the material files are not what the material files
/// there now give (the chunks copied them; one run now would copy these).
void checkMaterialCopies(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                         const MaterialPlan& materials, std::vector<ChunkFault>& faults) {
    const std::vector<Chunk> chunks = plan.chunks();
    for (const auto& [index, record] : records) {
        std::string reason;
        std::set<std::string> found;
        for (const RecordedFile& f : record.files) {
            if (f.name.rfind("out/", 0) != 0) continue;
            const std::string name = f.name.substr(4);
            auto it = materials.chunkCopies.find(name);
            if (it == materials.chunkCopies.end()) {
                if (materialCopyName(name) && reason.empty())
                    reason = "its " + f.name + " is of a material file that a run would not copy now (one that "
                             "cannot be read now, or that the meshes no longer name)";
                continue;
            }
            found.insert(name);
            if (f.digest.sha256 != it->second.first.sha256 && reason.empty())
                reason = "made from another " + it->second.second + " than the one there now (its copy " + f.name +
                         " differs)";
        }
        for (const auto& [name, expected] : materials.chunkCopies)
            if (!found.count(name) && reason.empty())
                reason = "made without " + expected.second + " (it could not be read when the chunk ran)";
        if (!reason.empty()) faults.push_back({chunks[static_cast<size_t>(index - 1)], reason});
    }
}

/// The chunk's records, each checked against its chunk; faults for those that are not.
std::map<int, ChunkRecord> readRecords(const FarmPlan& plan, std::vector<ChunkFault>& faults) {
    std::map<int, ChunkRecord> records;
    for (const Chunk& chunk : plan.chunks()) {
        try {
            ChunkRecord record = readRecord(plan.recordPath(chunk));
            if (record.first != chunk.first || record.last != chunk.last)
                throw FarmError("its record is of frames " + std::to_string(record.first) + "-" +
                                std::to_string(record.last));
            for (const RecordedFile& f : record.files) {
                std::error_code ec;
                const std::string path = (fs::path(plan.chunkDir(chunk)) / f.name).string();
                if (!fs::is_regular_file(path, ec)) throw FarmError(path + ", listed in its record, is missing");
                if (fs::file_size(path, ec) != f.digest.size)
                    throw FarmError(path + " is not the size its record lists");
            }
            records[chunk.index] = std::move(record);
        } catch (const FarmError& e) {
            std::string reason = e.what();
            if (reason.rfind("no record", 0) == 0) {
                // Say what the task said, when it said anything.
                const ChunkState state = readChunkState(plan, chunk);
                if (state.state == "failed") reason = "failed: " + state.reason;
                else if (state.state == "running")
                    reason = "not complete: its task is running, or ended without its record";
                else if (state.state == "done") reason = "not complete: its record is missing";
                else reason = "not run (no record)";
            }
            faults.push_back({chunk, reason});
        }
    }
    return records;
}

/// Faults for chunks made from a scene, input file, plug-in or runner other than the ones
/// there now (the inputs of the run that the merge stands for).
void checkSameInputs(const FarmPlan& plan, const std::map<int, ChunkRecord>& records, std::vector<ChunkFault>& faults) {
    if (records.empty()) return;
    const std::vector<Chunk> chunks = plan.chunks();
    std::map<std::string, std::string> now;  // path -> SHA-256 ("" when it cannot be read)
    auto current = [&](const std::string& path) -> const std::string& {
        auto it = now.find(path);
        if (it != now.end()) return it->second;
        std::string sha;
        try {
            sha = digestFile(path).sha256;
        } catch (const FarmError&) {
        }
        return now[path] = sha;
    };
    std::string runnerNow;
    try {
        runnerNow = runnerVersion(plan.runnerPath, plan.pluginPath);
    } catch (const FarmError& e) {
        runnerNow = std::string("(") + e.what() + ")";
    }
    for (const auto& [index, record] : records) {
        const Chunk& chunk = chunks[static_cast<size_t>(index - 1)];
        std::string reason;
        if (record.pluginSha256 != current(plan.pluginPath))
            reason = "made with another plug-in than " + plan.pluginPath + " (its SHA-256 differs)";
        else if (record.runnerVersion != runnerNow)
            reason = "made with another runner (" + record.runnerVersion + ", now " + runnerNow + ")";
        else if (record.runnerSha256 != current(plan.runnerPath))
            reason = "made with another build of the runner than " + plan.runnerPath + " (its SHA-256 differs)";
        for (const auto& [path, sha] : record.inputs) {
            if (!reason.empty()) break;
            const std::string& there = current(path);
            if (there != sha)
                reason = there.empty() ? "made from " + path + ", which cannot be read now"
                                       : "made from another " + path + " than the one there now (its SHA-256 differs)";
        }
        if (!reason.empty()) faults.push_back({chunk, reason});
    }
}

/// A chunk that cannot be merged as it is is no longer complete: its record goes, so that
/// submit --resume runs it again.
void dropRecords(const FarmPlan& plan, const std::vector<ChunkFault>& faults) {
    for (const ChunkFault& f : faults) {
        std::error_code ec;
        fs::remove(plan.recordPath(f.chunk), ec);
    }
}

/// The 32-byte header of a chunk's PC2: points and samples, checked against the chunk.
uint32_t pc2Points(const std::string& path, const Chunk& chunk, uint64_t size) {
    InputFile in(path);
    char header[32];
    size_t got = 0;
    while (got < sizeof header) {
        const size_t n = in.read(header + got, sizeof header - got);
        if (n == 0) break;
        got += n;
    }
    auto u32 = [&](int at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(header[at + k]);
        return v;
    };
    float start = 0;
    const uint32_t startBits = u32(20);
    std::memcpy(&start, &startBits, sizeof start);
    if (got != sizeof header || std::memcmp(header, "POINTCACHE2\0", 12) != 0 || u32(12) != 1)
        throw FarmError(path + " is not a PC2 point cache");
    const uint32_t points = u32(16), samples = u32(28);
    if (samples != static_cast<uint32_t>(chunk.frameCount()) || start != static_cast<float>(chunk.first) ||
        size != 32 + uint64_t(points) * 12 * samples)
        throw FarmError(path + " does not hold frames " + std::to_string(chunk.first) + "-" +
                        std::to_string(chunk.last));
    return points;
}

/// The chunk report's frame entries: the text between its opening and closing lines.
std::string reportEntries(const std::string& path) {
    const std::string s = readWholeFile(path);
    const std::string head = "{\"frames\": [\n  ", tail = "\n]}\n";
    if (s.size() < head.size() + tail.size() || s.compare(0, head.size(), head) != 0 ||
        s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
        throw FarmError(path + " is not a report of tenvik-run");
    return s.substr(head.size(), s.size() - head.size() - tail.size());
}

}  // namespace

int merge(const FarmPlan& plan, std::ostream& out) {
    const std::vector<Chunk> chunks = plan.chunks();
    std::vector<ChunkFault> faults;
    std::map<int, ChunkRecord> records = readRecords(plan, faults);
    checkSameInputs(plan, records, faults);
    auto refuse = [&]() {
        dropRecords(plan, faults);
        std::sort(faults.begin(), faults.end(),
                  [](const ChunkFault& a, const ChunkFault& b) { return a.chunk.index < b.chunk.index; });
        for (const ChunkFault& f : faults)
            std::cerr << "tenvik-farm merge: chunk " << f.chunk.index << " (" << framesText(f.chunk)
                      << "): " << f.reason << "\n";
        std::cerr << "tenvik-farm merge: nothing was changed in " << plan.outDir
                  << "; run the chunks again with: " << plan.resumeLine() << "\n";
        return 1;
    };
    if (!faults.empty()) return refuse();
    auto failed = [&](const std::string& what) {
        std::cerr << "tenvik-farm merge: " << what << "\n";
        std::cerr << "tenvik-farm merge: nothing was changed in " << plan.outDir
                  << "; run the chunks again with: " << plan.resumeLine() << "\n";
        return 1;
    };

    // The scene is read when the merge needs it: for the outputs made from the whole run, and
    // for the material files, which one run copies as seen from DIR (a file already there is
    // not copied onto itself), not as the chunks copied them into their own folders.
    std::optional<runner::LoadedScene> scene;
    MaterialPlan materials;
    bool copiedMaterials = false;
    for (const auto& [index, record] : records)
        for (const RecordedFile& f : record.files)
            copiedMaterials = copiedMaterials || (f.name.rfind("out/", 0) == 0 && materialCopyName(f.name.substr(4)));
    if (plan.options.recordsFrames() || copiedMaterials) {
        try {
            scene.emplace(runner::loadScene(plan.scenePath, runner::FrameRange{plan.firstFrame, plan.lastFrame}));
            materials = planMaterials(plan, *scene);
        } catch (const runner::SceneError& e) {
            return failed(e.what());
        } catch (const FarmError& e) {
            return failed(e.what());
        }
        checkMaterialCopies(plan, records, materials, faults);
        if (!faults.empty()) return refuse();
    }

    // What goes where: the chunks' files of out/ by name; a name in several chunks (the rest
    // meshes) must be the same file in each. The chunks' copies of material files stay out:
    // the material files are copied as one run copies them.
    std::vector<MergedFile> files;
    std::map<std::string, std::pair<FileDigest, int>> seen;
    std::map<std::string, std::vector<std::pair<int, FileDigest>>> caches;  // T.pc2 -> per chunk
    for (const auto& [index, record] : records) {
        for (const RecordedFile& f : record.files) {
            if (f.name.rfind("out/", 0) != 0) continue;
            const std::string name = f.name.substr(4);
            if (materials.chunkCopies.count(name) || materialCopyName(name)) continue;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pc2") == 0 &&
                name.find('/') == std::string::npos) {
                caches[name].push_back({index, f.digest});
                continue;
            }
            auto [it, added] = seen.emplace(name, std::make_pair(f.digest, index));
            if (!added) {
                if (it->second.first.sha256 != f.digest.sha256)
                    faults.push_back(
                        {chunks[static_cast<size_t>(index - 1)],
                         "its " + name + " differs from chunk " + std::to_string(it->second.second) + "'s"});
                continue;
            }
            Piece piece;
            piece.path = (fs::path(plan.chunkDir(chunks[static_cast<size_t>(index - 1)])) / f.name).string();
            piece.expected = f.digest;
            piece.chunk = index;
            files.push_back({(fs::path(plan.outDir) / name).string(), {piece}});
        }
    }
    if (!faults.empty()) return refuse();

    try {
        for (const auto& [name, parts] : caches) {
            if (parts.size() != chunks.size())
                throw FarmError(name + " is in " + std::to_string(parts.size()) + " of the " +
                                std::to_string(chunks.size()) + " chunks");
            MergedFile file;
            file.path = (fs::path(plan.outDir) / name).string();
            uint32_t points = 0;
            for (const auto& [index, digest] : parts) {
                const Chunk& chunk = chunks[static_cast<size_t>(index - 1)];
                Piece piece;
                piece.path = (fs::path(plan.chunkOutDir(chunk)) / name).string();
                piece.expected = digest;
                piece.skip = 32;
                piece.chunk = index;
                const uint32_t n = pc2Points(piece.path, chunk, digest.size);
                if (index != parts.front().first && n != points)
                    throw FarmError(piece.path + " holds " + std::to_string(n) + " points, chunk " +
                                    std::to_string(parts.front().first) + "'s " + std::to_string(points));
                points = n;
                file.pieces.push_back(piece);
            }
            Piece header;
            header.bytes = runner::pc2Header(points, static_cast<float>(plan.firstFrame),
                                             static_cast<uint32_t>(plan.lastFrame - plan.firstFrame + 1));
            file.pieces.insert(file.pieces.begin(), header);
            files.push_back(std::move(file));
        }
        if (materials.copies)
            for (const runner::MaterialCopy& copy : materials.oneRun.copies()) {
                Piece piece;
                if (copy.text) {
                    piece.bytes = *copy.text;
                } else {
                    piece.path = copy.source;
                    piece.expected = digestFile(copy.source);
                }
                files.push_back({copy.output, {piece}});
            }
        if (!plan.options.reportPath.empty()) {
            MergedFile report;
            report.path = plan.options.reportPath;
            std::string text = "{\"frames\": [\n  ";
            for (const Chunk& chunk : chunks) {
                const ChunkRecord& record = records.at(chunk.index);
                auto it = std::find_if(record.files.begin(), record.files.end(),
                                       [](const RecordedFile& f) { return f.name == "report.json"; });
                if (it == record.files.end())
                    throw FarmError("chunk " + std::to_string(chunk.index) + " wrote no report");
                // The chunk's report is checked against its record before its text is used.
                Piece whole;
                whole.path = plan.chunkReportPath(chunk);
                whole.expected = it->digest;
                whole.chunk = chunk.index;
                streamPieces({whole}, [](const char*, size_t) {});
                text += (chunk.index == 1 ? "" : ",\n  ") + reportEntries(whole.path);
            }
            text += "\n]}\n";
            Piece piece;
            piece.bytes = std::move(text);
            report.pieces.push_back(std::move(piece));
            files.push_back(std::move(report));
        }
    } catch (const ChunkFileError& e) {
        faults.push_back({chunks[static_cast<size_t>(e.chunk - 1)], e.what()});
        return refuse();
    } catch (const FarmError& e) {
        return failed(e.what());
    }

    // Every file is made whole under DIR/.farm/merging/ (the report beside its final name)
    // and moved into place only when all are made; a file that already holds its bytes is
    // left alone.
    const fs::path staging = fs::path(plan.farmDir()) / "merging";
    std::vector<std::pair<std::string, std::string>> moves;     // staged -> final
    std::vector<std::pair<std::string, std::string>> wholeRun;  // made from the recordings -> final
    std::unique_ptr<runner::AtomicFile> report;
    runner::WholeRunContext context;
    context.materials = &materials.oneRun;
    std::vector<std::string> viewerFiles;
    size_t unchanged = 0;
    try {
        std::error_code ec;
        fs::remove_all(staging, ec);
        if (ec) throw FarmError("cannot remove " + staging.string() + ": " + ec.message());
        fs::create_directories(staging, ec);
        if (ec) throw FarmError("cannot create " + staging.string() + ": " + ec.message());
        // Which files are not yet as they should be (each compared on a thread of its own).
        std::vector<char> same(files.size(), 0);
        parallelFor(files.size(), [&](size_t i) { same[i] = alreadyThere(files[i]); });
        struct Staged {
            const MergedFile* file;
            std::string path;
        };
        std::vector<Staged> staged;
        for (size_t i = 0; i < files.size(); ++i) {
            const MergedFile& file = files[i];
            if (same[i]) {
                ++unchanged;
                continue;
            }
            if (file.path == plan.options.reportPath) {
                report = std::make_unique<runner::AtomicFile>(file.path);
                streamPieces(file.pieces,
                             [&](const char* data, size_t n) { report->write(std::string_view(data, n)); });
                continue;
            }
            const fs::path at = staging / fs::path(file.path).lexically_relative(plan.outDir);
            fs::create_directories(at.parent_path(), ec);
            if (ec) throw FarmError("cannot create " + at.parent_path().string() + ": " + ec.message());
            StagedFile(at.string()).close();  // made empty now: the pieces are written at their places
            staged.push_back({&file, at.string()});
        }
        // Every piece of every file is one task: a PC2's chunks are copied side by side.
        struct PieceTask {
            const Staged* file;
            const Piece* piece;
            uint64_t offset;
        };
        std::vector<PieceTask> tasks;
        for (const Staged& file : staged) {
            uint64_t offset = 0;
            for (const Piece& piece : file.file->pieces) {
                tasks.push_back({&file, &piece, offset});
                offset += piece.size();
            }
        }
        parallelFor(tasks.size(), [&](size_t i) {
            const PieceTask& task = tasks[i];
            StagedFile into(task.file->path, task.offset);
            streamPieces({*task.piece}, [&](const char* data, size_t n) { into.write(data, n); });
            into.close();
        });
        if (plan.options.recordsFrames()) {
            for (const std::string& made : buildWholeRunOutputs(plan, records, *scene, staging.string(), context)) {
                const std::string target =
                    (fs::path(plan.outDir) / fs::path(made).lexically_relative(staging)).string();
                if (fs::path(made).filename() == "index.html") viewerFiles.push_back(target);
                if (sameBytes(made, target)) {
                    fs::remove(made, ec);
                    ++unchanged;
                } else {
                    wholeRun.push_back({made, target});
                }
            }
        }
        for (const Staged& file : staged) {
            // A link in DIR is written through, as the runner does: the file it names is replaced.
            std::string target = file.file->path;
            if (fs::is_symlink(target, ec)) target = fs::weakly_canonical(target, ec).string();
            fs::create_directories(fs::path(target).parent_path(), ec);
            moves.emplace_back(file.path, target);
        }
        for (const auto& [made, target] : wholeRun) {
            std::string to = target;
            if (fs::is_symlink(to, ec)) to = fs::weakly_canonical(to, ec).string();
            fs::create_directories(fs::path(to).parent_path(), ec);
            moves.emplace_back(made, to);
        }
    } catch (const std::exception& e) {
        report.reset();  // removes its temporary file
        std::error_code ec;
        fs::remove_all(staging, ec);
        if (const auto* chunkFile = dynamic_cast<const ChunkFileError*>(&e)) {
            faults.push_back({chunks[static_cast<size_t>(chunkFile->chunk - 1)], e.what()});
            return refuse();
        }
        std::cerr << "tenvik-farm merge: " << e.what() << "\n";
        std::cerr << "tenvik-farm merge: nothing was changed in " << plan.outDir << "\n";
        return 1;
    }
    try {
        for (const auto& [staged, target] : moves)
            if (::rename(staged.c_str(), target.c_str()) != 0)
                throw FarmError("cannot move " + staged + " to " + target + ": " + std::strerror(errno));
        if (report) report->commit();
    } catch (const std::exception& e) {
        std::cerr << "tenvik-farm merge: " << e.what() << " (the merge is incomplete: run it again)\n";
        return 1;
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    // What one run would have told: the material files' and the glb's warnings, and what
    // the viewer's preview leaves out.
    for (const std::string& warning : materials.oneRun.warnings())
        std::cerr << "tenvik-farm merge: warning: " << warning << "\n";
    for (const std::string& warning : context.warnings) std::cerr << "tenvik-farm merge: warning: " << warning << "\n";
    const size_t written = moves.size() + (report ? 1 : 0);
    out << "merged " << chunks.size() << " chunks (frames " << plan.firstFrame << "-" << plan.lastFrame << ") into "
        << plan.outDir << ": " << written << " files written, " << unchanged << " already as they were\n";
    for (const std::string& page : viewerFiles)
        out << "  index.html" << (context.viewerPreview.empty() ? "" : " (" + context.viewerPreview + ")") << ": "
            << runner::fileUrl(page) << "\n";
    return 0;
}

}  // namespace farm
