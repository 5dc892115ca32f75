// Acceptance checks of tenvik-run as a user of the runner sees it: scenes written here, the
// program run on them with a fresh copy of the plug-in, and the outputs, log, settings file,
// trace and exit statuses compared with values worked out by hand from the documented
// behaviour of the plug-in and of the stand-in host.
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_helpers.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using P3 = std::array<double, 3>;
using Points = std::vector<P3>;

// Thin layer over the runner fixture, which supplies the write, run, output, path and pluginFile
// calls used below. The two readers split a text file into lines so that tests can check the order
// and adjacency of entries, not merely their presence.
class Acceptance : public runtest::RunnerFixture {
protected:
    // Reads the log from disk anew at each call, so call it after the run whose entries are
    // wanted; a later run replaces the content.
    std::vector<std::string> logLines() const {
        return runtest::detail::splitLines(testsupport::readFile(pluginFile("tenvik.log")));
    }
    // The file name is resolved by path(), as for the scenes and outputs, and must match the one
    // given to --trace in the run before.
    std::vector<std::string> traceLines(const std::string& file) const {
        return runtest::detail::splitLines(testsupport::readFile(path(file)));
    }
};

// Compares component by component within an absolute tolerance. The size check comes first because
// the loop indexes both lists by the expected size; when it fails it leaves only this helper, so
// the calling test goes on.
void expectPoints(const Points& actual, const Points& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[i][c], expected[i][c], tolerance) << "point " << i << " component " << c;
}

// A tolerance of 0 demands equal values in each component, so this is for points that must not
// have moved, not for points that come close.
void expectSame(const Points& actual, const Points& expected) { expectPoints(actual, expected, 0.0); }

// The relax of a mesh without colliders, step by step as the documents give it: spring pass
// (f = R²/(L²+R²) − 0.5, Pull when stretched, Push otherwise), point pass (mean move times
// weight), blend with the input by weight. Used for meshes of a few points.
struct Spring {
    // Zero-based indices into the points, one less than the numbers in the OBJ faces: "f 1 2" is
    // the spring 0, 1.
    int a, b;
    // Square of the length at set-up, which the formula uses directly; the two-point mesh at
    // length 1 gives 1.0.
    double restSq;
};

// Serves as the expected value in the tests, so it is kept apart from the solver and follows the
// order of its arithmetic, since some callers compare within 1e-15. Each point with a non-zero
// weight must have at least one spring: a count of 0 would give infinity times a zero sum, which
// is NaN. Colliders are not modelled.
Points referenceRelax(const Points& input, const std::vector<Spring>& springs, const std::vector<double>& weights,
                      int iterations, double pull, double push) {
    const size_t n = input.size();
    Points pos = input;
    std::vector<double> counts(n, 0.0);
    // Counts both ends of each spring. The point pass divides by this count, so a point shared by
    // two springs moves by the mean of their pulls, not by their sum.
    for (const Spring& s : springs) {
        counts[s.a] += 1.0;
        counts[s.b] += 1.0;
    }
    for (int it = 0; it < iterations; ++it) {
        // The sums start at zero in each iteration, and positions change only after the whole
        // spring pass. All springs of an iteration therefore see the same positions, and their
        // order affects rounding only.
        Points sums(n, P3{0, 0, 0});
        for (const Spring& s : springs) {
            // Only a spring with both ends pinned is skipped. With one pinned end it still has to
            // pull the free end.
            if (weights[s.a] == 0.0 && weights[s.b] == 0.0) continue;
            P3 d{pos[s.b][0] - pos[s.a][0], pos[s.b][1] - pos[s.a][1], pos[s.b][2] - pos[s.a][2]};
            double l2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
            // Zero at rest length, negative when stretched and positive when compressed, always
            // between -0.5 and 0.5 for a positive rest length. Length 2 against rest 1 gives 1/5 -
            // 0.5 = -0.3; length 0.8 gives 1/1.64 - 0.5, about 0.11.
            double f = s.restSq / (l2 + s.restSq) - 0.5;
            // The minus sign turns f into a move along d: a stretched spring gets a positive k,
            // which draws the ends together, and a compressed one a negative k, which drives them
            // apart. With f = -0.3 and pull 1, k is 0.3.
            double k = f < 0 ? -f * pull : -f * push;
            for (int c = 0; c < 3; ++c) {
                // The two ends get equal and opposite shares. For d = 2 and k = 0.3, end a
                // receives +0.6 and end b -0.6.
                sums[s.a][c] += k * d[c];
                sums[s.b][c] -= k * d[c];
            }
        }
        for (size_t i = 0; i < n; ++i) {
            // Leaves a pinned point untouched, and also keeps a pinned point without springs away
            // from the division by its zero count.
            if (weights[i] == 0.0) continue;
            for (int c = 0; c < 3; ++c) pos[i][c] = (sums[i][c] * (1.0 / counts[i])) * weights[i] + pos[i][c];
        }
    }
    Points out(n);
    // The weight acts a second time here, after scaling each move in the point pass. One iteration
    // at weight 0.5 on the pair moves point 0 by 0.3, and the blend with its input 0 leaves 0.15.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) out[i][c] = input[i][c] * (1.0 - weights[i]) + pos[i][c] * weights[i];
    return out;
}

// Squared distance without a root, used to fill restSq from the rest points of a mesh.
double sq(const P3& a, const P3& b) {
    double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// One two-vertex face. Walking round it meets the pair 1-2 and then 2-1, which is the same spring,
// so the mesh has a single spring of rest length 1 and each point counts one.
const char* kTwoPoints = "v 0 0 0\nv 1 0 0\nf 1 2\n";

// A two-point mesh at rest length 1 stretched to length 2 at frame 2 by its scale.
std::string stretchedPairScene(const std::string& effectExtra) {
    // The extra text lands inside the effect object right after the targets list, so it must be
    // empty or begin with a comma. The closing piece then ends the effect, the effects list and
    // the scene.
    return R"({"frames": [1, 2],
      "objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj",
                   "scale": {"1": [1, 1, 1], "2": [2, 2, 2]}}],
      "effects": [{"name": "E", "targets": ["T"])" +
           effectExtra + "}]}";
}

// --- solver results on tiny meshes ----------------------------------------------------------

