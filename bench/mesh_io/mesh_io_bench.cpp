// The runner's OBJ writer and reader on a large grid: milliseconds per output file (one
// frame's OBJ) and per read, and a check that the written points read back bit for bit.
//
//     tenvik_mesh_io_bench [--side 1000] [--reps 5] [--dir DIR] [--textured]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/scene/obj_reader.h"
#include "runner/outputs/obj_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

/// A side x side grid of quads whose points look like a solver's output: full-precision
/// doubles, not round numbers.
standin::ObjectDesc grid(int side, bool textured, std::vector<standin::Point>& moved) {
    standin::ObjectDesc mesh;
    mesh.type = standin::ObjectType::Mesh;
    // Needs side of at least 2, or this divides by zero; main clamps --side to that. With side 5
    // the step is 0.25 and the rest points run from 0 to 1.
    const double step = 1.0 / (side - 1);
    for (int r = 0; r < side; ++r)
        for (int k = 0; k < side; ++k) {
            mesh.restPoints.push_back({k * step, r * step, 0.0});
            // These displaced points, not the rest points, are what main writes and compares. The
            // sines and cosines fill the mantissa, so a writer that drops digits shows up in the
            // check.
            moved.push_back({k * step + 0.01 * std::sin(r * 0.37 + k * 0.11), r * step + 0.01 * std::cos(k * 0.23),
                             0.05 * std::sin(k * 0.05) * std::cos(r * 0.07)});
            // One texture coordinate per point, in point order, which lets the corners below reuse
            // the point indices.
            if (textured) mesh.texcoords.push_back({k * step, r * step});
        }
    // Quads first, then corners: side 1000 gives 998001 quads and 3992004 corners.
    mesh.faces.reserve(size_t(side - 1) * (side - 1), size_t(side - 1) * (side - 1) * 4);
    for (int r = 0; r + 1 < side; ++r)
        for (int k = 0; k + 1 < side; ++k) {
            // Points are numbered row by row. With side 3, r = 1 and k = 0 give i = 3 and the quad
            // 3, 4, 7, 6, which goes around its border.
            const uint32_t i = uint32_t(r * side + k);
            const uint32_t quad[4] = {i, i + 1, i + 1 + uint32_t(side), i + uint32_t(side)};
            mesh.faces.append(quad, 4);
            if (textured) mesh.cornerTexcoords.insert(mesh.cornerTexcoords.end(), quad, quad + 4);
        }
    mesh.fileLines.push_back({0, 0, "o Grid"});
    return mesh;
}

// Takes a copy, so the caller's repetitions keep their order. An even count gives the upper middle
// value (index 2 of 4). The list must not be empty, which main ensures by clamping --reps to at
// least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int side = 1000, reps = 5;
    bool textured = false;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value fails the i + 1 test and ends at the usage
        // message. Text that is not a number becomes 0 in atoi and is then raised to the minimum.
        if (!std::strcmp(argv[i], "--side") && i + 1 < argc) side = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!std::strcmp(argv[i], "--textured")) textured = true;
        else {
            std::fprintf(stderr, "usage: %s [--side N] [--reps N] [--dir DIR] [--textured]\n", argv[0]);
            return 1;
        }
    }
    namespace fs = std::filesystem;
    if (dir.empty()) dir = (fs::temp_directory_path() / "tenvik-mesh-io-bench").string();
    fs::create_directories(dir);
    const std::string path = (fs::path(dir) / "grid.obj").string();

    std::vector<standin::Point> moved;
    const standin::ObjectDesc mesh = grid(side, textured, moved);
    std::printf("%d x %d grid%s: %zu points, %zu quads\n", side, side, textured ? " with texture coordinates" : "",
                moved.size(), mesh.faces.size());

    std::vector<double> writeMs, readMs;
    for (int rep = 0; rep < reps; ++rep) {
        // Each repetition rewrites the same path, so later ones replace an existing file.
        const Clock::time_point start = Clock::now();
        runner::writeObj(path, moved, mesh);
        writeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
    runner::ObjMesh back;
    for (int rep = 0; rep < reps; ++rep) {
        const Clock::time_point start = Clock::now();
        back = runner::readObj(path, path);
        readMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Compared with moved because that is what was written. Only the last read is checked. Without
    // --textured the mesh's texture lists are empty, so the reader must return empty ones too.
    const bool same = back.points == moved && back.faces == mesh.faces && back.texcoords == mesh.texcoords &&
                      back.cornerTexcoords == mesh.cornerTexcoords;
    std::printf("write: median %.1f ms, best %.1f ms (%.1f MB)\n", median(writeMs),
                *std::min_element(writeMs.begin(), writeMs.end()), megabytes);
    std::printf("read:  median %.1f ms, best %.1f ms\n", median(readMs), *std::min_element(readMs.begin(), readMs.end()));
    std::printf("read back: %s\n", same ? "identical" : "DIFFERENT");
    // The file goes even after a mismatch; the directory stays. A mismatch makes the exit status
    // 1.
    fs::remove(path);
    return same ? 0 : 1;
}
