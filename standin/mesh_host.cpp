// Meshes, weight maps and displacement output.
//
// The per-point functions (fxMeshPoint, fxMeshPointWeight, fxDisplacePoint) are plain reads
// and writes of arrays prepared for the frame (the world points on the first call that needs
// them), so that many worker threads may call them at once for different points. An index or object they do not know writes nothing into the
// scene; a read of one answers zeros, so the caller never sees uninitialised memory.
#include <algorithm>

#include "standin/displacement.h"
#include "standin/scene_state.h"
#include "standin/trace.h"

namespace standin {

namespace {

SceneObject* liveMesh(HostObject id) {
    SceneObject* object = liveObject(id);
    return object && object->isMesh() ? object : nullptr;
}

// What fxMeshNumPoints and fxMeshNumPolys answer: the mesh's count, or the hostile one.
int32_t meshCount(HostObject object, int32_t* outCount, size_t (*count)(const ObjectDesc&),
                  const std::optional<int32_t>& hostileCount) {
    SceneObject* mesh = liveMesh(object);
    int32_t n = mesh ? static_cast<int32_t>(count(mesh->desc)) : 0;
    if (mesh && hostileApplies(object) && hostileCount) n = *hostileCount;
    if (outCount) *outCount = n;
    return mesh ? 1 : 0;
}

}  // namespace

const Point* hostilePoint(HostObject object, uint32_t index, int32_t mode) {
    const HostileAnswers& h = scene().hostile;
    if (!h.pointValue && h.pointOverrides.empty()) return nullptr;
    if (!hostileApplies(object)) return nullptr;
    if (h.pointMode && *h.pointMode != mode) return nullptr;
    auto it = h.pointOverrides.find(index);
    if (it != h.pointOverrides.end()) return &it->second;
    return h.pointValue ? &*h.pointValue : nullptr;
}

int32_t fxMeshNumPoints(HostObject object, int32_t* outCount, int32_t flags) {
    if (recording()) TraceLine("fxMeshNumPoints").u(object).out(outCount).i(flags);
    return meshCount(
        object, outCount, [](const ObjectDesc& d) { return d.restPoints.size(); },
        scene().hostile.numPoints);
}

int32_t fxMeshNumPolys(HostObject object, int32_t* outCount, int32_t flags) {
    if (recording()) TraceLine("fxMeshNumPolys").u(object).out(outCount).i(flags);
    return meshCount(
        object, outCount, [](const ObjectDesc& d) { return d.faces.size(); },
        scene().hostile.numPolys);
}

// Writes at most `capacity` indices and always the polygon's full vertex count.
int32_t fxMeshPoly(HostObject object, uint32_t polygon, uint32_t* outIndices, int32_t capacity,
                   int32_t* outCount, int32_t* outExtra, int32_t flags) {
    if (recording())
        TraceLine("fxMeshPoly")
            .u(object)
            .u(polygon)
            .out(outIndices)
            .i(capacity)
            .out(outCount)
            .out(outExtra)
            .i(flags);
    if (outExtra) *outExtra = 0;
    SceneObject* mesh = liveMesh(object);
    std::optional<FaceCorners> indices;
    if (mesh && polygon < mesh->desc.faces.size()) indices = mesh->desc.faces[polygon];
    std::optional<int32_t> reported;
    if (mesh && hostileApplies(object)) {
        const HostileAnswers& h = scene().hostile;
        auto given = h.polyIndices.find(polygon);
        if (given != h.polyIndices.end())
            indices = FaceCorners(given->second.data(), given->second.data() + given->second.size());
        auto count = h.polyCount.find(polygon);
        if (count != h.polyCount.end()) reported = count->second;
    }
    const size_t available = indices ? indices->size() : 0;
    if (outIndices && capacity > 0 && indices) {
        size_t n = std::min(available, static_cast<size_t>(capacity));
        std::copy(indices->begin(), indices->begin() + n, outIndices);
    }
    if (outCount) *outCount = reported ? *reported : static_cast<int32_t>(available);
    return indices || reported ? 1 : 0;
}

// Mode 0: the rest point in the object's own space; any other mode: the point at the current
// frame in world space.
int32_t fxMeshPoint(HostObject object, uint32_t index, double* outXyz, int32_t mode) {
    countPerPoint(PerPointCall::MeshPoint);
    if (!outXyz) return 0;
    SceneObject* mesh = liveMesh(object);
    if (mesh) {
        if (const Point* given = hostilePoint(object, index, mode)) {
            outXyz[0] = (*given)[0];
            outXyz[1] = (*given)[1];
            outXyz[2] = (*given)[2];
            return 1;
        }
    }
    const size_t count = !mesh ? 0 : mode == 0 ? mesh->desc.restPoints.size() : mesh->pointCount();
    if (index >= count) {
        outXyz[0] = outXyz[1] = outXyz[2] = 0.0;
        return 0;
    }
    const Point p = mode == 0                  ? mesh->desc.restPoints[index]
                    : ensureFramePoints(*mesh) ? mesh->inputWorld[index]
                                               : mesh->worldPoint(index);
    outXyz[0] = p[0];
    outXyz[1] = p[1];
    outXyz[2] = p[2];
    return 1;
}

// selection0 is 1 + the map's index among the scene's map names; 0.0 for an object without
// that map or a point it does not have.
int32_t fxMeshPointWeight(HostObject object, uint32_t index, int32_t selection0,
                          int32_t /*selection1*/, float* outWeight, int32_t /*flags*/) {
    countPerPoint(PerPointCall::MeshPointWeight);
    if (!outWeight) return 0;
    SceneObject* mesh = liveMesh(object);
    if (mesh && hostileApplies(object) && scene().hostile.weightValue) {
        *outWeight = *scene().hostile.weightValue;
        return 1;
    }
    if (mesh && selection0 > 0 && static_cast<size_t>(selection0) <= mesh->frameWeights.size()) {
        const std::vector<float>& values = mesh->frameWeights[static_cast<size_t>(selection0) - 1];
        if (index < values.size()) {
            *outWeight = values[index];
            return 1;
        }
    }
    *outWeight = 0.0f;
    return 0;
}

int32_t fxDisplaceBegin(HostObject object, int32_t flags) {
    if (recording()) TraceLine("fxDisplaceBegin").u(object).i(flags);
    return liveMesh(object) ? 1 : 0;
}

int32_t fxDisplacePoint(HostObject object, uint32_t index, double x, double y, double z) {
    countPerPoint(PerPointCall::DisplacePoint);
    SceneObject* mesh = liveMesh(object);
    if (!mesh || !ensureFramePoints(*mesh) || index >= mesh->outputPoints.size()) return 0;
    mesh->outputPoints[index] = {x, y, z};
    if (index < mesh->displacedMarks.size()) mesh->displacedMarks[index] = currentDisplaceMark();
    return 1;
}

int32_t fxDisplaceEnd(HostObject object, int32_t flags) {
    if (recording()) TraceLine("fxDisplaceEnd").u(object).i(flags);
    return liveMesh(object) ? 1 : 0;
}

}  // namespace standin