TEST_F(Acceptance, StretchedPairPullPushAndIterationsTable) {
    // The mesh file stays the same for all cases; only the scene is rewritten in the loop.
    write("two.obj", kTwoPoints);
    struct Case {
        const char* effect;
        P3 a, b;  // frame 2 output
    };
    // Frame 2 has length 2 against rest 1, so one iteration at pull 1 moves each end by 0.3 * 2 =
    // 0.6, to 0.6 and 1.4. The pair is then 0.8 long. A second iteration with push 1 has f of
    // about 0.1098 and moves each end back by about 0.088, to about 0.512 and 1.488. Pull 0.5
    // halves the first move to 0.3.
    const Case cases[] = {
        {R"(, "iterations": 1)", {0.6, 0, 0}, {1.4, 0, 0}},
        // once compressed, the pair is held by Push 0: more iterations change nothing
        {R"(, "iterations": 4)", {0.6, 0, 0}, {1.4, 0, 0}},
        // Push 1 drives the compressed pair apart again in the second iteration
        {R"(, "iterations": 2, "push": 1)", {0.512, 0, 0}, {1.488, 0, 0}},
        // Pull keyed 0 at frame 1 and 1 at frame 3: 0.5 at frame 2
        {R"(, "iterations": 1, "pull": {"1": 0, "3": 1})", {0.3, 0, 0}, {1.7, 0, 0}},
        {R"(, "iterations": 3, "pull": 0, "push": 0)", {0, 0, 0}, {2, 0, 0}},
        {R"(, "iterations": 0)", {0, 0, 0}, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        write("scene.json", stretchedPairScene(c.effect));
        // Clears the previous case's files, so a run that writes nothing cannot pass on old
        // output.
        fs::remove_all(path("out"));
        auto r = run({"scene.json", "--out", "out", "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        // frame 1 is the rest state: nothing moves
        expectSame(output("out/T_0001.obj"), Points{{0, 0, 0}, {1, 0, 0}});
        // The wide tolerance covers the table's three-decimal values: the third case works out to
        // about 0.5122 where the table has 0.512.
        expectPoints(output("out/T_0002.obj"), Points{c.a, c.b}, 2e-3);
    }
    // the exact values for the first and third case, from the formulas
    write("scene.json", stretchedPairScene(R"(, "iterations": 2, "push": 1)"));
    ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
    // The input is the frame 2 pair already scaled to length 2, while the rest length stays 1 from
    // frame 1. This comparison is tight enough to catch a change in the formula that the rounded
    // table would let through.
    Points expected = referenceRelax({{0, 0, 0}, {2, 0, 0}}, {{0, 1, 1.0}}, {1, 1}, 2, 1.0, 1.0);
    expectPoints(output("out/T_0002.obj"), expected, 1e-15);
}

// Two springs meet at every point here, so the mean over the spring count matters, which a single
// pair cannot show. The scale differs by axis, so each spring is stretched by its own ratio.
TEST_F(Acceptance, StretchedTriangleFollowsTheFormulas) {
    write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write("scene.json", R"({"frames": [1, 2],
      "objects": [{"name": "T", "type": "Mesh", "mesh": "tri.obj",
                   "scale": {"1": [1, 1, 1], "2": [2, 1.5, 1]}}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 3, "pull": 0.75, "push": 0.5}]})");
    auto r = run({"scene.json", "--out", "out", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    Points rest{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Rest lengths come from the unscaled points, giving squares 1, 2 and 1. The springs are
    // listed in the order met while walking round the face.
    std::vector<Spring> springs{{0, 1, sq(rest[0], rest[1])}, {1, 2, sq(rest[1], rest[2])}, {0, 2, sq(rest[0], rest[2])}};
    // The rest points times the scale (2, 1.5, 1), worked out by hand. The squared lengths become
    // 4, 6.25 and 2.25.
    Points frame2{{0, 0, 0}, {2, 0, 0}, {0, 1.5, 0}};
    expectPoints(output("out/T_0002.obj"), referenceRelax(frame2, springs, {1, 1, 1}, 3, 0.75, 0.5), 1e-12);
}

TEST_F(Acceptance, WeightsPinBlendAndKeyOverTime) {
    write("two.obj", kTwoPoints);
    // weights 1 and 0.5: the half-weight end moves half as far and is blended halfway
    write("scene.json", R"({"frames": [1, 2],
      "objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj", "weights": {"w": [1, 0.5]},
                   "scale": {"1": [1, 1, 1], "2": [2, 2, 2]}}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 1, "weight": {"map": "w"}}]})");
    ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
    // Point 1 receives -0.6, scaled by its weight to -0.3, which puts it at 1.7; the blend 2 * 0.5
    // + 1.7 * 0.5 gives 1.85. Applying the weight only once would give 1.7.
    expectPoints(output("out/T_0002.obj"), Points{{0.6, 0, 0}, {1.85, 0, 0}}, 1e-15);

    // a pinned end (weight 0) keeps its input exactly; the free end takes the whole move
    write("scene.json", R"({"frames": [1, 2],
      "objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj", "weights": {"pin": [0, 1]},
                   "scale": {"1": [1, 1, 1], "2": [2, 2, 2]}}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 5, "push": 1, "weight": {"map": "pin"}}]})");
    ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
    Points out = output("out/T_0002.obj");
    ASSERT_EQ(out.size(), 2u);
    // Exact equality, because a pinned point must come through without even a rounding difference.
    EXPECT_EQ(out[0], (P3{0, 0, 0}));
    // The free end moves 0.6 in the first iteration, from 2 to 1.4, and goes on towards distance 1
    // from the pinned end. It does not take over the share that the pinned end leaves unused.
    expectPoints(out, referenceRelax({{0, 0, 0}, {2, 0, 0}}, {{0, 1, 1.0}}, {0, 1}, 5, 1.0, 1.0), 1e-15);
}

// The same mesh sequence and the same keyed weights are run twice, and the scenes differ only in
// the animated flag, so any difference in output comes from that flag.
TEST_F(Acceptance, AnimatedWeightMapIsFollowedOnlyWhenAnimated) {
    write("pair_0001.obj", kTwoPoints);
    write("pair_0002.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    write("pair_0003.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    const std::string objects = R"("objects": [{"name": "T", "type": "Mesh", "meshSequence": "pair_%04d.obj",
                   "weights": {"pin": {"1": [1, 1], "3": [0, 0]}}}])";
    // animated: weights 0.5 at frame 2, 0 at frame 3
    write("scene.json", R"({"frames": [1, 3], )" + objects +
                            R"(, "effects": [{"name": "E", "targets": ["T"], "iterations": 1,
                                 "weight": {"map": "pin", "animated": true}}]})");
    ASSERT_EQ(run({"scene.json", "--out", "anim", "--quiet"}).status, 0);
    // At weight 0.5 the ends move by 0.3 to 0.3 and 1.7, and the blend with the inputs 0 and 2
    // halves that again, to 0.15 and 1.85.
    expectPoints(output("anim/T_0002.obj"), Points{{0.15, 0, 0}, {1.85, 0, 0}}, 1e-15);
    // The weights have reached 0 at frame 3, so the stretched input must come out exactly.
    expectSame(output("anim/T_0003.obj"), Points{{0, 0, 0}, {2, 0, 0}});

    // not animated: the weights read when the map was chosen (frame 1, all 1) stay
    write("scene.json", R"({"frames": [1, 3], )" + objects +
                            R"(, "effects": [{"name": "E", "targets": ["T"], "iterations": 1,
                                 "weight": {"map": "pin"}}]})");
    ASSERT_EQ(run({"scene.json", "--out", "still", "--quiet"}).status, 0);
    expectPoints(output("still/T_0002.obj"), Points{{0.6, 0, 0}, {1.4, 0, 0}}, 1e-15);
    // Frame 3 would be unmoved if the map were read again there; the full move shows that the
    // frame 1 weights are still in use.
    expectPoints(output("still/T_0003.obj"), Points{{0.6, 0, 0}, {1.4, 0, 0}}, 1e-15);
}

