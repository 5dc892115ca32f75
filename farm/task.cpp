/*
 * Runs one chunk of a farm plan as a sequence that leaves evidence at each step. An earlier
 * attempt is cleared, the programs and inputs are hashed, the runner is started as a child
 * process, the inputs are hashed again, and only then is the record of the output files written.
 * The state file is rewritten along the way from one ChunkState, which runTask fills once and
 * readChunkState reads back for others. Failures and stop signals unwind as exceptions to runTask,
 * which turns them into a "failed" state and an exit status.
 */
#include "farm/task.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/process.h"
#include "farm/record.h"
#include "runner/files/json_text.h"
#include "runner/run/closing_lines.h"

namespace farm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Wall-clock time rather than a steady clock, because the value is stored and read by other
// processes.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
// terminated even if it was cut.
std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// Slurm also sets SLURM_JOB_ID inside an array task, so the array pair is tried first: array 812,
// task 3 gives "812_3". Outside Slurm the result is empty.
std::string slurmJob() {
    const char* job = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    if (job && task) return std::string(job) + "_" + task;
    const char* single = std::getenv("SLURM_JOB_ID");
    return single ? single : "";
}

// The keys must match those in readChunkState, which treats a file lacking one of them as no state
// at all.
void writeState(const FarmPlan& plan, const Chunk& chunk, const ChunkState& s) {
    Json json;
    json["state"] = s.state;
    json["reason"] = s.reason;
    json["host"] = s.host;
    json["pid"] = s.pid;
    json["started"] = s.startedAt;
    json["job"] = s.slurmJob;
    writeWholeFile(plan.statePath(chunk), runner::jsonDump(json) + "\n");
}

/// A stop signal seen between two steps of the task.
struct Stopped {};

// Turns the signal noted by catchStopSignals into an exception, so a stop takes effect only at the
// points that call this.
void stopIfAsked() {
    if (stopSignal()) throw Stopped{};
}

// Files that do not exist get no entry, which lets inputsChanged notice one that appears or
// vanishes during the run.
std::map<std::string, std::string> digestInputs(const std::vector<std::string>& files) {
    std::map<std::string, std::string> digests;
    for (const std::string& file : files) {
        stopIfAsked();  // a long list of large files is no reason to ignore a stop
        std::error_code ec;
        // A file that is not there is the runner's to report (it stops on it).
        if (!fs::exists(file, ec)) continue;
        digests[file] = digestFile(file).sha256;
    }
    return digests;
}

/// The chunk's folder emptied of an earlier attempt: its record first, which must never
/// describe files of another attempt, and the merge's mark with it. Throws FarmError.
void clearEarlierAttempt(const FarmPlan& plan, const Chunk& chunk, const ChunkState& state) {
    std::error_code ec;
    fs::create_directories(plan.chunkDir(chunk), ec);
    if (ec) throw FarmError("cannot create " + plan.chunkDir(chunk) + ": " + ec.message());
    for (const std::string& path : {plan.recordPath(chunk), (fs::path(plan.chunkDir(chunk)) / "refused.json").string()}) {
        fs::remove(path, ec);
        if (ec) throw FarmError("cannot remove " + path + ": " + ec.message());
    }
    // The state goes to "running" once the old record is gone but before the old outputs are, so a
    // task interrupted during the removal is not still shown as done.
    writeState(plan, chunk, state);
    for (const std::string& path : {plan.chunkOutDir(chunk), plan.chunkReportPath(chunk), plan.chunkRecordingPath(chunk)}) {
        fs::remove_all(path, ec);
        if (ec) throw FarmError("cannot remove " + path + ": " + ec.message());
    }
    fs::create_directories(plan.chunkOutDir(chunk), ec);
    if (ec) throw FarmError("cannot create " + plan.chunkOutDir(chunk) + ": " + ec.message());
}

/// The record's programs and inputs before the run. Throws FarmError, Stopped.
ChunkRecord recordBeforeRun(const FarmPlan& plan, const Chunk& chunk, const std::string& host,
                            std::vector<std::string>& inputFiles) {
    ChunkRecord record;
    record.index = chunk.index;
    record.first = chunk.first;
    record.last = chunk.last;
    record.host = host;
    record.runnerVersion = runnerVersion(plan.runnerPath, plan.pluginPath);
    record.runnerSha256 = digestFile(plan.runnerPath).sha256;
    record.pluginSha256 = digestFile(plan.pluginPath).sha256;
    // The list goes back to the caller because the same names, including those without a file now,
    // must be hashed again after the run.
    inputFiles = chunkInputFiles(plan.scenePath, chunk);
    record.inputs = digestInputs(inputFiles);
    return record;
}

/// Runs the runner for the chunk; its exit status. Throws FarmError when it cannot start.
int runRunner(const FarmPlan& plan, const Chunk& chunk, const std::string& host, ChunkRecord& record) {
    const std::vector<std::string> args = plan.runnerArguments(chunk);
    {
        // The inner scope closes this stream before the child is given the same log path.
        std::ofstream log(plan.logPath(chunk), std::ios::app);
        log << "tenvik-farm task " << chunk.index << " on " << host << ": " << shellLine(args) << std::endl;
    }
    stopIfAsked();
    record.startedAt = nowSeconds();
    ChildProcess child(args, plan.logPath(chunk));
    const int status = child.wait();
    record.seconds = nowSeconds() - record.startedAt;
    // Checked before the status is returned, so a run cut short by a signal is reported as stopped
    // and not as a runner failure.
    stopIfAsked();
    return status;
}

