// The ellipsoid collider: its update from the host's matrix and its push-out.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <thread>
#include <vector>

#include "plugin/effect/colliders.h"
#include "plugin/platform/host_table.h"

namespace tenvik {
namespace {

// Computed coordinates are compared within this absolute tolerance. Values that a collider has to
// hand through unchanged are compared with EXPECT_EQ instead, so rounding there counts as a
// failure.
constexpr double kTol = 1e-12;

// The host table holds bare function pointers, which cannot carry state, so the fake callbacks
// below take their answers from these globals and record their calls in them.
Xform fakeMatrix;
double fakeFrame = 0.0;
std::vector<double> matrixFrames;
std::vector<HostObject> matrixObjects;

double fakeFrameGet() { return fakeFrame; }

int32_t fakeMatrixGet(HostObject object, int32_t selector, double frame, double* out,
                      int32_t flags) {
    EXPECT_EQ(selector, 50);
    EXPECT_EQ(flags, 1);
    matrixObjects.push_back(object);
    matrixFrames.push_back(frame);
    for (int i = 0; i < 16; ++i) out[i] = fakeMatrix.m[i];
    return 1;
}

// The slot stores an untyped pointer, so the compiler cannot notice a wrong signature. Fn must
// match the type through which the plugin calls that slot.
template <typename Fn>
void setSlot(HostSlot slot, Fn fn) {
    hostTable.slots[static_cast<int>(slot)] = reinterpret_cast<void*>(fn);
}

// Pass exactly 16 values, since the index is not checked. They fill the matrix four to a row:
// three axis rows, then the centre at indices 12 to 14.
Xform rows(std::initializer_list<double> values) {
    Xform m;
    int i = 0;
    for (double v : values) m.m[i++] = v;
    return m;
}

// The worked example: semi-axes 2, 1, 1 centred on (3, 0, 0).
const Xform kWorkedMatrix = rows({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});

// The host table is global, so the fixture saves it whole and puts it back after each test. A test
// may therefore clear or replace a slot without repairing it.
class Ellipsoid : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = hostTable;
        matrixFrames.clear();
        matrixObjects.clear();
        fakeFrame = 0.0;
        setSlot(HostSlot::fxFrameGet, &fakeFrameGet);
        setSlot(HostSlot::fxMatrixGet, &fakeMatrixGet);
    }
    void TearDown() override {
        // This also reaches colliders that a test has already destroyed, so it relies on
        // ellipsoidDestroy accepting a second call.
        for (Collider& c : colliders_) ellipsoidDestroy(&c);
        hostTable = saved_;
    }

    Collider* make(uint32_t objectId) {
        // The data pointer starts null and ellipsoidInit fills it. Growing a deque at its end
        // leaves existing elements in place, so a pointer returned earlier stays valid when a test
        // makes a second collider.
        colliders_.push_back(Collider{objectId, nullptr, ellipsoidInit, ellipsoidUpdate,
                                      ellipsoidCollide, ellipsoidDestroy});
        Collider* c = &colliders_.back();
        ellipsoidInit(c, objectId);
        return c;
    }

    // The global matrix must be set before the update, which is when it is read. The collider
    // keeps what it read, so a later call with another matrix does not disturb earlier colliders.
    Collider* makeUpdated(uint32_t objectId, const Xform& matrix) {
        fakeMatrix = matrix;
        Collider* c = make(objectId);
        ellipsoidUpdate(c);
        return c;
    }

    static EllipsoidData* dataOf(Collider* c) { return static_cast<EllipsoidData*>(c->data); }

private:
    HostTable saved_;
    std::deque<Collider> colliders_;  // stable addresses
};

struct Pushed {
    Vec3 point;
    Vec3 offset;
};

Pushed collideApart(Collider* c, Vec3 in) {
    // The -99 fill makes an output that collide failed to write show up as a mismatch, even when
    // the expected offset is zero.
    Pushed r{{-99, -99, -99}, {-99, -99, -99}};
    c->collide(c, &r.point, &r.offset, &in);
    return r;
}

void expectVec(const Vec3& got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, kTol);
    EXPECT_NEAR(got.y, want.y, kTol);
    EXPECT_NEAR(got.z, want.z, kTol);
}

