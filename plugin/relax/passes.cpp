// The solver's passes over ranges of points, and the serial scheme they reproduce.
#include "plugin/relax/passes.h"

#include <algorithm>
#include <cmath>

#include "plugin/geom/four_points.h"

namespace tenvik {

namespace {

// Points ahead of the current one whose scattered slots the host-order passes prefetch.
constexpr int32_t kPrefetchAhead = 16;

bool isFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Points first .. first + count - 1 from source into out (zeros where the source writes
// nothing).
void readPoints(const PointSource* source, int32_t first, int32_t count, Vec3* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = Vec3{0.0, 0.0, 0.0};
    if (source->readRange) {
        source->readRange(source->context, first, count, out);
        return;
    }
    for (int32_t k = 0; k < count; ++k) source->read(source->context, first + k, &out[k]);
}

// The colliders as the caller prepared them, or prepared here into local.
const PreparedColliders* preparedFor(const PreparedColliders* given, const RelaxMesh* mesh,
                                     PreparedColliders* local) {
    if (given) return given;
    prepareColliders(mesh->colliders, local);
    return local;
}

// The end of one slot's move from its sums: the mean move times the weight and the guard
// (the colliders follow).
__attribute__((always_inline)) inline void finishSlot(const FusedPassContext* c, int32_t i,
                                                      const Vec3& p, double w, double sx,
                                                      double sy, double sz, int32_t springs) {
    const double inv = c->invCounts ? c->invCounts[i] : springs ? 1.0 / double(springs) : 0.0;
    Vec3 moved{(sx * inv) * w + p.x, (sy * inv) * w + p.y, (sz * inv) * w + p.z};
    // A spring to a point that is not finite, a strength or weight that is not finite,
    // or an overflow would make a finite point NaN or infinite: it keeps its place.
    if (!isFinite(moved) && isFinite(p)) moved = p;
    c->nextPositions[i] = moved;
}

// One slot's move: its springs' factors from the gather entries, their moves summed in
// spring order, the mean move times the weight, the guard and the colliders. Seen from end
// b, other − p is exactly −d: its squared length and so its factor have the bits of d's,
// and adding s·(other − p) is exactly subtracting s·d, so the sums equal those accumulated
// spring by spring.
// False for a slot of weight 0, which is copied (and not collided).
__attribute__((always_inline)) inline bool moveSlotSprings(const FusedPassContext* c, int32_t i) {
    const RelaxMesh* mesh = c->mesh;
    const Vec3 p = c->positions[i];
    const double w = c->weights[i];
    if (w == 0.0) {
        c->nextPositions[i] = p;
        return false;
    }
    const int32_t block = i / kGatherLanes, lane = i % kGatherLanes;
    const SolverState* state = mesh->solver;
    const GatherRow* row = state->gather + state->gatherStarts[block];
    const GatherRow* last = state->gather + state->gatherStarts[block + 1];
    const double pull = c->pull, push = c->push;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    int32_t springs = 0;
    for (; row < last && row->other[lane] >= 0; ++row, ++springs) {
        const Vec3 q = c->positions[row->other[lane]];
        const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
        const double s = springScale(row->restLengthSq[lane], dx, dy, dz, pull, push);
        sx += s * dx;
        sy += s * dy;
        sz += s * dz;
    }
    finishSlot(c, i, p, w, sx, sy, sz, springs);
    return true;
}

// moveSlotSprings and the colliders.
__attribute__((always_inline)) inline void moveSlot(const FusedPassContext* c, int32_t i) {
    if (moveSlotSprings(c, i)) collidePoint(c->mesh->colliders, &c->nextPositions[i]);
}

}  // namespace

void collidePoint(const ColliderList* list, Vec3* point) {
    if (!list || list->count <= 0 || !list->items) return;
    Vec3 scratch{0.0, 0.0, 0.0};
    for (int32_t c = 0; c < list->count; ++c) {
        Collider* collider = &list->items[c];
        if (collider->collide) collider->collide(collider, point, &scratch, point);
    }
}

void initialPass(const InitialPassContext* context, int32_t begin, int32_t end) {
    const RelaxMesh* mesh = context->mesh;
    const PointSource* source = context->source;
    PreparedColliders local;
    const PreparedColliders* colliders = preparedFor(context->colliders, mesh, &local);
    const bool colliding = collidersActive(colliders);
    const int32_t* slotOf = slotOrder(mesh);
    float* weightsBySlot = slotOf ? mesh->solver->slotWeights : nullptr;
    // A block of points read, collided together, then stored at their slots.
    Vec3 block[kColliderBlock];
    for (int32_t first = begin; first < end; first += kColliderBlock) {
        const int32_t count = std::min(kColliderBlock, end - first);
        uint64_t skip = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = first + k;
            // The slots of a reordered mesh are scattered: ask for their lines ahead.
            if (slotOf && i + kPrefetchAhead < end) {
                __builtin_prefetch(&context->positions[slotOf[i + kPrefetchAhead]], 1);
                __builtin_prefetch(&weightsBySlot[slotOf[i + kPrefetchAhead]], 1);
            }
            if (mesh->weights[i] == 0.0f) skip |= uint64_t(1) << k;
        }
        readPoints(source, first, count, block);
        // No box of the block here: taking it would cost as much as the kinds' own test of
        // each point against their box, which they make anyway.
        if (colliding) collideBlock(colliders, block, count, skip, kAnywhere, avx2PathAvailable());
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = first + k;
            const int32_t slot = slotOf ? slotOf[i] : i;
            context->positions[slot] = block[k];
            if (slotOf) weightsBySlot[slot] = mesh->weights[i];
        }
    }
}

