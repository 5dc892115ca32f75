/*
 * Streams each target's points into a PC2 point cache as the run goes on, and writes the rest mesh
 * that belongs to it. begin() writes the headers, with the planned frame count, and the rest
 * meshes. frame() turns the points into bytes and passes them to the caches, directly or through
 * pending buffers, in the call itself or beside it on the writer. complete() flushes, corrects the
 * count after an early stop and commits. caches_, fallback_, pending_ and samples_ share one
 * index, the target's place in run.targets. The writer may be using caches_ and pending_, so
 * frame() and complete() wait for it before writing to either.
 */
#include "runner/outputs/pc2_cache.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "runner/outputs/material_files.h"
#include "runner/outputs/obj_writer.h"
#include "threads/parallel.h"

namespace runner {
namespace {

void appendUint32(std::string& bytes, uint32_t value) {
    // Lowest byte first whatever the host's byte order: 258 (0x102) becomes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFFu);
}

void appendFloat(std::string& bytes, float value) {
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "float32");
    // Copies the bits unchanged, where a cast would convert the value: 1.0f is 0x3F800000 and is
    // stored as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    appendUint32(bytes, bits);
}

std::string pathIn(const RunInfo& run, const std::string& name) {
    return (std::filesystem::path(run.options->outDir) / name).string();
}

/// Above this many targets the caches are parked between writes.
constexpr size_t kMaxOpenCaches = 64;
/// Parked caches gather this many bytes of samples, all together, before they are written.
constexpr size_t kPendingBudget = size_t{32} << 20;

// NaN fails this comparison as the infinities do, so one test covers both what is not finite and
// what is too large.
bool fitsFloat(double value) { return std::fabs(value) <= static_cast<double>(FLT_MAX); }

}  // namespace

std::string pc2LimitFault(uint64_t pointCount, int64_t firstFrame, int64_t frameCount) {
    constexpr uint64_t kMaxCount = INT32_MAX;
    if (pointCount > kMaxCount)
        return std::to_string(pointCount) + " points are more than the PC2 header's int32 point count holds (" +
               std::to_string(kMaxCount) + ")";
    // The negative case is tested first, because the cast would turn it into a huge unsigned
    // count.
    if (frameCount < 0 || static_cast<uint64_t>(frameCount) > kMaxCount)
        return std::to_string(frameCount) + " frames are more than the PC2 header's int32 frame count holds (" +
               std::to_string(kMaxCount) + ")";
    // Beyond 2^24 a float32 skips whole numbers: 16777217 would be stored as 16777216.
    if (firstFrame > kPc2MaxExactFrame || firstFrame < -kPc2MaxExactFrame)
        return "the start frame " + std::to_string(firstFrame) +
               " cannot be written exactly: the PC2 header's float32 start frame holds whole numbers from -" +
               std::to_string(kPc2MaxExactFrame) + " to " + std::to_string(kPc2MaxExactFrame) + " exactly";
    return {};
}

std::string pc2CacheFault(const LoadedScene& scene) {
    // Both ends count, so frames 1 to 10 are 10; widened first so that distant int frames cannot
    // overflow the subtraction.
    const int64_t frames = int64_t(scene.desc.lastFrame) - int64_t(scene.desc.firstFrame) + 1;
    std::map<std::string, uint64_t> pointsOf;
    for (const auto& object : scene.desc.objects) pointsOf[object.name] = object.restPoints.size();
    std::set<std::string> seen;
    for (const auto& effect : scene.desc.effects)
        for (const std::string& name : effect.targets) {
            // A target of several effects is checked once, at its first mention.
            if (!seen.insert(name).second) continue;
            const uint64_t points = pointsOf[name];
            if (std::string fault = pc2LimitFault(points, scene.desc.firstFrame, frames); !fault.empty())
                return "--cache pc2: " + fileStem(name) + ".pc2: " + fault;
        }
    return {};
}

// The magic and its zero byte fill 12 bytes and the five fields 20. The order is relied on
// elsewhere: complete() overwrites the sample count at byte 28, and pc2PartPoints() reads the
// point count at 16.
std::string pc2Header(uint32_t pointCount, float startFrame, uint32_t sampleCount) {
    std::string bytes("POINTCACHE2", 11);
    bytes += '\0';
    appendUint32(bytes, 1);
    appendUint32(bytes, pointCount);
    appendFloat(bytes, startFrame);
    appendFloat(bytes, 1.0f);
    appendUint32(bytes, sampleCount);
    return bytes;
}

void appendPc2Sample(std::string& bytes, const std::vector<standin::Point>& points) {
    size_t firstReplaced = 0;
    // Without a fallback, a point that does not fit is written as zeros, and the number replaced
    // is dropped.
    appendPc2Sample(bytes, points, {}, firstReplaced);
}

