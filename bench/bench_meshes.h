// The benchmark meshes, shared by the relax benchmark and the peer (plain C++: this header
// includes nothing of the plug-in, the stand-in host or the solver, and no Eigen).
//
// A quad grid, an icosphere made by edge-midpoint subdivision of an icosahedron, the same
// mesh with its points numbered at random, and its edges (the springs a relax of its
// polygons makes: each polygon's consecutive corners, once per pair).
#ifndef TENVIK_BENCH_MESHES_H
#define TENVIK_BENCH_MESHES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace benchmesh {

using Xyz = std::array<double, 3>;

struct Mesh {
    std::string name;
    std::vector<Xyz> rest;     // object space at set-up
    std::vector<Xyz> current;  // the points at the evaluated frame: rest, perturbed
    std::vector<std::vector<uint32_t>> faces;
};

// Deterministic noise in [-0.5, 0.5).
struct Noise {
    uint32_t state = 2463534242u;
    double operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 4294967296.0 - 0.5;
    }
};

// The rest points moved by up to amount times the mean edge length of the first faces.
inline void perturb(Mesh* m, double amount) {
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f < m->faces.size() && count < 10000; ++f)
        for (size_t j = 0; j < m->faces[f].size(); ++j, ++count) {
            const Xyz& a = m->rest[m->faces[f][j]];
            const Xyz& b = m->rest[m->faces[f][(j + 1) % m->faces[f].size()]];
            sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
        }
    const double scale = amount * (count ? sum / count : 1.0);
    Noise noise;
    m->current.resize(m->rest.size());
    for (size_t i = 0; i < m->rest.size(); ++i)
        m->current[i] = {m->rest[i][0] + scale * noise(), m->rest[i][1] + scale * noise(),
                         m->rest[i][2] + scale * noise()};
}

inline Mesh makeGrid(int side) {
    Mesh g;
    g.name = std::to_string(side) + "x" + std::to_string(side) + " quad grid";
    g.rest.reserve(size_t(side) * size_t(side));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) g.rest.push_back({double(c), 0.0, double(r)});
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            uint32_t i = uint32_t(r * side + c);
            g.faces.push_back({i, i + 1, i + 1 + uint32_t(side), i + uint32_t(side)});
        }
    perturb(&g, 0.6);
    return g;
}

// An icosahedron subdivided `levels` times by edge midpoints, projected on the unit sphere:
// 10·4^levels + 2 points, numbered level by level (the new midpoints of a level after all
// points of the level before), as a subdivision tool numbers them. Not perturbed.
inline Mesh makeIcosphere(int levels) {
    Mesh m;
    m.name = "icosphere, " + std::to_string(levels) + " subdivisions";
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    m.rest = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<uint32_t, 3>> tris = {
        {0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
        {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    auto normalise = [](Xyz p) {
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return Xyz{p[0] / len, p[1] / len, p[2] / len};
    };
    for (Xyz& p : m.rest) p = normalise(p);
    for (int level = 0; level < levels; ++level) {
        std::unordered_map<uint64_t, uint32_t> midpoints;
        midpoints.reserve(tris.size() * 2);
        auto midpoint = [&](uint32_t a, uint32_t b) {
            const uint64_t key = uint64_t(std::min(a, b)) << 32 | std::max(a, b);
            auto found = midpoints.find(key);
            if (found != midpoints.end()) return found->second;
            const Xyz& p = m.rest[a];
            const Xyz& q = m.rest[b];
            m.rest.push_back(normalise({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2}));
            const uint32_t index = uint32_t(m.rest.size() - 1);
            midpoints.emplace(key, index);
            return index;
        };
        std::vector<std::array<uint32_t, 3>> next;
        next.reserve(tris.size() * 4);
        for (const auto& f : tris) {
            const uint32_t ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        tris.swap(next);
    }
    m.faces.reserve(tris.size());
    for (const auto& f : tris) m.faces.push_back({f[0], f[1], f[2]});
    return m;
}

// The mesh with point i renumbered newIndex[i] (faces keep their order).
inline Mesh renumbered(const Mesh& m, const std::vector<uint32_t>& newIndex, const std::string& name) {
    const size_t n = m.rest.size();
    Mesh s;
    s.name = m.name + ", " + name;
    s.rest.resize(n);
    s.current.resize(m.current.size());
    for (size_t i = 0; i < n; ++i) {
        s.rest[newIndex[i]] = m.rest[i];
        if (i < m.current.size()) s.current[newIndex[i]] = m.current[i];
    }
    s.faces = m.faces;
    for (auto& f : s.faces)
        for (uint32_t& v : f) v = newIndex[v];
    return s;
}

// The same mesh with its points numbered at random (the same numbering in every program).
inline Mesh shuffled(const Mesh& m) {
    std::vector<uint32_t> newIndex(m.rest.size());
    std::iota(newIndex.begin(), newIndex.end(), 0u);
    std::mt19937 random(12345);
    std::shuffle(newIndex.begin(), newIndex.end(), random);
    return renumbered(m, newIndex, "points shuffled");
}

// Each polygon's consecutive corner pairs, once per pair, as (low, high), sorted.
inline std::vector<std::pair<uint32_t, uint32_t>> edgesOf(const Mesh& m) {
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (const auto& f : m.faces)
        for (size_t j = 0; j < f.size(); ++j) {
            const uint32_t a = f[j], b = f[(j + 1) % f.size()];
            if (a != b) edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

}  // namespace benchmesh

#endif
