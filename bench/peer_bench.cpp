// The peer of the relax benchmark, in a process of its own: Eigen's row-major sparse product
// of a mesh's uniform step matrix with its points, 5 products, and the memory bandwidth that
// reads achieve on this machine. Nothing of the plug-in, the stand-in host or the solver is
// linked or included here, so that neither side's threads or memory disturb the other.
//
//   tenvik_peer [--grid SIDE | --obj FILE] [--shuffled] [--threads 1,15] [--reps N]
//               [--layout rows|cols]
//   tenvik_peer --bandwidth [--grid SIDE] [--threads 1,15] [--reps N]
//   tenvik_peer --write-icosphere LEVELS FILE
//
// The step matrix: x' = (1 - λ) x + λ · (mean of the neighbours), λ = 0.5, the neighbours being
// the mesh's springs (each polygon's consecutive corners); the diagonal is folded into the
// matrix (one product per step, no separate axpy). Points are an N×3 matrix, row-major by
// default (one pass over the matrix per product; "cols" gives Eigen's default column-major
// layout, which passes over the matrix once per column); products are ping-ponged between
// two matrices with noalias. Per thread count: one evaluation to warm, then the repetitions,
// each 5 products from the same start.
//
// --bandwidth: a streaming read (a sum over 512 MiB with 16 accumulators, in tasks of 1 MiB
// taken by whichever thread is free), a gather like the peer's (the step matrix's values and
// column indices streamed, the points read through the indices, nothing written; rows
// scheduled as Eigen schedules them), and a copy (memcpy of 1 MiB tasks), for each thread
// count. Dynamic tasks, so that a thread that shares its core holds up only its own share.
//
// --write-icosphere writes the benchmark's icosphere as an OBJ file (whole or not at all).
#include <omp.h>
#include <unistd.h>

#include <Eigen/Sparse>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "bench/bench_times.h"

namespace {

using benchtime::best;
using benchtime::Clock;
using benchtime::median;
using benchtime::msSince;

std::vector<int> parseList(const char* text) {
    std::vector<int> values;
    for (const char* p = text; *p;) {
        values.push_back(std::max(1, std::atoi(p)));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return values;
}

void printTimes(const char* what, int threads, const std::vector<double>& ms) {
    std::printf("%s threads %d: median %.2f best %.2f ms (", what, threads, median(ms), best(ms));
    for (size_t i = 0; i < ms.size(); ++i) std::printf("%s%.2f", i ? " " : "", ms[i]);
    std::printf(")\n");
    std::fflush(stdout);
}

// ------------------------------------------------------------------ meshes

// A plain OBJ reader for the files this benchmark writes (and any simple one): v and f lines,
// f corners as i, i/t, i//n or i/t/n, negative indices relative.
bool readObj(const std::string& path, benchmesh::Mesh* m) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        std::fprintf(stderr, "tenvik_peer: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    m->name = path.substr(path.find_last_of('/') + 1);
    char line[4096];
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, file)) {
        if (line[0] == 'v' && line[1] == ' ') {
            benchmesh::Xyz p{};
            if (std::sscanf(line + 2, "%lf %lf %lf", &p[0], &p[1], &p[2]) != 3) ok = false;
            m->rest.push_back(p);
        } else if (line[0] == 'f' && line[1] == ' ') {
            std::vector<uint32_t> face;
            for (char* p = line + 2; *p;) {
                while (*p == ' ' || *p == '\t') ++p;
                if (!*p || *p == '\n' || *p == '\r') break;
                char* end = nullptr;
                long index = std::strtol(p, &end, 10);
                if (end == p) {
                    ok = false;
                    break;
                }
                if (index < 0) index += long(m->rest.size()) + 1;
                if (index < 1 || index > long(m->rest.size())) {
                    ok = false;
                    break;
                }
                face.push_back(uint32_t(index - 1));
                p = end;
                while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
            }
            if (face.size() >= 3) m->faces.push_back(std::move(face));
        }
    }
    if (std::ferror(file)) {
        std::fprintf(stderr, "tenvik_peer: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        ok = false;
    } else if (!ok) {
        std::fprintf(stderr, "tenvik_peer: %s: a v or f line it cannot read\n", path.c_str());
    }
    std::fclose(file);
    return ok;
}

// The file under a temporary name, closed with its error checked, then renamed.
bool writeObj(const std::string& path, const benchmesh::Mesh& m) {
    const std::string temporary = path + ".tmp" + std::to_string(long(getpid()));
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "tenvik_peer: cannot create %s: %s\n", temporary.c_str(), std::strerror(errno));
        return false;
    }
    for (const benchmesh::Xyz& p : m.rest) std::fprintf(file, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
    for (const auto& f : m.faces) {
        std::fputc('f', file);
        for (uint32_t v : f) std::fprintf(file, " %u", v + 1);
        std::fputc('\n', file);
    }
    const bool written = !std::ferror(file);
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "tenvik_peer: cannot write %s: %s\n", temporary.c_str(),
                     std::strerror(written ? errno : writeErrno));
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "tenvik_peer: cannot rename %s to %s: %s\n", temporary.c_str(), path.c_str(),
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ the step matrix