// Here the stretch comes from the files, not from a scale. Rest lengths are taken once from the
// first file, and each later frame starts from its own file's points rather than from the previous
// frame's result.
TEST_F(Acceptance, MeshSequenceRelaxesEachFramesPointsAgainstTheFirstFile) {
    write("s_0001.obj", kTwoPoints);
    write("s_0002.obj", "v 0 0 0\nv 2 0 0\nf 1 2\n");
    write("s_0003.obj", "v 0 1 0\nv 0 1 4\nf 1 2\n");
    write("scene.json", R"({"frames": [1, 3],
      "objects": [{"name": "T", "type": "Mesh", "meshSequence": "s_%04d.obj"}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 1}]})");
    ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
    expectSame(output("out/T_0001.obj"), Points{{0, 0, 0}, {1, 0, 0}});
    expectPoints(output("out/T_0002.obj"), Points{{0.6, 0, 0}, {1.4, 0, 0}}, 1e-15);
    // The pair now lies along Z at length 4: f is 1/17 - 0.5, about -0.441, and each end moves
    // about 1.765 towards the other. A rest length taken from frame 2 would give a different
    // value.
    expectPoints(output("out/T_0003.obj"), referenceRelax({{0, 1, 0}, {0, 1, 4}}, {{0, 1, 1.0}}, {1, 1}, 1, 1, 0), 1e-15);
}

TEST_F(Acceptance, ParentWithChildOffsetPlacesTheChildInWorldSpace) {
    // the parent and child of the documented worked example; 0 iterations give the world points
    write("c.obj", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n");
    // With 0 iterations the output is the bare world transform. With 4 it must stay the same,
    // because a world-space rest length equals the current length in the only frame.
    for (int iterations : {0, 4}) {
        SCOPED_TRACE(iterations);
        // Traced for the first point: (1, 0, 0) scaled by 2 is (2, 0, 0), the heading turns it to
        // (0, 0, -2), and the child's position gives (1, 1, -2). The parent then adds 5 to Y and
        // takes off its childOffset of 1, giving (1, 5, -2). The child's own childOffset of 7, 7,
        // 7 must not show in its own points.
        write("scene.json", R"({"objects": [
            {"name": "P", "type": "Null", "position": [0, 5, 0], "childOffset": [0, 1, 0]},
            {"name": "C", "type": "Mesh", "mesh": "c.obj", "parent": "P", "position": [1, 1, 0],
             "angles": [1.5707963267948966, 0, 0], "scale": [2, 2, 2], "childOffset": [7, 7, 7]}],
          "effects": [{"name": "E", "targets": ["C"], "iterations": )" +
                                std::to_string(iterations) + "}]}");
        ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
        // springs measured in world space are at rest, so iterations keep the points
        expectPoints(output("out/C_0001.obj"), Points{{1, 5, -2}, {1, 7, 0}, {3, 5, 0}}, 1e-12);
    }
}

TEST_F(Acceptance, EllipsoidColliderPushesOutRadiallyAndSparesPinnedPoints) {
    // the ellipsoid of the documented example: semi-axes 2, 1, 1 about (3, 0, 0)
    write("m.obj", "v 4 0 0\nv 3.5 0.5 0\nv 5 0 0\nv 4 0 0\nv 10 10 10\nf 1 2 5\nf 3 4 5\n");
    // Iterations are 0, so no spring takes part and the collider alone moves points. Rock is a
    // mesh in the collider list; it shares the target's points, so any push from it would show.
    write("scene.json", R"({"objects": [
        {"name": "T", "type": "Mesh", "mesh": "m.obj", "weights": {"w": [1, 1, 1, 0, 0.5]}},
        {"name": "Ball", "type": "Null", "position": [3, 0, 0], "scale": [2, 1, 1]},
        {"name": "Rock", "type": "Mesh", "mesh": "m.obj"}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 0, "colliders": ["Ball", "Rock"],
                   "weight": {"map": "w"}}]})");
    auto r = run({"scene.json", "--out", "out", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    Points out = output("out/T_0001.obj");
    ASSERT_EQ(out.size(), 5u);
    // In the ellipsoid's own space the point is ((4 - 3) / 2, 0, 0) = (0.5, 0, 0). Scaled out to
    // length 1 and mapped back it is 3 + 2 * 1 = 5.
    EXPECT_EQ(out[0], (P3{5, 0, 0}));
    // The local point is (0.25, 0.5, 0) with length about 0.559, which normalises to about (0.447,
    // 0.894, 0). Mapping back gives 3 + 2 * 0.447 and 0.894. The push is radial in the unit
    // sphere's space, not along the shortest way to the surface.
    EXPECT_EQ(out[1], (P3{3.8944271909999157, 0.8944271909999159, 0}));
    EXPECT_EQ(out[2], (P3{5, 0, 0}));  // on the surface: unchanged
    EXPECT_EQ(out[3], (P3{4, 0, 0}));  // weight 0 inside the ellipsoid: not pushed
    // Far outside the ellipsoid, so nothing is pushed, and blending equal values at weight 0.5
    // changes nothing.
    EXPECT_EQ(out[4], (P3{10, 10, 10}));
    // a mesh object in the list moves nothing, and a mesh that is no target is not written
    EXPECT_FALSE(fs::exists(path("out/Rock_0001.obj")));

    // weight 0.5 with 0 iterations: halfway between the input and the pushed point
    write("scene.json", R"({"objects": [
        {"name": "T", "type": "Mesh", "mesh": "m.obj", "weights": {"w": [0.5, 1, 1, 1, 1]}},
        {"name": "Ball", "type": "Procedural", "position": [3, 0, 0], "scale": [2, 1, 1]}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 0, "colliders": ["Ball"],
                   "weight": {"map": "w"}}]})");
    ASSERT_EQ(run({"scene.json", "--out", "half", "--quiet"}).status, 0);
    // The push goes all the way to 5 and only the blend uses the weight: 4 * 0.5 + 5 * 0.5 = 4.5.
    // Scaling the push as well would give 4.25.
    EXPECT_EQ(output("half/T_0001.obj")[0], (P3{4.5, 0, 0}));
}

TEST_F(Acceptance, EllipsoidFollowsItsRotationAndItsParentsChildOffset) {
    // Ball: heading 90 degrees turns its long X axis (scale 2) onto -Z; Kid: a unit sphere at
    // (0, 10, 0) − (0, 5, 0) through its parent's childOffset
    write("m.obj", "v 0 0 1.5\nv 1.5 0 0\nv 0.2 5.5 0\nf 1 2 3\n");
    // The first two points test the rotation: with the long axis along Z, 1.5 on Z lies inside the
    // ball and 1.5 on X lies outside. Without the rotation these roles would be swapped. The third
    // point is near Kid only.
    write("scene.json", R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "m.obj"},
        {"name": "Ball", "type": "Null", "angles": [1.5707963267948966, 0, 0], "scale": [2, 1, 1]},
        {"name": "P", "type": "Null", "position": [0, 10, 0], "childOffset": [0, 5, 0]},
        {"name": "Kid", "type": "Procedural", "parent": "P"}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 0, "colliders": ["Ball", "Kid"]}]})");
    ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
    // Distance of the third point from Kid's centre at (0, 5, 0), about 0.539. It is inside the
    // unit sphere, so dividing its offset by this length puts it on the surface.
    const double r = std::sqrt(0.2 * 0.2 + 0.5 * 0.5);
    expectPoints(output("out/T_0001.obj"), Points{{0, 0, 2}, {1.5, 0, 0}, {0.2 / r, 5 + 0.5 / r, 0}}, 1e-12);
}

