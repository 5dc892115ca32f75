// Identity, local transforms from channels, the affine product and the point transform.
#include <gtest/gtest.h>

#include <cmath>

#include "plugin/geom/xform.h"

namespace tenvik {
namespace {

// Checks the 4 × 4 transform helpers under the row-vector convention, where rows 0 to 2 hold the
// images of X, Y and Z and row 3 the translation. The channel tests build matrices with
// channelXform and read them back row by row. The product test feeds such matrices to
// multiplyXform and compares the result with two transformPoint calls in sequence.
constexpr double kTol = 1e-12;
// Half of pi: the channel angles are in radians.
const double kQuarter = std::acos(-1.0) / 2.0;

// A tolerance is needed because the cosine of kQuarter comes out near 6e-17, not exactly 0.
void expectVec(const Vec3& got, double x, double y, double z) {
    EXPECT_NEAR(got.x, x, kTol);
    EXPECT_NEAR(got.y, y, kTol);
    EXPECT_NEAR(got.z, z, kTol);
}

// Compared exactly, so rounding error in this column fails the test.
void expectFourthColumn(const Xform& m) {
    EXPECT_EQ(m.m[3], 0.0);
    EXPECT_EQ(m.m[7], 0.0);
    EXPECT_EQ(m.m[11], 0.0);
    EXPECT_EQ(m.m[15], 1.0);
}

Vec3 row(const Xform& m, int r) { return Vec3{m.m[r * 4], m.m[r * 4 + 1], m.m[r * 4 + 2]}; }

TEST(Xform, IdentityOverwritesEverything) {
    Xform m;
    // Filled with a value the identity never holds, so an element left unwritten is caught.
    for (double& e : m.m) e = 7.0;
    identityXform(&m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r * 4 + c], r == c ? 1.0 : 0.0);
}

struct AxisCase {
    const char* name;
    Vec3 angles;
    int axis;  // which row (image of X, Y or Z) is checked
    Vec3 image;
};

TEST(Xform, ChannelRotationSignsAtNinetyDegrees) {
    // Angles are heading, pitch, bank. The last case fixes their order: pitch takes Y to Z, then
    // heading takes Z to X; heading first would leave Y alone and end at Z.
    const AxisCase cases[] = {
        {"heading sends X to -Z", {kQuarter, 0, 0}, 0, {0, 0, -1}},
        {"heading sends Z to X", {kQuarter, 0, 0}, 2, {1, 0, 0}},
        {"pitch sends Y to Z", {0, kQuarter, 0}, 1, {0, 0, 1}},
        {"pitch sends Z to -Y", {0, kQuarter, 0}, 2, {0, -1, 0}},
        {"bank sends X to Y", {0, 0, kQuarter}, 0, {0, 1, 0}},
        {"bank sends Y to -X", {0, 0, kQuarter}, 1, {-1, 0, 0}},
        {"heading and pitch send Y to X", {kQuarter, kQuarter, 0}, 1, {1, 0, 0}},
    };
    const Vec3 zero = {0, 0, 0};
    const Vec3 unit = {1, 1, 1};
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(c.name);
        Xform m;
        channelXform(&zero, &c.angles, &unit, &zero, &m);
        expectVec(row(m, c.axis), c.image.x, c.image.y, c.image.z);
        expectFourthColumn(m);
    }
}

TEST(Xform, ChannelScalesRowsAndSubtractsOrigin) {
    const Vec3 position = {4, 5, 6};
    const Vec3 angles = {0.3, -0.7, 1.1};
    const Vec3 unit = {1, 1, 1};
    const Vec3 scale = {2, -3, 0.5};
    const Vec3 origin = {1, 2, 3};
    Xform rotation;
    Xform scaled;
    channelXform(&position, &angles, &unit, &origin, &rotation);
    channelXform(&position, &angles, &scale, &origin, &scaled);
    // Three different factors tell row scaling from column scaling, and the negative one must keep
    // its sign.
    const double s[3] = {scale.x, scale.y, scale.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(scaled.m[r * 4 + c], s[r] * rotation.m[r * 4 + c], kTol);
    // Position minus origin, (4-1, 5-2, 6-3), neither rotated nor scaled.
    expectVec(row(scaled, 3), 3, 3, 3);
    // The rotation part stays orthonormal.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const Vec3 u = row(rotation, a);
            const Vec3 v = row(rotation, b);
            EXPECT_NEAR(u.x * v.x + u.y * v.y + u.z * v.z, a == b ? 1.0 : 0.0, kTol);
        }
}

TEST(Xform, ProductAppliesFirstOperandFirstAndIgnoresFourthColumn) {
    // Rotations and uneven scales make the product depend on operand order, so swapped operands
    // would fail.
    const Vec3 pa = {1, -2, 3}, aa = {0.4, 0.1, -0.9}, sa = {1.5, 2, 0.5}, zero = {0, 0, 0};
    const Vec3 pb = {-4, 0.5, 2}, ab = {-1.2, 0.8, 0.3}, sb = {0.7, 0.7, 3};
    Xform a, b, ab_;
    channelXform(&pa, &aa, &sa, &zero, &a);
    channelXform(&pb, &ab, &sb, &zero, &b);
    multiplyXform(&ab_, &a, &b);
    expectFourthColumn(ab_);

    const Vec3 p = {0.25, -1.5, 2.75};
    const Vec3 viaA = transformPoint(&a, &p);
    const Vec3 twoSteps = transformPoint(&b, &viaA);
    expectVec(transformPoint(&ab_, &p), twoSteps.x, twoSteps.y, twoSteps.z);

    Xform dirtyA = a, dirtyB = b, dirtyProduct;
    dirtyA.m[3] = 5; dirtyA.m[7] = -1; dirtyA.m[11] = 9; dirtyA.m[15] = 0;
    dirtyB.m[3] = 2; dirtyB.m[7] = 3; dirtyB.m[11] = 4; dirtyB.m[15] = 8;
    multiplyXform(&dirtyProduct, &dirtyA, &dirtyB);
    // Exact equality also requires the product's own fourth column to be 0, 0, 0, 1 despite the
    // altered inputs.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dirtyProduct.m[i], ab_.m[i]) << i;
}

TEST(Xform, TransformPointIsRowVectorTimesMatrix) {
    Xform m;
    // All entries differ, so a transposed reading shows: x' would be 1 + 20 + 300 + 4 = 325.
    for (int i = 0; i < 16; ++i) m.m[i] = i + 1;
    const Vec3 p = {1, 10, 100};
    // x' = 1·1 + 10·5 + 100·9 + 13, and so on; the fourth column (4, 8, 12, 16) is not read.
    expectVec(transformPoint(&m, &p), 964, 1076, 1188);
}

}  // namespace
}  // namespace tenvik
