/*
 * Spools the frames of a run to one temporary file and hands single frames back by index. The
 * constructor settles the lists of targets and colliders; record() and read() then walk these
 * lists in the same order, since the file holds only lengths and values, so a change to one layout
 * needs the same change in the other. offsets_ and frames_ locate each frame, and end_ is where
 * the next one goes. Both methods move the one file position, which fileMutex_ guards. The
 * destructor deletes the file.
 */
#include "runner/run_record.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "runner/output_file.h"
#include "standin/standin.h"

#ifdef _WIN32
#include <process.h>
// The offsets are 64-bit because long has 32 bits on Windows, so plain fseek could not reach past
// 2 GiB.
#define TENVIK_FSEEK _fseeki64
#else
#include <unistd.h>
#define TENVIK_FSEEK fseeko
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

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
    // A setting that is present decides alone: the stored block is not consulted even when the
    // selection's element 0 is 0.
    if (effect.weightMap) return standin::weightSelectionFor(*effect.weightMap, effect.weightAnimated)[0];
    if (effect.data)
        if (const standin::StoredItem* item = effect.data->find("StregthWeightTool"))
            if (item->kind == standin::StoredItem::Kind::Weight) return item->weight[0];
    return 0;
}

/// The effect's colliders by name: the panel's, then the stored block's.
std::vector<std::string> effectColliders(const standin::EffectDesc& effect) {
    std::vector<std::string> names;
    if (effect.data) {
        const standin::StoredItem* count = effect.data->find("CollisionItemsNum");
        const int n = count && count->kind == standin::StoredItem::Kind::Int ? count->intValue : 0;
        // The cap bounds the lookups whatever count is stored. Numbers without an object item are
        // passed over, and a negative count gives no names.
        for (int i = 0; i < n && i < 100000; ++i)
            if (const standin::StoredItem* item = effect.data->find("CollisionItem_" + std::to_string(i)))
                if (item->kind == standin::StoredItem::Kind::Object) names.push_back(item->objectName);
    }
    names.insert(names.end(), effect.colliders.begin(), effect.colliders.end());
    return names;
}

std::vector<float> toFloats(const std::vector<standin::Point>& points) {
    // Three floats per point, without gaps: y of point 2 lands at 2 * 3 + 1 = 7.
    std::vector<float> out(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) out[i * 3 + size_t(k)] = static_cast<float>(points[i][size_t(k)]);
    return out;
}

}  // namespace

// Keeps a pointer to run, and the colliders point into its scene's objects, so both must outlive
// the record.
RunRecord::RunRecord(const RunInfo& run, bool withWeights) : run_(&run), withWeights_(withWeights) {
    const standin::SceneDesc& desc = run.scene->desc;
    std::map<std::string, const standin::ObjectDesc*> byName;
    for (const auto& object : desc.objects) byName[object.name] = &object;

    for (const OutputTarget& target : run.targets) {
        RecordedTarget t;
        t.id = target.id;
        t.desc = target.desc;
        t.name = target.desc ? target.desc->name : standin::objectName(target.id);
        t.stem = target.stem;
        for (const standin::EffectDesc& effect : desc.effects) {
            bool deforms = false;
            for (const std::string& name : effect.targets) deforms = deforms || name == t.name;
            // Effects that use map 0 are passed over: a target deformed by effects with maps 0, 5
            // and 7 gets 5.
            if (deforms && effectWeightMap(effect) != 0) {
                t.weightMap = effectWeightMap(effect);
                break;
            }
        }
        targets_.push_back(t);
    }
    std::set<HostObject> seen;
    for (const standin::EffectDesc& effect : desc.effects)
        for (const std::string& name : effectColliders(effect)) {
            const HostObject id = standin::findObject(name);
            // Names the host does not know are dropped, and a collider shared by several effects
            // is kept once, at its first place.
            if (id == 0 || !seen.insert(id).second) continue;
            RecordedCollider c;
            c.id = id;
            c.name = name;
            auto it = byName.find(name);
            c.desc = it == byName.end() ? nullptr : it->second;
            c.ellipsoid = !c.desc || c.desc->type != standin::ObjectType::Mesh;
            colliders_.push_back(c);
        }

    // The process number separates processes that share an output folder, the serial separates
    // records within one process: process 4321 makes .tenvik-frames-4321-0.tmp, then
    // .tenvik-frames-4321-1.tmp.
    static std::atomic<int> serial{0};
    tempPath_ = (fs::path(run.options->outDir) / (".tenvik-frames-" + std::to_string(processNumber()) + "-" +
                                                   std::to_string(serial++) + ".tmp"))
                    .string();
    // Binary mode matters on Windows, where newline translation would change the bytes and shift
    // every offset.
    file_ = std::fopen(tempPath_.c_str(), "w+b");
    if (!file_) throw OutputError(tempPath_, lastOsError());
}

RunRecord::~RunRecord() {
    // Closed first, because Windows does not normally remove an open file. The error_code form of
    // remove keeps a failure from throwing out of the destructor.
    if (file_) std::fclose(file_);
    std::error_code ec;
    fs::remove(tempPath_, ec);
}

