/*
 * Keeps a run's frames in a file instead of in memory, for the outputs that need the whole run.
 * The constructor collects targets and colliders and writes a header to a temporary file; record()
 * appends each frame and remembers its offset, by which read() finds it again. commit() adds an
 * index and renames the file to the path it is kept under, if there is one. open() takes such
 * files back, checks them against the scene and each other, and merges their frames into one
 * record. Writing and reading must keep the same order and types, as the file holds no field
 * names.
 */
#include "runner/outputs/run_record.h"
#include "runner/files/native_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "runner/files/frame_names.h"
#include "runner/files/output_file.h"
#include "standin/standin.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
// File positions need 64 bits: 100000 points take 1.2 MB per array, so 900 frames of inputs and
// outputs pass 2 GiB, more than a 32-bit long can hold.
#define TENVIK_FSEEK _fseeki64
#define TENVIK_FTELL _ftelli64
#else
#include <unistd.h>
#define TENVIK_FSEEK fseeko
#define TENVIK_FTELL ftello
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "recordings are written little-endian: this byte order needs a conversion"
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

// readHeader() tells the layout by these bytes alone, so a change of the layout needs another
// value here.
constexpr char kMagic[8] = {'T', 'V', 'K', 'R', 'E', 'C', '0', '3'};
constexpr char kIndexMagic[8] = {'T', 'V', 'K', 'R', 'E', 'C', 'I', 'X'};
constexpr uint32_t kWeightsFlag = 1;
// Limits for counts read from a file, tested before memory is taken for them: a damaged count then
// ends in an error rather than a huge allocation.
constexpr uint64_t kMostValues = uint64_t(1) << 40;
constexpr uint32_t kLongestString = uint32_t(1) << 20;

/// Renames from over to (replacing it); empty, else the OS reason.
std::string replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // The flag makes the move replace an existing file, as rename() does on the other platforms.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return "cannot rename " + from + " to it: " + windowsErrorText(GetLastError());
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return "cannot rename " + from + " to it: " + lastOsError();
#endif
}

