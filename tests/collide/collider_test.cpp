// Colliders on the values they are handed: the ellipsoid from a matrix, the mesh collider
// from a point count, and the list's append of a given kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "plugin/collide/collider.h"

namespace tenvik {
namespace {

// Drives the colliders without a host: matrices and point counts are handed in directly, and
// results are compared with numbers worked out by hand or with a slower path. Single-point
// ellipsoid calls are checked against numbers first; they then serve as the reference that the
// many-point, four-lane and block versions must match bit for bit. Collider data has a fixed life:
// an init call allocates it, collide reads it, and destroy releases it and nulls the pointer. The
// last test checks how a list keeps or drops a collider by what its init leaves behind.
constexpr double kTol = 1e-12;

// Fills the matrix in reading order, four values to a row, with the translation in elements 12 to
// 14. The index is not checked, so a caller passes at most 16 values.
Xform rows(std::initializer_list<double> values) {
    Xform m;
    int i = 0;
    for (double v : values) m.m[i++] = v;
    return m;
}

TEST(EllipsoidOnAMatrix, WorkedExample) {
    // The update operation is null because the test sets the matrix itself.
    Collider c{9, nullptr, ellipsoidInit, nullptr, ellipsoidCollide, ellipsoidDestroy};
    ellipsoidInit(&c, 9);
    ASSERT_NE(c.data, nullptr);
    const Xform matrix = rows({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});
    ellipsoidSetMatrix(&c, &matrix);
    const EllipsoidData* d = static_cast<const EllipsoidData*>(c.data);
    // The inverse covers the 3 by 3 part; the translation row keeps the centre, 3, rather than its
    // negation. This goes with subtracting the centre from a point before multiplying by that
    // part.
    const Xform wantInverse = rows({0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(d->inverse.m[i], wantInverse.m[i], kTol) << i;
    // The box is the centre plus or minus the reach along x: 3 - 2 = 1 and 3 + 2 = 5.
    EXPECT_NEAR(d->bounds.minX, 1, kTol);
    EXPECT_NEAR(d->bounds.maxX, 5, kTol);

    struct Case {
        Vec3 in, point, offset;
    };
    // In the first row, 4 lies 1 from the centre, which is 1 * 0.5 = 0.5 in unit-sphere space;
    // pushed out to 1 it comes back as 1 * 2 + 3 = 5. The offset runs from the centre to the
    // surface point, here 2, not from the old position. In the second row (0.5, 0.5) becomes
    // (0.25, 0.5), of length about 0.559, which normalises to (0.447, 0.894) and returns as
    // (0.894, 0.894).
    const Case cases[] = {
        {{4, 0, 0}, {5, 0, 0}, {2, 0, 0}},
        {{3.5, 0.5, 0}, {3.8944271909999157, 0.8944271909999159, 0}, {0.8944271909999159, 0.8944271909999159, 0}},
        {{5, 0, 0}, {5, 0, 0}, {0, 0, 0}},   // on the surface
        {{9, 9, 9}, {9, 9, 9}, {0, 0, 0}},   // outside the box
    };
    for (const Case& k : cases) {
        // Starting from -1 shows that a miss writes its outputs too: the point is copied through
        // and the offset becomes zero.
        Vec3 point{-1, -1, -1}, offset{-1, -1, -1};
        ellipsoidCollide(&c, &point, &offset, &k.in);
        EXPECT_NEAR(point.x, k.point.x, kTol);
        EXPECT_NEAR(point.y, k.point.y, kTol);
        EXPECT_NEAR(offset.x, k.offset.x, kTol);
        EXPECT_NEAR(offset.y, k.offset.y, kTol);
    }
    // The matrix may be the collider's own, as the host fills it in place.
    EllipsoidData* own = static_cast<EllipsoidData*>(c.data);
    own->matrix = rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    ellipsoidSetMatrix(&c, &own->matrix);
    // With the identity, the scale of 2 and the centre at 3 must be gone: the inverse holds 1 and
    // the box starts at 0 - 1 = -1, so both are derived again from the new matrix.
    EXPECT_NEAR(own->inverse.m[0], 1.0, kTol);
    EXPECT_NEAR(own->bounds.minX, -1.0, kTol);
    ellipsoidDestroy(&c);
    EXPECT_EQ(c.data, nullptr);
}

TEST(EllipsoidOnAMatrix, ManyPointsGiveTheBitsOfOnePointAtATime) {
    Collider c{9, nullptr, ellipsoidInit, nullptr, ellipsoidCollide, ellipsoidDestroy};
    ellipsoidInit(&c, 9);
    ASSERT_NE(c.data, nullptr);
    // The off-diagonal entries shear the ellipsoid, so terms that vanish for an axis-aligned
    // matrix take part in the sums, and a different order of evaluation can show in the last bits.
    const Xform matrix = rows({2, 0.5, 0, 0, 0, 1, 0.25, 0, 0.1, 0, 1.5, 0, 3, -1, 0.5, 1});
    ellipsoidSetMatrix(&c, &matrix);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Inside, on and outside the surface, outside the box, the centre, NaN and infinite
    // coordinates; the skipped points (bits 1 and 5) are left alone.
    const std::vector<Vec3> in = {{4, -1, 0.5},   {3.2, -0.8, 0.4}, {3, -1, 0.5},
                                  {5.1, -1, 0.5}, {40, 0, 0},       {3.1, -1, 0.6},
                                  {nan, 0, 0},    {3, nan, 0.5},    {1e308, 1e308, -1e308},
                                  {2.9, -1.1, 0.45}};
    const uint32_t skip = (1u << 1) | (1u << 5);
    // Starts as a copy of the input, so skipped points hold their original bits in the reference
    // and are compared like the rest.
    std::vector<Vec3> expected = in;
    for (size_t k = 0; k < in.size(); ++k) {
        if (skip >> k & 1u) continue;
        Vec3 offset;
        ellipsoidCollide(&c, &expected[k], &offset, &in[k]);
    }
    std::vector<Vec3> many = in;
    ellipsoidCollidePoints(&c, many.data(), int32_t(many.size()), skip);
    // Bytes are compared rather than doubles because NaN is not equal to itself, and because 0.0
    // and -0.0 would pass as equal.
    EXPECT_EQ(std::memcmp(many.data(), expected.data(), many.size() * sizeof(Vec3)), 0);
    // Rules out a pass in which both paths leave the points alone: point 0 lies one unit from the
    // centre, inside the surface.
    EXPECT_NE(std::memcmp(&many[0], &in[0], sizeof(Vec3)), 0);  // some point did move
    // Four at a time on vectors, where the processor has them, the skip bits shifted along.
#if defined(__x86_64__)
    __builtin_cpu_init();
    // Asked at run time, since an x86-64 build may run on a processor without AVX2; there this
    // part is passed over and the comparison above still counts.
    if (__builtin_cpu_supports("avx2")) {
        // Starts run from 0 to 6, so the same point turns up in different lanes. For first = 2 the
        // mask 34 >> 2 leaves 8, which is lane 3, that is point 5.
        for (size_t first = 0; first + 4 <= in.size(); ++first) {
            // One array per coordinate, its four doubles filling a 256-bit register, aligned to 32
            // bytes as aligned vector loads require. The call changes the arrays in place.
            alignas(32) double x[4], y[4], z[4];
            for (size_t k = 0; k < 4; ++k) {
                x[k] = in[first + k].x;
                y[k] = in[first + k].y;
                z[k] = in[first + k].z;
            }
            ellipsoidCollideFourAvx2(&c, x, y, z, (skip >> first) & 0xFu);
            for (size_t k = 0; k < 4; ++k) {
                const Vec3 got{x[k], y[k], z[k]};
                EXPECT_EQ(std::memcmp(&got, &expected[first + k], sizeof(Vec3)), 0)
                    << "point " << first + k;
            }
        }
    }
#endif
    ellipsoidDestroy(&c);
    // Without its data an ellipsoid moves nothing.
    std::vector<Vec3> untouched = in;
    ellipsoidCollidePoints(&c, untouched.data(), int32_t(untouched.size()), 0);
    EXPECT_EQ(std::memcmp(untouched.data(), in.data(), in.size() * sizeof(Vec3)), 0);
}

TEST(MeshColliderOnACount, BuffersFollowTheCount) {
    // A count of zero or below means no points, yet the data block still exists, with pointCount 0
    // and no buffer. Non-null data therefore does not by itself mean there are points.
    for (int32_t count : {0, -4, 5}) {
        Collider c{};
        meshColliderInitCount(&c, count);
        const MeshColliderData* d = static_cast<const MeshColliderData*>(c.data);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->pointCount, count > 0 ? count : 0);
        EXPECT_EQ(d->pointBufferA != nullptr, count > 0);
        meshColliderDestroy(&c);
        EXPECT_EQ(c.data, nullptr);
    }
}

// A collider that is none of this folder's kinds: moves every point up by 1 (no box).
void liftCollide(Collider*, Vec3* out, Vec3* offset, const Vec3* in) {
    *offset = Vec3{0, 1, 0};
    *out = Vec3{in->x, in->y + 1.0, in->z};
}

// Ellipsoids on given matrices, a mesh collider and the lifting test collider, as a list.
struct BlockList {
    std::vector<Collider> items;
    explicit BlockList(const std::vector<Xform>& ellipsoids, bool meshAndLift = false) {
        for (const Xform& m : ellipsoids) {
            Collider c{1, nullptr, ellipsoidInit, nullptr, ellipsoidCollide, ellipsoidDestroy};
            ellipsoidInit(&c, 1);
            ellipsoidSetMatrix(&c, &m);
            // The copy shares the data pointer with the local collider, which gets no destroy
            // call, so the data is released once, from the list.
            items.push_back(c);
            // True once, right after the first ellipsoid, so the mesh and lifting colliders stand
            // between the first ellipsoid and the second. The lift acts between the two pushes,
            // which makes a wrong order visible.
            if (meshAndLift && items.size() == 1) {
                Collider mesh{2, nullptr, nullptr, nullptr, meshColliderCollide, meshColliderDestroy};
                meshColliderInitCount(&mesh, 2);
                items.push_back(mesh);
                Collider lift{};
                lift.collide = liftCollide;
                items.push_back(lift);
            }
        }
    }
    ~BlockList() {
        // The lifting collider has neither data nor a destroy operation, hence the test for null.
        for (Collider& c : items)
            if (c.destroy) c.destroy(&c);
    }
    // Hands out a view of the vector's storage, valid while this object lives and items does not
    // grow.
    ColliderList list() { return ColliderList{int32_t(items.size()), items.data(), int32_t(items.size())}; }
};

TEST(CollidersOnBlocks, GiveTheBitsOfOneCallPerPointAndCollider) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two overlapping spheres along x: the first pushes points out into the second, whose box
    // the block's own box does not reach.
    const Xform first = rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Point 30 of the block is about (0.1, 0, 0): the first sphere moves it to x = 1, and the
    // second, which spans 0.9 to 2.9, moves it back to 0.9. Dropping the second sphere because of
    // the starting positions would lose that step.
    const Xform second = rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.9, 0, 0, 1});
    const Xform far = rows({0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 40, 40, 40, 1});
    std::vector<Vec3> block;
    for (int k = 0; k < kColliderBlock; ++k)
        block.push_back(Vec3{-0.2 + 0.01 * k, 0.02 * (k % 5), 0.01 * (k % 3)});
    // One point has NaN in x alone and the next in y and z, so NaN reaches the box building and
    // the box tests on different axes.
    block[7] = Vec3{nan, 0.1, 0.0};
    block[8] = Vec3{0.1, nan, nan};
    struct Case {
        const char* name;
        std::vector<Xform> ellipsoids;
        bool meshAndLift;
        int32_t count;
    };
    // The leading colliders are too far away to move a point, so the two that matter come after
    // the prepared ones. Leaving out that tail would leave the points unmoved and fail the
    // comparison.
    std::vector<Xform> many(kPreparedColliders + 3, far);
    many.push_back(first);  // past the prepared ones
    many.push_back(second);
    const Case cases[] = {
        {"one sphere", {first}, false, kColliderBlock},
        {"pushed into the next one", {first, second}, false, kColliderBlock},
        {"far, then the two", {far, first, second}, false, 37},
        {"with a mesh collider and one without a box", {first, second}, true, kColliderBlock},
        {"more than are prepared", many, false, kColliderBlock},
        {"apart from every point", {far}, false, 5},
    };
    // The 64-bit operand is needed because shifting an int by 40 or 63 is undefined. In the cases
    // with 37 and 5 points the higher bits name points beyond the count and must have no effect.
    const uint64_t skip = (uint64_t(1) << 3) | (uint64_t(1) << 40) | (uint64_t(1) << 63);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockList colliders(c.ellipsoids, c.meshAndLift);
        ColliderList list = colliders.list();
        std::vector<Vec3> expected(block.begin(), block.begin() + c.count);
        Vec3 offset;
        // The reference runs one collider over the whole block before the next, with input and
        // output in the same element, so each collider sees what the previous one left.
        for (Collider& collider : colliders.items)
            for (int32_t k = 0; k < c.count; ++k)
                if (!(skip >> k & 1u) && collider.collide)
                    collider.collide(&collider, &expected[size_t(k)], &offset, &expected[size_t(k)]);
        PreparedColliders prepared;
        // Prepared once for a case and then used for each combination of vector path and box, so
        // running a block must not use it up.
        prepareColliders(&list, &prepared);
        for (bool avx2 : {false, true}) {
#if defined(__x86_64__)
            __builtin_cpu_init();
            if (avx2 && !__builtin_cpu_supports("avx2")) continue;
#else
            if (avx2) continue;
#endif
            for (bool boxed : {true, false}) {
                std::vector<Vec3> got(block.begin(), block.begin() + c.count);
                // The box is taken from the starting positions, before the call moves anything.
                // With kAnywhere no such limit is given, and the bits must still agree: a box may
                // save work but not change a result.
                collideBlock(&prepared, got.data(), c.count, skip,
                             boxed ? boxOfPoints(got.data(), c.count, skip) : kAnywhere, avx2);
                EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Vec3)), 0)
                    << (avx2 ? "AVX2" : "baseline") << (boxed ? ", boxed" : ", anywhere");
            }
        }
    }
    // The kinds' boxes: an ellipsoid's bounds, an empty box for the mesh kind, none for any
    // other collide operation, and no kind without one.
    BlockList colliders({second}, true);
    ColliderBox box;
    // The list is ellipsoid, mesh, lift at indices 0, 1 and 2. The sphere at 1.9 with radius 1
    // spans 0.9 to 2.9.
    ASSERT_TRUE(blockKindOf(&colliders.items[0])->bounds(&colliders.items[0], &box));
    EXPECT_DOUBLE_EQ(box.minX, 0.9);
    EXPECT_DOUBLE_EQ(box.maxX, 2.9);
    ASSERT_TRUE(blockKindOf(&colliders.items[1])->bounds(&colliders.items[1], &box));
    // A minimum above the maximum is an empty box: no coordinate lies between them.
    EXPECT_GT(box.minX, box.maxX);
    // False is a different answer from an empty box: the extent is unknown, so such a collider has
    // to run on points wherever they are.
    EXPECT_FALSE(blockKindOf(&colliders.items[2])->bounds(&colliders.items[2], &box));
    const Collider none{};
    EXPECT_EQ(blockKindOf(&none), nullptr);
}