void fusedPassBaseline(const FusedPassContext* context, int32_t begin, int32_t end) {
    PreparedColliders local;
    const PreparedColliders* colliders = preparedFor(context->colliders, context->mesh, &local);
    const bool colliding = collidersActive(colliders);
    int32_t i = begin;
    for (; i < end && i % kGatherLanes != 0; ++i) moveSlot(context, i);
    // Whole blocks of gather rows, up to kColliderBlock slots at a time: the slots' moves,
    // then the colliders once for them all.
    while (end - i >= kGatherLanes) {
        const int32_t count = std::min(kColliderBlock, (end - i) / kGatherLanes * kGatherLanes);
        uint64_t skip = 0;
        for (int32_t k = 0; k < count; ++k)
            if (!moveSlotSprings(context, i + k)) skip |= uint64_t(1) << k;
        Vec3* moved = context->nextPositions + i;
        if (colliding)
            collideBlock(colliders, moved, count, skip, boxOfPoints(moved, count, skip), false);
        i += count;
    }
    for (; i < end; ++i) moveSlot(context, i);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The lanes where x, y and z are all finite (|v| < infinity: false for infinities and NaN).
__attribute__((target("avx2"), always_inline)) inline __m256d finiteLanes(__m256d x, __m256d y,
                                                                          __m256d z) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
    const __m256d infinity = _mm256_set1_pd(HUGE_VAL);
    const __m256d fx = _mm256_cmp_pd(_mm256_and_pd(x, magnitude), infinity, _CMP_LT_OQ);
    const __m256d fy = _mm256_cmp_pd(_mm256_and_pd(y, magnitude), infinity, _CMP_LT_OQ);
    const __m256d fz = _mm256_cmp_pd(_mm256_and_pd(z, magnitude), infinity, _CMP_LT_OQ);
    return _mm256_and_pd(_mm256_and_pd(fx, fy), fz);
}

// The box of the points stored so far, lane by lane. _mm256_min_pd(a, b) returns b where
// either is NaN: with the new point as a, a NaN coordinate leaves the box as it was (no
// kind of plugin/collide/ with a box moves a point with a NaN coordinate).
struct BoxOnLanes {
    __m256d lowX, highX, lowY, highY, lowZ, highZ;
    __attribute__((target("avx2"), always_inline)) void reset() {
        lowX = lowY = lowZ = _mm256_set1_pd(HUGE_VAL);
        highX = highY = highZ = _mm256_set1_pd(-HUGE_VAL);
    }
    __attribute__((target("avx2"), always_inline)) void add(__m256d x, __m256d y, __m256d z) {
        lowX = _mm256_min_pd(x, lowX);
        highX = _mm256_max_pd(x, highX);
        lowY = _mm256_min_pd(y, lowY);
        highY = _mm256_max_pd(y, highY);
        lowZ = _mm256_min_pd(z, lowZ);
        highZ = _mm256_max_pd(z, highZ);
    }
    // The least and the greatest of the four lanes (no lane is NaN).
    __attribute__((target("avx2"), always_inline)) static double least(__m256d v) {
        const __m128d half = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_min_sd(half, _mm_unpackhi_pd(half, half)));
    }
    __attribute__((target("avx2"), always_inline)) static double greatest(__m256d v) {
        const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_max_sd(half, _mm_unpackhi_pd(half, half)));
    }
    __attribute__((target("avx2"), always_inline)) ColliderBox box() const {
        return ColliderBox{least(lowX), greatest(highX), least(lowY),
                           greatest(highY), least(lowZ), greatest(highZ)};
    }
};

