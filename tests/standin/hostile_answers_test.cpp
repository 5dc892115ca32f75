// The stand-in host's hostile answers: what each field makes the host functions say.
#include <cmath>
#include <limits>

#include "scene_fixtures.h"

namespace {

using namespace standin;
using HostileAnswersTest = scenefixtures::StandinTest;

TEST_F(HostileAnswersTest, MeshAnswersFollowTheFields) {
    HostObject mesh = addObject(scenefixtures::twoTriangles("Cloth"));
    HostObject other = addObject(scenefixtures::twoTriangles("Other"));
    HostileAnswers& h = hostile();
    h.numPoints = -3;
    h.numPolys = 1000000;
    h.polyCount[0] = -1;
    h.polyIndices[1] = {0, 99999, 0xffffffffu};
    h.polyCount[7] = 5;  // a polygon that does not exist, with a count but no indices
    h.pointValue = Point{std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), 0};
    h.weightValue = std::numeric_limits<float>::quiet_NaN();

    int32_t n = 0;
    fxMeshNumPoints(mesh, &n, 0);
    EXPECT_EQ(n, -3);
    fxMeshNumPolys(mesh, &n, 0);
    EXPECT_EQ(n, 1000000);

    uint32_t buffer[4] = {7, 7, 7, 7};
    int32_t count = 0;
    fxMeshPoly(mesh, 0, buffer, 4, &count, nullptr, 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(buffer[0], 0u);  // the real indices are still written, within the capacity
    fxMeshPoly(mesh, 1, buffer, 2, &count, nullptr, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(buffer[1], 99999u);
    EXPECT_EQ(buffer[2], 2u);  // capacity 2: the third index is not written
    buffer[0] = 7;
    fxMeshPoly(mesh, 7, buffer, 4, &count, nullptr, 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(buffer[0], 7u);  // nothing to write

    double p[3];
    fxMeshPoint(mesh, 123456, p, 1);
    EXPECT_TRUE(std::isnan(p[0]));
    EXPECT_TRUE(std::isinf(p[1]));
    float w = 0;
    fxMeshPointWeight(mesh, 0, 1, 1, &w, 0);
    EXPECT_TRUE(std::isnan(w));

    // Single points, and one mode only.
    h.pointValue.reset();
    h.pointOverrides[2] = Point{1e308, -1e308, 5};
    h.pointMode = 1;
    fxMeshPoint(mesh, 2, p, 1);
    EXPECT_EQ(p[2], 5.0);
    fxMeshPoint(mesh, 2, p, 0);
    EXPECT_EQ(p[2], 0.0);
    fxMeshPoint(mesh, 1, p, 1);
    EXPECT_EQ(p[0], 1.0);
    // The input that the host reports is what the plug-in was told at evaluation.
    EXPECT_EQ(inputPoints(mesh)[2], (Point{1e308, -1e308, 5}));
    EXPECT_EQ(inputPoints(mesh)[1], (Point{1, 0, 0}));

    // Limited to one object, the others answer truly.
    h.object = mesh;
    fxMeshNumPoints(other, &n, 0);
    EXPECT_EQ(n, 4);
    fxMeshPoint(other, 1, p, 0);
    EXPECT_EQ(p[0], 1.0);
    fxMeshNumPoints(mesh, &n, 0);
    EXPECT_EQ(n, -3);
}

}  // namespace