TEST_F(Ellipsoid, InitHoldsTheUnitSphereAtTheOrigin) {
    Collider* c = make(4);
    ASSERT_NE(c->data, nullptr);
    const EllipsoidData* d = dataOf(c);
    for (int i = 0; i < 16; ++i) {
        // In a 4x4 matrix stored as 16 values, the diagonal sits at indices 0, 5, 10 and 15, the
        // multiples of 5.
        const double identity = (i % 5 == 0) ? 1.0 : 0.0;
        EXPECT_EQ(d->matrix.m[i], identity);
        EXPECT_EQ(d->inverse.m[i], identity);
    }
    EXPECT_EQ(d->bounds.minX, -1.0);
    EXPECT_EQ(d->bounds.maxX, 1.0);
    EXPECT_EQ(d->bounds.minY, -1.0);
    EXPECT_EQ(d->bounds.maxY, 1.0);
    EXPECT_EQ(d->bounds.minZ, -1.0);
    EXPECT_EQ(d->bounds.maxZ, 1.0);
    // Init must not call the matrix reader; only an update does.
    EXPECT_TRUE(matrixFrames.empty());

    // Before its first update it pushes out of that sphere.
    const Pushed r = collideApart(c, {0.3, 0, 0.4});
    // The input has length 0.5, so reaching the unit sphere doubles it. The centre is the origin
    // here, which is why point and offset are equal.
    expectVec(r.point, {0.6, 0, 0.8});
    expectVec(r.offset, {0.6, 0, 0.8});
}