TEST_F(Acceptance, ThreadCountsGiveBitIdenticalOutput) {
    std::string obj;
    const int side = 12;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    // Joins the 12 by 12 points into 11 by 11 quads, so many springs are shared by neighbouring
    // faces and the work can be divided among threads.
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            // OBJ indices start at 1. The first cell has i = 1 and the corners 1, 2, 14, 13, in
            // order round the quad.
            int i = y * side + x + 1;
            obj += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + side + 1) + " " +
                   std::to_string(i + side) + "\n";
        }
    write("grid.obj", obj);
    // Keeps the text of the first run, made with one thread, which the runs with 3 and 8 threads
    // must reproduce.
    std::string first;
    for (int threads : {1, 3, 8}) {
        // Rotation, uneven scaling, push and a collider together make frame 2 exercise both the
        // spring work and the collider work; a grid at rest would hide differences between thread
        // counts.
        write("scene.json", R"({"frames": [1, 2],
          "objects": [{"name": "G", "type": "Mesh", "mesh": "grid.obj",
                       "angles": {"1": [0, 0, 0], "2": [0.3, 0.2, 0.1]},
                       "scale": {"1": [1, 1, 1], "2": [1.7, 0.6, 1.2]}},
                      {"name": "B", "type": "Null", "position": [5, 5, 0], "scale": [3, 3, 3]}],
          "effects": [{"name": "E", "targets": ["G"], "iterations": 7, "push": 0.6, "colliders": ["B"],
                       "threads": )" + std::to_string(threads) +
                                "}]}");
        fs::remove_all(path("out"));
        ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
        // Coordinates are written in their shortest exact form, so comparing the text compares the
        // values to the last bit. Any dependence on the order in which threads add their sums
        // would show here.
        std::string text = testsupport::readFile(path("out/G_0002.obj"));
        if (first.empty()) {
            first = text;
        } else {
            EXPECT_EQ(text, first) << "threads " << threads;
        }
    }
}

TEST_F(Acceptance, LoosePointsShortEdgesMovingCollidersAndMapOrder) {
    // point 2 is in no polygon; points 3 and 4 are 5e-7 apart at set-up, so no spring
    write("m.obj", "v 0 0 0\nv 1 0 0\nv 5 5 5\nv 3 0 0\nv 3 0 0.0000005\nf 1 2\nf 4 5\n");
    write("two.obj", kTwoPoints);
    // Both targets share the map name "b" but carry different weights under it, 0.5 for T and 1
    // for U. Map "a" comes first so that the chosen map is not simply the first one.
    write("scene.json", R"({"frames": [1, 2], "objects": [
        {"name": "T", "type": "Mesh", "mesh": "m.obj", "scale": {"1": [1, 1, 1], "2": [2, 2, 2]},
         "weights": {"a": [1, 1, 1, 1, 1], "b": [0.5, 0.5, 0.5, 0.5, 0.5]}},
        {"name": "U", "type": "Mesh", "mesh": "two.obj", "weights": {"b": [1, 1]}},
        {"name": "Ball", "type": "Null", "position": {"1": [0, 0, 0], "2": [20, 20, 20]}, "scale": [0.5, 0.5, 0.5]}],
      "effects": [{"name": "E", "targets": ["T", "U"], "iterations": 3, "weight": {"map": "b"},
                   "colliders": ["Ball"]}]})");
    auto r = run({"scene.json", "--out", "out", "--quiet", "--png", "--save-scene", "saved.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The point count covers all targets: 5 in T and 2 in U. Only the start of the line is
    // compared because the timings that follow vary.
    EXPECT_EQ(r.outLines().back().rfind("summary: frames=2 targets=2 points=7 ", 0), 0u) << r.out;
    for (const char* f : {"T_0001.png", "T_0002.png", "U_0001.png", "U_0002.png"})
        EXPECT_TRUE(fs::exists(path(std::string("out/") + f))) << f;
    // "b" is the second map name of the scene; not animated
    auto saved = nlohmann::json::parse(testsupport::readFile(path("saved.json")));
    EXPECT_EQ(saved["effects"][0]["data"]["StregthWeightTool"], nlohmann::json::parse("[2, 1, 0]"));

    // frame 1: point 0 sits at the centre of the ball; wherever the implementation sends it,
    // the output is finite and either the input or halfway to the ball's surface
    Points f1 = output("out/T_0001.obj");
    ASSERT_EQ(f1.size(), 5u);
    double norm = std::sqrt(f1[0][0] * f1[0][0] + f1[0][1] * f1[0][1] + f1[0][2] * f1[0][2]);
    // The ball's radius is 0.5, so a push from its centre to the surface and the blend at weight
    // 0.5 end 0.25 away, in whatever direction. A NaN fails both conditions.
    EXPECT_TRUE(norm == 0.0 || std::fabs(norm - 0.25) < 1e-15) << norm;
    // frame 2: the ball has moved away; the pair relaxes with weight 0.5, the loose point and
    // the pair without a spring stay where the host put them
    Points f2 = output("out/T_0002.obj");
    // Only the two points joined by a spring are passed on. The other three have no spring, and
    // the reference would divide by their zero count.
    Points pair = referenceRelax({{0, 0, 0}, {2, 0, 0}}, {{0, 1, 1.0}}, {0.5, 0.5}, 3, 1.0, 0.0);
    expectPoints(Points(f2.begin(), f2.begin() + 2), pair, 1e-15);
    EXPECT_EQ(f2[2], (P3{10, 10, 10}));
    EXPECT_EQ(f2[3], (P3{6, 0, 0}));
    // The gap of 5e-7 at set-up is below the length limit for a spring, and doubling it at frame 2
    // does not create one later. With no spring and the ball far away, the host's scaled points
    // come through exactly.
    EXPECT_EQ(f2[4], (P3{6, 0, 2 * 0.0000005}));
    // Checked at frame 2 only, since at frame 1 the ball covers U's first point as well. U has no
    // scale, so its spring is at rest.
    expectSame(output("out/U_0002.obj"), Points{{0, 0, 0}, {1, 0, 0}});

    // a target without the chosen map reads weight 0 for every point: nothing moves
    write("scene.json", R"({"frames": [1, 2], "objects": [
        {"name": "T", "type": "Mesh", "mesh": "two.obj", "scale": {"1": [1, 1, 1], "2": [2, 2, 2]}},
        {"name": "U", "type": "Mesh", "mesh": "two.obj", "weights": {"b": [1, 1]}}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 3, "weight": {"map": "b"}}]})");
    // U is not a target here. It is in the scene so that the map name "b" exists while the target
    // T does not carry it.
    ASSERT_EQ(run({"scene.json", "--out", "nomap", "--quiet"}).status, 0);
    expectSame(output("nomap/T_0002.obj"), Points{{0, 0, 0}, {2, 0, 0}});
}

