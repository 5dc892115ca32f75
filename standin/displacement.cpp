/*
 * Reads back what the displacement calls left on a mesh. Each point has a mark, and 0 means that
 * it was not displaced. The current mark is one process-wide atomic that fxDisplacePoint copies
 * beside each output point it writes; the queries here compare those marks, and the output points,
 * with the frame's input points. displacementStats and notDisplacedPoints first have the frame's
 * arrays prepared and throw std::bad_alloc if that fails, while displacedAny looks at the marks as
 * they stand.
 */
#include "standin/displacement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "standin/point_distance.h"
#include "standin/scene_state.h"

namespace standin {

// Read by fxDisplacePoint's fast path (mesh_host.cpp) without a call.
std::atomic<uint32_t> displaceMarkNow{1};

// A mark of 0 is stored as 1, since stamping 0 would make a displaced point count as not
// displaced. Relaxed order is enough because the mark publishes no other data.
void setDisplaceMark(uint32_t mark) { displaceMarkNow.store(mark == 0 ? 1 : mark, std::memory_order_relaxed); }

uint32_t currentDisplaceMark() { return displaceMarkNow.load(std::memory_order_relaxed); }

namespace {

/// One range's share of the figures.
struct RangeStats {
    // The bounds start inside out, so the first finite coordinate replaces both low and high.
    Point low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              std::numeric_limits<double>::infinity()};
    Point high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity()};
    size_t notDisplaced = 0, marked = 0;
    double largestMove = 0;
    // Kept apart from largestMove because std::max would lose a NaN: std::max(2.0, NaN) is 2.0.
    bool finiteMoves = true;
};

}  // namespace

DisplacementStats displacementStats(HostObject target, uint32_t mark) {
    DisplacementStats stats;
    SceneObject* object = liveObject(target);
    if (!object || !object->isMesh()) return stats;
    if (!ensureFramePoints(*object)) throw std::bad_alloc();
    const size_t count = object->pointCount();
    const std::vector<Point>& input = object->inputWorld;
    const std::vector<Point>& output = object->outputPoints;
    const std::vector<uint32_t>& marks = object->displacedMarks;
    // Only the first n points have both an output and a mark, so nothing past n is read from
    // either array.
    const size_t n = std::min({count, output.size(), marks.size()});
    stats.points = count;
    // Ranges of points on several threads: minima, maxima and counts do not depend on the
    // order in which they are taken, so the figures are the same at any split.
    constexpr size_t kRange = size_t{1} << 16;
    // Rounded up: 100000 points make two ranges, of 65536 and 34464 points.
    std::vector<RangeStats> ranges((count + kRange - 1) / kRange);
    // Each range writes only its own slot, so no lock is needed; the slots are merged after the
    // call.
    forEachRange(ranges.size(), [&](size_t first, size_t last) {
        for (size_t r = first; r < last; ++r) {
            RangeStats& s = ranges[r];
            const size_t begin = r * kRange, end = std::min(count, begin + kRange);
            for (size_t i = begin; i < end; ++i) {
                const Point& p = input[i];
                for (int k = 0; k < 3; ++k) {
                    s.low[k] = std::min(s.low[k], p[k]);
                    s.high[k] = std::max(s.high[k], p[k]);
                }
            }
            for (size_t i = begin; i < std::min(end, n); ++i) {
                if (marks[i] == 0) {
                    ++s.notDisplaced;
                    continue;
                }
                if (marks[i] != mark) continue;
                ++s.marked;
                const double move = pointDistance(output[i], input[i]);
                if (!std::isfinite(move)) s.finiteMoves = false;
                else s.largestMove = std::max(s.largestMove, move);
            }
        }
    }, 1);
    RangeStats all;
    for (const RangeStats& s : ranges) {
        for (int k = 0; k < 3; ++k) {
            all.low[k] = std::min(all.low[k], s.low[k]);
            all.high[k] = std::max(all.high[k], s.high[k]);
        }
        all.notDisplaced += s.notDisplaced;
        all.marked += s.marked;
        all.largestMove = std::max(all.largestMove, s.largestMove);
        all.finiteMoves = all.finiteMoves && s.finiteMoves;
    }
    // Points without a mark or an output count as not displaced: with 10 points, 8 marks and 3 of
    // them zero, the answer is 3 + 2 = 5.
    stats.notDisplaced = all.notDisplaced + (count - n);
    stats.marked = all.marked;
    stats.largestMarkedMove = all.finiteMoves ? all.largestMove : std::numeric_limits<double>::quiet_NaN();
    // With no points the bounds are still infinite, so the diagonal keeps its 0.
    if (count > 0) {
        stats.inputDiagonal = pointDistance(all.high, all.low);
    }
    return stats;
}

bool displacedAny(HostObject target, uint32_t mark) {
    SceneObject* object = liveObject(target);
    if (!object || !object->isMesh()) return false;
    const auto& marks = object->displacedMarks;
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

size_t notDisplacedPoints(HostObject target) {
    SceneObject* object = liveObject(target);
    if (!object || !object->isMesh()) return 0;
    if (!ensureFramePoints(*object)) throw std::bad_alloc();
    const size_t count = object->pointCount();
    const std::vector<uint32_t>& marks = object->displacedMarks;
    const size_t n = std::min({count, object->outputPoints.size(), marks.size()});
    return static_cast<size_t>(std::count(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(n), 0u)) +
           (count - n);
}

}  // namespace standin
