/*
 * Runs a private one-node Slurm cluster for the life of one object. The constructor writes a key
 * and a slurm.conf into a fresh folder, spawns munged, then slurmctld and slurmd, and returns once
 * sinfo reports the node idle. The order matters: the Slurm daemons authenticate through munged's
 * socket, so it must exist before they start. SLURM_CONF is set for the whole process, so one
 * process can use one such cluster at a time. The destructor and the failed waits all end in
 * stopAll, which copes with a partly started cluster because a pid of -1 is skipped.
 */
#include "slurm_cluster.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "farm/process.h"
#include "support/test_paths.h"

extern char** environ;

namespace farmtest {
namespace {

namespace fs = std::filesystem;

// Searches fixed folders instead of PATH, so daemons in sbin are found even when PATH leaves those
// folders out. The first executable match wins; an empty string means there is none.
std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

pid_t start(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in the order they are added: output must become descriptor 1
    // before descriptor 2 is made a copy of it. The file's folder has to exist already, since
    // O_CREAT makes only the file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlives the spawn call; the cast only
    // satisfies the C signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a full path. It returns the error number
    // itself, which is why strerror gets the result and not errno.
    const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    return pid;
}

/// Stops one daemon this process started: SIGTERM, then SIGKILL after a few seconds.
void stop(pid_t& pid) {
    // To kill, 0 means the whole process group and -1 every process it may signal, so a daemon
    // that was never started must not get that far.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // 100 polls 50 ms apart give the daemon about 5 seconds to end by itself. waitpid with WNOHANG
    // returns 0 while it still runs and the pid once it has been reaped.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

/// A TCP port free on this machine now (the kernel's choice).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the chosen number back into the same
    // structure.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port for the test cluster");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string shortHostName() {
    // Zero-filled and passed one byte short, so the name ends in a null even if it was cut.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host = name;
    // "box.lan" gives "box"; without a dot, find returns npos and substr keeps the whole name.
    return host.substr(0, host.find('.'));
}

}  // namespace

std::string SlurmCluster::unavailableReason() {
    if (::geteuid() != 0) return "the test cluster's daemons run as root, and this is not root";
    for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "sinfo"})
        if (findProgram(program).empty())
            return std::string(program) + " is not installed (slurm-wlm and munge; .ci/setup.sh installs them)";
    return "";
}

SlurmCluster::SlurmCluster() {
    dir_ = testsupport::makeTempDir("farm-slurm");
    // munged refuses a socket folder that others may write into; the others may enter it.
    ::chmod(dir_.c_str(), 0711);
    // start opens its output files in log, so the folders must be there before the first daemon.
    for (const char* sub : {"state", "spool", "log"}) fs::create_directories(fs::path(dir_) / sub);
    const std::string key = dir_ + "/munge.key";
    {
        std::random_device random;
        std::string bytes(1024, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        testsupport::writeFile(key, bytes);
        ::chmod(key.c_str(), 0600);
    }
    const std::string socket = dir_ + "/munge.socket";
    munged_ = start({findProgram("munged"), "--foreground", "--force", "--key-file=" + key, "--socket=" + socket,
                     "--pid-file=" + dir_ + "/munged.pid", "--seed-file=" + dir_ + "/munged.seed",
                     "--log-file=" + dir_ + "/log/munged.log"},
                    dir_ + "/log/munged.out");
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(socket)) {
        // The logs are read before stopAll deletes their folder. stopAll is called by hand because
        // the destructor does not run for an object whose constructor throws.
        const std::string why = "munged did not start: " + logs();
        stopAll();
        throw std::runtime_error(why);
    }

    const std::string host = shortHostName();
    // hardware_concurrency may return 0 when the count is unknown; the node then gets one CPU.
    const unsigned cpus = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
    const std::string conf = dir_ + "/slurm.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a daemon reads it. The same host name has to stand in SlurmctldHost and NodeName.
    std::ofstream(conf) << "ClusterName=tenvikfarmtest\n"
                        << "SlurmctldHost=" << host << "(127.0.0.1)\n"
                        << "SlurmctldPort=" << freePort() << "\n"
                        << "SlurmdPort=" << freePort() << "\n"
                        << "SlurmUser=root\nSlurmdUser=root\n"
                        << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << socket << "\n"
                        << "StateSaveLocation=" << dir_ << "/state\n"
                        << "SlurmdSpoolDir=" << dir_ << "/spool\n"
                        << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
                        << "SlurmdPidFile=" << dir_ << "/slurmd.pid\n"
                        << "SlurmctldLogFile=" << dir_ << "/log/slurmctld.log\n"
                        << "SlurmdLogFile=" << dir_ << "/log/slurmd.log\n"
                        << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                        << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
                        << "ReturnToService=2\nMpiDefault=none\nSwitchType=switch/none\n"
                        << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                        << "JobCompType=jobcomp/none\nKillWait=5\nMinJobAge=2\n"
                        << "NodeName=" << host << " NodeAddr=127.0.0.1 CPUs=" << cpus << " State=UNKNOWN\n"
                        << "PartitionName=farm Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
    ::setenv("SLURM_CONF", conf.c_str(), 1);
    // -D keeps the daemon in the foreground, so the pid kept here is the daemon's own and stop can
    // signal and reap it.
    slurmctld_ = start({findProgram("slurmctld"), "-D", "-i", "-f", conf}, dir_ + "/log/slurmctld.out");
    slurmd_ = start({findProgram("slurmd"), "-D", "-f", conf}, dir_ + "/log/slurmd.out");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const farm::ProcessResult info = farm::runProcess({"sinfo", "-h", "-o", "%T"}, true);
        // A prefix test, so the newline after the state does no harm. A failing sinfo counts as
        // not ready yet and is tried again until the 30 seconds are over.
        if (info.status == 0 && info.out.rfind("idle", 0) == 0) break;
        if (std::chrono::steady_clock::now() > until) {
            const std::string why = "the test cluster's node did not come up: " + info.out + info.err + logs();
            stopAll();
            throw std::runtime_error(why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

SlurmCluster::~SlurmCluster() { stopAll(); }

// Stops in the reverse of the starting order, so munged outlives the daemons that authenticate
// through it. A second call does nothing more to daemons or folder, as the pids and dir_ are
// reset.
void SlurmCluster::stopAll() {
    stop(slurmd_);
    stop(slurmctld_);
    stop(munged_);
    ::unsetenv("SLURM_CONF");
    // The error_code overload reports failure without throwing, which matters in a call from the
    // destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
    dir_.clear();
}

bool SlurmCluster::waitForEmptyQueue(double timeoutSeconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < until) {
        // A failed squeue also prints no jobs, so its status is checked too; otherwise an
        // unreachable controller would look like an empty queue.
        const farm::ProcessResult queue = farm::runProcess({"squeue", "-h"}, true);
        if (queue.status == 0 && queue.out.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::string SlurmCluster::logs() const {
    std::string text;
    for (const char* name :
         {"munged.out", "munged.log", "slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log"}) {
        const std::string path = dir_ + "/log/" + name;
        // When munged fails to start, the Slurm daemons have no logs yet, so absent files are
        // passed over.
        if (!fs::exists(path)) continue;
        std::string log = testsupport::readFile(path);
        // Keeps the last 3000 bytes, where the reason for a failure is most likely to stand.
        if (log.size() > 3000) log = log.substr(log.size() - 3000);
        text += "\n--- " + std::string(name) + "\n" + log;
    }
    return text;
}

}  // namespace farmtest