TEST_F(Acceptance, SettingsFileLinesThatDoNotCount) {
    write("two.obj", kTwoPoints);
    write("scene.json", stretchedPairScene(R"(, "iterations": 1)"));
    // The texts are a zero, a negative number, a leading space, other capitals, an empty file,
    // trailing letters and a repeated key. Each must let the run succeed, keep its bytes and give
    // the usual result; the thread count actually chosen is not observed.
    for (const char* ini : {"num_threads: 0\n", "num_threads: -3\n", " num_threads: 2\n", "NUM_THREADS: 2\n", "",
                            "num_threads: 6abc\n", "num_threads: 2\nnum_threads: 7\n"}) {
        SCOPED_TRACE(ini);
        // Written beside the plug-in before the run, because the file is read when the plug-in is
        // entered.
        testsupport::writeFile(pluginFile("Tenvik.ini"), ini);
        fs::remove_all(path("out"));
        ASSERT_EQ(run({"scene.json", "--out", "out", "--quiet"}).status, 0);
        // the file is read, never rewritten without a Threads change; the result does not
        // depend on the thread count
        EXPECT_EQ(testsupport::readFile(pluginFile("Tenvik.ini")), ini);
        expectPoints(output("out/T_0002.obj"), Points{{0.6, 0, 0}, {1.4, 0, 0}}, 1e-15);
    }
}

// --- output files, summary, frames ----------------------------------------------------------

TEST_F(Acceptance, OutputFilesSummaryAndFramesOption) {
    // The second face uses relative indices: with four vertices read, -4, -3 and -2 mean 1, 2 and
    // 3, and the output must show them resolved.
    write("quad.obj", "# comment\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1 4/1\nf -4 -3 -2\n");
    write("scene.json", R"({"frames": [1, 5],
      "objects": [{"name": "Cloth", "type": "Mesh", "mesh": "quad.obj", "position": [0, 0, 1]},
                  {"name": "Other", "type": "Mesh", "mesh": "quad.obj"}],
      "effects": [{"name": "E", "targets": ["Cloth"], "iterations": 2}]})");
    // Both ends of the range are included, so 3:4 out of the scene's 1 to 5 gives two frames.
    auto r = run({"scene.json", "--out", "res", "--frames", "3:4"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(path("res"))) files.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    // No file for Other, which is in the scene but no target, and none for frames outside the
    // option's range.
    EXPECT_EQ(files, (std::vector<std::string>{"Cloth_0003.obj", "Cloth_0004.obj"}));
    auto lines = r.outLines();
    ASSERT_FALSE(lines.empty());
    // Only the timings are left open, as digits with an optional fraction. The count of 4 points
    // leaves out Other's four.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(summary: frames=2 targets=1 points=4 setup_ms=\d+(\.\d+)? eval_ms_median=\d+(\.\d+)?)")))
        << lines.back();
    int progress = 0;
    // Adds 1 for each line that is not the summary. Without --quiet there must be exactly one such
    // line per evaluated frame.
    for (const auto& line : lines) progress += line.rfind("summary:", 0) != 0;
    EXPECT_EQ(progress, 2);
    // world-space points in the shortest exact form, then the rest of the file with resolved indices
    auto out = runtest::detail::splitLines(testsupport::readFile(path("res/Cloth_0003.obj")));
    // The mesh is at rest, so only the position moves it, to Z = 1. The source's comment line is
    // not carried over, while texture coordinates and face corners are.
    EXPECT_EQ(out, (std::vector<std::string>{"v 0 0 1", "v 1 0 1", "v 1 1 1", "v 0 1 1", "vt 0 0",
                                             "f 1/1 2/1 3/1 4/1", "f 1 2 3"}));

    // Without --frames the scene's own range of five frames applies, and --quiet leaves the
    // summary as the only line.
    auto quiet = run({"scene.json", "--out", "res2", "--quiet"});
    ASSERT_EQ(quiet.status, 0);
    ASSERT_EQ(quiet.outLines().size(), 1u) << quiet.out;
    EXPECT_EQ(quiet.outLines()[0].rfind("summary: frames=5 targets=1 points=4 ", 0), 0u);
    EXPECT_TRUE(fs::exists(path("res2/Cloth_0005.obj")));
}

// --- bad scenes and command lines -----------------------------------------------------------

TEST_F(Acceptance, BadScenesExitOneNamingTheFaultAndWriteNothing) {
    write("two.obj", kTwoPoints);
    write("three.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n");
    write("bad_face.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n");
    write("seq_0001.obj", kTwoPoints);
    // One vertex where the first file of the sequence has two, so the fault shows only when the
    // second frame's file is looked at.
    write("seq_0002.obj", "v 0 0 0\nf 1\n");
    struct Case {
        const char* scene;
        // The smallest text that lets a user find the fault: a path into the scene with indices
        // from 0, a key name, or a file name. "bad_face.obj:3" also gives the line of the face
        // that names vertex 9 of 2.
        const char* mention;  // besides the scene file's name
    };
    const Case cases[] = {
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"}], "effects": [)", "JSON"},
        {R"({"objects": [{"type": "Mesh", "mesh": "two.obj"}], "effects": []})", "objects[0]"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"}],
             "effects": [{"name": "E", "targets": ["X"]}]})", "effects[0].targets[0]"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "gone.obj"}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "gone.obj"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "bad_face.obj"}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "bad_face.obj:3"},
        {R"({"frames": [1, 2], "objects": [{"name": "T", "type": "Mesh", "meshSequence": "seq_%04d.obj"}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "seq_0002.obj"},
        {R"({"objects": [{"name": "A", "type": "Null", "parent": "B"}, {"name": "B", "type": "Null", "parent": "A"},
                         {"name": "T", "type": "Mesh", "mesh": "two.obj"}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "parent"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "three.obj", "weights": {"pin": [1, 0]}}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "weights"},
        {R"({"objects": [{"name": "N", "type": "Null"}], "effects": [{"name": "E", "targets": ["N"]}]})", "targets"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"}],
             "effects": [{"name": "E", "targets": []}]})", "targets"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"}, {"name": "T", "type": "Null"}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "objects[1]"},
        {R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"}],
             "effects": [{"name": "E", "targets": ["T"], "colliders": ["Nope"]}]})", "colliders"},
        {R"({"objects": [{"name": "T", "type": "Cube", "mesh": "two.obj"}],
             "effects": [{"name": "E", "targets": ["T"]}]})", "type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        write("bad.json", c.scene);
        auto r = run({"bad.json", "--out", "out"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        // Faults within a mesh file are reported under that file's name; for all others the
        // message must name the scene file.
        if (std::string(c.mention).find(".obj") == std::string::npos) {
            EXPECT_NE(r.err.find("bad.json"), std::string::npos) << r.err;
        }
        // Checked after every case without clearing, so not one of the runs may have created the
        // folder. Scenes are checked in full before any output is made.
        EXPECT_FALSE(fs::exists(path("out")));
        EXPECT_FALSE(fs::exists(pluginFile("tenvik.log"))) << "the plug-in was loaded";
    }
    // Faults of the command line itself: a scene file that does not exist, a range without a
    // colon, a range that runs backwards and an unknown option. The status and the presence of a
    // message are fixed, its wording is not.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"missing.json"}, {"--frames", "5"}, {"--frames", "4:2"}, {"--no-such-option"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_FALSE(r.err.empty());
    }
}

