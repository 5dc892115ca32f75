// The relax solver on a target's arrays: the initial collider pass, the iterations of the
// fused spring pass and the blend of the relaxed points with the input points.
#ifndef TENVIK_RELAX_SOLVER_H
#define TENVIK_RELAX_SOLVER_H

#include <cstdint>

#include "plugin/relax/target.h"

namespace tenvik {

/// Where the solver reads a point's current position (the host's numbering). read is
/// called once per point per pass that reads the input, from many threads at once.
/// readRange, when not null, is called instead for runs of consecutive points: it reads
/// points first .. first + count - 1 into out[0 .. count - 1] as read would, one by one.
struct PointSource {
    void (*read)(void* context, int32_t point, Vec3* out);
    void* context;
    void (*readRange)(void* context, int32_t first, int32_t count, Vec3* out);
};

/// Where the blend writes each point (the host's numbering). open is called once, on the
/// calling thread, after every read of the relaxation and before the first write; write is
/// called once per point, from many threads at once. writeRange, when not null, is called
/// instead for runs of consecutive points: it writes points[0 .. count - 1] to points
/// first .. first + count - 1 as write would, one by one.
struct PointSink {
    void (*open)(void* context);
    void (*write)(void* context, int32_t point, const Vec3* p);
    void* context;
    void (*writeRange)(void* context, int32_t first, int32_t count, const Vec3* points);
};

/// The relax parameters of one evaluation, with the defaults of a new effect: iterations of
/// the spring pass (0 or fewer: none), and the strengths of a stretched spring's pull and a
/// compressed spring's push.
struct RelaxOptions {
    int32_t iterations = 5;
    double pull = 1.0;
    double push = 0.0;
};

/// Whether the mesh has the per-point arrays that every evaluation needs (a mesh of no
/// points has none and is not ready).
bool meshReady(const RelaxMesh* mesh);

/// One evaluation: reads every point from source and collides it (unless its weight is 0),
/// runs options.iterations of the fused spring pass with its pull and push strengths, then
/// opens sink and writes each point's blend of its input (read again) and
/// its relaxed position, o = q·(1 − w) + r·w. sink may be null: no blend. A mesh that is not
/// ready only opens sink. Every pass but the serial fallback's iterations runs in one
/// parallel region of at most the calling thread's default thread count: fewer for small
/// meshes, and fewer while the mesh's previous evaluations found their threads waiting
/// for cores (a mesh of under two chunks stays on the calling thread). On a team the
/// passes run one after the other, the points handed out in chunks to whichever thread is
/// free; on one thread, a mesh whose slots have locality runs its iterations blocked in
/// cache. Every point's sum is formed in increasing
/// spring order, so the result does not depend on the thread count or the scheme. Nothing
/// is allocated.
void evaluateMesh(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source,
                  const PointSink* sink);

/// evaluateMesh without the blend.
void relaxMesh(RelaxMesh* mesh, const RelaxOptions& options, const PointSource* source);

/// The threads for an evaluation that may use at most ceiling.
int32_t teamFor(const TeamMemory& memory, int32_t ceiling);
/// Chooses the next evaluation's team after one on team threads (ceiling: the most it may
/// use) whose threads were idle for share of their time (waiting for each other, joining
/// late): a share above a quarter shrinks the team, one below a tenth for a few evaluations
/// in a row grows it half the way to the ceiling; a grown team that waits again goes back
/// to the team before, and waits twice as long before the next probe.
void judgeTeam(TeamMemory* memory, int32_t team, int32_t ceiling, double share);

/// The relaxed position of a point (the host's numbering) after relaxMesh or evaluateMesh.
Vec3 relaxedPoint(const RelaxMesh* mesh, int32_t point);

}  // namespace tenvik

#endif