// Gathers the whole frame in memory before taking the lock, so host calls and conversions do not
// hold up readers. view.inputs and view.outputs must have an entry for each target, in the order
// of targets_.
void RunRecord::record(const FrameView& view) {
    RecordedFrame frame;
    frame.frame = view.frame;
    for (size_t t = 0; t < targets_.size(); ++t) {
        const auto& in = (*view.inputs)[t];
        const auto& out = (*view.outputs)[t];
        for (const auto& p : in) bounds_.addPoint(p[0], p[1], p[2]);
        for (const auto& p : out) bounds_.addPoint(p[0], p[1], p[2]);
        for (size_t i = 0; i < in.size() && i < out.size(); ++i) {
            const double dx = out[i][0] - in[i][0], dy = out[i][1] - in[i][1], dz = out[i][2] - in[i][2];
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Measured in doubles, before the points are narrowed to float. An infinite distance
            // would otherwise stay the maximum for good; a move of (3, 4, 0) counts as 5.
            if (std::isfinite(d) && d > maxMove_) maxMove_ = d;
        }
        frame.inputs.push_back(toFloats(in));
        frame.outputs.push_back(toFloats(out));
        std::vector<float> weights;
        if (withWeights_ && targets_[t].weightMap != 0) {
            weights = standin::pointWeights(targets_[t].id, targets_[t].weightMap);
            // A mesh without the map is answered 0.0 for every point, as the plug-in is.
            weights.resize(in.size(), 0.0f);
        }
        // Pushed even when empty, so that each target has exactly three arrays in the file.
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

    // One frame: for each array its length (uint64), then its values.
    std::lock_guard<std::mutex> lock(fileMutex_);
    auto put = [&](const void* data, size_t bytes) {
        // Zero bytes skip fwrite, as the data() of an empty vector may be null.
        if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) throw OutputError(tempPath_, lastOsError());
        end_ += static_cast<long long>(bytes);
    };
    auto putArray = [&](const std::vector<float>& values) {
        // Ten points are 30 floats, so they take 8 + 120 = 128 bytes.
        const uint64_t n = values.size();
        put(&n, sizeof n);
        put(values.data(), values.size() * sizeof(float));
    };
    // A read() may have left the position elsewhere, and C requires a repositioning before a
    // stream turns from reading to writing.
    if (TENVIK_FSEEK(file_, end_, SEEK_SET) != 0) throw OutputError(tempPath_, lastOsError());
    const long long start = end_;
    for (size_t t = 0; t < targets_.size(); ++t) {
        putArray(frame.inputs[t]);
        putArray(frame.outputs[t]);
        putArray(frame.weights[t]);
    }
    for (size_t c = 0; c < colliders_.size(); ++c) {
        put(frame.colliderMatrices[c].data(), sizeof(double) * 16);
        putArray(frame.colliderPoints[c]);
    }
    // Listed only once all its bytes were accepted, so a frame whose write threw is not counted by
    // frameCount().
    offsets_.push_back(start);
    frames_.push_back(view.frame);
}

RecordedFrame RunRecord::read(size_t index) const {
    RecordedFrame frame;
    // An index past the end gives an empty frame numbered 0, not an exception.
    if (index >= offsets_.size()) return frame;
    frame.frame = frames_[index];
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (std::fflush(file_) != 0 || TENVIK_FSEEK(file_, offsets_[index], SEEK_SET) != 0)
        throw OutputError(tempPath_, "cannot read the recorded frames back: " + lastOsError());
    auto get = [&](void* data, size_t bytes) {
        // fread need not set errno at the end of the file, so a 0 left here tells a short file
        // from a system error.
        errno = 0;
        if (bytes && std::fread(data, 1, bytes, file_) != bytes)
            throw OutputError(tempPath_, "cannot read the recorded frames back: " +
                                             (errno ? lastOsError() : std::string("the file is shorter than written")));
    };
    auto getArray = [&]() {
        uint64_t n = 0;
        get(&n, sizeof n);
        // Checked before the vector is sized, so a garbled length ends in this message and not in
        // a huge allocation.
        if (n > (uint64_t(1) << 40)) throw OutputError(tempPath_, "the recorded frames are damaged");
        std::vector<float> values(static_cast<size_t>(n));
        get(values.data(), values.size() * sizeof(float));
        return values;
    };
    for (size_t t = 0; t < targets_.size(); ++t) {
        frame.inputs.push_back(getArray());
        frame.outputs.push_back(getArray());
        frame.weights.push_back(getArray());
    }
    for (size_t c = 0; c < colliders_.size(); ++c) {
        // The matrix has a fixed size, so no length precedes it.
        Matrix16 m{};
        get(m.data(), sizeof(double) * 16);
        frame.colliderMatrices.push_back(m);
        frame.colliderPoints.push_back(getArray());
    }
    return frame;
}

}  // namespace runner
