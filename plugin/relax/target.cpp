// Target records: addressing a row, and the allocation and release of a record's arrays.
#include "plugin/relax/target.h"

#include <cstdlib>

#include "plugin/relax/springs.h"

namespace tenvik {

// A negative row or null array gives null, but the number of records is not known here, so the
// caller keeps row below it. With 64-bit pointers a record takes 112 bytes, so row 2 starts at
// byte 224.
RelaxTarget* targetAt(void* records, int32_t row) {
    if (!records || row < 0) return nullptr;
    return static_cast<RelaxTarget*>(records) + row;
}

// The pointers are overwritten without being freed, so the mesh must not own per-point arrays yet.
// Its edges and solver must be null or valid, because a failed allocation releases them too.
bool allocateMeshArrays(RelaxMesh* mesh, int32_t numPoints) {
    if (numPoints <= 0) return true;
    const size_t n = size_t(numPoints);
    mesh->weights = static_cast<float*>(std::calloc(n, sizeof(float)));
    mesh->positions = static_cast<Vec3*>(std::calloc(n, sizeof(Vec3)));
    mesh->moveSums = static_cast<Vec3*>(std::calloc(n, sizeof(Vec3)));
    mesh->invSpringCounts = static_cast<double*>(std::calloc(n, sizeof(double)));
    if (!mesh->weights || !mesh->positions || !mesh->moveSums || !mesh->invSpringCounts) {
        freeMeshArrays(mesh);
        return false;
    }
    // Set only once all four arrays exist, so a failure leaves the old count.
    mesh->numPoints = numPoints;
    return true;
}

// Copies of a record share these arrays, so only one copy may release them. The collider list is
// not owned and stays.
void freeMeshArrays(RelaxMesh* mesh) {
    std::free(mesh->weights);
    std::free(mesh->positions);
    std::free(mesh->moveSums);
    std::free(mesh->invSpringCounts);
    std::free(mesh->edges);
    mesh->weights = nullptr;
    mesh->positions = nullptr;
    mesh->moveSums = nullptr;
    mesh->invSpringCounts = nullptr;
    mesh->edges = nullptr;
    mesh->edgeCapacity = 0;
    freeSolverArrays(mesh);
}

int64_t meshBytes(const RelaxMesh* mesh) {
    const int64_t n = mesh->numPoints > 0 ? mesh->numPoints : 0;
    int64_t bytes = 0;
    if (mesh->weights) bytes += n * int64_t(sizeof(float));
    if (mesh->positions) bytes += n * int64_t(sizeof(Vec3));
    if (mesh->moveSums) bytes += n * int64_t(sizeof(Vec3));
    if (mesh->invSpringCounts) bytes += n * int64_t(sizeof(double));
    // Counts capacity, not numEdges: growth by doubling can leave unused records.
    if (mesh->edges) bytes += int64_t(mesh->edgeCapacity) * int64_t(sizeof(Edge));
    if (const SolverState* state = mesh->solver) {
        bytes += int64_t(sizeof(SolverState));
        if (state->slotOf) bytes += n * int64_t(sizeof(int32_t));
        const int64_t blocks = gatherBlocks(mesh->numPoints);
        if (state->gatherStarts) bytes += (blocks + 1) * int64_t(sizeof(int32_t));
        // The last offset is the total row count: 10 points make 3 blocks, so gatherStarts[3]
        // holds it.
        if (state->gather && state->gatherStarts)
            bytes += int64_t(state->gatherStarts[blocks]) * int64_t(sizeof(GatherRow));
        if (state->slotWeights) bytes += n * int64_t(sizeof(float));
    }
    return bytes;
}

}  // namespace tenvik
