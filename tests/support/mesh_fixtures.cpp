// Small meshes made in code.
#include "support/mesh_fixtures.h"

#include <cmath>

namespace testsupport {

// The shared edge runs 1 to 2 in the first triangle and 2 to 1 in the second, so both face +Z.
MeshFixture twoTriangles() {
    MeshFixture m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    m.polygons = {{0, 1, 2}, {2, 1, 3}};
    return m;
}

MeshFixture quadGrid(int columns, int rows, double spacing) {
    MeshFixture m;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) m.points.push_back({c * spacing, 0.0, r * spacing});
    // A grid with a single row or column has points but no quads, because these loops then never
    // run.
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            // With 3 columns, r = 1 and c = 0 give i = 3 and the quad {3, 4, 7, 6}.
            uint32_t i = uint32_t(r * columns + c);
            m.polygons.push_back({i, i + 1, i + 1 + uint32_t(columns), i + uint32_t(columns)});
        }
    return m;
}

MeshFixture perturbedGrid(int columns, int rows, double amplitude, uint32_t seed) {
    MeshFixture m = quadGrid(columns, rows);
    // Xorshift never leaves state 0, so seed 0 is replaced and gives the same mesh as seed 1.
    uint32_t state = seed ? seed : 1;
    auto next = [&state]() {
        // xorshift32: the same sequence everywhere.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the nonzero state to between -1 and 1. Seed 1 first gives state 270369, about
        // -0.99987.
        return double(state) / 4294967296.0 * 2.0 - 1.0;
    };
    // Draws go x, y, z, point by point; another order would change every seeded mesh.
    for (auto& p : m.points)
        for (double& v : p) v += amplitude * next();
    return m;
}

MeshFixture cube() {
    MeshFixture m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Each quad is wound counter-clockwise seen from outside, so the normals point outwards.
    m.polygons = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                  {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    return m;
}

MeshFixture fan(int spokes, bool closed) {
    MeshFixture m;
    m.points.push_back({0, 0, 0});
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < spokes; ++i) {
        double a = 2.0 * pi * i / spokes;
        m.points.push_back({std::cos(a), std::sin(a), 0.0});
    }
    int triangles = closed ? spokes : spokes - 1;
    // The modulo closes the ring: with 4 spokes the last triangle is {0, 4, 1}, while an open fan
    // ends at {0, 3, 4}.
    for (int i = 0; i < triangles; ++i)
        m.polygons.push_back({0, uint32_t(1 + i), uint32_t(1 + (i + 1) % spokes)});
    return m;
}

MeshFixture withIsolatedPoint() {
    MeshFixture m = twoTriangles();
    // Appended last, as index 4, so the existing polygon indices stay valid.
    m.points.push_back({5, 5, 5});
    return m;
}

standin::ObjectDesc meshObject(const std::string& name, const MeshFixture& mesh) {
    standin::ObjectDesc o;
    o.name = name;
    o.type = standin::ObjectType::Mesh;
    for (const auto& p : mesh.points) o.restPoints.push_back(p);
    o.faces = mesh.polygons;
    return o;
}

}  // namespace testsupport