int processNumber() {
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

/// Element 0 of the weight selection an effect uses: its Weight setting, which the panel
/// applies after the stored block, else the block's.
int32_t effectWeightMap(const standin::EffectDesc& effect) {
    // A Weight setting wins even when its element 0 is 0; the stored block is asked only when
    // there is no setting.
    if (effect.weightMap) return standin::weightSelectionFor(*effect.weightMap, effect.weightAnimated)[0];
    if (effect.data)
        if (const standin::StoredItem* item = effect.data->find("StregthWeightTool"))
            if (item->kind == standin::StoredItem::Kind::Weight) return item->weight[0];
    return 0;
}

// Point i lands at 3i, 3i+1 and 3i+2. Narrowing to float happens only for the file: record() takes
// bounds and moves from the doubles.
std::vector<float> toFloats(const std::vector<standin::Point>& points) {
    std::vector<float> out(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) out[i * 3 + size_t(k)] = static_cast<float>(points[i][size_t(k)]);
    return out;
}

/// Appends bytes to a recording at its end; failures name the file and the OS reason.
class Put {
public:
    // The seek is needed each time, since read() moves the position of the same file, and C wants
    // one between reading and writing. path and end are held by reference and must outlive this
    // object.
    Put(std::FILE* file, const std::string& path, long long& end) : file_(file), path_(path), end_(end) {
        if (TENVIK_FSEEK(file_, end_, SEEK_SET) != 0) throw OutputError(path_, lastOsError());
    }
    void bytes(const void* data, size_t n) {
        if (n && std::fwrite(data, 1, n, file_) != n) throw OutputError(path_, lastOsError());
        // end is the record's own end_, moved on after each piece written, so the next Put starts
        // where this one stopped.
        end_ += static_cast<long long>(n);
    }
    // The type at the call decides how many bytes go into the file, so it must match the type
    // Get::value() is asked for; hence the explicit casts in the callers.
    template <typename T>
    void value(T v) { bytes(&v, sizeof v); }
    void string(const std::string& s) {
        value(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // An empty array still writes its count of 0, which keeps the arrays after it in their places.
    void array(const std::vector<float>& values) {
        value(static_cast<uint64_t>(values.size()));
        bytes(values.data(), values.size() * sizeof(float));
    }

private:
    std::FILE* file_;
    const std::string& path_;
    long long& end_;
};

/// Reads a recording from where its file is; failures name the file.
class Get {
public:
    Get(std::FILE* file, const std::string& path, long long at) : file_(file), path_(path) {
        // Flushes first, because the file may have been written just before and C does not allow a
        // read straight after a write.
        if (std::fflush(file_) != 0 || TENVIK_FSEEK(file_, at, SEEK_SET) != 0) fail(lastOsError());
    }
    [[noreturn]] void fail(const std::string& why) const {
        throw OutputError(path_, "cannot read the recorded frames back: " + why);
    }
    void bytes(void* data, size_t n) {
        // A read that meets the end of the file need not set errno, so clearing it tells a short
        // file from an error of the system.
        errno = 0;
        if (n && std::fread(data, 1, n, file_) != n)
            fail(errno ? lastOsError() : std::string("the file is shorter than written"));
    }
    template <typename T>
    T value() {
        T v{};
        bytes(&v, sizeof v);
        return v;
    }
    std::string string() {
        const uint32_t n = value<uint32_t>();
        if (n > kLongestString) fail("the recording is damaged");
        std::string s(n, '\0');
        bytes(s.data(), n);
        return s;
    }
    std::vector<float> array() {
        const uint64_t n = value<uint64_t>();
        if (n > kMostValues) fail("the recording is damaged");
        std::vector<float> values(static_cast<size_t>(n));
        bytes(values.data(), values.size() * sizeof(float));
        return values;
    }

private:
    std::FILE* file_;
    const std::string& path_;
};

}  // namespace

// Names come from the stored block first, then from the scene's own list. A missing or non-integer
// count is taken as 0, and items that are absent or name no object are skipped. The same name can
// appear twice; the RunRecord constructor drops repeats.
std::vector<std::string> effectColliders(const standin::EffectDesc& effect) {
    std::vector<std::string> names;
    if (effect.data) {
        const standin::StoredItem* count = effect.data->find("CollisionItemsNum");
        const int n = count && count->kind == standin::StoredItem::Kind::Int ? count->intValue : 0;
        // The second bound keeps a damaged count from running the loop for billions of lookups.
        for (int i = 0; i < n && i < 100000; ++i)
            if (const standin::StoredItem* item = effect.data->find("CollisionItem_" + std::to_string(i)))
                if (item->kind == standin::StoredItem::Kind::Object) names.push_back(item->objectName);
    }
    names.insert(names.end(), effect.colliders.begin(), effect.colliders.end());
    return names;
}

// Fixes the order of targets and colliders for the whole recording: the header, every frame and
// the index list them in this order without naming them again. The host must already hold the
// scene, as matrices and collider ids are asked of it here.
RunRecord::RunRecord(const RunInfo& run, bool withWeights, std::string keepPath)
    : run_(run), withWeights_(withWeights), keepPath_(std::move(keepPath)) {
    const standin::SceneDesc& desc = run.scene->desc;
    std::map<std::string, const standin::ObjectDesc*> byName;
    // The pointers lead into the scene's object list, so the scene must stay in place as long as
    // the record.
    for (const auto& object : desc.objects) byName[object.name] = &object;

    for (const OutputTarget& target : run.targets) {
        RecordedTarget t;
        t.id = target.id;
        t.desc = target.desc;
        t.name = target.desc ? target.desc->name : standin::objectName(target.id);
        t.stem = target.stem;
        t.setupMatrix = standin::worldMatrix(target.id, desc.setupFrame);
        for (const standin::EffectDesc& effect : desc.effects) {
            bool deforms = false;
            for (const std::string& name : effect.targets) deforms = deforms || name == t.name;
            // The first effect in scene order that deforms the target and has a non-zero map gives
            // the map; with maps 0, 3 and 5 the target records 3.
            if (deforms && effectWeightMap(effect) != 0) {
                t.weightMap = effectWeightMap(effect);
                break;
            }
        }
        targets_.push_back(t);
        targetMaxMoves_.push_back(0.0);
    }
    std::set<HostObject> seen;
    for (const standin::EffectDesc& effect : desc.effects)
        for (const std::string& name : effectColliders(effect)) {
            const HostObject id = standin::findObject(name);
            // Skips names the host does not know, and an object already listed, be it by another
            // effect or twice by one.
            if (id == 0 || !seen.insert(id).second) continue;
            RecordedCollider c;
            c.id = id;
            c.name = name;
            auto it = byName.find(name);
            c.desc = it == byName.end() ? nullptr : it->second;
            // Whatever is not known to be a mesh counts as an ellipsoid, for which record() stores
            // only the matrix and no points.
            c.ellipsoid = !c.desc || c.desc->type != standin::ObjectType::Mesh;
            colliders_.push_back(c);
        }

    static std::atomic<int> serial{0};
    // A kept recording starts in the folder of its final path, so that the rename in commit()
    // stays within one folder and need not copy between disks.
    const fs::path folder = keepPath_.empty() ? fs::path(run.options->outDir) : fs::path(keepPath_).parent_path();
    Source source;
    // The process number keeps two runs in one folder apart, the serial two records of one
    // process: the second record of process 4120 writes ".tenvik-frames-4120-1.tmp".
    source.path = (folder / (".tenvik-frames-" + std::to_string(processNumber()) + "-" + std::to_string(serial++) + ".tmp"))
                      .string();
    // Opened for writing and reading, as read() takes frames from this same file when there is no
    // kept path.
    source.file = openFile(source.path, "w+b");
    if (!source.file) throw OutputError(source.path, lastOsError());
    sources_.push_back(source);
    writeHeader();
}

RunRecord::~RunRecord() {
    // Closed before the removal below, as Windows does not normally delete a file that is still
    // open.
    for (const Source& source : sources_)
        if (source.file) std::fclose(source.file);
    // A recording being written is temporary until committed.
    std::error_code ec;
    // open() leaves run_.options null, so the recordings it reads are not deleted here. A failed
    // removal is ignored.
    if (!sources_.empty() && run_.options && !committed_) fs::remove(sources_[0].path, ec);
}

// readHeader() reads these fields in exactly this order; a field added here must be added there
// too.
void RunRecord::writeHeader() {
    Put put(sources_[0].file, sources_[0].path, end_);
    put.bytes(kMagic, sizeof kMagic);
    put.value<uint32_t>(withWeights_ ? kWeightsFlag : 0);
    put.value(static_cast<uint32_t>(targets_.size()));
    for (const RecordedTarget& t : targets_) {
        put.string(t.name);
        put.string(t.stem);
        put.value<int32_t>(t.weightMap);
        // The point count lets readHeader() refuse a scene in which the mesh has changed since.
        put.value(static_cast<uint64_t>(t.desc ? t.desc->restPoints.size() : 0));
        for (double v : t.setupMatrix) put.value(v);
    }
    put.value(static_cast<uint32_t>(colliders_.size()));
    for (const RecordedCollider& c : colliders_) {
        put.string(c.name);
        put.value<uint8_t>(c.ellipsoid ? 1 : 0);
    }
}

// Must run while the host is at view.frame, because weights and mesh collider points are asked of
// it without a frame number. Both inputs and outputs must be filled, in the order of the targets.
void RunRecord::record(const FrameView& view) {
    RecordedFrame frame;
    frame.frame = view.frame;
    for (size_t t = 0; t < targets_.size(); ++t) {
        const auto& in = (*view.inputs)[t];
        const auto& out = (*view.outputs)[t];
        for (const auto& p : in) bounds_.addPoint(p[0], p[1], p[2]);
        for (const auto& p : out) bounds_.addPoint(p[0], p[1], p[2]);
        // Points are paired by index up to the shorter list. A point moved by (1, 2, 2) has d = 3
        // and raises a largest move of 2.5 to 3; a NaN or infinite distance is passed over, so one
        // broken point does not spoil the maximum.
        for (size_t i = 0; i < in.size() && i < out.size(); ++i) {
            const double dx = out[i][0] - in[i][0], dy = out[i][1] - in[i][1], dz = out[i][2] - in[i][2];
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (std::isfinite(d) && d > maxMove_) maxMove_ = d;
            if (std::isfinite(d) && d > targetMaxMoves_[t]) targetMaxMoves_[t] = d;
        }
        frame.inputs.push_back(toFloats(in));
        frame.outputs.push_back(toFloats(out));
        // Stays empty without weights or a map, but is still stored, so that weights[t] belongs to
        // target t.
        std::vector<float> weights;
        if (withWeights_ && targets_[t].weightMap != 0) {
            weights = standin::pointWeights(targets_[t].id, targets_[t].weightMap);
            // A mesh without the map is answered 0.0 for every point, as the plug-in is.
            weights.resize(in.size(), 0.0f);
        }
        frame.weights.push_back(std::move(weights));
    }
    for (const RecordedCollider& c : colliders_) {
        frame.colliderMatrices.push_back(standin::worldMatrix(c.id, view.frame));
        std::vector<float> points;
        if (c.ellipsoid) {
            bounds_.addEllipsoid(frame.colliderMatrices.back());
        } else {
            const std::vector<standin::Point> world = standin::inputPoints(c.id);
            for (const auto& p : world) bounds_.addPoint(p[0], p[1], p[2]);
            points = toFloats(world);
        }
        frame.colliderPoints.push_back(std::move(points));
    }

    // Locked only now, when the host's answers are in: the lock covers the file position, end_ and
    // frames_, which read() and commit() use too.
    std::lock_guard<std::mutex> lock(fileMutex_);
    // Taken before Put moves end_: this is the offset at which read() finds the frame.
    const long long start = end_;
    Put put(sources_[0].file, sources_[0].path, end_);
    put.value<int32_t>(view.frame);
    for (size_t t = 0; t < targets_.size(); ++t) {
        put.array(frame.inputs[t]);
        put.array(frame.outputs[t]);
        put.array(frame.weights[t]);
    }
    for (size_t c = 0; c < colliders_.size(); ++c) {
        put.bytes(frame.colliderMatrices[c].data(), sizeof(double) * 16);
        put.array(frame.colliderPoints[c]);
    }
    // Listed only after all of its bytes went out, so a write that threw leaves no entry for a
    // half-written frame. The 0 is the source, the only one while recording.
    frames_.push_back({view.frame, 0, start});
}

// Without a path to keep, the temporary file stays as it is and read() goes on using it; a second
// call does nothing either. Otherwise the index is written, the file closed, renamed and reopened,
// in that order.
void RunRecord::commit() {
    if (keepPath_.empty() || committed_) return;
    std::lock_guard<std::mutex> lock(fileMutex_);
    Source& source = sources_[0];
    // The index starts where the last frame ended; the position is saved before Put moves end_,
    // since the trailer has to point back to it.
    const long long indexAt = end_;
    Put put(source.file, source.path, end_);
    put.value(static_cast<uint64_t>(frames_.size()));
    for (const FrameAt& f : frames_) {
        put.value<int32_t>(f.frame);
        put.value(static_cast<uint64_t>(f.offset));
    }
    for (double v : {bounds_.minX, bounds_.maxX, bounds_.minY, bounds_.maxY}) put.value(v);
    put.value<uint8_t>(bounds_.empty ? 1 : 0);
    put.value(maxMove_);
    // Their number is not written: readIndex() takes it from the header's targets.
    for (double move : targetMaxMoves_) put.value(move);
    // The offset and the mark make up the last 16 bytes, from which readIndex() starts. A file cut
    // short does not end in them and is refused.
    put.value(static_cast<uint64_t>(indexAt));
    put.bytes(kIndexMagic, sizeof kIndexMagic);
    // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close.
    // The pointer is cleared before the throw, or the destructor would close the file twice.
    const int closed = std::fclose(source.file);
    source.file = nullptr;
    if (closed != 0) throw OutputError(keepPath_, lastOsError());
    if (const std::string failed = replaceFile(source.path, keepPath_); !failed.empty())
        throw OutputError(keepPath_, failed);
    // Set before the file is reopened: should that fail, the destructor must not delete the
    // finished recording.
    committed_ = true;
    source.path = keepPath_;
    // Same bytes under a new name, so the offsets in frames_ stay valid. The file is now
    // read-only, so record() must not follow commit().
    source.file = openFile(source.path, "rb");
    if (!source.file) throw OutputError(keepPath_, "cannot read it back: " + lastOsError());
}

// index counts the recorded frames from 0 and is not a frame number; past the end, a frame without
// points comes back.
RecordedFrame RunRecord::read(size_t index) const {
    RecordedFrame frame;
    if (index >= frames_.size()) return frame;
    const FrameAt& at = frames_[index];
    frame.frame = at.frame;
    // Seek and reads must stay together, as all readers of a source share one file position.
    std::lock_guard<std::mutex> lock(fileMutex_);
    const Source& source = sources_[at.source];
    Get get(source.file, source.path, at.offset);
    // Each frame repeats its number in front of its data, which shows whether the offset really
    // leads to that frame.
    if (get.value<int32_t>() != at.frame) get.fail("the recording is damaged");
    for (size_t t = 0; t < targets_.size(); ++t) {
        frame.inputs.push_back(get.array());
        frame.outputs.push_back(get.array());
        frame.weights.push_back(get.array());
    }
    for (size_t c = 0; c < colliders_.size(); ++c) {
        Matrix16 m{};
        get.bytes(m.data(), sizeof(double) * 16);
        frame.colliderMatrices.push_back(m);
        frame.colliderPoints.push_back(get.array());
    }
    return frame;
}

// ------------------------------------------------------------------ reading back

namespace {

/// What a recording says about its run before its frames.
struct RecordingHeader {
    bool weights = false;
    std::vector<RecordedTarget> targets;
    std::vector<RecordedCollider> colliders;
};

/// What its index says after them.
struct RecordingIndex {
    std::vector<std::pair<int, long long>> frames;  ///< frame number, offset
    ViewBounds bounds;
    double maxMove = 0;
    std::vector<double> targetMaxMoves;  ///< per target of its header
};

[[noreturn]] void notOfTheRun(const std::string& path, const std::string& why) {
    throw OutputError(path, "not a recording of this run: " + why);
}

// Checks the start of a recording against the scene and ties its names to the scene's objects
// again, as pointers cannot be stored. A target must exist with the same number of points; a
// collider may be absent and then has a null desc.
RecordingHeader readHeader(std::FILE* file, const std::string& path, const LoadedScene& scene) {
    Get get(file, path, 0);
    char magic[sizeof kMagic];
    get.bytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof magic) != 0) notOfTheRun(path, "it does not start as one");
    std::map<std::string, const standin::ObjectDesc*> byName;
    for (const auto& object : scene.desc.objects) byName[object.name] = &object;
    RecordingHeader header;
    header.weights = (get.value<uint32_t>() & kWeightsFlag) != 0;
    const uint32_t targets = get.value<uint32_t>();
    for (uint32_t t = 0; t < targets && t <= kLongestString; ++t) {
        RecordedTarget target;
        target.name = get.string();
        target.stem = get.string();
        target.weightMap = get.value<int32_t>();
        const uint64_t points = get.value<uint64_t>();
        for (double& v : target.setupMatrix) v = get.value<double>();
        auto it = byName.find(target.name);
        if (it == byName.end()) notOfTheRun(path, "the scene has no object \"" + target.name + "\"");
        if (it->second->restPoints.size() != points)
            notOfTheRun(path, "\"" + target.name + "\" has another number of points in the scene");
        // Points into the scene given to open(), which therefore has to outlive the record.
        target.desc = it->second;
        header.targets.push_back(target);
    }
    const uint32_t colliders = get.value<uint32_t>();
    for (uint32_t c = 0; c < colliders && c <= kLongestString; ++c) {
        RecordedCollider collider;
        collider.name = get.string();
        collider.ellipsoid = get.value<uint8_t>() != 0;
        auto it = byName.find(collider.name);
        collider.desc = it == byName.end() ? nullptr : it->second;
        header.colliders.push_back(collider);
    }
    return header;
}

// Works from the end of the file: the last 16 bytes give the index's offset, and the index the
// frames. In a file of 5000 bytes the trailer is read at 4984; if it says 4800, every frame must
// start below 4800.
RecordingIndex readIndex(std::FILE* file, const std::string& path, size_t targets) {
    if (TENVIK_FSEEK(file, 0, SEEK_END) != 0) throw OutputError(path, "cannot read it: " + lastOsError());
    const long long size = TENVIK_FTELL(file);
    if (size < 16) notOfTheRun(path, "it is not complete");
    Get trailer(file, path, size - 16);
    const uint64_t indexAt = trailer.value<uint64_t>();
    char magic[sizeof kIndexMagic];
    trailer.bytes(magic, sizeof magic);
    if (std::memcmp(magic, kIndexMagic, sizeof magic) != 0 || indexAt >= uint64_t(size))
        notOfTheRun(path, "it is not complete");
    Get get(file, path, static_cast<long long>(indexAt));
    RecordingIndex index;
    const uint64_t frames = get.value<uint64_t>();
    // Each entry takes more than one byte, so a count above the file's size is surely wrong.
    if (frames > uint64_t(size)) get.fail("the recording is damaged");
    for (uint64_t k = 0; k < frames; ++k) {
        const int frame = get.value<int32_t>();
        const uint64_t offset = get.value<uint64_t>();
        if (offset >= indexAt) get.fail("the recording is damaged");
        index.frames.emplace_back(frame, static_cast<long long>(offset));
    }
    index.bounds.minX = get.value<double>();
    index.bounds.maxX = get.value<double>();
    index.bounds.minY = get.value<double>();
    index.bounds.maxY = get.value<double>();
    index.bounds.empty = get.value<uint8_t>() != 0;
    index.maxMove = get.value<double>();
    for (size_t t = 0; t < targets; ++t) index.targetMaxMoves.push_back(get.value<double>());
    return index;
}

// Point counts are not compared, as readHeader() has held each file to the same scene already. The
// matrices must be equal to the last bit of value, with no tolerance.
bool sameRun(const RecordingHeader& a, const RecordingHeader& b) {
    if (a.weights != b.weights || a.targets.size() != b.targets.size() || a.colliders.size() != b.colliders.size())
        return false;
    for (size_t t = 0; t < a.targets.size(); ++t)
        if (a.targets[t].name != b.targets[t].name || a.targets[t].stem != b.targets[t].stem ||
            a.targets[t].weightMap != b.targets[t].weightMap || a.targets[t].setupMatrix != b.targets[t].setupMatrix)
            return false;
    for (size_t c = 0; c < a.colliders.size(); ++c)
        if (a.colliders[c].name != b.colliders[c].name || a.colliders[c].ellipsoid != b.colliders[c].ellipsoid)
            return false;
    return true;
}

}  // namespace