size_t appendPc2Sample(std::string& bytes, const std::vector<standin::Point>& points,
                       const std::vector<float>& fallback, size_t& firstReplaced) {
    const size_t start = bytes.size();
    // Sized in full beforehand, since the ranges below write through a raw pointer that a later
    // growth could leave dangling.
    bytes.resize(start + points.size() * 12);
    unsigned char* const first = reinterpret_cast<unsigned char*>(&bytes[start]);
    // Per range of points: how many were replaced and the first of them.
    std::mutex countMutex;
    size_t replaced = 0;
    // This value remains when nothing is replaced.
    firstReplaced = points.size();
    // Point i owns bytes 12 * i to 12 * i + 11 of the sample, so the ranges write without a lock;
    // the two counts are all they share.
    threads::parallelFor(points.size(), size_t{1} << 15, [&](size_t begin, size_t end) {
        unsigned char* out = first + begin * 12;
        size_t rangeReplaced = 0, rangeFirst = end;
        for (size_t i = begin; i < end; ++i) {
            const standin::Point& p = points[i];
            // One bad coordinate replaces the whole point, so that x, y and z are not mixed from
            // two positions.
            const bool fits = fitsFloat(p[0]) && fitsFloat(p[1]) && fitsFloat(p[2]);
            if (!fits) {
                if (rangeReplaced++ == 0) rangeFirst = i;
            }
            for (int k = 0; k < 3; ++k) {
                // The cast is reached only for values that fit, as converting a double beyond
                // float's range is undefined. A fallback is used when its whole triple exists:
                // point 2 needs index 8, so at least 9 floats.
                const float value = fits ? static_cast<float>(p[static_cast<size_t>(k)])
                                    : 3 * i + 2 < fallback.size() ? fallback[3 * i + static_cast<size_t>(k)]
                                                                  : 0.0f;
                uint32_t bits = 0;
                std::memcpy(&bits, &value, sizeof bits);
                out[0] = static_cast<unsigned char>(bits);
                out[1] = static_cast<unsigned char>(bits >> 8);
                out[2] = static_cast<unsigned char>(bits >> 16);
                out[3] = static_cast<unsigned char>(bits >> 24);
                out += 4;
            }
        }
        if (rangeReplaced > 0) {
            std::lock_guard<std::mutex> lock(countMutex);
            replaced += rangeReplaced;
            // Ranges can finish in any order, so the lowest index is kept, not the one that
            // arrives first.
            firstReplaced = std::min(firstReplaced, rangeFirst);
        }
    }, 8);
    return replaced;
}

void Pc2Cache::check(const RunOptions&, const LoadedScene& scene) {
    if (std::string fault = pc2CacheFault(scene); !fault.empty()) throw std::runtime_error(fault);
}

void Pc2Cache::begin(const RunInfo& run) {
    run_ = &run;
    const int64_t frames = int64_t(run.lastFrame) - int64_t(run.firstFrame) + 1;
    parking_ = run.targets.size() > kMaxOpenCaches;
    // Sized even without parking, because complete() calls flushPending() in both cases and that
    // indexes it per cache.
    pending_.assign(run.targets.size(), std::string());
    for (const OutputTarget& target : run.targets) {
        const std::string cachePath = pathIn(run, target.stem + ".pc2");
        const size_t pointCount = target.desc->restPoints.size();
        // Passing this also makes the casts to uint32_t and float for the header below lossless.
        if (std::string fault = pc2LimitFault(pointCount, run.firstFrame, frames); !fault.empty())
            throw OutputError(cachePath, fault);
        // The rest mesh: the input at the set-up frame, world space, with the file's faces.
        // Like the cache, it appears under its name only when the run completes.
        const std::vector<standin::Point> rest = standin::inputPoints(target.id);
        const std::string restPath = pathIn(run, target.stem + "_rest.obj");
        auto restMesh = std::make_unique<AtomicFile>(restPath);
        try {
            restMesh->write(objText(rest, *target.desc,
                                    ObjWriteOptions{/*withoutObjectLines=*/true,
                                                    materials_ ? materials_->replacedLines(target.desc) : nullptr}));
        } catch (const std::invalid_argument& e) {
            // A face that refers to a missing point or texture coordinate surfaces here, reported
            // against the rest mesh's path.
            throw OutputError(restPath, e.what());
        }
        restMesh->park();
        restMeshes_.push_back(std::move(restMesh));
        std::vector<float> fallback(rest.size() * 3, 0.0f);
        // Coordinates that do not fit keep the 0 from the line above, so whatever
        // appendPc2Sample() takes from here is finite.
        for (size_t i = 0; i < rest.size(); ++i)
            for (size_t k = 0; k < 3; ++k)
                if (fitsFloat(rest[i][k])) fallback[3 * i + k] = static_cast<float>(rest[i][k]);
        fallback_.push_back(std::move(fallback));

        auto cache = std::make_unique<AtomicFile>(cachePath);
        cache->write(pc2Header(static_cast<uint32_t>(pointCount), static_cast<float>(run.firstFrame),
                               static_cast<uint32_t>(frames)));
        if (parking_) cache->park();
        caches_.push_back(std::move(cache));
    }
}