// --- entry, log, settings file --------------------------------------------------------------

TEST_F(Acceptance, LogAndSettingsFileBesideThePlugin) {
    write("two.obj", kTwoPoints);
    write("scene.json", stretchedPairScene(""));
    ASSERT_EQ(run({"scene.json", "--quiet"}).status, 0);
    // The second run finds the settings file that the first one created, so one test covers both
    // creating the file and leaving it alone.
    ASSERT_EQ(run({"scene.json", "--quiet"}).status, 0);  // the log is emptied at each entry
    auto log = logLines();
    // Six lines of entry and the closing line are the least a full run leaves; the check also
    // protects the copy of the first six.
    ASSERT_GE(log.size(), 7u);
    const std::vector<std::string> entry(log.begin(), log.begin() + 6);
    EXPECT_EQ(entry[0], "start of log");
    EXPECT_EQ(entry[1], "Plugin registered");
    EXPECT_EQ(entry[2], "loading ini");
    EXPECT_EQ(fs::path(entry[3]).filename().string(), "Tenvik.ini");
    // Compares the files themselves rather than the spelling of the paths, since the plug-in may
    // write the same location in another form.
    EXPECT_EQ(fs::equivalent(fs::path(entry[3]), fs::path(pluginFile("Tenvik.ini"))), true);
    EXPECT_EQ(entry[4], "Ini loaded.");
    EXPECT_EQ(entry[5], "return FX_PLUGIN_OK;");
    EXPECT_EQ(log.back(), "end of log");
    // Two runs have been made, so a log that was appended to would contain this line twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), "start of log"), 1);
    // The scene has one effect and the host starts once, so each of these messages is expected
    // exactly once.
    for (const char* line : {"S_MODULE_INIT", "fxInitEffectManipulator", "GEN_GET_GLOBALS", "_USEFUL_GEN",
                             "_USEFUL_TARGET", "IN_CREATE"})
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
    auto gen = std::find(log.begin(), log.end(), "GEN_GET_GLOBALS");
    ASSERT_LE(gen + 2 - log.begin(), static_cast<long>(log.size()));
    EXPECT_EQ(*(gen + 1), "_USEFUL_GEN");
    EXPECT_EQ(*(gen + 2), "_USEFUL_TARGET");
    // created on the first run with the default count, untouched by the second
    EXPECT_EQ(testsupport::readFile(pluginFile("Tenvik.ini")), "num_threads: 4\n");
}

TEST_F(Acceptance, ThreadsControlRewritesTheSettingsFileExactly) {
    write("two.obj", kTwoPoints);
    testsupport::writeFile(pluginFile("Tenvik.ini"), "# mine\nnum_threads: 8\nother: 1\n");
    write("scene.json", stretchedPairScene(""));
    ASSERT_EQ(run({"scene.json", "--quiet"}).status, 0);
    // Without a threads entry in the scene the file is only read, so the user's comment and the
    // other key survive.
    EXPECT_EQ(testsupport::readFile(pluginFile("Tenvik.ini")), "# mine\nnum_threads: 8\nother: 1\n");

    // A scene's threads is the Threads control as a user sets it: the file keeps the new
    // count after the run, as in the host, and later runs read it.
    write("scene.json", stretchedPairScene(R"(, "threads": 3)"));
    ASSERT_EQ(run({"scene.json", "--quiet"}).status, 0);
    // Setting the control replaces the whole file with this one line and no newline at the end.
    // The comment and the unrelated key are gone, which is why the comparison is exact.
    EXPECT_EQ(testsupport::readFile(pluginFile("Tenvik.ini")), "num_threads: 3");
    write("scene.json", stretchedPairScene(""));
    ASSERT_EQ(run({"scene.json", "--quiet"}).status, 0);
    // The missing final newline shows that the file was left as the previous run wrote it.
    EXPECT_EQ(testsupport::readFile(pluginFile("Tenvik.ini")), "num_threads: 3");
}