// The constants of the spring factor on four lanes.
struct SpringConstants {
    __m256d half, zero, pull, push, sign, one;
};

// The move of one spring on each lane from the other ends' positions q0..q3: s·d added to
// the sums, d = other − p.
__attribute__((target("avx2"), always_inline)) inline void springMoves(
    const double* q0, const double* q1, const double* q2, const double* q3, __m256d r,
    const SpringConstants& c, __m256d px, __m256d py, __m256d pz, __m256d* mx, __m256d* my,
    __m256d* mz) {
    // (x, y) of lanes 0 and 2, of lanes 1 and 3, then interleaved; z apart.
    const __m256d xy02 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q0)), _mm_loadu_pd(q2), 1);
    const __m256d xy13 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q1)), _mm_loadu_pd(q3), 1);
    const __m128d z01 = _mm_loadh_pd(_mm_load_sd(q0 + 2), q1 + 2);
    const __m128d z23 = _mm_loadh_pd(_mm_load_sd(q2 + 2), q3 + 2);
    const __m256d dx = _mm256_sub_pd(_mm256_unpacklo_pd(xy02, xy13), px);
    const __m256d dy = _mm256_sub_pd(_mm256_unpackhi_pd(xy02, xy13), py);
    const __m256d dz =
        _mm256_sub_pd(_mm256_insertf128_pd(_mm256_castpd128_pd256(z01), z23, 1), pz);
    const __m256d lengthSq = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
    const __m256d f = _mm256_sub_pd(_mm256_div_pd(r, _mm256_add_pd(lengthSq, r)), c.half);
    // pull where f < 0, push where f >= 0 or NaN (an ordered compare is false on NaN).
    const __m256d strength = _mm256_blendv_pd(c.push, c.pull, _mm256_cmp_pd(f, c.zero, _CMP_LT_OQ));
    const __m256d s = _mm256_mul_pd(_mm256_xor_pd(f, c.sign), strength);
    *mx = _mm256_mul_pd(s, dx);
    *my = _mm256_mul_pd(s, dy);
    *mz = _mm256_mul_pd(s, dz);
}

// One gather row whose four lanes all hold a spring.
__attribute__((target("avx2"), always_inline)) inline void addFullRow(
    const GatherRow* row, const Vec3* positions, const SpringConstants& c, __m256d px,
    __m256d py, __m256d pz, __m256d* sx, __m256d* sy, __m256d* sz) {
    __m256d mx, my, mz;
    springMoves(&positions[row->other[0]].x, &positions[row->other[1]].x,
                &positions[row->other[2]].x, &positions[row->other[3]].x,
                _mm256_loadu_pd(row->restLengthSq), c, px, py, pz, &mx, &my, &mz);
    *sx = _mm256_add_pd(*sx, mx);
    *sy = _mm256_add_pd(*sy, my);
    *sz = _mm256_add_pd(*sz, mz);
}

// One gather row on the four lanes: each live lane adds its spring's move to its sums; a
// lane past its slot's springs (other -1) reads slot 0 instead and keeps its sums.
__attribute__((target("avx2"), always_inline)) inline void addRow(
    const GatherRow* row, const Vec3* positions, const SpringConstants& c, __m256d px,
    __m256d py, __m256d pz, __m256d* sx, __m256d* sy, __m256d* sz, __m256d* springs) {
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row->other));
    const __m256d live =
        _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(other, _mm_set1_epi32(-1))));
    // other & ~(other >> 31): -1 becomes 0, any slot stays.
    const int32_t o0 = row->other[0], o1 = row->other[1], o2 = row->other[2], o3 = row->other[3];
    __m256d mx, my, mz;
    springMoves(&positions[o0 & ~(o0 >> 31)].x, &positions[o1 & ~(o1 >> 31)].x,
                &positions[o2 & ~(o2 >> 31)].x, &positions[o3 & ~(o3 >> 31)].x,
                _mm256_loadu_pd(row->restLengthSq), c, px, py, pz, &mx, &my, &mz);
    *sx = _mm256_blendv_pd(*sx, _mm256_add_pd(*sx, mx), live);
    *sy = _mm256_blendv_pd(*sy, _mm256_add_pd(*sy, my), live);
    *sz = _mm256_blendv_pd(*sz, _mm256_add_pd(*sz, mz), live);
    *springs = _mm256_add_pd(*springs, _mm256_and_pd(live, c.one));
}