using SparseRows = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

SparseRows stepMatrix(int n, const std::vector<std::pair<uint32_t, uint32_t>>& edges, double lambda) {
    std::vector<int> degree(size_t(n), 0);
    for (const auto& e : edges) {
        ++degree[e.first];
        ++degree[e.second];
    }
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(edges.size() * 2 + size_t(n));
    for (const auto& e : edges) {
        entries.emplace_back(int(e.first), int(e.second), lambda / degree[e.first]);
        entries.emplace_back(int(e.second), int(e.first), lambda / degree[e.second]);
    }
    for (int i = 0; i < n; ++i) entries.emplace_back(i, i, degree[size_t(i)] ? 1.0 - lambda : 1.0);
    SparseRows s(n, n);
    s.setFromTriplets(entries.begin(), entries.end());
    s.makeCompressed();
    return s;
}

template <typename Points>
void runPeer(const SparseRows& s, const benchmesh::Mesh& m, const std::vector<int>& threadCounts, int reps,
             const char* layout) {
    const int n = int(m.current.size());
    Points start(n, 3), x(n, 3), y(n, 3);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) start(i, c) = m.current[size_t(i)][size_t(c)];
    double check = 0;
    for (int threads : threadCounts) {
        Eigen::setNbThreads(threads);
        omp_set_num_threads(threads);
        std::vector<double> ms;
        for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms
            x = start;
            Clock::time_point begin = Clock::now();
            for (int k = 0; k < 5; ++k) {
                if (k % 2 == 0)
                    y.noalias() = s * x;
                else
                    x.noalias() = s * y;
            }
            const double t = msSince(begin);
            if (rep >= 0) ms.push_back(t);
            check += y(n / 2, 0);
        }
        printTimes((std::string("peer ") + layout).c_str(), threads, ms);
    }
    if (check != check) std::printf("(the products were not finite)\n");
}

// ------------------------------------------------------------------ bandwidth

void bandwidth(int side, const std::vector<int>& threadCounts, int reps) {
    const int cores = omp_get_num_procs();
    const size_t count = size_t(1) << 26;  // 512 MiB of doubles
    double* a = static_cast<double*>(std::malloc(count * sizeof(double)));
    double* b = static_cast<double*>(std::malloc(count * sizeof(double)));
    if (!a || !b) {
        std::fprintf(stderr, "tenvik_peer: no memory for the bandwidth arrays\n");
        std::exit(1);
    }
#pragma omp parallel for num_threads(cores) schedule(static)
    for (long i = 0; i < long(count); ++i) {
        a[i] = 1.0 + double(i & 7);
        b[i] = 0.0;
    }
    const benchmesh::Mesh grid = benchmesh::makeGrid(side);
    const int n = int(grid.rest.size());
    const SparseRows s = stepMatrix(n, benchmesh::edgesOf(grid), 0.5);
    std::vector<double> x(size_t(n) * 3);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) x[size_t(i) * 3 + size_t(c)] = grid.current[size_t(i)][size_t(c)];
    const int* rowStart = s.outerIndexPtr();
    const int* column = s.innerIndexPtr();
    const double* value = s.valuePtr();
    const double nnz = double(s.nonZeros());
    const double gatherBytes = 12.0 * nnz + 4.0 * (n + 1) + 24.0 * n;

    std::printf("bandwidth: GB = 1e9 bytes; read: a sum over %zu MiB; gather: the %dx%d grid's step "
                "matrix (values, column indices, row starts) streamed and its N x 3 points read "
                "through the column indices, %.1f MB counted per pass; copy: read and write counted\n",
                count * sizeof(double) >> 20, side, side, gatherBytes / 1e6);
    volatile double sink = 0;
    constexpr size_t kChunk = size_t(1) << 17;  // 1 MiB of doubles per task
    for (int threads : threadCounts) {
        // The peer's own schedule: dynamic, four chunks of rows per thread.
        const int gatherChunk = (n + threads * 4 - 1) / (threads * 4);
        std::vector<double> readMs, gatherMs, copyMs;
        for (int rep = -1; rep < reps; ++rep) {
            Clock::time_point begin = Clock::now();
            double total = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) reduction(+ : total)
            for (long c = 0; c < long(count / kChunk); ++c) {
                const double* from = a + size_t(c) * kChunk;
                double acc[16] = {0};
                for (size_t i = 0; i < kChunk; i += 16)
                    for (int k = 0; k < 16; ++k) acc[k] += from[i + size_t(k)];
                double sum = 0;
                for (double v : acc) sum += v;
                total += sum;
            }
            const double readTime = msSince(begin);
            sink = sink + total;

            begin = Clock::now();
            double gathered = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic, gatherChunk) reduction(+ : gathered)
            for (int i = 0; i < n; ++i) {
                double sx = 0, sy = 0, sz = 0;
                for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
                    const double* p = &x[size_t(column[k]) * 3];
                    sx += value[k] * p[0];
                    sy += value[k] * p[1];
                    sz += value[k] * p[2];
                }
                gathered += sx + sy + sz;
            }
            const double gatherTime = msSince(begin);
            sink = sink + gathered;

            begin = Clock::now();
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
            for (long c = 0; c < long(count / kChunk); ++c)
                std::memcpy(b + size_t(c) * kChunk, a + size_t(c) * kChunk, kChunk * sizeof(double));
            const double copyTime = msSince(begin);
            sink = sink + b[count / 3];
            if (rep >= 0) {
                readMs.push_back(readTime);
                gatherMs.push_back(gatherTime);
                copyMs.push_back(copyTime);
            }
        }
        const double readBytes = double(count) * sizeof(double), copyBytes = 2.0 * readBytes;
        auto line = [threads](const char* what, double bytes, const std::vector<double>& ms) {
            std::printf("bandwidth %s threads %d: best %.1f GB/s median %.1f GB/s\n", what, threads,
                        bytes / (best(ms) * 1e6), bytes / (median(ms) * 1e6));
        };
        line("read", readBytes, readMs);
        line("gather", gatherBytes, gatherMs);
        line("copy", copyBytes, copyMs);
        std::fflush(stdout);
    }
    std::free(a);
    std::free(b);
}

}  // namespace

