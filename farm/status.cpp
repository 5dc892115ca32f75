/*
 * Decides what each chunk of a plan is doing and prints it with totals. Slurm is asked once for
 * the whole plan; then each chunk's evidence is weighed in a fixed order: a matching record,
 * Slurm's queue, a failed state, Slurm's silence about a known job, and last the rest of the state
 * file. printStatus sums up the resulting reports, and submit uses the same reports to avoid
 * queueing a chunk twice.
 */
#include "farm/status.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

#include "farm/farm_error.h"
#include "farm/process.h"
#include "farm/record.h"
#include "farm/task.h"

namespace farm {
namespace {

std::string thisHost() {
    // The array starts zeroed and gethostname is given one byte less, so even a name cut short
    // stays terminated.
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

// answered stays false when there is no array job, no squeue, or no usable reply. chunkStatuses
// must then not take a job's absence from the view as its end.
SlurmView askSlurm(const FarmPlan& plan) {
    SlurmView view;
    std::vector<std::string> jobs;
    for (const SlurmSubmission& s : plan.slurm)
        if (!s.arrayJob.empty()) jobs.push_back(s.arrayJob);
    if (jobs.empty() || !onPath("squeue")) return view;
    std::string list;
    // Jobs 12 and 15 give "12,15", so one query covers every submission.
    for (const std::string& job : jobs) list += (list.empty() ? "" : ",") + job;
    // -r: one line per array task, also for the pending ones.
    const ProcessResult queue = runProcess({"squeue", "-h", "-r", "-j", list, "-o", "%i %T"}, true);
    // squeue fails for a job list that it no longer knows at all: then nothing is queued.
    if (!queue.started) return view;
    const bool unknownJobs = queue.err.find("Invalid job id") != std::string::npos;
    // Any other failure says nothing about the jobs, so the view stays unanswered instead of
    // looking like an empty queue.
    if (queue.status != 0 && !unknownJobs) return view;
    view.answered = true;
    std::istringstream lines(queue.out);
    std::string id, state;
    while (lines >> id >> state) view.queued[id] = state;
    if (onPath("sacct")) {
        // -X leaves out job steps and -P puts '|' between the fields, as in "12_3|COMPLETED". When
        // sacct fails, only the end state is lost from the detail text; the status does not depend
        // on it.
        const ProcessResult acct = runProcess({"sacct", "-n", "-X", "-P", "-j", list, "-o", "JobID,State"}, true);
        if (acct.started && acct.status == 0) {
            std::istringstream rows(acct.out);
            std::string row;
            while (std::getline(rows, row)) {
                const size_t bar = row.find('|');
                if (bar == std::string::npos) continue;
                std::string s = row.substr(bar + 1);
                // Without a space find gives npos, and the whole word is kept.
                s = s.substr(0, s.find(' '));  // "CANCELLED by 0"
                view.ended[row.substr(0, bar)] = s;
            }
        }
    }
    return view;
}

/// The Slurm array task that last ran (or runs) the chunk: "JOB_INDEX", or empty.
std::string slurmTaskOf(const FarmPlan& plan, const Chunk& chunk) {
    // Newest submission first: a chunk submitted again after a resume is in several of them, and
    // only its latest task counts. A submission without an array job is passed over.
    for (auto it = plan.slurm.rbegin(); it != plan.slurm.rend(); ++it)
        for (int index : it->chunks)
            if (index == chunk.index && !it->arrayJob.empty()) return it->arrayJob + "_" + std::to_string(index);
    return "";
}

std::string formatSeconds(double seconds) {
    char text[64];
    // 42.5 prints as "42.5 s"; 125.9 is cut to 125 and prints as "2:05".
    if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    return text;
}

}  // namespace

const char* statusName(ChunkStatus status) {
    switch (status) {
        case ChunkStatus::Done: return "done";
        case ChunkStatus::Running: return "running";
        case ChunkStatus::Failed: return "failed";
        case ChunkStatus::NotStarted: return "not started";
    }
    return "";
}

std::vector<ChunkReport> chunkStatuses(const FarmPlan& plan) {
    const SlurmView slurm = askSlurm(plan);
    const std::string host = thisHost();
    std::vector<ChunkReport> reports;
    for (const Chunk& chunk : plan.chunks()) {
        ChunkReport report;
        report.chunk = chunk;
        try {
            const ChunkRecord record = readRecord(plan.recordPath(chunk));
            // A record of other frames than the plan now gives this chunk does not count. It falls
            // through to the evidence below, as an unreadable record does by its exception.
            if (record.first == chunk.first && record.last == chunk.last) {
                report.status = ChunkStatus::Done;
                report.seconds = record.seconds;
                report.detail = "on " + record.host + " in " + formatSeconds(record.seconds);
                reports.push_back(report);
                continue;
            }
        } catch (const FarmError&) {
        }
        const ChunkState state = readChunkState(plan, chunk);
        const std::string task = slurmTaskOf(plan, chunk);
        auto queued = task.empty() ? slurm.queued.end() : slurm.queued.find(task);
        // The queue comes before the state file, which may still say "failed" from an earlier
        // attempt while a new task waits.
        if (queued != slurm.queued.end()) {
            const bool pending = queued->second == "PENDING" || queued->second == "REQUEUED";
            report.status = pending ? ChunkStatus::NotStarted : ChunkStatus::Running;
            report.detail = "Slurm job " + task + " " + queued->second;
            // Set only in this branch: submit takes a filled slurmTask as a reason to leave the
            // chunk out of a new array and to let the merge wait for its job.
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
            // Signal 0 is not delivered and only tests whether the process exists. ESRCH means it
            // is gone, while EPERM would mean that it lives under another user. A process of
            // another host cannot be tested from here, so its chunk stays running.
            report.status = gone ? ChunkStatus::Failed : ChunkStatus::Running;
            report.detail = gone ? "its task (process " + std::to_string(state.pid) + ") ended without a record"
                                 : "on " + state.host + (task.empty() ? "" : ", Slurm job " + task);
        } else if (state.state == "done") {
            // The task writes "done" only after its record, so this state without a matching
            // record means that the record was lost or altered later.
            report.status = ChunkStatus::Failed;
            report.detail = "its record is missing or damaged";
        } else {
            // A task can be named here only when Slurm did not answer; otherwise one of the
            // branches above has taken the chunk.
            report.status = ChunkStatus::NotStarted;
            if (!task.empty()) report.detail = "Slurm job " + task;
        }
        reports.push_back(report);
    }
    return reports;
}

int printStatus(const FarmPlan& plan, std::ostream& out) {
    const std::vector<ChunkReport> reports = chunkStatuses(plan);
    int left = 0, total = 0, doneFrames = 0;
    double doneSeconds = 0;
    for (const ChunkReport& r : reports) {
        out << "chunk " << r.chunk.index << " frames " << r.chunk.first << "-" << r.chunk.last << ": "
            << statusName(r.status) << (r.detail.empty() ? "" : " (" + r.detail + ")") << "\n";
        total += r.chunk.frameCount();
        if (r.status == ChunkStatus::Done) {
            doneFrames += r.chunk.frameCount();
            doneSeconds += r.seconds;
        } else {
            // A chunk counts as a whole: a running or failed one leaves all its frames, however
            // many were written.
            left += r.chunk.frameCount();
        }
    }
    out << "frames left: " << left << " of " << total << "\n";
    // The test also guards the division. The mean is weighted by frames: 10 frames in 50 s and 5
    // frames in 40 s give 90 / 15 = "6.000 s".
    if (doneFrames > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s", doneSeconds / doneFrames);
        out << "time per frame so far: " << text << " (over the " << doneFrames
            << " frames of the chunks done, each chunk's start-up included)\n";
    } else {
        out << "time per frame so far: no chunk done yet\n";
    }
    return 0;
}

}  // namespace farm
