// Picture benchmark: the time to write the pictures of a run against the plug-in's
// evaluation time, on a crumpled quad grid of about a million points.
//
//   tenvik_picture_bench [--size 1000] [--frames 1] [--keep]
//
// Runs the scene through the runner's driver (set-up at the flat frame 0, then the crumpled
// frames evaluated) for the plug-in's median evaluation time per frame; then, on the same
// scene in the stand-in host, what --png does for those frames, timed on its own: the
// frames recorded, then every picture and the contact sheet rendered, encoded and written.
// Prints both per frame and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "runner/run/driver.h"
#include "runner/pictures/picture_output.h"
#include "runner/outputs/run_record.h"
#include "standin/standin.h"
#include "runner/scene/scene_loader.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

standin::SceneDesc crumpledGrid(int size, int frames) {
    standin::SceneDesc scene;
    scene.firstFrame = 1;
    scene.lastFrame = frames;
    scene.setupFrame = 0;
    standin::ObjectDesc cloth;
    cloth.name = "Cloth";
    cloth.type = standin::ObjectType::Mesh;
    const int n = size + 1;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) cloth.restPoints.push_back({c * 2.0 / size - 1, 0, r * 2.0 / size - 1});
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const uint32_t a = uint32_t(r * n + c);
            cloth.faces.push_back({a, a + 1, a + uint32_t(n) + 1, a + uint32_t(n)});
        }
    cloth.framePoints[0] = cloth.restPoints;
    for (int f = 1; f <= frames; ++f) {
        std::vector<standin::Point> points = cloth.restPoints;
        for (auto& p : points) {
            p[1] = 0.08 * f * std::sin(9 * p[0]) * std::cos(7 * p[2]);
            p[0] *= 0.9;
        }
        cloth.framePoints[f] = points;
    }
    scene.objects.push_back(cloth);
    standin::EffectDesc relax;
    relax.name = "Relax";
    relax.targets = {"Cloth"};
    relax.iterations = 5;
    scene.effects.push_back(relax);
    return scene;
}

double runOnce(const runner::LoadedScene& scene, const std::string& out, bool png, double& evalMedian) {
    runner::RunOptions options;
    options.outDir = out;
    options.png = png;
    options.quiet = true;
#ifdef TENVIK_PLUGIN_PATH
    options.pluginPath = TENVIK_PLUGIN_PATH;
#endif
    std::ostringstream lines;
    const Clock::time_point start = Clock::now();
    const int status = runner::runScene(options, scene, false, lines);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "picture bench: the run failed (%d)\n", status);
        std::exit(1);
    }
    const std::string text = lines.str();
    const size_t at = text.find("eval_ms_median=");
    evalMedian = at == std::string::npos ? 0 : std::atof(text.c_str() + at + 15);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int size = 1000, frames = 1;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) size = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--frames" && i + 1 < argc) frames = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: tenvik_picture_bench [--size N] [--frames F] [--keep]\n");
            return 1;
        }
    }
    runner::LoadedScene scene;
    scene.desc = crumpledGrid(size, frames);
    scene.path = "picture-bench.json";
    const fs::path out = fs::temp_directory_path() / ("tenvik-picture-bench-" + std::to_string(size));
    fs::remove_all(out);

    double evalMs = 0;
    const double runMs = runOnce(scene, (out / "run").string(), false, evalMs);

    // The pictures of the same frames, the outputs being the inputs pulled in a little.
    standin::resetScene();
    standin::buildScene(scene.desc);
    runner::RunOptions options;
    options.outDir = (out / "png").string();
    fs::create_directories(options.outDir);
    runner::RunInfo run;
    run.options = &options;
    run.scene = &scene;
    run.targets.push_back({standin::findObject("Cloth"), "Cloth", &scene.desc.objects[0]});
    const Clock::time_point start = Clock::now();
    double recordMs = 0;
    {
        runner::RunRecord record(run, false);
        for (int f = 1; f <= frames; ++f) {
            standin::setFrame(f);
            std::vector<std::vector<standin::Point>> inputs{standin::inputPoints(run.targets[0].id)}, outputs = inputs;
            for (auto& p : outputs[0]) p[1] *= 0.7;
            runner::FrameView view;
            view.frame = f;
            view.index = f - 1;
            view.inputs = &inputs;
            view.outputs = &outputs;
            const Clock::time_point before = Clock::now();
            record.record(view);
            recordMs += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        }
        runner::writePictures(record, options.outDir, false);
    }
    const double pictureMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
    recordMs /= frames;
    standin::resetScene();

    std::printf("grid %dx%d: %zu points, %d frame(s), %u hardware threads\n", size, size,
                scene.desc.objects[0].restPoints.size(), frames, std::thread::hardware_concurrency());
    std::printf("  whole run without pictures %8.1f ms\n", runMs);
    std::printf("  evaluation median          %8.1f ms per frame\n", evalMs);
    std::printf("  pictures (--png)           %8.1f ms per frame (recording %.1f ms) = %.2f x the evaluation time\n",
                pictureMs, recordMs, evalMs > 0 ? pictureMs / evalMs : 0.0);
    if (!keep) fs::remove_all(out);
    else std::printf("  output kept in %s\n", out.string().c_str());
    return 0;
}
