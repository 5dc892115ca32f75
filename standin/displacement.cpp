#include "standin/displacement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "standin/scene_state.h"

namespace standin {
namespace {

std::atomic<uint32_t> displaceMark{1};

}  // namespace

void setDisplaceMark(uint32_t mark) { displaceMark.store(mark == 0 ? 1 : mark, std::memory_order_relaxed); }

uint32_t currentDisplaceMark() { return displaceMark.load(std::memory_order_relaxed); }

DisplacementStats displacementStats(HostObject target, uint32_t mark) {
    DisplacementStats stats;
    const SceneObject* object = liveObject(target);
    if (!object || !object->isMesh()) return stats;
    // Input positions are computed from the rest points when asked for (the host holds no
    // world-space copy of them).
    const size_t count = object->pointCount();
    const std::vector<Point>& output = object->outputPoints;
    const std::vector<uint32_t>& marks = object->displacedMarks;
    const size_t n = std::min({count, output.size(), marks.size()});
    stats.points = count;
    Point low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              std::numeric_limits<double>::infinity()};
    Point high{-low[0], -low[1], -low[2]};
    bool finiteMoves = true;
    for (size_t i = 0; i < count; ++i) {
        const Point p = object->worldPoint(i);
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (marks[i] == 0) {
            ++stats.notDisplaced;
            continue;
        }
        if (marks[i] != mark) continue;
        ++stats.marked;
        const Point input = object->worldPoint(i);
        const double dx = output[i][0] - input[0];
        const double dy = output[i][1] - input[1];
        const double dz = output[i][2] - input[2];
        const double move = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!std::isfinite(move)) finiteMoves = false;
        else stats.largestMarkedMove = std::max(stats.largestMarkedMove, move);
    }
    stats.notDisplaced += count - n;
    if (!finiteMoves) stats.largestMarkedMove = std::numeric_limits<double>::quiet_NaN();
    if (count > 0) {
        const double dx = high[0] - low[0], dy = high[1] - low[1], dz = high[2] - low[2];
        stats.inputDiagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return stats;
}

}  // namespace standin
