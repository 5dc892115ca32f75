#include "farm/submit.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/process.h"
#include "farm/record.h"
#include "farm/status.h"
#include "runner/run/driver.h"
#include "runner/run/paths.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"

namespace farm {
namespace {

namespace fs = std::filesystem;

bool executable(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// A batch script for sbatch: the command, each word quoted, with the array index last.
std::string batchScript(const std::vector<std::string>& command, bool arrayIndex) {
    return "#!/bin/sh\n# Written by tenvik-farm submit.\nexec " + shellLine(command) +
           (arrayIndex ? " \"$SLURM_ARRAY_TASK_ID\"" : "") + "\n";
}

void writeScript(const std::string& path, const std::string& text) {
    writeWholeFile(path, text);
    if (::chmod(path.c_str(), 0755) != 0)
        throw FarmError("cannot make " + path + " executable: " + std::strerror(errno));
}

/// The job id that sbatch --parsable printed ("ID" or "ID;CLUSTER").
std::string runSbatch(const std::vector<std::string>& args) {
    const ProcessResult result = runProcess(args, true);
    if (!result.started) throw FarmError("cannot run sbatch: " + result.startError);
    std::string id = result.out.substr(0, result.out.find_first_of(";\n"));
    if (result.status != 0 || id.empty()) {
        std::string why = result.err;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw FarmError("sbatch failed (exit status " + std::to_string(result.status) + ")" +
                        (why.empty() ? std::string() : ": " + why) + "; command: " + shellLine(args));
    }
    return id;
}

}  // namespace

std::string arrayRanges(const std::vector<int>& indices) {
    std::string text;
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(indices[i]);
        if (j > i) text += "-" + std::to_string(indices[j]);
        i = j + 1;
    }
    return text;
}

std::vector<bool> completeChunks(const FarmPlan& plan) {
    std::vector<bool> complete;
    for (const Chunk& chunk : plan.chunks()) {
        bool done = false;
        try {
            const ChunkRecord record = readRecord(plan.recordPath(chunk));
            done = record.first == chunk.first && record.last == chunk.last;
        } catch (const FarmError&) {
        }
        complete.push_back(done);
    }
    return complete;
}

int submit(const SubmitOptions& o) {
    const bool slurm = o.scheduler == "slurm";
    if (slurm && !onPath("sbatch")) {
        std::cerr << "tenvik-farm: sbatch is not on the PATH (no Slurm here): use --scheduler print for the "
                     "task command lines of any other scheduler\n";
        return 1;
    }
    FarmPlan plan;
    plan.outDir = absolutePath(o.outDir);
    plan.scenePath = absolutePath(o.scenePath);
    plan.chunkSize = o.chunkSize;
    plan.options = o.run;
    if (!plan.options.reportPath.empty()) plan.options.reportPath = absolutePath(plan.options.reportPath);
    plan.farmPath = absolutePath(runner::executableDirectory() + "/tenvik-farm");
    if (!executable(plan.farmPath)) {
        std::cerr << "tenvik-farm: cannot find its own program (" << plan.farmPath << ") for the tasks\n";
        return 1;
    }
    plan.runnerPath = absolutePath(o.runnerPath.empty() ? runner::executableDirectory() + "/tenvik-run" : o.runnerPath);
    if (!executable(plan.runnerPath)) {
        std::cerr << "tenvik-farm: --runner: " << plan.runnerPath << " is not an executable file\n";
        return 1;
    }
    plan.pluginPath = absolutePath(
        o.pluginPath.empty() ? runner::pluginPathFor(fs::path(plan.runnerPath).parent_path().string()) : o.pluginPath);
    std::error_code ec;
    if (!fs::is_regular_file(plan.pluginPath, ec)) {
        std::cerr << "tenvik-farm: --plugin: " << plan.pluginPath << " is not a file\n";
        return 1;
    }
    for (const std::string& name : plan.options.hostLacks)
        if (!runner::isHostName(name)) {
            std::cerr << "tenvik-farm: --host-lacks: \"" << name << "\" is not a name the host provides\n";
            return 1;
        }
    plan.submitArguments = o.arguments;
    plan.framesGiven = o.frames.has_value();
    try {
        // The whole scene is checked here, so that a bad scene fails once, not in every task.
        const runner::LoadedScene scene =
            runner::loadScene(plan.scenePath, o.frames ? std::optional<runner::FrameRange>(*o.frames) : std::nullopt);
        plan.firstFrame = scene.desc.firstFrame;
        plan.lastFrame = scene.desc.lastFrame;
    } catch (const runner::SceneError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (!plan.options.reportPath.empty()) {
        const fs::path folder = fs::path(plan.options.reportPath).parent_path();
        if (!fs::is_directory(folder, ec)) {
            std::cerr << "tenvik-farm: --report: the folder " << folder.string() << " does not exist\n";
            return 1;
        }
    }

    try {
        if (fs::exists(planPath(plan.outDir), ec)) {
            const FarmPlan before = readPlan(plan.outDir);
            if (!o.resume) {
                std::cerr << "tenvik-farm: " << plan.outDir << " already holds a farm run (" << planPath(plan.outDir)
                          << "): add --resume to submit the chunks not yet complete, or remove " << plan.farmDir()
                          << " to start again\n";
                return 1;
            }
            if (!before.sameRun(plan)) {
                std::cerr << "tenvik-farm: --resume: the farm run in " << plan.outDir
                          << " was submitted with another scene, frames, chunk size, options, runner or plug-in; "
                             "resume it with the same command as before: "
                          << before.resumeLine() << "\n";
                return 1;
            }
            plan.slurm = before.slurm;
            plan.submitArguments = before.submitArguments;
        }
        fs::create_directories(plan.farmDir(), ec);
        if (ec) throw FarmError("cannot create " + plan.farmDir() + ": " + ec.message());

        const std::vector<Chunk> chunks = plan.chunks();
        const std::vector<bool> complete = completeChunks(plan);
        std::vector<int> toRun;
        for (size_t i = 0; i < chunks.size(); ++i)
            if (!complete[i]) toRun.push_back(chunks[i].index);
        std::set<std::string> stillQueued;  // array jobs of earlier submissions that Slurm still lists
        if (slurm && o.resume && !plan.slurm.empty()) {
            // A chunk that Slurm still has queued or running is not submitted a second time.
            for (const ChunkReport& report : chunkStatuses(plan)) {
                if (report.slurmTask.empty()) continue;
                stillQueued.insert(report.slurmTask.substr(0, report.slurmTask.find('_')));
                toRun.erase(std::remove(toRun.begin(), toRun.end(), report.chunk.index), toRun.end());
                std::cerr << "tenvik-farm: chunk " << report.chunk.index << " (frames " << report.chunk.first << "-"
                          << report.chunk.last << ") is still in Slurm (job " << report.slurmTask
                          << "): not submitted again\n";
            }
        }

        if (!slurm) {
            writePlan(plan);
            for (int index : toRun)
                std::cout << shellLine(plan.taskCommand(chunks[static_cast<size_t>(index - 1)])) << "\n";
            std::cout << shellLine(plan.mergeCommand()) << "\n";
            return 0;
        }

        const std::string taskScript = (fs::path(plan.farmDir()) / "task.sh").string();
        const std::string mergeScript = (fs::path(plan.farmDir()) / "merge.sh").string();
        writeScript(taskScript, batchScript({plan.farmPath, "task", plan.outDir}, true));
        writeScript(mergeScript, batchScript(plan.mergeCommand(), false));
        // The tasks read the plan: it is there before the first can start.
        writePlan(plan);
        SlurmSubmission submission;
        submission.chunks = toRun;
        if (!toRun.empty()) {
            std::vector<std::string> args = {"sbatch", "--parsable", "--array=" + arrayRanges(toRun),
                                             "--job-name=tenvik-farm",
                                             "--output=" + (fs::path(plan.farmDir()) / "slurm-%A_%a.out").string()};
            args.insert(args.end(), o.sbatchArguments.begin(), o.sbatchArguments.end());
            args.push_back(taskScript);
            submission.arrayJob = runSbatch(args);
        }
        std::vector<std::string> args = {"sbatch", "--parsable", "--job-name=tenvik-farm-merge",
                                         "--output=" + (fs::path(plan.farmDir()) / "merge-%j.out").string()};
        // The merge waits for every task of the run that may still write a record.
        std::string after;
        if (!submission.arrayJob.empty()) stillQueued.insert(submission.arrayJob);
        for (const std::string& job : stillQueued) after += ":" + job;
        if (!after.empty()) args.push_back("--dependency=afterany" + after);
        args.insert(args.end(), o.sbatchArguments.begin(), o.sbatchArguments.end());
        args.push_back(mergeScript);
        try {
            submission.mergeJob = runSbatch(args);
        } catch (const FarmError&) {
            plan.slurm.push_back(submission);  // the array runs: status must know it
            writePlan(plan);
            throw;
        }
        plan.slurm.push_back(submission);
        writePlan(plan);
        if (!toRun.empty())
            std::cout << "array job " << submission.arrayJob << ": " << toRun.size() << " of " << chunks.size()
                      << " chunks (" << arrayRanges(toRun) << ")\n";
        else std::cout << "every chunk is complete: no task to submit\n";
        std::cout << "merge job " << submission.mergeJob << " (after the array job ends)\n";
        return 0;
    } catch (const FarmError& e) {
        std::cerr << "tenvik-farm: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace farm