TEST_F(Acceptance, HostLackingBinderNamesRefusesThePlugin) {
    write("two.obj", kTwoPoints);
    write("scene.json", stretchedPairScene(""));
    auto r = run({"scene.json", "--out", "out", "--host-lacks", "fxUndoRecord"});
    // Status 2 stands for a plug-in that was refused, apart from status 1 for scene faults and for
    // targets that were not deformed.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("[Tenvik] fxUndoRecord could not be found!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out")));
    // The missing name is found before the log is opened or the settings file created, so a
    // refused plug-in leaves nothing beside itself.
    EXPECT_FALSE(fs::exists(pluginFile("tenvik.log")));
    EXPECT_FALSE(fs::exists(pluginFile("Tenvik.ini")));

    // A second name shows that the message carries the name actually missing.
    r = run({"scene.json", "--out", "out", "--host-lacks", "fxMessageProgress"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("[Tenvik] fxMessageProgress could not be found!"), std::string::npos) << r.err;

    // without the message function nobody can be told
    r = run({"scene.json", "--out", "out", "--host-lacks", "fxMessageSend"});
    // The refusal itself must not depend on the message function: the status is the same and only
    // the text is absent.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("could not be found!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[Tenvik]"), std::string::npos) << r.err;
}

// Sets a variable of the test process, from which programs started afterwards inherit it. Both
// branches replace an existing value.
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Turns the leak checker of sanitizer builds off for the runs made while it lives.
class ScopedLeakCheckOff {
public:
    // With active false both constructor and destructor do nothing, so the loop below can declare
    // the object for every case and switch it on only where needed.
    explicit ScopedLeakCheckOff(bool active) : active_(active) {
        if (!active_) return;
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the variable is changed.
        if (const char* old = std::getenv("ASAN_OPTIONS")) old_ = old;
        // Options are separated by colons and a later one overrides an earlier one, so "a=1"
        // becomes "a=1:detect_leaks=0". With no old value the colon is left out.
        setEnvironment("ASAN_OPTIONS", old_ + (old_.empty() ? "" : ":") + "detect_leaks=0");
    }
    ~ScopedLeakCheckOff() {
        if (!active_) return;
        // Puts the saved text back. A variable that did not exist before is set to empty text.
        setEnvironment("ASAN_OPTIONS", old_);
    }

private:
    // Remembers the constructor's choice, so that the destructor never overwrites a variable this
    // object did not change.
    bool active_;
    std::string old_;
};

TEST_F(Acceptance, HostLackingServicesDoesNotBringTheRunDown) {
    write("two.obj", kTwoPoints);
    write("scene.json", stretchedPairScene(R"(, "iterations": 1)"));
    // Services the plug-in can start without, unlike the names in the test above that make it
    // refuse. useful_CreateTargetList is in this list too, and its message is checked separately
    // after the loop.
    for (const char* name : {"useful_FindTargetOrder", "useful_FetchTargetList", "useful_TargetListEffectUpdate",
                             "useful_DeleteTargetList", "useful_CreateTargetList", "useful_Normalize"}) {
        SCOPED_TRACE(name);
        fs::remove_all(path("out"));
        // Without these two the host can never delete the effect's target list, so Destroy
        // is refused and the instance stays alive for the list's callbacks: its memory is
        // only given back when the process ends, which the leak checker would report.
        const bool lacksListDeletion = std::string(name) == "useful_FetchTargetList" ||
                                       std::string(name) == "useful_DeleteTargetList";
        ScopedLeakCheckOff leakCheck(lacksListDeletion);
        auto r = run({"scene.json", "--out", "out", "--quiet", "--host-lacks", name});
        auto log = logLines();
        // The plug-in was loaded and reached this step once, even with the service missing.
        EXPECT_EQ(std::count(log.begin(), log.end(), "_USEFUL_TARGET"), 1);
        // Output is written even for a target that could not be deformed, so the file's presence
        // alone does not mean success.
        ASSERT_TRUE(fs::exists(path("out/T_0002.obj")));
        Points out = output("out/T_0002.obj");
        ASSERT_EQ(out.size(), 2u);
        // the output is either the relaxed pair or, where the plug-in cannot reach its
        // targets, the undisplaced input
        bool relaxed = std::fabs(out[0][0] - 0.6) < 1e-12 && std::fabs(out[1][0] - 1.4) < 1e-12;
        bool input = out[0][0] == 0.0 && out[1][0] == 2.0;
        // Anything between the two states, such as one end moved, would be a half-finished
        // deformation and fails.
        EXPECT_TRUE(relaxed || input) << out[0][0] << " " << out[1][0];
        // A target left undeformed is work not done: said, and exit status 1.
        EXPECT_EQ(r.status, relaxed ? 0 : 1) << r.err;
        if (!relaxed) {
            // The failure is reported from the first frame on, although the points are compared at
            // frame 2, where relaxed and unrelaxed output differ.
            EXPECT_NE(r.err.find("T could not be deformed at frame 1"), std::string::npos) << r.err;
        }
        if (std::string(name) == "useful_Normalize") {
            // For this name the unmoved input is not accepted: the relax of a scene without
            // colliders has to work without it.
            EXPECT_TRUE(relaxed);
        }
    }
    // no target list can be made: the effect gets no instance, and every later message
    // tells the user so
    auto r = run({"scene.json", "--out", "out", "--quiet", "--host-lacks", "useful_CreateTargetList"});
    EXPECT_EQ(r.status, 1) << r.err;  // the effect could not be created: nothing was deformed
    EXPECT_NE(r.err.find("[Tenvik.mp] Tenvik data not found! (Error)"), std::string::npos) << r.err;
}

// --- trace ----------------------------------------------------------------------------------

// Lines of the trace with host-assigned ids of controls replaced by N.
std::vector<std::string> withoutControlIds(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // Anchored at the line start and limited to this one call, so object ids in other lines stay
    // comparable. "fxConSetPos 17 55 10" becomes "fxConSetPos N 55 10".
    const std::regex pos(R"(^fxConSetPos \d+ )");
    for (const auto& line : lines) out.push_back(std::regex_replace(line, pos, "fxConSetPos N "));
    return out;
}

// True only if the lines stand next to each other in this order. An extra call in between makes it
// false, so each expected run also says that nothing happens within it.
bool containsRun(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
    return std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end();
}

TEST_F(Acceptance, TraceOfEntryChannelsPanelAndStoredBlock) {
    write("two.obj", kTwoPoints);
    // Ids follow the order of creation: T is 1, A is 2, B is 3 and the effect is 4. Moving an
    // object in this scene changes the numbers in the expected lines below.
    write("scene.json", R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"},
        {"name": "A", "type": "Null"}, {"name": "B", "type": "Procedural"}],
      "effects": [{"name": "E", "targets": ["T"], "iterations": 9, "colliders": ["A", "B"]}]})");
    auto r = run({"scene.json", "--out", "out", "--quiet", "--trace", "trace.txt", "--save-scene", "saved.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto trace = withoutControlIds(traceLines("trace.txt"));
    ASSERT_GE(trace.size(), 8u);
    // Compared from the very first line rather than searched for, so no call may come before or
    // between the entry calls.
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 8),
              (std::vector<std::string>{"fxPluginPath out 2048 0", "fxModuleDescription \"Tenvik\" 0",
                                        "fxModuleAccess 11 402659333 0", "fxModuleAccess 29 1 0",
                                        "fxModuleAccess 10 4096 0", "fxModuleAccess 31 2 0",
                                        "fxModuleRegister 1 \"Tenvik\" ptr 1", "fxPluginPath out 2048 0"}));
    // Every control is followed directly by its position, so the run fixes the order of the panel
    // as well as its layout.
    EXPECT_TRUE(containsRun(trace, {"fxCC_Block \"Tenvik\" 0 0 32",
                                    "fxCC_DragInt \"Iterations\" ptr 1 0 100 1 0",
                                    "fxConSetPos N 55 10",
                                    "fxCC_Button \"Update Objects\" ptr 0 100",
                                    "fxConSetPos N 120 10",
                                    "fxCC_WeightCombo \"Weight\" ptr 1 165 0",
                                    "fxConSetPos N 55 30",
                                    "fxCC_ChannelFloat \"Pull\" null 0 0 0",
                                    "fxConSetPos N 55 60",
                                    "fxCC_ChannelFloat \"Push\" null 0 1 0",
                                    "fxConSetPos N 55 80",
                                    "fxCC_Area \"Collisions\" 0 0 190 20 1024",
                                    "fxConSetPos N 5 110",
                                    "fxCC_ObjectPopup \"New\" null 0 150 [\"Null\",\"Procedural\"] null null 262400",
                                    "fxConSetPos N 55 130",
                                    "fxCC_Button \"Add\" ptr 0 40",
                                    "fxConSetPos N 210 130",
                                    "fxCC_PopupList \"Current\" ptr 1 150 [\"(none)\"] 0",
                                    "fxConSetPos N 55 150",
                                    "fxCC_Button \"Del\" ptr 0 40",
                                    "fxConSetPos N 210 150",
                                    "fxCC_Area \"Create as collision object\" 0 0 240 20 1024",
                                    "fxConSetPos N 5 180",
                                    "fxCC_Button \"Null\" ptr 0 75",
                                    "fxConSetPos N 55 200",
                                    "fxCC_Button \"Procedural\" ptr 0 75",
                                    "fxConSetPos N 135 200",
                                    "fxCC_DragInt \"Threads\" ptr 1 1 1 1 0",
                                    "fxConSetPos N 75 240"}));
    EXPECT_TRUE(containsRun(trace, {"fxInterfaceBlockSet \"Animate\" \"Animate\" null 1 0",
                                    "fxInterfaceBlockSet \"Setup\" \"Setup\" null 1 0",
                                    "fxInterfaceBlockSet \"Animate\" \"Animate\" \"Spline\" 0 0"}))
        << "the block id is the first control";
    // the effect is object 4 (T, A, B come first)
    EXPECT_TRUE(containsRun(trace, {"fxChannelSetup 4 \"Pull\" 0 4 1 null null 0",
                                    "fxChannelSetup 4 \"Push\" 1 4 0 null null 0", "fxChannelOptionsSet 4 2 2",
                                    "fxChannelOptionsSet 4 3 2", "fxChannelOptionsSet 4 4 2",
                                    "fxChannelOptionsSet 4 5 2", "fxChannelOptionsSet 4 6 2",
                                    "fxChannelOptionsSet 4 7 2", "fxChannelOptionsSet 4 8 2",
                                    "fxDataSet 4 \"TenvikDataKey\" 0 ptr"}));
    // The order of the saved fields is part of the format. The two colliders are written as object
    // ids 2 and 3, and the weight triple is all zero because no map was chosen.
    EXPECT_TRUE(containsRun(trace, {"fxFormatNew ptr \"TenvikData\" 0", "fxArgSaveInt ptr \"Iterations\" 9 0",
                                    "fxArgSaveWeight ptr \"StregthWeightTool\" [0,0,0] 0",
                                    "fxArgSaveInt ptr \"CollisionItemsNum\" 2 0",
                                    "fxArgSaveObj ptr \"CollisionItem_0\" 2 268435456",
                                    "fxArgSaveObj ptr \"CollisionItem_1\" 3 268435456"}));
    // the collider kinds: A and B are not geometric; each ellipsoid follows its matrix
    EXPECT_TRUE(containsRun(trace, {"fxObjectIsGeometric 2 0"}));
    // The frame is read before each matrix, once per collider and in list order.
    EXPECT_TRUE(containsRun(trace, {"fxFrameGet", "fxMatrixGet 2 50 1 out 1", "fxFrameGet", "fxMatrixGet 3 50 1 out 1"}));
    // evaluation: Pull and Push read at the frame, displacement opened and closed
    EXPECT_TRUE(containsRun(trace, {"fxFrameGet", "fxChannelsGet 4 0 1 out 0", "fxChannelsGet 4 1 1 out 0",
                                    "fxDisplaceBegin 1 0", "fxDisplaceEnd 1 0",
                                    "# per-point calls: fxMeshPoint=4 fxMeshPointWeight=0 fxDisplacePoint=2"}));
    // destruction last; then the block is written back into the scene
    EXPECT_TRUE(containsRun(trace, {"fxDataFree 4 \"TenvikDataKey\" 0", "useful_FetchTargetList 4 0",
                                    "useful_DeleteTargetList ptr"}));
    auto saved = nlohmann::json::parse(testsupport::readFile(path("saved.json")));
    // The saved scene holds the colliders by name where the trace showed ids, so it does not
    // depend on the order in which objects are created.
    EXPECT_EQ(saved["effects"][0]["data"],
              nlohmann::json::parse(R"({"Iterations": 9, "StregthWeightTool": [0, 0, 0], "CollisionItemsNum": 2,
                                        "CollisionItem_0": "A", "CollisionItem_1": "B"})"));
}