int main(int argc, char** argv) {
    int side = 1000, reps = 7;
    bool shuffle = false, measureBandwidth = false;
    std::string objPath, layout = "rows";
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--grid") && more)
            side = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--obj") && more)
            objPath = argv[++i];
        else if (!std::strcmp(argv[i], "--shuffled"))
            shuffle = true;
        else if (!std::strcmp(argv[i], "--threads") && more)
            threadCounts = parseList(argv[++i]);
        else if (!std::strcmp(argv[i], "--reps") && more)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--layout") && more)
            layout = argv[++i];
        else if (!std::strcmp(argv[i], "--bandwidth"))
            measureBandwidth = true;
        else if (!std::strcmp(argv[i], "--write-icosphere") && i + 2 < argc) {
            const int levels = std::atoi(argv[i + 1]);
            if (levels < 0 || levels > 10) {
                std::fprintf(stderr, "tenvik_peer: --write-icosphere takes 0 to 10 subdivisions\n");
                return 2;
            }
            return writeObj(argv[i + 2], benchmesh::makeIcosphere(levels)) ? 0 : 1;
        } else {
            std::fprintf(stderr, "tenvik_peer: unknown argument %s (see the top of bench/peer_bench.cpp)\n",
                         argv[i]);
            return 2;
        }
    }
    if (layout != "rows" && layout != "cols") {
        std::fprintf(stderr, "tenvik_peer: --layout takes rows or cols\n");
        return 2;
    }
    if (threadCounts.empty()) threadCounts = {1, omp_get_num_procs()};
    if (measureBandwidth) {
        bandwidth(side, threadCounts, reps);
        return 0;
    }
    benchmesh::Mesh mesh;
    if (objPath.empty()) {
        mesh = benchmesh::makeGrid(side);
    } else {
        if (!readObj(objPath, &mesh)) return 1;
        benchmesh::perturb(&mesh, 0.3);
    }
    if (shuffle) mesh = benchmesh::shuffled(mesh);
    const int n = int(mesh.rest.size());
    const SparseRows s = stepMatrix(n, benchmesh::edgesOf(mesh), 0.5);
    std::printf("peer mesh %s: %d points, %ld non-zeros, layout %s, %d repetitions of 5 products\n",
                mesh.name.c_str(), n, long(s.nonZeros()), layout.c_str(), reps);
    if (layout == "rows")
        runPeer<Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>>(s, mesh, threadCounts, reps, "rows");
    else
        runPeer<Eigen::Matrix<double, Eigen::Dynamic, 3>>(s, mesh, threadCounts, reps, "cols");
    return 0;
}
