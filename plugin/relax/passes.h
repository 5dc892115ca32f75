// The solver's passes over ranges of points, and their serial counterparts.
//
// Sums are deterministic: the fused pass computes, at each point, the factor of each of
// its springs from the same operands in the same order as the spring-by-spring formula,
// and adds the springs' moves in increasing spring order. Every sum is so formed in the
// same order, with the same bits, as by one thread adding the springs' moves into
// per-point sums, whatever the thread count and the point order.
#ifndef TENVIK_RELAX_PASSES_H
#define TENVIK_RELAX_PASSES_H

#include <cstdint>
#include <cstring>

#include "plugin/relax/solver.h"
#include "plugin/relax/target.h"

namespace tenvik {

/// Reads points [begin, end) of the host's numbering from source into positions at their
/// slots and collides each unless its weight is 0; with slotOf, copies each weight to
/// its slot. positions: numPoints, written (by slot).
/// colliders: the mesh's colliders as prepared for this evaluation (null: each call
/// prepares them itself).
struct InitialPassContext {
    const RelaxMesh* mesh;
    const PointSource* source;
    Vec3* positions;
    const PreparedColliders* colliders;
};

/// Moves each slot of non-zero weight by its springs' mean move times its weight and
/// collides it; a slot of weight 0 is copied. positions: numPoints, read; nextPositions:
/// numPoints, written. Neither aliases the other. weights, invCounts: by slot; invCounts
/// null: each slot's inverse spring count is worked out from its gather rows (1 / the
/// springs listed, 0 without one: the bits of invSpringCounts). colliders: as in the
/// initial pass. The colliders take the moved slots a block of up to kColliderBlock at a
/// time, and a collider whose box lies apart from the block's is not asked.
struct FusedPassContext {
    const RelaxMesh* mesh;
    double pull;
    double push;
    const float* weights;
    const double* invCounts;
    const Vec3* positions;
    Vec3* nextPositions;
    const PreparedColliders* colliders;
};

/// Writes the blend of points [begin, end) of the host's numbering (input read again from
/// source, relaxed position from positions at the point's slot) to sink.
struct BlendPassContext {
    const RelaxMesh* mesh;
    const PointSource* source;
    const PointSink* sink;
    const Vec3* positions;
};

void initialPass(const InitialPassContext* context, int32_t begin, int32_t end);
void fusedPass(const FusedPassContext* context, int32_t begin, int32_t end);
void blendPass(const BlendPassContext* context, int32_t begin, int32_t end);

/// fusedPass compiled for the baseline x86-64 instruction set and, where the compiler can,
/// for AVX2 (without fused multiply-add: both give the same bits). fusedPass takes the AVX2
/// one when the processor has it.
void fusedPassBaseline(const FusedPassContext* context, int32_t begin, int32_t end);
void fusedPassAvx2(const FusedPassContext* context, int32_t begin, int32_t end);
/// Whether fusedPassAvx2 is compiled for AVX2 and the processor runs it.
bool avx2PathAvailable();

/// ifNegative when f < 0, otherwise (f >= 0 or NaN) otherwise: a bit mask instead of a
/// branch, since the sign of f follows no pattern that a branch predictor could learn.
inline double selectIfNegative(double f, double ifNegative, double otherwise) {
    uint64_t a, b;
    std::memcpy(&a, &ifNegative, sizeof a);
    std::memcpy(&b, &otherwise, sizeof b);
    const uint64_t mask = uint64_t(0) - uint64_t(f < 0.0);
    const uint64_t chosen = (a & mask) | (b & ~mask);
    double out;
    std::memcpy(&out, &chosen, sizeof out);
    return out;
}

/// The factor by which a spring moves its ends: s·d is added to end a and subtracted from
/// end b, d = position of b − position of a. The same bits for d and for −d.
inline double springScale(double restLengthSq, double dx, double dy, double dz, double pull,
                          double push) {
    double lengthSq = (dx * dx + dy * dy) + dz * dz;
    double f = restLengthSq / (lengthSq + restLengthSq) - 0.5;
    return -f * selectIfNegative(f, pull, push);
}

/// Pushes a point out of every collider of the list in list order (list may be null).
void collidePoint(const ColliderList* list, Vec3* point);

/// The serial scheme, in place on mesh->positions in the host's numbering with the move
/// sums in mesh->moveSums: one iteration's spring accumulation spring by spring, and the
/// point update. The reference of the fused pass, and the solver's path for a record
/// without its gather arrays.
void accumulateSpringMoves(RelaxMesh* mesh, const RelaxOptions& options);
void applySpringMoves(RelaxMesh* mesh);

}  // namespace tenvik

#endif
