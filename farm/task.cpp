/*
 * Runs one chunk of a plan as a task and leaves a record of it. runTask clears what an earlier
 * attempt left, digests the programs and inputs, runs tenvik-run as a child, digests the inputs
 * again and only then writes the record. Meanwhile the state file goes from "running" to "done" or
 * "failed", for readChunkState to give to the status command. Stop signals are caught and looked
 * at between steps, and failures of the chunk go through one lambda that stores the reason and
 * gives the exit status.
 */
#include "farm/task.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/process.h"
#include "farm/record.h"

namespace farm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string hostName() {
    char name[256] = {};
    // Status falls back to an empty name instead, so a chunk whose host could not be named is not
    // taken for one of its own host.
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

std::string slurmJob() {
    const char* job = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    // The array variables come first, because "120_4" is the form in which status names a task;
    // inside an array SLURM_JOB_ID holds a different number. Outside Slurm the result is empty.
    if (job && task) return std::string(job) + "_" + task;
    const char* single = std::getenv("SLURM_JOB_ID");
    return single ? single : "";
}

void writeState(const FarmPlan& plan, const Chunk& chunk, const ChunkState& s) {
    Json json;
    json["state"] = s.state;
    json["reason"] = s.reason;
    json["host"] = s.host;
    json["pid"] = s.pid;
    json["started"] = s.startedAt;
    json["job"] = s.slurmJob;
    writeWholeFile(plan.statePath(chunk), json.dump() + "\n");
}

// Files that do not exist are left out of the map, so two digests of the same list can differ in
// size as well as in values.
std::map<std::string, std::string> digestInputs(const std::vector<std::string>& files) {
    std::map<std::string, std::string> digests;
    for (const std::string& file : files) {
        std::error_code ec;
        // A file that is not there is the runner's to report (it stops on it).
        if (!fs::exists(file, ec)) continue;
        digests[file] = digestFile(file).sha256;
    }
    return digests;
}

}  // namespace

ChunkState readChunkState(const FarmPlan& plan, const Chunk& chunk) {
    ChunkState s;
    try {
        // at throws for a missing key and get for a wrong type, so the keys here must match those
        // in writeState.
        const Json json = Json::parse(readWholeFile(plan.statePath(chunk)));
        s.state = json.at("state").get<std::string>();
        s.reason = json.at("reason").get<std::string>();
        s.host = json.at("host").get<std::string>();
        s.pid = json.at("pid").get<int>();
        s.startedAt = json.at("started").get<double>();
        s.slurmJob = json.at("job").get<std::string>();
    } catch (const std::exception&) {  // no state file, or not one whole
        // Fields read before the exception are dropped as well: callers get a whole state or a
        // default one.
        s = ChunkState{};
    }
    return s;
}

std::string runnerVersion(const std::string& runnerPath, const std::string& pluginPath) {
    const ProcessResult result = runProcess({runnerPath, "--version", "--plugin", pluginPath}, true);
    if (!result.started) throw FarmError("cannot run " + runnerPath + ": " + result.startError);
    const std::string line = result.out.substr(0, result.out.find('\n'));
    // rfind with position 0 is a test for the prefix. A program that exits with 0 but prints
    // something else is refused too.
    if (result.status != 0 || line.rfind("tenvik-run ", 0) != 0)
        throw FarmError(runnerPath + " --version failed (exit status " + std::to_string(result.status) +
                        "): " + result.err.substr(0, result.err.find('\n')));
    return line;
}