// Whether the four rows from row on hold a spring on every lane (no other is -1).
__attribute__((target("avx2"), always_inline)) inline bool fourFullRows(const GatherRow* row) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[0].other));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[1].other));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[2].other));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[3].other));
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    return _mm_movemask_ps(_mm_castsi128_ps(any)) == 0;
}

// One block of four slots at a time, one per lane: lane k adds the moves of slot i + k's
// springs in its own spring order, row after row, so every sum is the scalar one. i is a
// multiple of kGatherLanes. Then finishSlot for the four lanes: the mean move times the
// weight, the guard (a finite point that would become NaN or infinite keeps its place), a
// weight of 0 keeping the point. Returns the lanes of weight 0 (bit k: slot i + k), which the
// colliders skip; box (unless null) takes in the four points.
__attribute__((target("avx2"), always_inline)) inline int moveFourSlotsAvx2(
    const FusedPassContext* c, const SpringConstants& k, int32_t i, BoxOnLanes* box) {
    const RelaxMesh* mesh = c->mesh;
    const Vec3* positions = c->positions;
    const int32_t block = i / kGatherLanes;
    const SolverState* state = mesh->solver;
    const GatherRow* row = state->gather + state->gatherStarts[block];
    const GatherRow* last = state->gather + state->gatherStarts[block + 1];
    __m256d px, py, pz;
    loadFour(positions + i, &px, &py, &pz);
    __m256d sx = k.zero, sy = k.zero, sz = k.zero, springs = k.zero;
    const bool full = last - row == 4 && fourFullRows(row);
    if (full) {
        // The usual block of a quad mesh: four springs on every lane.
        addFullRow(row, positions, k, px, py, pz, &sx, &sy, &sz);
        addFullRow(row + 1, positions, k, px, py, pz, &sx, &sy, &sz);
        addFullRow(row + 2, positions, k, px, py, pz, &sx, &sy, &sz);
        addFullRow(row + 3, positions, k, px, py, pz, &sx, &sy, &sz);
    } else {
        for (; row < last; ++row) addRow(row, positions, k, px, py, pz, &sx, &sy, &sz, &springs);
    }
    __m256d inv;
    if (c->invCounts) {
        inv = _mm256_loadu_pd(c->invCounts + i);
    } else if (full) {
        inv = _mm256_set1_pd(0.25);  // 1 / 4, as set-up divides
    } else {
        // 1 / the springs of each lane, counted in doubles as set-up counts them; 0 for a
        // slot without springs.
        const __m256d none = _mm256_cmp_pd(springs, k.zero, _CMP_EQ_OQ);
        inv = _mm256_andnot_pd(none, _mm256_div_pd(_mm256_set1_pd(1.0), springs));
    }
    const __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(c->weights + i));
    __m256d mx = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(sx, inv), w), px);
    __m256d my = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(sy, inv), w), py);
    __m256d mz = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(sz, inv), w), pz);
    const __m256d unmoved = _mm256_cmp_pd(w, k.zero, _CMP_EQ_OQ);
    __m256d keep = unmoved;
    const __m256d movedFinite = finiteLanes(mx, my, mz);
    // Where a move is not finite, a finite point keeps its place (rare: tested first).
    if (_mm256_movemask_pd(movedFinite) != 0xF)
        keep = _mm256_or_pd(keep, _mm256_andnot_pd(movedFinite, finiteLanes(px, py, pz)));
    if (_mm256_movemask_pd(keep) != 0) {
        mx = _mm256_blendv_pd(mx, px, keep);
        my = _mm256_blendv_pd(my, py, keep);
        mz = _mm256_blendv_pd(mz, pz, keep);
    }
    storeFour(c->nextPositions + i, mx, my, mz);
    if (box) box->add(mx, my, mz);
    return _mm256_movemask_pd(unmoved);
}

}  // namespace