/// Why the inputs are not those hashed before the run; empty when they are.
std::string inputsChanged(const std::vector<std::string>& files, const ChunkRecord& record) {
    const std::map<std::string, std::string> after = digestInputs(files);
    for (const auto& [file, sha] : record.inputs) {
        auto it = after.find(file);
        if (it == after.end() || it->second != sha) return file + " changed while the chunk ran";
    }
    // The loop has already matched every earlier entry, so a differing size can only mean extra
    // files: two hashed before and three after means one appeared.
    if (after.size() != record.inputs.size()) return "an input file appeared while the chunk ran";
    return {};
}

/// The task's one line: the chunk, its frames, the files written and the seconds taken.
void tellDone(const Chunk& chunk, const ChunkRecord& record, std::ostream& out) {
    uint64_t bytes = 0;
    for (const RecordedFile& f : record.files) bytes += f.digest.size;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", record.seconds);
    const size_t files = record.files.size();
    out << "chunk " << chunk.index << " frames " << chunk.first << "-" << chunk.last << ": " << files
        << (files == 1 ? " file (" : " files (") << runner::formatBytes(bytes) << ") in " << seconds << std::endl;
}

}  // namespace

ChunkState readChunkState(const FarmPlan& plan, const Chunk& chunk) {
    ChunkState s;
    try {
        const Json json = Json::parse(readWholeFile(plan.statePath(chunk)));
        s.state = json.at("state").get<std::string>();
        s.reason = json.at("reason").get<std::string>();
        s.host = json.at("host").get<std::string>();
        s.pid = json.at("pid").get<int>();
        s.startedAt = json.at("started").get<double>();
        s.slurmJob = json.at("job").get<std::string>();
    } catch (const std::exception&) {  // no state file, or not one whole
        // Fields read before the exception are dropped too: a file with a state but no pid yields
        // an empty state, not half of one.
        s = ChunkState{};
    }
    return s;
}

std::string runnerVersion(const std::string& runnerPath, const std::string& pluginPath) {
    // The plugin is passed along, so the version is asked of the same pair that will do the run.
    const ProcessResult result = runProcess({runnerPath, "--version", "--plugin", pluginPath}, true);
    if (!result.started) throw FarmError("cannot run " + runnerPath + ": " + result.startError);
    const std::string line = result.out.substr(0, result.out.find('\n'));
    // A zero status is not enough: the first line must also begin with "tenvik-run ", which
    // rejects some other program at that path.
    if (result.status != 0 || line.rfind("tenvik-run ", 0) != 0)
        throw FarmError(runnerPath + " --version failed (exit status " + std::to_string(result.status) +
                        "): " + result.err.substr(0, result.err.find('\n')));
    return line;
}

int runTask(const FarmPlan& plan, int index, std::ostream& out) {
    const std::vector<Chunk> chunks = plan.chunks();
    // Indices count from 1, as chunk 1 is chunks[0]. A bad index returns before any state is
    // written, since there is no chunk to write it for.
    if (index < 1 || index > static_cast<int>(chunks.size())) {
        std::cerr << "tenvik-farm task: " << plan.outDir << " has chunks 1 to " << chunks.size() << ", not " << index
                  << "\n";
        return 1;
    }
    const Chunk& chunk = chunks[static_cast<size_t>(index - 1)];
    // Host, pid, start time and job are taken once, so the running, failed and done states of an
    // attempt agree on them.
    ChunkState state{"running", "", hostName(), static_cast<int>(::getpid()), nowSeconds(), slurmJob()};
    // Records the failure and hands the status back, for use as "return fail(...)". An unwritable
    // state file is reported but does not replace the real reason or the exit status.
    auto fail = [&](const std::string& reason, int status) {
        state.state = "failed";
        state.reason = reason;
        try {
            writeState(plan, chunk, state);
        } catch (const FarmError& e) {
            std::cerr << "tenvik-farm task: " << e.what() << "\n";
        }
        std::cerr << "tenvik-farm task: chunk " << index << " (frames " << chunk.first << "-" << chunk.last
                  << "): " << reason << "\n";
        return status;
    };
    catchStopSignals();  // a stop (scancel, Ctrl-C) at any point is told in the state file
    try {
        clearEarlierAttempt(plan, chunk, state);
        std::vector<std::string> inputFiles;
        ChunkRecord record = recordBeforeRun(plan, chunk, state.host, inputFiles);
        const int status = runRunner(plan, chunk, state.host, record);
        if (status != 0)
            return fail("tenvik-run exited with status " + std::to_string(status) + " (its output: " +
                            plan.logPath(chunk) + ")",
                        status);
        // Outputs made from inputs that changed midway match neither version, so the chunk fails
        // although the runner succeeded.
        if (const std::string changed = inputsChanged(inputFiles, record); !changed.empty()) return fail(changed, 1);
        // at() throws if the scene was not hashed, and the last handler then fails the chunk.
        record.sceneSha256 = record.inputs.at(plan.scenePath);
        // The excluded names are bookkeeping and not results; the record could not contain its own
        // digest anyway.
        record.files = digestFolder(plan.chunkDir(chunk), {"record.json", "state.json", "run.log", "refused.json"});
        // Last chance to stop: beyond this the record is written and the chunk finishes as done.
        stopIfAsked();
        writeRecord(plan.recordPath(chunk), record);
        // Set only after the record is written, so "done" implies that a record exists.
        state.state = "done";
        writeState(plan, chunk, state);
        tellDone(chunk, record, out);
        return 0;
    } catch (const Stopped&) {
        // Stopped does not derive from std::exception, hence its own handler. The status follows
        // the shell convention of 128 plus the signal: SIGTERM, 15, gives 143.
        const int signal = stopSignal();
        return fail("stopped by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")", 128 + signal);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}

}  // namespace farm
