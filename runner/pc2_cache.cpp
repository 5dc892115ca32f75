/*
 * Streams each frame's output points into one PC2 file per target, beside a rest mesh written at
 * the start. begin() must come first: it fills caches_ in target order, and the later calls rely
 * on that order. Frames of 1 MiB or more are written by a background thread from one of two
 * buffers while the run fills the other. That thread is joined before the files are touched again,
 * which keeps the samples in frame order.
 */
#include "runner/pc2_cache.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runner/obj_writer.h"

namespace runner {
namespace {

void appendUint32(std::string& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFFu);
}

void appendFloat(std::string& bytes, float value) {
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "float32");
    std::memcpy(&bits, &value, sizeof bits);
    appendUint32(bytes, bits);
}

std::string pathIn(const RunInfo& run, const std::string& name) {
    return (std::filesystem::path(run.options->outDir) / name).string();
}

}  // namespace

std::string pc2Header(uint32_t pointCount, float startFrame, uint32_t sampleCount) {
    // Eleven characters, the zero byte and five 4-byte fields make the 32 bytes.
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
    const size_t start = bytes.size();
    // Sized once up front, so the ranges can be filled in parallel without the string moving:
    // point i takes bytes 12i to 12i+11 after start.
    bytes.resize(start + points.size() * 12);
    unsigned char* const first = reinterpret_cast<unsigned char*>(&bytes[start]);
    standin::forEachRange(points.size(), [&](size_t begin, size_t end) {
        unsigned char* out = first + begin * 12;
        for (size_t i = begin; i < end; ++i)
            for (double c : points[i]) {
                const float value = static_cast<float>(c);
                uint32_t bits = 0;
                std::memcpy(&bits, &value, sizeof bits);
                out[0] = static_cast<unsigned char>(bits);
                out[1] = static_cast<unsigned char>(bits >> 8);
                out[2] = static_cast<unsigned char>(bits >> 16);
                out[3] = static_cast<unsigned char>(bits >> 24);
                out += 4;
            }
    });
}

void Pc2Cache::begin(const RunInfo& run) {
    // Only the pointer is kept, so the run must outlive the later calls of frame() and summary().
    run_ = &run;
    // Frames 1 to 24 give 24. The header states this count before any sample exists, so a cache
    // cut short would promise samples it lacks; complete() does not commit one.
    const uint32_t samples = static_cast<uint32_t>(int64_t(run.lastFrame) - int64_t(run.firstFrame) + 1);
    for (const OutputTarget& target : run.targets) {
        // The rest mesh: the input at the set-up frame, world space, with the file's faces.
        writeObj(pathIn(run, target.stem + "_rest.obj"), standin::inputPoints(target.id), *target.desc);
        auto cache = std::make_unique<AtomicFile>(pathIn(run, target.stem + ".pc2"));
        cache->write(pc2Header(static_cast<uint32_t>(target.desc->restPoints.size()),
                               static_cast<float>(run.firstFrame), samples));
        caches_.push_back(std::move(cache));
    }
}

Pc2Cache::~Pc2Cache() {
    // Destroying a thread that is still joinable ends the program, and this one uses caches_ and
    // samples_.
    if (writer_.joinable()) writer_.join();
}

void Pc2Cache::awaitWriter() {
    if (writer_.joinable()) writer_.join();
    if (!writeError_) return;
    // The failed write belongs to a frame handed in before this call. The exchange below clears
    // the error, so it is thrown once.
    failedFrameBefore_ = true;
    std::rethrow_exception(std::exchange(writeError_, nullptr));
}

void Pc2Cache::frame(const FrameView& view) {
    std::vector<std::string>& samples = samples_[filling_];
    samples.resize(caches_.size());
    size_t bytes = 0;
    for (size_t t = 0; t < caches_.size(); ++t) {
        samples[t].clear();
        const std::vector<standin::Point>& points = (*view.outputs)[t];
        const size_t expected = run_->targets[t].desc->restPoints.size();
        // Samples carry no size of their own, so another point count would shift all the samples
        // after it.
        if (points.size() != expected)
            throw OutputError(caches_[t]->path(), "the mesh has " + std::to_string(points.size()) +
                                                      " points at frame " + std::to_string(view.frame) +
                                                      ", the cache holds " + std::to_string(expected));
        appendPc2Sample(samples[t], points);
        bytes += samples[t].size();
    }
    awaitWriter();
    // samples is bound to this frame's buffer, so switching filling_ later does not change what is
    // written.
    auto writeAll = [this, &samples]() {
        for (size_t t = 0; t < caches_.size(); ++t) caches_[t]->write(samples[t]);
    };
    // A small frame is written at once: its bytes go to the file's buffer.
    constexpr size_t kWriteAside = size_t{1} << 20;
    // The bytes of all targets count together: at 12 bytes a point, 87,382 points reach the limit
    // of 1,048,576 and 87,381 do not.
    if (bytes >= kWriteAside) {
        try {
            writer_ = std::thread([this, writeAll]() {
                try {
                    writeAll();
                } catch (...) {
                    // An exception leaving the thread's function would end the program, so it is
                    // kept for awaitWriter().
                    writeError_ = std::current_exception();
                }
            });
            // Switched only once the thread has started: if starting fails, the frame is written
            // below and its buffer is free again for the next one.
            filling_ ^= 1;
            return;
        } catch (const std::system_error&) {
            // No thread to be had: written here instead.
        }
    }
    writeAll();
}

void Pc2Cache::complete(bool stoppedEarly) {
    // Also done on an early stop, so a failure of the last write is still thrown.
    awaitWriter();
    if (stoppedEarly) return;
    for (auto& cache : caches_) cache->commit();
    // Reached only when every commit succeeded; until then summary() lists no files.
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
    if (run_->targets.size() == 1) s.inOutDir = run_->targets[0].stem + ".pc2 with " + run_->targets[0].stem + "_rest.obj";
    else s.inOutDir = std::to_string(run_->targets.size()) + " point caches (T.pc2 and T_rest.obj)";
    return s;
}

}  // namespace runner