// The paths may come in any order, as the frames are sorted at the end. The first file sets the
// targets, colliders and weights that the others must match.
std::unique_ptr<RunRecord> RunRecord::open(const std::vector<std::string>& paths, const LoadedScene& scene) {
    std::unique_ptr<RunRecord> record(new RunRecord());
    record->run_.scene = &scene;
    // Names of the whole run that the recordings are parts of (the scene's frames are its).
    record->run_.frameDigits = frameDigits(scene.desc.firstFrame, scene.desc.lastFrame);
    std::vector<Part> parts;
    for (const std::string& path : paths) {
        Source source{path, openFile(path, "rb")};
        if (!source.file) throw OutputError(path, "cannot read it: " + lastOsError());
        // Handed to the record before anything is read, so that its destructor closes the file if
        // a check below throws.
        record->sources_.push_back(source);
        RecordingHeader header = readHeader(source.file, path, scene);
        if (record->sources_.size() == 1) {
            record->withWeights_ = header.weights;
            record->targets_ = header.targets;
            record->colliders_ = header.colliders;
        } else if (!sameRun(header, RecordingHeader{record->withWeights_, record->targets_, record->colliders_})) {
            notOfTheRun(path, "its targets, colliders or weights are not those of " + paths[0]);
        }
        const RecordingIndex index = readIndex(source.file, path, header.targets.size());
        for (const auto& [frame, offset] : index.frames)
            record->frames_.push_back({frame, record->sources_.size() - 1, offset});
        // A part without frames gets the largest number and so sorts behind the parts that have
        // some.
        parts.push_back({index.frames.empty() ? INT32_MAX : index.frames.front().first, index.bounds, index.maxMove,
                         index.targetMaxMoves});
    }
    record->mergeInFrameOrder(parts);
    return record;
}