int runTask(const FarmPlan& plan, int index) {
    const std::vector<Chunk> chunks = plan.chunks();
    // Indices start at 1: with 5 chunks, 0 and 6 are refused and 5 is chunks[4]. No state is
    // written, as there is no chunk that it would belong to.
    if (index < 1 || index > static_cast<int>(chunks.size())) {
        std::cerr << "tenvik-farm task: " << plan.outDir << " has chunks 1 to " << chunks.size() << ", not " << index
                  << "\n";
        return 1;
    }
    const Chunk& chunk = chunks[static_cast<size_t>(index - 1)];
    const std::string frames = "frames " + std::to_string(chunk.first) + "-" + std::to_string(chunk.last);
    ChunkState state;
    state.state = "running";
    state.host = hostName();
    state.pid = static_cast<int>(::getpid());
    state.startedAt = nowSeconds();
    state.slurmJob = slurmJob();
    auto fail = [&](const std::string& reason, int status) {
        state.state = "failed";
        state.reason = reason;
        // A state file that cannot be written must not hide the first fault: the reason is still
        // printed and the status returned.
        try {
            writeState(plan, chunk, state);
        } catch (const FarmError& e) {
            std::cerr << "tenvik-farm task: " << e.what() << "\n";
        }
        std::cerr << "tenvik-farm task: chunk " << index << " (" << frames << "): " << reason << "\n";
        return status;
    };
    // A stop (scancel, Ctrl-C) at any point is told in the state file as the reason.
    catchStopSignals();
    auto stopped = [&]() {
        const int signal = stopSignal();
        // The shell's convention for a death by signal: SIGTERM, 15, gives 143.
        return fail("stopped by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")", 128 + signal);
    };
    try {
        // An earlier attempt's files and record go first: the record must never describe
        // files of another attempt.
        std::error_code ec;
        fs::create_directories(plan.chunkDir(chunk), ec);
        if (ec) throw FarmError("cannot create " + plan.chunkDir(chunk) + ": " + ec.message());
        // The old record goes before anything else is cleared, so that from here on status cannot
        // count the chunk as done. Removing a file that is not there is no error.
        fs::remove(plan.recordPath(chunk), ec);
        if (ec) throw FarmError("cannot remove " + plan.recordPath(chunk) + ": " + ec.message());
        writeState(plan, chunk, state);
        // The log is not in this list and is opened for appending below, so lines of earlier
        // attempts stay.
        for (const std::string& path :
             {plan.chunkOutDir(chunk), plan.chunkReportPath(chunk), plan.chunkRecordingPath(chunk)}) {
            fs::remove_all(path, ec);
            if (ec) throw FarmError("cannot remove " + path + ": " + ec.message());
        }
        fs::create_directories(plan.chunkOutDir(chunk), ec);
        if (ec) throw FarmError("cannot create " + plan.chunkOutDir(chunk) + ": " + ec.message());

        ChunkRecord record;
        record.index = chunk.index;
        record.first = chunk.first;
        record.last = chunk.last;
        record.host = state.host;
        record.runnerVersion = runnerVersion(plan.runnerPath, plan.pluginPath);
        record.runnerSha256 = digestFile(plan.runnerPath).sha256;
        record.pluginSha256 = digestFile(plan.pluginPath).sha256;
        const std::vector<std::string> inputFiles = chunkInputFiles(plan.scenePath, chunk);
        // This first digest has to come before the child starts, so that the two digests enclose
        // the whole run.
        record.inputs = digestInputs(inputFiles);

        const std::vector<std::string> args = plan.runnerArguments(chunk);
        {
            // The inner block closes the stream before the child is given the same log.
            std::ofstream log(plan.logPath(chunk), std::ios::app);
            log << "tenvik-farm task " << index << " on " << state.host << ": " << shellLine(args) << std::endl;
        }
        if (stopSignal()) return stopped();
        record.startedAt = nowSeconds();
        ChildProcess child(args, plan.logPath(chunk));
        const int status = child.wait();
        record.seconds = nowSeconds() - record.startedAt;
        // Looked at before the exit status, so that the reason names the signal and not the status
        // that the stopped runner left.
        if (stopSignal()) return stopped();
        if (status != 0)
            return fail("tenvik-run exited with status " + std::to_string(status) +
                            " (its output: " + plan.logPath(chunk) + ")",
                        status);

        // The inputs once more: a file changed while the chunk ran makes its files unknown.
        const std::map<std::string, std::string> after = digestInputs(inputFiles);
        for (const auto& [file, sha] : record.inputs) {
            auto it = after.find(file);
            if (it == after.end() || it->second != sha) return fail(file + " changed while the chunk ran", 1);
        }
        // The loop found changed and vanished files, so every earlier file is in the new map; 3
        // files before and 4 after can only mean a new one.
        if (after.size() != record.inputs.size()) return fail("an input file appeared while the chunk ran", 1);
        // If the scene was not there, at throws, and the handler below turns that into a failed
        // chunk.
        record.sceneSha256 = record.inputs.at(plan.scenePath);
        // The record cannot hold its own digest, and state.json is rewritten after this point.
        record.files = digestFolder(plan.chunkDir(chunk), {"record.json", "state.json", "run.log"});
        if (stopSignal()) return stopped();
        // The record comes before the state: a task that dies between the two leaves a chunk that
        // status counts as done, where the other order would leave "done" without a record.
        writeRecord(plan.recordPath(chunk), record);
        state.state = "done";
        writeState(plan, chunk, state);
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}

}  // namespace farm
