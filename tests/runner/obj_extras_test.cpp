// What an OBJ keeps beyond points and faces from input to output: the extra numbers of `v`
// lines (a `w`, or a vertex colour), `l` and `p` elements in their place with absolute
// indices, and a rest mesh written as one object.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/scene/obj_reader.h"
#include "runner/outputs/obj_writer.h"
#include "runner/scene/scene_error.h"

namespace {

// Moves the parsed mesh into a fresh ObjectDesc through takeMesh, so whatever the mesh does not
// supply keeps its default value. The parameter is taken by value because its contents are given
// away.
standin::ObjectDesc objectOf(runner::ObjMesh mesh) {
    standin::ObjectDesc object;
    runner::takeMesh(object, std::move(mesh));
    return object;
}

// Parses the text and writes it straight back with its own points, so any difference from the
// input comes from the reader, takeMesh or the writer.
std::string roundTrip(const std::string& text, const runner::ObjWriteOptions& options = {}) {
    runner::ObjMesh mesh = runner::parseObj(text, "in.obj");
    // Copied before the mesh is moved from: objText takes the positions apart from the object, and
    // reading mesh.points in the same call as the move would depend on argument order.
    const std::vector<standin::Point> points = mesh.points;
    return runner::objText(points, objectOf(std::move(mesh)), options);
}

TEST(ObjExtras, KeptAfterTheNewPointInEveryMix) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"colours", "v 0 0 0 1 0.5 0\nv 1 0 0 0 0 1\nv 0 1 0 0.25 0.25 0.25\nf 1 2 3\n",
         "v 0 0 0 1 0.5 0\nv 1 0 0 0 0 1\nv 0 1 0 0.25 0.25 0.25\nf 1 2 3\n"},
        {"w", "v 0 0 0 1\nv 1 0 0 2\nv 0 1 0 0.5\nf 1 2 3\n", "v 0 0 0 1\nv 1 0 0 2\nv 0 1 0 0.5\nf 1 2 3\n"},
        {"mixed counts, the first point plain", "v 0 0 0\nv 1 0 0 1 0 0\nv 0 1 0 3\nf 1 2 3\n",
         "v 0 0 0\nv 1 0 0 1 0 0\nv 0 1 0 3\nf 1 2 3\n"},
        {"none", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(roundTrip(c.in), c.out) << c.name;

    // The output's points are new; the extras stay with their point.
    runner::ObjMesh mesh = runner::parseObj("v 0 0 0 0.1 0.2 0.3\nv 1 0 0\n", "in.obj");
    // Two new positions against extras for the first point only: 5 6 7 takes the three numbers of
    // point 0, and 8 9 10 stays bare.
    EXPECT_EQ(runner::objText({{5, 6, 7}, {8, 9, 10}}, objectOf(std::move(mesh))), "v 5 6 7 0.1 0.2 0.3\nv 8 9 10\n");
}

TEST(ObjExtras, VertexColourChannels) {
    // The second point carries four extras, 0 0.75 1 1. Channels 0 to 2 read the first three, and
    // the fourth does not stop it counting as coloured.
    const runner::ObjMesh coloured = runner::parseObj("v 0 0 0 1 0.5 0.25\nv 1 0 0 0 0.75 1 1\n", "c.obj");
    // Starts at a value no call here gives, so the check below proves it was written; 2, the point
    // count, means no point lacks a colour.
    size_t without = 99;
    EXPECT_EQ(runner::vertexColorChannel(coloured.pointExtras, 2, 0, &without), (std::vector<double>{1, 0}));
    EXPECT_EQ(without, 2u);
    EXPECT_EQ(runner::vertexColorChannel(coloured.pointExtras, 2, 1), (std::vector<double>{0.5, 0.75}));
    EXPECT_EQ(runner::vertexColorChannel(coloured.pointExtras, 2, 2), (std::vector<double>{0.25, 1}));

    // A `w` is no colour; a file of only some coloured points names the first without one.
    const runner::ObjMesh partly = runner::parseObj("v 0 0 0 1 1 1\nv 1 0 0 2\nv 2 0 0\n", "p.obj");
    // Points without a colour read as 0 in the channel. Point 1 has a single extra, so it is
    // already the first without one, ahead of the bare point 2.
    EXPECT_EQ(runner::vertexColorChannel(partly.pointExtras, 3, 0, &without), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(without, 1u);
    for (const char* text : {"v 0 0 0\nv 1 0 0\n", "v 0 0 0 1\nv 1 0 0 1\n"}) {
        const runner::ObjMesh none = runner::parseObj(text, "n.obj");
        EXPECT_TRUE(runner::vertexColorChannel(none.pointExtras, 2, 0, &without).empty()) << text;
        EXPECT_EQ(without, 0u) << text;
    }
}

TEST(ObjExtras, LineAndPointElementsKeptInPlaceWithAbsoluteIndices) {
    const std::string in =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\n"
        "l 1 2\nf 1 2 3\np -1 -2\nusemtl A\nl -3/1 2/-1 3\nv 2 2 2\np 4\n";
    EXPECT_EQ(roundTrip(in),
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 2 2\nvt 0 0\nvt 1 0\n"
              "l 1 2\nf 1 2 3\np 3 2\nusemtl A\nl 1/1 2/2 3\np 4\n");
    // Without texture coordinates, an element's texture references are dropped as a face's are.
    EXPECT_EQ(roundTrip("v 0 0 0\nv 1 0 0\nl 1/1 2/1\n"), "v 0 0 0\nv 1 0 0\nl 1 2\n");
}

TEST(ObjExtras, BadElementsNameTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"v 0 0 0\nl\n", "bad.obj:2: a line element needs at least one point"},
        {"v 0 0 0\np 1/1\n", "bad.obj:2: \"1/1\" is not a point index"},
        {"v 0 0 0\nl 1 x\n", "bad.obj:2: \"x\" is not a point index"},
        {"v 0 0 0\np -2\n", "bad.obj:2: face index -2 is out of range (1 points read so far)"},
        {"v 0 0 0\nl 1 5\n", "bad.obj:2: face index 5 is out of range (the file has 1 points)"},
        {"v 0 0 0 1 x\n", "bad.obj:1: \"x\" is not a finite number"},
    };
    for (const Case& c : cases) {
        try {
            runner::parseObj(c.text, "bad.obj");
            // Reached only when parseObj accepts the bad text; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const runner::SceneError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(ObjExtras, RestMeshWithoutObjectLines) {
    const std::string in = "o Body\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no Arm\ng arm\nf 3 2 1\n";
    // With the option set the o lines go but the g line stays, and both faces keep their order. By
    // default the o lines stay, after the points, which are written first.
    EXPECT_EQ(roundTrip(in, runner::ObjWriteOptions{true}), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng arm\nf 3 2 1\n");
    EXPECT_EQ(roundTrip(in), "v 0 0 0\nv 1 0 0\nv 0 1 0\no Body\nf 1 2 3\no Arm\ng arm\nf 3 2 1\n");
}

}  // namespace
