// tenvik-farm: a long run of tenvik-run split into chunks of frames over a scheduler (Slurm,
// or any other through printed command lines), and merged into one run's files.
//
//   tenvik-farm submit SCENE.json --out DIR --chunk N [run options] [--scheduler slurm|print]
//                      [--sbatch ARG]... [--resume]
//   tenvik-farm status DIR
//   tenvik-farm merge DIR
//   tenvik-farm task DIR INDEX     (what each scheduled task runs)
#include <iostream>

#include <CLI/CLI.hpp>

#include "farm/farm_error.h"
#include "farm/merge.h"
#include "farm/plan.h"
#include "farm/status.h"
#include "farm/submit.h"
#include "farm/task.h"
#include "host/host_codes.h"
#include "runner/cli/cli.h"

namespace {

/// "--sbatch ARG" with ARG starting with '-' would read as an option of its own: it becomes
/// "--sbatch=ARG", and "--png weights" becomes "--png-weights", before parsing.
std::vector<std::string> normalisedArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sbatch" && i + 1 < argc) args.push_back("--sbatch=" + std::string(argv[++i]));
        else if (a == "--png" && i + 1 < argc && std::string(argv[i + 1]) == "weights") {
            args.push_back("--png-weights");
            ++i;
        } else args.push_back(a);
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        CLI::App app{
            "tenvik-farm: splits a tenvik-run of many frames into chunks run by a scheduler "
            "(Slurm, or any other), and merges the chunks into the files of one run.",
            "tenvik-farm"};
        app.allow_windows_style_options(false);
        app.require_subcommand(1);

        farm::SubmitOptions submit;
        std::string frames;
        std::vector<std::string> caches;
        int threads = 0;
        CLI::App* sub = app.add_subcommand("submit", "Plan the chunks and submit their tasks and the merge");
        sub->add_option("scene", submit.scenePath, "The scene to run")->required()->type_name("SCENE.json");
        sub->add_option("--out", submit.outDir, "The folder of the merged run (the chunks work in DIR/.farm/)")
            ->required()
            ->type_name("DIR");
        sub->add_option("--chunk", submit.chunkSize, "Frames per chunk")
            ->required()
            ->type_name("N")
            ->check(CLI::PositiveNumber);
        sub->add_option("--frames", frames, "Frames A to B (inclusive) instead of the scene's")->type_name("A:B");
        sub->add_option("--plugin", submit.pluginPath,
                        "The plug-in every task loads; default: the one beside the runner")
            ->type_name("PATH");
        sub->add_option("--runner", submit.runnerPath,
                        "The tenvik-run every task runs; default: the one beside tenvik-farm")
            ->type_name("PATH");
        sub->add_option("--cache", caches, "As tenvik-run --cache (repeatable)")
            ->check(CLI::IsMember({"pc2", "glb"}))
            ->allow_extra_args(false)
            ->type_name("pc2|glb");
        sub->add_flag("--png", submit.run.png, "As tenvik-run --png (\"--png weights\" too)");
        sub->add_flag("--png-weights", submit.run.pngWeights)->group("");
        sub->add_flag("--no-obj", submit.run.noObj, "As tenvik-run --no-obj");
        sub->add_option("--report", submit.run.reportPath, "As tenvik-run --report")->type_name("FILE.json");
        sub->add_flag("--viewer", submit.run.viewer, "As tenvik-run --viewer");
        sub->add_option("--threads", threads, "As tenvik-run --threads")
            ->type_name("N")
            ->check(CLI::Range(1, hostcode::kMaxThreads));
        sub->add_option("--host-lacks", submit.run.hostLacks, "As tenvik-run --host-lacks (repeatable)")
            ->allow_extra_args(false)
            ->type_name("NAME");
        sub->add_option("--scheduler", submit.scheduler, "slurm (a job array and a merge job) or print (command lines)")
            ->check(CLI::IsMember({"slurm", "print"}))
            ->capture_default_str();
        sub->add_option("--sbatch", submit.sbatchArguments,
                        "An option passed on to sbatch, e.g. --sbatch=--partition=render (repeatable)")
            ->allow_extra_args(false)
            ->type_name("ARG");
        sub->add_flag("--resume", submit.resume, "Submit only the chunks without a complete record");

        std::string dir;
        CLI::App* status = app.add_subcommand("status", "Each chunk: done, running, failed or not started");
        status->add_option("dir", dir, "The --out folder of the farm run")->required()->type_name("DIR");
        CLI::App* mergeCommand = app.add_subcommand("merge", "Check the chunks and build DIR as one run would");
        mergeCommand->add_option("dir", dir, "The --out folder of the farm run")->required()->type_name("DIR");
        int index = 0;
        CLI::App* task = app.add_subcommand("task", "Run one chunk (what the scheduler runs)");
        task->add_option("dir", dir, "The --out folder of the farm run")->required()->type_name("DIR");
        task->add_option("index", index, "The chunk, from 1")->required()->type_name("INDEX");

        std::vector<std::string> args = normalisedArguments(argc, argv);
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == 0) return app.exit(e);
            std::cerr << "tenvik-farm: " << e.what() << "\nRun with --help for the commands and options.\n";
            return 1;
        }

        if (sub->parsed()) {
            for (const std::string& cache : caches) (cache == "pc2" ? submit.run.cachePc2 : submit.run.cacheGlb) = true;
            if (submit.run.pngWeights) submit.run.png = true;
            if (threads > 0) submit.run.threads = threads;
            if (sub->count("--frames")) {
                const auto range = runner::parseFrameRange(frames);
                if (!range) {
                    std::cerr << "tenvik-farm: --frames: \"" << frames
                              << "\" is not A:B with integers A <= B (e.g. 1:24)\n";
                    return 1;
                }
                submit.frames = *range;
            }
            submit.arguments = args;  // from "submit" on
            return farm::submit(submit);
        }
        const farm::FarmPlan plan = farm::readPlan(dir);
        if (status->parsed()) return farm::printStatus(plan, std::cout);
        if (mergeCommand->parsed()) return farm::merge(plan, std::cout);
        return farm::runTask(plan, index);
    } catch (const farm::FarmError& e) {
        std::cerr << "tenvik-farm: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tenvik-farm: " << e.what() << "\n";
        return 1;
    }
}