TEST_F(Ellipsoid, WorkedExampleInverseAndBounds) {
    fakeFrame = 17.5;
    Collider* c = makeUpdated(9, kWorkedMatrix);
    EXPECT_EQ(matrixObjects, std::vector<HostObject>{9});
    EXPECT_EQ(matrixFrames, std::vector<double>{17.5});
    const EllipsoidData* d = dataOf(c);
    // The first axis becomes 1/2, but the last row keeps the centre (3, 0, 0), where a full affine
    // inverse would hold -1.5. The axis rows therefore apply to a point from which the centre has
    // already been subtracted.
    const Xform wantInverse = rows({0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(d->inverse.m[i], wantInverse.m[i], kTol) << i;
    // The box is the centre plus and minus the reach along x: 3 - 2 = 1 and 3 + 2 = 5.
    EXPECT_NEAR(d->bounds.minX, 1, kTol);
    EXPECT_NEAR(d->bounds.maxX, 5, kTol);
    EXPECT_NEAR(d->bounds.minY, -1, kTol);
    EXPECT_NEAR(d->bounds.maxY, 1, kTol);
    EXPECT_NEAR(d->bounds.minZ, -1, kTol);
    EXPECT_NEAR(d->bounds.maxZ, 1, kTol);
}

TEST_F(Ellipsoid, WorkedExamplePoints) {
    Collider* c = makeUpdated(9, kWorkedMatrix);
    struct Case {
        Vec3 in, point, offset;
    };
    // For a moved point the offset runs from the centre to the surface; it is not the distance
    // moved. (4, 0, 0) moves by 1 but reports 2. In the second case the relative point (0.5, 0.5)
    // is (0.25, 0.5) in units of the semi-axes, with length 0.559, and 0.5 / 0.559 = 0.894. The
    // third point is already on the surface, so its offset is zero.
    const Case cases[] = {
        {{4, 0, 0}, {5, 0, 0}, {2, 0, 0}},
        {{3.5, 0.5, 0}, {3.8944271909999157, 0.8944271909999159, 0}, {0.8944271909999159, 0.8944271909999159, 0}},
        {{5, 0, 0}, {5, 0, 0}, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.in.x << " " << k.in.y << " " << k.in.z);
        const Pushed r = collideApart(c, k.in);
        expectVec(r.point, k.point);
        expectVec(r.offset, k.offset);
        // In place, as the solver calls it.
        Vec3 p = k.in;
        Vec3 offset;
        // Input and output are the same object here, so collide has to finish with the input
        // before it overwrites any part of it.
        c->collide(c, &p, &offset, &p);
        expectVec(p, k.point);
        expectVec(offset, k.offset);
    }
}

TEST_F(Ellipsoid, SurfaceAndOutsidePointsStayWithZeroOffset) {
    // A rotated, unevenly scaled ellipsoid: rows at right angles, lengths 2, 0.5 and 4.
    const double c45 = std::sqrt(0.5);
    Collider* c = makeUpdated(1, rows({2 * c45, 2 * c45, 0, 0, -0.5 * c45, 0.5 * c45, 0, 0, 0, 0, 4, 0,
                                       1, -2, 0.5, 1}));
    const EllipsoidData* d = dataOf(c);
    const Vec3 centre = {1, -2, 0.5};
    // The last point shows why box and slab tests are not enough. Along the first axis it lies at
    // 1.697 / 2 = 0.849 and along the third at 3 / 4 = 0.75; the squares add up to about 1.28,
    // which is more than 1.
    const Vec3 outside[] = {
        {1, -2, 4.5},              // on the surface at the end of the third axis
        {1, -2, -3.5},             // the other end
        {10, 10, 10},              // outside the box
        {1, -2, 4.6},              // outside the box in z only
        {1 + 0.6, -2 - 0.6, 0.5},  // inside the box, outside the slab of the second axis
        {1 + 1.2, -2 + 1.2, 3.5},  // inside the box and every slab, beyond the surface
    };
    for (const Vec3& p : outside) {
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
        const Pushed r = collideApart(c, p);
        // Exact equality matters: rebuilding an unmoved point from centre and offset could change
        // its last bits.
        EXPECT_EQ(r.point.x, p.x);
        EXPECT_EQ(r.point.y, p.y);
        EXPECT_EQ(r.point.z, p.z);
        EXPECT_EQ(r.offset.x, 0.0);
        EXPECT_EQ(r.offset.y, 0.0);
        EXPECT_EQ(r.offset.z, 0.0);
    }
    // Inside points land on the surface along the ray from the centre.
    const Vec3 inside[] = {{1.2, -1.9, 0.4}, {0.5, -2.4, 2}, {1.01, -2, 0.5}};
    for (const Vec3& p : inside) {
        const Pushed r = collideApart(c, p);
        const Vec3 d0 = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
        const Vec3 d1 = r.offset;
        double l2 = 0.0;
        // Projecting the offset on each axis row and dividing by the squared row length gives its
        // coordinate in semi-axis units. The squares sum to 1 on the surface. This works because
        // the rows are at right angles.
        for (int j = 0; j < 3; ++j) {
            const double* a = &d->matrix.m[j * 4];
            const double len2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
            const double lj = (d1.x * a[0] + d1.y * a[1] + d1.z * a[2]) / len2;
            l2 += lj * lj;
        }
        EXPECT_NEAR(l2, 1.0, kTol);
        // Same direction as before.
        const Vec3 cross = {d0.y * d1.z - d0.z * d1.y, d0.z * d1.x - d0.x * d1.z, d0.x * d1.y - d0.y * d1.x};
        // A zero cross product only shows that the two vectors are parallel; the positive dot
        // product below rules out the opposite side.
        expectVec(cross, {0, 0, 0});
        EXPECT_GT(d0.x * d1.x + d0.y * d1.y + d0.z * d1.z, 0.0);
        expectVec(r.point, {centre.x + d1.x, centre.y + d1.y, centre.z + d1.z});
    }
}

// At the centre there is no ray to follow, so the expected push is the first matrix row itself,
// (2, 0, 0), and the result is finite and exact.
TEST_F(Ellipsoid, CentreLeavesAlongTheFirstAxis) {
    Collider* c = makeUpdated(1, kWorkedMatrix);
    Vec3 p = {3, 0, 0};
    Vec3 offset;
    c->collide(c, &p, &offset, &p);
    EXPECT_EQ(offset.x, 2.0);
    EXPECT_EQ(offset.y, 0.0);
    EXPECT_EQ(offset.z, 0.0);
    EXPECT_EQ(p.x, 5.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 0.0);
}

TEST_F(Ellipsoid, NaNAndDegenerateAxesMoveNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Collider* sphere = makeUpdated(1, kWorkedMatrix);
    // The second row is zero, so that axis has no length to divide by. Such a collider has to
    // leave points alone, even its own centre.
    Collider* flat = makeUpdated(2, rows({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}));
    struct Case {
        Collider* collider;
        Vec3 in;
    };
    const Case cases[] = {
        {sphere, {nan, 0, 0}}, {sphere, {3.5, nan, 0}}, {sphere, {3.5, 0, nan}},
        {flat, {3, 0, 0}},     {flat, {3.5, 0, 0.1}},   {flat, {4, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.in.x << " " << k.in.y << " " << k.in.z);
        const Pushed r = collideApart(k.collider, k.in);
        // NaN never equals itself, so a NaN coordinate is matched by isnan on both sides. The
        // ordinary coordinates beside it must also come back unchanged.
        EXPECT_TRUE(r.point.x == k.in.x || (std::isnan(r.point.x) && std::isnan(k.in.x)));
        EXPECT_TRUE(r.point.y == k.in.y || (std::isnan(r.point.y) && std::isnan(k.in.y)));
        EXPECT_TRUE(r.point.z == k.in.z || (std::isnan(r.point.z) && std::isnan(k.in.z)));
        EXPECT_EQ(r.offset.x, 0.0);
        EXPECT_EQ(r.offset.y, 0.0);
        EXPECT_EQ(r.offset.z, 0.0);
    }
}

TEST_F(Ellipsoid, OverlappingEllipsoidsApplyInListOrder) {
    // Unit spheres centred at x = 0 and x = 1.5: a point pushed out of the first lands in
    // the second and is then pushed onto the second's surface.
    Collider* first = makeUpdated(1, rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    Collider* second = makeUpdated(2, rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5, 0, 0, 1}));
    Vec3 p = {0.5, 0.1, 0};
    Vec3 offset;
    first->collide(first, &p, &offset, &p);
    // The first push gives about (0.981, 0.196), which is 0.555 from the second centre. The second
    // push then gives about (0.564, 0.353), inside the first sphere again, so the last collider in
    // the list decides and swapping the two changes the result.
    const double afterFirst = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    EXPECT_NEAR(afterFirst, 1.0, kTol);
    const Vec3 fromSecond = {p.x - 1.5, p.y, p.z};
    EXPECT_LT(fromSecond.x * fromSecond.x + fromSecond.y * fromSecond.y, 1.0);
    second->collide(second, &p, &offset, &p);
    EXPECT_NEAR(std::sqrt((p.x - 1.5) * (p.x - 1.5) + p.y * p.y + p.z * p.z), 1.0, kTol);
    expectVec(offset, {p.x - 1.5, p.y, p.z});
}

TEST_F(Ellipsoid, ManyThreadsOnOneColliderGiveTheSerialResults) {
    Collider* c = makeUpdated(1, kWorkedMatrix);
    const int kPoints = 4000;
    std::vector<Vec3> points(kPoints);
    for (int i = 0; i < kPoints; ++i)
        points[i] = Vec3{1 + 4.0 * i / kPoints, std::sin(i * 0.37), std::cos(i * 0.11) * 0.9};
    std::vector<Vec3> serial = points;
    for (Vec3& p : serial) {
        Vec3 offset;
        c->collide(c, &p, &offset, &p);
    }
    std::vector<Vec3> parallel = points;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            // Each worker takes every fourth point from its own start, so no two write the same
            // element. The collider is shared and was updated before the threads began.
            for (int i = t; i < kPoints; i += 4) {
                Vec3 offset;
                c->collide(c, &parallel[i], &offset, &parallel[i]);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int i = 0; i < kPoints; ++i) {
        EXPECT_EQ(parallel[i].x, serial[i].x);
        EXPECT_EQ(parallel[i].y, serial[i].y);
        EXPECT_EQ(parallel[i].z, serial[i].z);
    }
}

TEST_F(Ellipsoid, UpdateWithoutMatrixReaderIsTheUnitSphere) {
    hostTable.slots[static_cast<int>(HostSlot::fxMatrixGet)] = nullptr;
    Collider* c = makeUpdated(1, kWorkedMatrix);
    EXPECT_TRUE(matrixFrames.empty());
    // With the worked matrix this point would lie outside and stay put, so the move to y = 1
    // proves the fallback to the unit sphere.
    const Pushed r = collideApart(c, {0, 0.5, 0});
    expectVec(r.point, {0, 1, 0});
}

// The null data pointer marks a collider as released, which makes a repeated destroy harmless.
// TearDown destroys this one a third time.
TEST_F(Ellipsoid, DestroyReleasesOnce) {
    Collider* c = make(1);
    ellipsoidDestroy(c);
    EXPECT_EQ(c->data, nullptr);
    ellipsoidDestroy(c);
    EXPECT_EQ(c->data, nullptr);
}

}  // namespace
}  // namespace tenvik
