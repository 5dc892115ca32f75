// Small meshes made in code, shared by the tests of every area.
#ifndef TENVIK_TESTS_SUPPORT_MESH_FIXTURES_H
#define TENVIK_TESTS_SUPPORT_MESH_FIXTURES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/scene_desc.h"

namespace testsupport {

/// Points in the object's own space and polygons as 0-based vertex indices in boundary
/// order.
struct MeshFixture {
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<uint32_t>> polygons;
};

/// Two triangles (0, 1, 2) and (2, 1, 3) of a unit square, sharing the edge 1-2.
MeshFixture twoTriangles();
/// A grid of columns x rows points with spacing 1 in the XZ plane (y 0), point (c, r) at
/// index r * columns + c, and (columns - 1) x (rows - 1) quads.
MeshFixture quadGrid(int columns, int rows, double spacing = 1.0);
/// quadGrid with every point moved by a reproducible pseudo-random offset of at most
/// amplitude per coordinate (seeded, the same on every platform).
MeshFixture perturbedGrid(int columns, int rows, double amplitude, uint32_t seed = 1);
/// The unit cube [0, 1]^3: eight points, six quads.
MeshFixture cube();
/// A fan of triangles around point 0 at the origin, with spokes points on the unit circle
/// of the XY plane: triangles (0, i, i + 1), closed when closed is true.
MeshFixture fan(int spokes, bool closed = true);
/// The two triangles plus a point at (5, 5, 5) that no polygon uses.
MeshFixture withIsolatedPoint();

/// A Mesh object of the stand-in host's scene description holding the fixture.
standin::ObjectDesc meshObject(const std::string& name, const MeshFixture& mesh);

}  // namespace testsupport

#endif
