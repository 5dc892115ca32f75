// The solver's passes over points and springs, each run by every thread of one parallel
// region on its own contiguous range (workRange), and their serial counterparts.
//
// Sums are deterministic: the spring pass writes one factor per spring, and the point pass
// gathers each point's spring moves in increasing spring order from the incidence lists.
// Every sum is so formed in the same order as by one thread adding the springs' moves
// into per-point sums, whatever the thread count.
#ifndef TENVIK_RELAX_PASSES_H
#define TENVIK_RELAX_PASSES_H

#include <cstdint>
#include <cstring>

#include "relax/target.h"

namespace tenvik {

/// Reads every point from the host (mode 1) into positions and collides it unless its
/// weight is 0. positions: mesh->numPoints, written (the mesh's positions or its
/// prevPositions, whichever the iterations end in).
struct InitialPassContext {
    const RelaxMesh* mesh;
    const float* weights;
    Vec3* positions;
};

/// Writes each spring's move factor s from the positions of the last pass.
/// edges: numEdges, read; positions: numPoints, read; springScales: numEdges, written.
struct SpringPassContext {
    const RelaxMesh* mesh;
    double pull;
    double push;
    const Edge* edges;
    const Vec3* positions;
    double* springScales;
};

/// Moves each point of non-zero weight by its springs' mean move times its weight and
/// collides it. positions: numPoints, read; nextPositions: numPoints, written (a point
/// of weight 0 is copied). Neither aliases the other.
struct PointPassContext {
    const RelaxMesh* mesh;
    const double* invSpringCounts;
    const float* weights;
    const Vec3* positions;
    Vec3* nextPositions;
    const double* springScales;
    const int32_t* incidenceStarts;
    const SpringEnd* incidences;
};

/// Writes every point's blend of its input (read again, mode 1) and its relaxed position
/// to the host. The displacement output of objectId must be open.
struct BlendPassContext {
    const RelaxTarget* target;
    uint32_t objectId;
};

void initialPass(const InitialPassContext* context);
void springPass(const SpringPassContext* context);
void pointPass(const PointPassContext* context);
void blendPass(const BlendPassContext* context);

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

/// The factor by which spring e moves its ends: s·d is added to end a and subtracted from
/// end b, d = position of b − position of a.
inline double springScale(double restLengthSq, double dx, double dy, double dz, double pull,
                          double push) {
    double lengthSq = (dx * dx + dy * dy) + dz * dz;
    double f = restLengthSq / (lengthSq + restLengthSq) - 0.5;
    return -f * selectIfNegative(f, pull, push);
}

/// Pushes a point out of every collider of the list in list order (list may be null).
void collidePoint(const ColliderList* list, Vec3* point);

/// The serial scheme on the record's moveSums, for records without the solver's arrays:
/// one iteration's spring accumulation and point update, in place on mesh->positions.
void accumulateSpringMoves(RelaxMesh* mesh, double pull, double push);
void applySpringMoves(RelaxMesh* mesh);

}  // namespace tenvik

#endif