void Pc2Cache::flushPending() {
    for (size_t t = 0; t < caches_.size(); ++t) {
        // Also makes the call harmless without parking, when nothing gathers here.
        if (pending_[t].empty()) continue;
        caches_[t]->write(pending_[t]);
        caches_[t]->park();
        // Swapping with a temporary gives the memory back; clear() would usually keep it for every
        // target.
        std::string().swap(pending_[t]);
    }
    pendingBytes_ = 0;
}

void Pc2Cache::frame(const FrameView& view) {
    std::vector<std::string>& samples = samples_[filling_];
    samples.resize(caches_.size());
    size_t bytes = 0;
    for (size_t t = 0; t < caches_.size(); ++t) {
        samples[t].clear();
        const std::vector<standin::Point>& points = (*view.outputs)[t];
        const size_t expected = run_->targets[t].desc->restPoints.size();
        // Samples have a fixed length and are found by position, so another point count would
        // shift all later frames. Every target is converted before any is written, so this throws
        // with nothing of the frame in the files.
        if (points.size() != expected)
            throw OutputError(caches_[t]->path(), "the mesh has " + std::to_string(points.size()) +
                                                      " points at frame " + std::to_string(view.frame) +
                                                      ", the cache holds " + std::to_string(expected));
        size_t firstReplaced = 0;
        const size_t replaced = appendPc2Sample(samples[t], points, fallback_[t], firstReplaced);
        if (replaced > 0) {
            const std::string text = run_->targets[t].desc->name + ": frame " + std::to_string(view.frame) + ": " +
                                     std::to_string(replaced) + (replaced == 1 ? " point is" : " points are") +
                                     " not finite or beyond float32 (the first: point " +
                                     std::to_string(firstReplaced) + "); " + caches_[t]->path() +
                                     " holds the set-up frame's point there";
            if (run_->log) run_->log->warning(text);
            else std::cerr << "warning: " << text << "\n";
        }
        bytes += samples[t].size();
    }
    ++framesWritten_;
    // The conversion above can overlap the previous frame's write; from here on the caches and
    // pending buffers are needed. A failure of that write is thrown here.
    writer_.wait();
    // The run is past its start: the rest meshes, whole since begin(), take their names
    // (a run that fails before its first frame leaves none of them).
    for (auto& rest : restMeshes_) rest->commit();
    restMeshes_.clear();
    // samples refers to one of the two member buffers, so this can still run after frame() has
    // returned.
    auto writeAll = [this, &samples]() {
        if (!parking_) {
            for (size_t t = 0; t < caches_.size(); ++t) caches_[t]->write(samples[t]);
            return;
        }
        for (size_t t = 0; t < caches_.size(); ++t) {
            pending_[t] += samples[t];
            pendingBytes_ += samples[t].size();
        }
        // The budget is shared by all targets: 100 targets of 1,000 points add 1,200,000 bytes a
        // frame, so the 28th frame passes 33,554,432 and flushes.
        if (pendingBytes_ >= kPendingBudget) flushPending();
    };
    // Twelve bytes a point, so this is the frame's point count over all targets.
    if (!threads::WriterBeside::large(bytes / 12)) {
        writeAll();
        return;
    }
    // writeAll already holds its buffer, so the flip only makes the next frame() fill the other
    // one. A frame written in the call above needs no flip.
    filling_ ^= 1;
    writer_.start(writeAll);
}

void Pc2Cache::complete(bool stoppedEarly) {
    writer_.wait();
    // Writes what stayed under the budget, ahead of the commits.
    flushPending();
    if (stoppedEarly) {
        // The header counted the frames the run was to write: it now counts those written.
        unsigned char count[4];
        // Little-endian like the rest of the header: 300 frames become 2C 01 00 00.
        for (int k = 0; k < 4; ++k) count[k] = static_cast<unsigned char>(framesWritten_ >> (8 * k));
        for (auto& cache : caches_)
            cache->overwrite(kFrameCountOffset, std::string_view(reinterpret_cast<const char*>(count), 4));
    }
    // Still filled only if no frame was taken, as frame() commits and clears them.
    for (auto& rest : restMeshes_) rest->commit();
    restMeshes_.clear();
    for (auto& cache : caches_) cache->commit();
    // Set after the last commit, so summary() stays empty if one throws.
    finished_ = true;
}

OutputSummary Pc2Cache::summary() const {
    OutputSummary s;
    if (!finished_ || !run_ || run_->targets.empty()) return s;
    std::vector<std::string> paths;
    for (const OutputTarget& target : run_->targets) {
        paths.push_back(pathIn(*run_, target.stem + ".pc2"));
        paths.push_back(pathIn(*run_, target.stem + "_rest.obj"));
    }
    s.files = filesWithSizes(paths);
    // Two or more are counted here; the line after this one names each file.
    const size_t count = run_->targets.size();
    if (count == 1) s.inOutDir = run_->targets[0].stem + ".pc2 with " + run_->targets[0].stem + "_rest.obj";
    else s.inOutDir = std::to_string(count) + " point caches with their rest meshes";
    return s;
}

}  // namespace runner