// Init operations are plain functions with no place for test state, so the ids are gathered here;
// the test clears them before it appends.
std::vector<uint32_t> initialised;
void recordingInit(Collider* self, uint32_t objectId) {
    initialised.push_back(objectId);
    // One byte is enough, since append goes by whether init left data, not by what the data holds.
    self->data = std::malloc(1);
}
void releasingDestroy(Collider* self) {
    std::free(self->data);
    self->data = nullptr;
}
void noData(Collider*, uint32_t) {}

TEST(ColliderListOfAKind, AppendKeepsOrderRunsInitAndSkipsColliderWithoutData) {
    const ColliderKind kind{recordingInit, nullptr, nullptr, releasingDestroy};
    const ColliderKind failing{noData, nullptr, nullptr, releasingDestroy};
    ColliderList list{};
    initialised.clear();
    for (uint32_t id : {4u, 5u, 6u}) appendColliderOfKind(&list, id, &kind);
    // Init runs but leaves data null, so this collider is dropped, and the null kind after it adds
    // nothing either. The count therefore ends at 3.
    appendColliderOfKind(&list, 7, &failing);
    appendColliderOfKind(&list, 8, nullptr);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(initialised, (std::vector<uint32_t>{4, 5, 6}));
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.items[i].objectId, uint32_t(4 + i));
        EXPECT_EQ(list.items[i].destroy, &releasingDestroy);
    }
    // Closes the gap: id 6 moves from index 2 to index 1. Emptying the list afterwards has to
    // leave items null.
    removeCollider(&list, 1);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.items[1].objectId, 6u);
    while (list.count > 0) removeCollider(&list, 0);
    EXPECT_EQ(list.items, nullptr);
}

}  // namespace
}  // namespace tenvik