// Turns the frames of several files into one sequence in which read(0) is the earliest frame,
// whichever file holds it. Gaps between parts are accepted.
void RunRecord::mergeInFrameOrder(std::vector<Part>& parts) {
    std::stable_sort(frames_.begin(), frames_.end(), [](const FrameAt& a, const FrameAt& b) { return a.frame < b.frame; });
    // After the sort, equal frames are neighbours: parts 1-3 and 3-5 both bring frame 3, and the
    // error names both files.
    for (size_t k = 1; k < frames_.size(); ++k)
        if (frames_[k].frame == frames_[k - 1].frame)
            throw OutputError(sources_[frames_[k].source].path, "frame " + std::to_string(frames_[k].frame) +
                                                                    " is also in " + sources_[frames_[k - 1].source].path);
    // Bounds and the largest move as one run gathers them: in frame order (which decides
    // between equal values, such as 0 and -0).
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.firstFrame < b.firstFrame; });
    for (const Part& part : parts) {
        bounds_.merge(part.bounds);
        if (part.maxMove > maxMove_) maxMove_ = part.maxMove;
        // Grows the list on the first part; shorter lists are filled with 0, the value a target
        // without movement has.
        targetMaxMoves_.resize(std::max(targetMaxMoves_.size(), part.targetMaxMoves.size()), 0.0);
        for (size_t t = 0; t < part.targetMaxMoves.size(); ++t)
            if (part.targetMaxMoves[t] > targetMaxMoves_[t]) targetMaxMoves_[t] = part.targetMaxMoves[t];
    }
    // With no frames at all, the first and last frame keep their defaults.
    if (!frames_.empty()) {
        run_.firstFrame = frames_.front().frame;
        run_.lastFrame = frames_.back().frame;
    }
}

}  // namespace runner
