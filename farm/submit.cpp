#include "farm/submit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "farm/merge/chunk_check.h"
#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/merge/one_run.h"
#include "farm/process.h"
#include "farm/record.h"
#include "farm/status.h"
#include "runner/files/json_text.h"
#include "runner/run/driver.h"
#include "runner/run/paths.h"
#include "runner/scene/scene_error.h"
#include "runner/scene/scene_loader.h"

namespace farm {
namespace {

namespace fs = std::filesystem;

bool executable(const std::string& path) {
    // The file type is tested too, because a directory that may be entered also passes X_OK.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// A batch script for sbatch: the command, each word quoted, with the array index last.
std::string batchScript(const std::vector<std::string>& command, bool arrayIndex) {
    // exec puts the command in the shell's place, so its exit status and signals are the job's
    // own. The index variable is added outside shellLine, since it must be expanded when the task
    // runs and not be quoted as plain text.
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
    // "1234;alpha" gives "1234"; with neither separator the whole output is taken.
    std::string id = result.out.substr(0, result.out.find_first_of(";\n"));
    // An empty id is refused even with status 0, because an empty arrayJob in the plan means that
    // no array was submitted.
    if (result.status != 0 || id.empty()) {
        std::string why = result.err;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw FarmError("sbatch failed (exit status " + std::to_string(result.status) + ")" +
                        (why.empty() ? std::string() : ": " + why) + "; command: " + shellLine(args));
    }
    return id;
}

/// Slurm's file name pattern for a path: '%' starts a replacement there, "%%" is one '%'.
std::string slurmPattern(const std::string& path) {
    std::string pattern;
    for (char c : path) pattern += c == '%' ? std::string("%%") : std::string(1, c);
    return pattern;
}

/// The path with its control characters and the bytes of a text that is not UTF-8 escaped,
/// so that a message shows it on one line.
std::string shownName(const std::string& path) {
    const bool utf8 = runner::isUtf8(path);
    std::string shown;
    for (unsigned char c : path) {
        char escaped[8];
        if (c == '\n' || c == '\r' || c == '\t') std::snprintf(escaped, sizeof escaped, "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
        else std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += c < 0x20 || c == 0x7f || (!utf8 && c >= 0x80) ? std::string(escaped) : std::string(1, char(c));
    }
    return shown;
}

/// Why the path cannot stand in a scheduler's command line, a batch script or the farm's
/// plan and records: a line break or another control character, which would split a line
/// into two commands, or bytes that are not UTF-8, which JSON cannot hold as they are.
std::string unsafeName(const std::string& role, const std::string& path) {
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return role + ": \"" + shownName(path) + "\" holds a line break or another control character, which a "
                   "scheduler's command lines cannot carry: choose a name without one";
    if (!runner::isUtf8(path))
        return role + ": \"" + shownName(path) + "\" is not UTF-8, which the farm's plan and records (JSON) cannot "
               "hold as it is: choose a name in UTF-8";
    return {};
}

/// The plan's programs and paths from the options; a fault in the farm's words, else empty.
std::string planPrograms(const SubmitOptions& o, FarmPlan& plan) {
    plan.outDir = absolutePath(o.outDir);
    plan.scenePath = absolutePath(o.scenePath);
    plan.chunkSize = o.chunkSize;
    plan.runArguments = o.runArguments;
    plan.options = o.run;
    if (!plan.options.reportPath.empty()) plan.options.reportPath = absolutePath(plan.options.reportPath);
    plan.farmPath = absolutePath(runner::executableDirectory() + "/tenvik-farm");
    if (!executable(plan.farmPath)) return "cannot find its own program (" + plan.farmPath + ") for the tasks";
    plan.runnerPath = absolutePath(o.runnerPath.empty() ? runner::executableDirectory() + "/tenvik-run" : o.runnerPath);
    if (!executable(plan.runnerPath)) return "--runner: " + plan.runnerPath + " is not an executable file";
    plan.pluginPath = absolutePath(
        o.run.pluginPath.empty() ? runner::pluginPathFor(fs::path(plan.runnerPath).parent_path().string())
                                 : o.run.pluginPath);
    std::error_code ec;
    if (!fs::is_regular_file(plan.pluginPath, ec)) return "--plugin: " + plan.pluginPath + " is not a file";
    for (const std::string& name : plan.options.hostLacks)
        if (!runner::isHostName(name)) return "--host-lacks: \"" + name + "\" is not a name the host provides";
    const std::pair<const char*, const std::string*> named[] = {
        {"--out", &plan.outDir},           {"the scene", &plan.scenePath},  {"--runner", &plan.runnerPath},
        {"--plugin", &plan.pluginPath},    {"tenvik-farm", &plan.farmPath}, {"--report", &plan.options.reportPath}};
    for (const auto& [role, path] : named)
        if (std::string fault = unsafeName(role, *path); !fault.empty()) return fault;
    plan.submitArguments = o.arguments;
    // A folder whose name JSON cannot hold is left out; the --resume line then names none.
    if (const std::string here = fs::current_path(ec).string(); !ec && unsafeName("the working folder", here).empty())
        plan.submitFolder = here;
    plan.framesGiven = o.run.frames.has_value();
    return {};
}

/// The whole scene checked here, so that a bad scene fails once, not in every task, and the
/// outputs of the run checked against its inputs. A fault's message, else empty.
std::string checkRun(const SubmitOptions& o, FarmPlan& plan) {
    try {
        const runner::LoadedScene scene =
            runner::loadScene(plan.scenePath, o.run.frames);
        plan.firstFrame = scene.desc.firstFrame;
        plan.lastFrame = scene.desc.lastFrame;
        if (std::string clash = outputClash(plan, scene); !clash.empty()) return "tenvik-farm: " + clash;
    } catch (const runner::SceneError& e) {
        return e.what();
    }
    std::error_code ec;
    if (!plan.options.reportPath.empty()) {
        const fs::path folder = fs::path(plan.options.reportPath).parent_path();
        if (!fs::is_directory(folder, ec)) return "tenvik-farm: --report: the folder " + folder.string() + " does not exist";
    }
    return {};
}

/// DIR/.farm made and held for this submit alone: a second submit into DIR waits here
/// until this one has written its plan, then finds it. Throws FarmError.
class SubmitLock {
public:
    explicit SubmitLock(const FarmPlan& plan) {
        std::error_code ec;
        fs::create_directories(plan.farmDir(), ec);
        if (ec) throw FarmError("cannot create " + plan.farmDir() + ": " + ec.message());
        const std::string path = (fs::path(plan.farmDir()) / "submit.lock").string();
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw FarmError("cannot open " + path + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw FarmError("cannot lock " + path + ": " + std::strerror(errno));
    }
    ~SubmitLock() { ::close(fd_); }  // closing releases the lock
    SubmitLock(const SubmitLock&) = delete;
    SubmitLock& operator=(const SubmitLock&) = delete;

private:
    int fd_ = -1;
};

/// With a plan already in DIR: only --resume of the same run goes on (the earlier Slurm jobs
/// kept). A fault's message, else empty.
std::string takeOverEarlierPlan(const SubmitOptions& o, FarmPlan& plan) {
    std::error_code ec;
    if (!fs::exists(planPath(plan.outDir), ec)) return {};
    const FarmPlan before = readPlan(plan.outDir);
    if (!o.resume)
        return plan.outDir + " already holds a farm run (" + planPath(plan.outDir) +
               "): add --resume to submit the chunks not yet complete, or remove " + plan.farmDir() + " to start again";
    if (!before.sameRun(plan))
        return "--resume: the farm run in " + plan.outDir +
               " was submitted with another scene, frames, chunk size, options, runner or plug-in; resume it with "
               "the same command as before: " +
               before.resumeLine();
    plan.slurm = before.slurm;
    plan.submitArguments = before.submitArguments;
    plan.submitFolder = before.submitFolder;
    return {};
}

/// The chunks to submit: those without a good record. With Slurm, a chunk that Slurm still
/// has queued or running is not submitted a second time; stillQueued gets their array jobs.
std::vector<int> chunksToSubmit(const SubmitOptions& o, const FarmPlan& plan, bool slurm,
                                std::set<std::string>& stillQueued) {
    const std::vector<Chunk> chunks = plan.chunks();
    const std::vector<bool> again = chunksToRun(plan);
    std::vector<int> toRun;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (again[i]) toRun.push_back(chunks[i].index);
    if (!slurm || !o.resume || plan.slurm.empty()) return toRun;
    for (const ChunkReport& report : chunkStatuses(plan, false)) {
        if (report.slurmTask.empty()) continue;
        stillQueued.insert(report.slurmTask.substr(0, report.slurmTask.find('_')));
        toRun.erase(std::remove(toRun.begin(), toRun.end(), report.chunk.index), toRun.end());
        if (!o.quiet)
            std::cerr << "tenvik-farm: chunk " << report.chunk.index << " (frames " << report.chunk.first << "-"
                      << report.chunk.last << ") is still in Slurm (job " << report.slurmTask
                      << "): not submitted again\n";
    }
    return toRun;
}

void printTasks(const FarmPlan& plan, const std::vector<int>& toRun) {
    writePlan(plan);
    const std::vector<Chunk> chunks = plan.chunks();
    for (int index : toRun) std::cout << shellLine(plan.taskCommand(chunks[static_cast<size_t>(index - 1)])) << "\n";
    std::cout << shellLine(plan.mergeCommand()) << "\n";
}

/// The array job of the chunks (none without chunks) and the merge job after it and after
/// every earlier task Slurm still holds. Throws FarmError.
SlurmSubmission submitToSlurm(const SubmitOptions& o, FarmPlan& plan, const std::vector<int>& toRun,
                              std::set<std::string> stillQueued) {
    const std::string taskScript = (fs::path(plan.farmDir()) / "task.sh").string();
    const std::string mergeScript = (fs::path(plan.farmDir()) / "merge.sh").string();
    writeScript(taskScript, batchScript({plan.farmPath, "task", plan.outDir}, true));
    writeScript(mergeScript, batchScript(plan.mergeCommand(), false));
    writePlan(plan);  // the tasks read the plan: it is there before the first can start
    SlurmSubmission submission;
    submission.chunks = toRun;
    const std::string logs = slurmPattern(plan.farmDir());
    if (!toRun.empty()) {
        std::vector<std::string> args = {"sbatch", "--parsable", "--array=" + arrayRanges(toRun),
                                         "--job-name=tenvik-farm", "--output=" + logs + "/slurm-%A_%a.out"};
        args.insert(args.end(), o.sbatchArguments.begin(), o.sbatchArguments.end());
        args.push_back(taskScript);
        try {
            submission.arrayJob = runSbatch(args);
        } catch (const FarmError&) {
            // Nothing of a first submission runs: its plan goes, so that the same command
            // can simply be given again (a resumed run keeps the plan it had).
            std::error_code ec;
            if (plan.slurm.empty()) fs::remove(planPath(plan.outDir), ec);
            throw;
        }
        stillQueued.insert(submission.arrayJob);
    }
    std::vector<std::string> args = {"sbatch", "--parsable", "--job-name=tenvik-farm-merge",
                                     "--output=" + logs + "/merge-%j.out"};
    std::string after;  // the merge waits for every task of the run that may still write a record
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
    return submission;
}

void printJobs(const SubmitOptions& o, const FarmPlan& plan, const SlurmSubmission& submission) {
    if (o.parsable) {
        std::cout << submission.arrayJob << ";" << submission.mergeJob << "\n";
        return;
    }
    if (o.quiet) return;
    const size_t chunks = plan.chunks().size();
    if (!submission.chunks.empty())
        std::cout << "array job " << submission.arrayJob << ": " << submission.chunks.size() << " of " << chunks
                  << " chunks (" << arrayRanges(submission.chunks) << ")\n";
    else std::cout << "every chunk is complete: no task to submit\n";
    std::cout << "merge job " << submission.mergeJob << " (after the array job ends)\n";
}

}  // namespace

std::string arrayRanges(const std::vector<int>& indices) {
    std::string text;
    // j moves to the end of the run of consecutive numbers that starts at i. For 4, 5, 9 it stops
    // at 1 and gives "4-5", then i = 2 gives ",9". The indices must ascend; an empty list gives an
    // empty text.
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(indices[i]);
        if (j > i) text += "-" + std::to_string(indices[j]);
        i = j + 1;
    }
    return text;
}

int submit(const SubmitOptions& o) {
    const bool slurm = o.scheduler == "slurm";
    if (slurm && !onPath("sbatch")) {
        std::cerr << "tenvik-farm: sbatch is not on the PATH (no Slurm here): use --scheduler print for the "
                     "task command lines of any other scheduler\n";
        return 1;
    }
    FarmPlan plan;
    if (std::string fault = planPrograms(o, plan); !fault.empty()) {
        std::cerr << "tenvik-farm: " << fault << "\n";
        return 1;
    }
    if (std::string fault = checkRun(o, plan); !fault.empty()) {
        std::cerr << fault << "\n";
        return 1;
    }
    try {
        const SubmitLock lock(plan);
        if (std::string fault = takeOverEarlierPlan(o, plan); !fault.empty()) throw FarmError(fault);
        std::set<std::string> stillQueued;  // array jobs of earlier submissions that Slurm still lists
        const std::vector<int> toRun = chunksToSubmit(o, plan, slurm, stillQueued);
        if (!slurm) {
            printTasks(plan, toRun);
            return 0;
        }
        printJobs(o, plan, submitToSlurm(o, plan, toRun, stillQueued));
        return 0;
    } catch (const FarmError& e) {
        std::cerr << "tenvik-farm: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace farm