__attribute__((target("avx2"))) void fusedPassAvx2(const FusedPassContext* context,
                                                   int32_t begin, int32_t end) {
    static_assert(kGatherLanes == 4, "one slot per lane of a 256-bit vector of doubles");
    PreparedColliders local;
    const PreparedColliders* colliders = preparedFor(context->colliders, context->mesh, &local);
    const bool colliding = collidersActive(colliders);
    int32_t i = begin;
    // Slots before the first whole block of the range, the blocks (up to kColliderBlock
    // slots, then the colliders on them), the slots after them.
    for (; i < end && i % kGatherLanes != 0; ++i) moveSlot(context, i);
    const SpringConstants k{_mm256_set1_pd(0.5), _mm256_setzero_pd(), _mm256_set1_pd(context->pull),
                            _mm256_set1_pd(context->push), _mm256_set1_pd(-0.0), _mm256_set1_pd(1.0)};
    BoxOnLanes box;
    while (end - i >= kGatherLanes) {
        const int32_t count = std::min(kColliderBlock, (end - i) / kGatherLanes * kGatherLanes);
        uint64_t skip = 0;
        if (colliding) {
            box.reset();
            for (int32_t j = 0; j < count; j += kGatherLanes)
                skip |= uint64_t(moveFourSlotsAvx2(context, k, i + j, &box)) << j;
            collideBlock(colliders, context->nextPositions + i, count, skip, box.box(), true);
        } else {
            for (int32_t j = 0; j < count; j += kGatherLanes)
                moveFourSlotsAvx2(context, k, i + j, nullptr);
        }
        i += count;
    }
    for (; i < end; ++i) moveSlot(context, i);
}

bool avx2PathAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#else
void fusedPassAvx2(const FusedPassContext* context, int32_t begin, int32_t end) {
    fusedPassBaseline(context, begin, end);
}

bool avx2PathAvailable() { return false; }
#endif

void fusedPass(const FusedPassContext* context, int32_t begin, int32_t end) {
    if (avx2PathAvailable())
        fusedPassAvx2(context, begin, end);
    else
        fusedPassBaseline(context, begin, end);
}

void blendPass(const BlendPassContext* context, int32_t begin, int32_t end) {
    const RelaxMesh* mesh = context->mesh;
    const PointSink* sink = context->sink;
    const int32_t* slotOf = slotOrder(mesh);
    // A block of input points read, blended in place, then written.
    Vec3 block[kColliderBlock];
    for (int32_t first = begin; first < end; first += kColliderBlock) {
        const int32_t count = std::min(kColliderBlock, end - first);
        readPoints(context->source, first, count, block);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = first + k;
            if (slotOf && i + kPrefetchAhead < end)
                __builtin_prefetch(&context->positions[slotOf[i + kPrefetchAhead]], 0);
            const Vec3 q = block[k];
            const double w = mesh->weights[i];
            const Vec3 r = context->positions[slotOf ? slotOf[i] : i];
            Vec3 o{q.x * (1.0 - w) + r.x * w, q.y * (1.0 - w) + r.y * w, q.z * (1.0 - w) + r.z * w};
            // A weight that is not finite cannot blend: a finite input point is output as it is.
            if (!isFinite(o) && isFinite(q)) o = q;
            block[k] = o;
        }
        if (sink->writeRange) {
            sink->writeRange(sink->context, first, count, block);
        } else {
            for (int32_t k = 0; k < count; ++k) sink->write(sink->context, first + k, &block[k]);
        }
    }
}

void accumulateSpringMoves(RelaxMesh* mesh, const RelaxOptions& options) {
    const int32_t n = mesh->numPoints;
    const double pull = options.pull, push = options.push;
    for (int32_t e = 0; e < mesh->numEdges; ++e) {
        const Edge edge = mesh->edges[e];
        if (edge.a < 0 || edge.a >= n || edge.b < 0 || edge.b >= n) continue;
        if (mesh->weights[edge.a] == 0.0f && mesh->weights[edge.b] == 0.0f) continue;
        const Vec3 a = mesh->positions[edge.a];
        const Vec3 b = mesh->positions[edge.b];
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const double s = springScale(edge.restLengthSq, dx, dy, dz, pull, push);
        Vec3& ma = mesh->moveSums[edge.a];
        Vec3& mb = mesh->moveSums[edge.b];
        ma.x += s * dx;
        ma.y += s * dy;
        ma.z += s * dz;
        mb.x -= s * dx;
        mb.y -= s * dy;
        mb.z -= s * dz;
    }
}

void applySpringMoves(RelaxMesh* mesh) {
    for (int32_t i = 0; i < mesh->numPoints; ++i) {
        const double w = mesh->weights[i];
        Vec3& m = mesh->moveSums[i];
        if (w != 0.0) {
            const double inv = mesh->invSpringCounts[i];
            Vec3& p = mesh->positions[i];
            const Vec3 moved{(m.x * inv) * w + p.x, (m.y * inv) * w + p.y, (m.z * inv) * w + p.z};
            // As in the fused pass: a finite point never becomes NaN or infinite.
            if (isFinite(moved) || !isFinite(p)) p = moved;
            collidePoint(mesh->colliders, &p);
        }
        m = Vec3{0.0, 0.0, 0.0};
    }
}

}  // namespace tenvik