TEST_F(Acceptance, SavedSceneWithDataRoundTrips) {
    write("m.obj", "v 4 0 0\nv 3.5 0.5 0\nv 2 0 0\nf 1 2 3\n");
    // The stored block gives iterations, weight map and collider in place of the effect's own
    // keys. The target moves along X over the frames, so the collider meets different points in
    // each of them.
    write("scene.json", R"({"frames": [1, 3], "objects": [
        {"name": "T", "type": "Mesh", "mesh": "m.obj", "weights": {"pin": [1, 0.25, 1]},
         "position": {"1": [0, 0, 0], "3": [0.5, 0, 0]}},
        {"name": "Ball", "type": "Null", "position": [3, 0, 0], "scale": [2, 1, 1]}],
      "effects": [{"name": "E", "targets": ["T"], "pull": 0.5, "push": 0.25,
                   "data": {"Iterations": 2, "StregthWeightTool": [1, 1, 0], "CollisionItemsNum": 1,
                            "CollisionItem_0": "Ball"}}]})");
    auto r = run({"scene.json", "--out", "a", "--quiet", "--save-scene", "saved.json", "--trace", "trace.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto trace = traceLines("trace.txt");
    // Loading asks for the same fields in the same order as saving wrote them; the count has to
    // come before the items, since it tells how many to ask for.
    EXPECT_TRUE(containsRun(trace, {"fxFormatGet ptr \"TenvikData\"", "fxArgLoadInt ptr \"Iterations\" out",
                                    "fxArgLoadWeight ptr \"StregthWeightTool\" out",
                                    "fxArgLoadInt ptr \"CollisionItemsNum\" out",
                                    "fxArgLoadObj ptr \"CollisionItem_0\" out"}));
    // the collider loaded from the block acts: point 0 starts inside the ellipsoid
    Points first = output("a/T_0001.obj");
    ASSERT_EQ(first.size(), 3u);
    // Point 0 starts at X = 4 with weight 1, and the ellipsoid's surface is at 5. Only the
    // direction is checked here, as exact pushes are covered by the ellipsoid tests.
    EXPECT_GT(first[0][0], 4.0);
    auto saved = nlohmann::json::parse(testsupport::readFile(path("saved.json")));
    // Nothing changed the settings during the run, so the block must come back with the values it
    // was loaded with.
    EXPECT_EQ(saved["effects"][0]["data"],
              nlohmann::json::parse(R"({"Iterations": 2, "StregthWeightTool": [1, 1, 0], "CollisionItemsNum": 1,
                                        "CollisionItem_0": "Ball"})"));
    // Pull and push live in channels outside the stored block, so they are checked on the effect
    // itself. Both values are exact in binary and can be compared directly.
    EXPECT_EQ(saved["effects"][0]["pull"], 0.5);
    EXPECT_EQ(saved["effects"][0]["push"], 0.25);
    // The saved scene has to be complete enough to run on its own, including frames, weights and
    // keyed positions.
    ASSERT_EQ(run({"saved.json", "--out", "b", "--quiet"}).status, 0);
    // Byte for byte over all three frames: a value rounded while saving the scene would show as a
    // difference in the points.
    for (const char* f : {"T_0001.obj", "T_0002.obj", "T_0003.obj"})
        EXPECT_EQ(testsupport::readFile(path(std::string("b/") + f)), testsupport::readFile(path(std::string("a/") + f)))
            << f;
}

}  // namespace
