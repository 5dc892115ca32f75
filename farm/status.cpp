/*
 * Works out what each chunk of a plan and its merge are doing, and prints that as text or as JSON.
 * Both printers take one snapshot of Slurm's queue, use it for the chunks and for the merge, and
 * then add up the frames. A chunk with a readable record is judged by that record alone; the
 * others are judged by the queue, the task's state file and, on this host, whether the process
 * still exists. The submit code uses the same reports to avoid queueing a chunk twice, so a change
 * to how a state is chosen also changes what is submitted.
 */
#include "farm/status.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "farm/merge/chunk_check.h"
#include "farm/farm_error.h"
#include "farm/merge/merge.h"
#include "farm/process.h"
#include "farm/record.h"
#include "farm/task.h"
#include "runner/files/json_text.h"

namespace farm {
namespace {

std::string thisHost() {
    // The buffer starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even if it was cut off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

/// Slurm's view of the array tasks: "JOB_INDEX" -> state, from squeue (jobs queued or
/// running) and sacct (jobs that ended, where accounting is kept). answered: squeue ran.
struct SlurmView {
    bool answered = false;
    std::map<std::string, std::string> queued;  ///< PENDING, RUNNING, COMPLETING, ...
    std::map<std::string, std::string> ended;   ///< COMPLETED, FAILED, CANCELLED, TIMEOUT, ...
};

// Asks about the array and merge jobs of all submissions in one call, with the ids joined as
// "41,42". A view returned with answered still false means that nothing is known, which
// pendingReport must not take for an empty queue.
SlurmView askSlurm(const FarmPlan& plan) {
    SlurmView view;
    std::vector<std::string> jobs;
    for (const SlurmSubmission& s : plan.slurm)
        for (const std::string& job : {s.arrayJob, s.mergeJob})
            if (!job.empty()) jobs.push_back(job);
    if (jobs.empty() || !onPath("squeue")) return view;
    std::string list;
    for (const std::string& job : jobs) list += (list.empty() ? "" : ",") + job;
    // -r: one line per array task, also for the pending ones.
    const ProcessResult queue = runProcess({"squeue", "-h", "-r", "-j", list, "-o", "%i %T"}, true);
    // squeue fails for a job list that it no longer knows at all: then nothing is queued.
    if (!queue.started) return view;
    // The error text tells two failures apart: unknown job ids count as an answer with nothing
    // queued, while another failure leaves the view unanswered, so that chunks are not declared
    // failed because squeue could not reply.
    const bool unknownJobs = queue.err.find("Invalid job id") != std::string::npos;
    if (queue.status != 0 && !unknownJobs) return view;
    view.answered = true;
    // Each line holds two words, so "41_3 RUNNING" is stored as queued["41_3"] = "RUNNING".
    // slurmTaskOf builds the same form of key.
    std::istringstream lines(queue.out);
    std::string id, state;
    while (lines >> id >> state) view.queued[id] = state;
    if (onPath("sacct")) {
        const ProcessResult acct = runProcess({"sacct", "-n", "-X", "-P", "-j", list, "-o", "JobID,State"}, true);
        // A failed sacct is no error: its states only add a word to the detail of a chunk that has
        // already been found to have ended.
        if (acct.started && acct.status == 0) {
            std::istringstream rows(acct.out);
            std::string row;
            while (std::getline(rows, row)) {
                // A row such as "41_3|CANCELLED by 0" is split at the bar and then cut at the
                // first space, which leaves "CANCELLED". Without a space, find returns npos and
                // the whole state is kept.
                const size_t bar = row.find('|');
                if (bar == std::string::npos) continue;
                std::string s = row.substr(bar + 1);
                s = s.substr(0, s.find(' '));  // "CANCELLED by 0"
                view.ended[row.substr(0, bar)] = s;
            }
        }
    }
    return view;
}

/// The Slurm array task that last ran (or runs) the chunk: "JOB_INDEX", or empty.
std::string slurmTaskOf(const FarmPlan& plan, const Chunk& chunk) {
    // The newest submission is searched first, so a chunk sent in job 41 and again in job 57 gives
    // "57_3" for index 3. A submission with no array job is passed over.
    for (auto it = plan.slurm.rbegin(); it != plan.slurm.rend(); ++it)
        for (int index : it->chunks)
            if (index == chunk.index && !it->arrayJob.empty()) return it->arrayJob + "_" + std::to_string(index);
    return "";
}

std::string formatSeconds(double seconds) {
    char text[64];
    // Below a minute one decimal is shown; from there on the fraction is cut off and minutes are
    // not split into hours: 125.7 gives "2:05" and 3725 gives "62:05".
    if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    return text;
}

/// A chunk with a complete record: done, or stale when made from other inputs than those
/// there now or refused by the merge for its own files.
ChunkReport doneReport(const FarmPlan& plan, const Chunk& chunk, const ChunkRecord& record, InputsNow* inputs) {
    ChunkReport report;
    report.chunk = chunk;
    report.status = ChunkStatus::Done;
    report.seconds = record.seconds;
    report.detail = "on " + record.host + " in " + formatSeconds(record.seconds);
    // A null inputs pointer skips the comparison with the present input files, but the merge's
    // refusal below still counts.
    std::string stale = inputs ? inputs->staleReason(record) : std::string();
    // The refusal mark is read only when the inputs gave no reason, so changed inputs take
    // precedence. A refusal that does not concern the chunk's own files leaves it done.
    if (stale.empty())
        if (const std::optional<RefusalMark> mark = readRefusal(plan, chunk); mark && mark->ownFiles)
            stale = "refused by the merge: " + mark->reason;
    if (!stale.empty()) {
        report.status = ChunkStatus::Stale;
        report.detail = stale;
    }
    return report;
}

/// A chunk without a complete record: from Slurm's word, its task's state file, or neither.
ChunkReport pendingReport(const FarmPlan& plan, const Chunk& chunk, const SlurmView& slurm, const std::string& host) {
    ChunkReport report;
    report.chunk = chunk;
    const ChunkState state = readChunkState(plan, chunk);
    const std::string task = slurmTaskOf(plan, chunk);
    // The order of the branches is the order of trust: a task still in the queue outranks the
    // state file, which may be left over from an earlier attempt.
    auto queued = task.empty() ? slurm.queued.end() : slurm.queued.find(task);
    if (queued != slurm.queued.end()) {
        // States other than these two, COMPLETING among them, count as running.
        const bool pending = queued->second == "PENDING" || queued->second == "REQUEUED";
        report.status = pending ? ChunkStatus::NotStarted : ChunkStatus::Running;
        report.detail = "Slurm job " + task + " " + queued->second;
        // Set only while Slurm lists the task. Submitting skips a chunk that has this field and
        // makes the new merge wait for its job, so filling it in for an ended task would keep the
        // chunk from being sent again.
        report.slurmTask = task;
    } else if (state.state == "failed") {
        report.status = ChunkStatus::Failed;
        report.detail = state.reason;
    } else if (!task.empty() && slurm.answered) {
        // Slurm knows the job no more and the chunk has no record: it ended without one.
        auto ended = slurm.ended.find(task);
        report.status = ChunkStatus::Failed;
        report.detail = "Slurm job " + task + " ended" +
                        (ended != slurm.ended.end() ? " " + ended->second : std::string()) +
                        (state.state == "running" ? " while the chunk ran" : " before the chunk started") +
                        ", without a record";
    } else if (state.state == "running") {
        // Without Slurm's word: a task of this host whose process is gone has failed.
        const bool gone = state.host == host && state.pid > 0 && ::kill(state.pid, 0) != 0 && errno == ESRCH;
        // Signal 0 delivers nothing and only tests whether the process exists. ESRCH is required
        // because a process of another user also makes kill fail, with EPERM. The pid must be
        // positive since 0 and negative values address process groups. A process on another host
        // cannot be tested this way, so its chunk stays running.
        report.status = gone ? ChunkStatus::Failed : ChunkStatus::Running;
        report.detail = gone ? "its task (process " + std::to_string(state.pid) + ") ended without a record"
                             : "on " + state.host + (task.empty() ? "" : ", Slurm job " + task);
    } else if (state.state == "done") {
        report.status = ChunkStatus::Failed;
        report.detail = "its record is missing or damaged";
    } else if (!task.empty()) {
        // Reached when Slurm gave no answer and the state file says nothing decisive; the status
        // keeps its default, not started.
        report.detail = "Slurm job " + task;
    }
    return report;
}

MergeReport mergeReport(const FarmPlan& plan, const SlurmView& slurm) {
    MergeReport report;
    // Only the latest submission's merge job is looked up. While it is queued, its state hides the
    // result of an earlier merge.
    const std::string job = plan.slurm.empty() ? std::string() : plan.slurm.back().mergeJob;
    auto queued = job.empty() ? slurm.queued.end() : slurm.queued.find(job);
    if (queued != slurm.queued.end()) {
        const bool pending = queued->second == "PENDING" || queued->second == "REQUEUED";
        report.state = pending ? "waiting" : "running";
        report.detail = "Slurm job " + job + " " + queued->second;
        report.slurmJob = job;
        return report;
    }
    const MergeState last = readMergeState(plan);
    // Kept even after the job has left the queue, so here, unlike a chunk's slurmTask, a job id
    // does not mean that Slurm still lists it.
    report.slurmJob = job;
    report.state = last.state.empty() ? "not run" : last.state;
    if (last.state == "done")
        report.detail = std::to_string(last.written) + " files written, " + std::to_string(last.unchanged) +
                        " already as they were";
    else report.detail = last.reason;
    return report;
}

/// The frames left and the time per frame of the chunks done.
struct Totals {
    int left = 0, total = 0, doneFrames = 0;
    double doneSeconds = 0;
};

// Stale, failed and running chunks all count as left, so doneFrames + left equals total. With 10
// frames done in 50 s, 10 done in 30 s and 5 still running, left is 5 of 25 and the printed time
// per frame is 80 / 20 = 4.000 s.
Totals totalsOf(const std::vector<ChunkReport>& reports) {
    Totals t;
    for (const ChunkReport& r : reports) {
        t.total += r.chunk.frameCount();
        if (r.status == ChunkStatus::Done) {
            t.doneFrames += r.chunk.frameCount();
            t.doneSeconds += r.seconds;
        } else {
            t.left += r.chunk.frameCount();
        }
    }
    return t;
}

}  // namespace

const char* statusName(ChunkStatus status) {
    switch (status) {
        // These words are also the "state" values in the JSON output, so rewording one changes
        // what its readers must match.
        case ChunkStatus::Done: return "done";
        case ChunkStatus::Running: return "running";
        case ChunkStatus::Failed: return "failed";
        case ChunkStatus::NotStarted: return "not started";
        case ChunkStatus::Stale: return "stale";
    }
    return "";
}

namespace {

std::vector<ChunkReport> statusesWith(const FarmPlan& plan, const SlurmView& slurm, bool checkInputs) {
    const std::string host = thisHost();
    std::vector<ChunkFault> missing;
    const std::map<int, ChunkRecord> records = readRecords(plan, missing);
    // One object serves all chunks, so that inputs they share need not be digested again for each.
    InputsNow inputs(plan);
    std::vector<ChunkReport> reports;
    for (const Chunk& chunk : plan.chunks()) {
        auto it = records.find(chunk.index);
        reports.push_back(it != records.end() ? doneReport(plan, chunk, it->second, checkInputs ? &inputs : nullptr)
                                              : pendingReport(plan, chunk, slurm, host));
    }
    return reports;
}

}  // namespace

std::vector<ChunkReport> chunkStatuses(const FarmPlan& plan, bool checkInputs) {
    return statusesWith(plan, askSlurm(plan), checkInputs);
}

int printStatus(const FarmPlan& plan, std::ostream& out) {
    // The queue is asked before the records are read. A chunk that finishes in between then has
    // its record found and is done; in the opposite order it would be missing from both and be
    // reported as failed.
    const SlurmView slurm = askSlurm(plan);
    const std::vector<ChunkReport> reports = statusesWith(plan, slurm, true);
    for (const ChunkReport& r : reports)
        out << "chunk " << r.chunk.index << " frames " << r.chunk.first << "-" << r.chunk.last << ": "
            << statusName(r.status) << (r.detail.empty() ? "" : " (" + r.detail + ")") << "\n";
    const MergeReport merge = mergeReport(plan, slurm);
    out << "merge: " << merge.state << (merge.detail.empty() ? "" : " (" + merge.detail + ")") << "\n";
    const Totals t = totalsOf(reports);
    out << "frames left: " << t.left << " of " << t.total << "\n";
    // Guards the division below, since no frame may be done yet.
    if (t.doneFrames > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s", t.doneSeconds / t.doneFrames);
        out << "time per frame so far: " << text << " (over the "
            << t.doneFrames << (t.doneFrames == 1 ? " frame" : " frames")
            << " of the chunks done, each chunk's start-up included)\n";
    } else {
        out << "time per frame so far: no chunk done yet\n";
    }
    return 0;
}

int printStatusJson(const FarmPlan& plan, std::ostream& out) {
    using Json = nlohmann::ordered_json;
    const SlurmView slurm = askSlurm(plan);
    const std::vector<ChunkReport> reports = statusesWith(plan, slurm, true);
    Json chunks = Json::array();
    for (const ChunkReport& r : reports) {
        Json chunk = {{"index", r.chunk.index},
                      {"frames", {r.chunk.first, r.chunk.last}},
                      {"state", statusName(r.status)},
                      {"reason", r.detail}};
        // Stale reports carry seconds as well, so the status is tested rather than the value.
        if (r.status == ChunkStatus::Done) chunk["seconds"] = r.seconds;
        if (!r.slurmTask.empty()) chunk["slurmJob"] = r.slurmTask;
        chunks.push_back(chunk);
    }
    const MergeReport merge = mergeReport(plan, slurm);
    Json mergeJson = {{"state", merge.state}, {"reason", merge.detail}};
    if (!merge.slurmJob.empty()) mergeJson["slurmJob"] = merge.slurmJob;
    const Totals t = totalsOf(reports);
    // Without a finished frame, secondsPerFrame is a default-constructed Json, which prints as
    // null; the key itself is present either way.
    const Json json = {{"out", plan.outDir},
                       {"chunks", chunks},
                       {"merge", mergeJson},
                       {"framesLeft", t.left},
                       {"framesTotal", t.total},
                       {"secondsPerFrame", t.doneFrames > 0 ? Json(t.doneSeconds / t.doneFrames) : Json()}};
    // Names and reasons are a user's: bytes that are not UTF-8 are replaced, not thrown.
    out << runner::jsonDump(json) << "\n";
    return 0;
}

}  // namespace farm
