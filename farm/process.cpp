/*
 * Starts programs with posix_spawn straight from argument vectors and turns the way they end into
 * one status number. runProcess does everything in one call and can collect the output through
 * pipes, while ChildProcess starts a program that writes to a file and leaves the waiting to
 * wait(). ChildProcess shares two process-wide variables with the signal handler, which is how a
 * stop signal reaches the child once catchStopSignals() has been called. There is one slot for the
 * child's pid, so the forwarding serves one ChildProcess at a time.
 */
#include "farm/process.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "farm/farm_error.h"

// Handed to both spawn calls, so children inherit this process's environment.
extern char** environ;

namespace farm {
namespace {

// The pointers borrow the strings' memory: argv must outlive them unchanged. The spawn functions
// take non-const pointers, hence the cast, and need the null pointer to find the end.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// An exit with 3 gives 3, and a death by SIGTERM (15) gives 143, as shells report it.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// A caught stop signal interrupts waitpid with EINTR. Without the retry the child's status would
// be lost while it is still running.
int waitFor(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return statusOf(raw);
}

/// Reads both pipes to their ends (alternately, so neither fills up and blocks the child).
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    char buffer[65536];
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // select overwrites the set with the ready descriptors, so it is filled again each round.
        fd_set set;
        FD_ZERO(&set);
        if (outOpen) FD_SET(outFd, &set);
        if (errOpen) FD_SET(errFd, &set);
        if (::select((outFd > errFd ? outFd : errFd) + 1, &set, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Reads at most once per pipe that select found ready, so it does not wait on one while
        // the other fills. Zero bytes mean the end; an error other than EINTR also counts as the
        // end, or the loop would not finish.
        auto readOne = [&](int fd, bool& open, std::string& into) {
            if (!open || !FD_ISSET(fd, &set)) return;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) into.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) open = false;
        };
        readOne(outFd, outOpen, out);
        readOne(errFd, errOpen, err);
    }
}

// Shared with a signal handler, hence the type. 0 means no child, and no signal yet.
volatile std::sig_atomic_t childPid = 0;
volatile std::sig_atomic_t receivedSignal = 0;

// Uses only an assignment and kill, which are allowed in a signal handler; allocation or stream
// output here would not be.
extern "C" void forwardSignal(int signal) {
    receivedSignal = signal;
    if (childPid > 0) ::kill(static_cast<pid_t>(childPid), signal);
}

}  // namespace

// An empty argument becomes '' because it would otherwise vanish from the line.
std::string shellQuote(const std::string& argument) {
    bool plain = !argument.empty();
    // The cast matters for bytes above 127, as in UTF-8 names: isalnum is undefined for negative
    // values.
    for (char c : argument)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./:=@%+,", c))) plain = false;
    if (plain) return argument;
    std::string quoted = "'";
    for (char c : argument) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string shellLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + shellQuote(a);
    return line;
}

// Needs at least one element in argv. A failure to start is returned in startError, not thrown.
ProcessResult runProcess(const std::vector<std::string>& argv, bool captureOutput) {
    ProcessResult result;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
        // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 as
        // 1 and 2 stay open there.
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            result.startError = std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    }
    std::vector<char*> args = argumentPointers(argv);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go before drain(), which would otherwise never see the end of
    // the pipes.
    if (captureOutput) {
        ::close(outPipe[1]);
        ::close(errPipe[1]);
    }
    if (spawned != 0) {
        result.startError = std::strerror(spawned);
        if (captureOutput) {
            ::close(outPipe[0]);
            ::close(errPipe[0]);
        }
        return result;
    }
    result.started = true;
    if (captureOutput) {
        // Drained before waiting: a child blocked on a full pipe would never exit.
        drain(outPipe[0], errPipe[0], result.out, result.err);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
    }
    result.status = waitFor(pid);
    // posix_spawnp reports a program that cannot be executed as exit status 127.
    if (result.status == 127 && !onPath(argv[0]) && argv[0].find('/') == std::string::npos) {
        result.started = false;
        result.startError = "not found on PATH";
    }
    return result;
}

bool onPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last entry through: "/bin:" yields "/bin" and then "", which stands for
    // the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat info {};
        // Directories can pass the X_OK test too, so the candidate must also be a regular file.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
    // Appending keeps what earlier attempts wrote to the same file.
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw FarmError("cannot write " + outputPath + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char*> args = argumentPointers(argv);
    pid_t pid = 0;
    // Unlike runProcess this does not search PATH, so argv[0] has to be a path.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (spawned != 0) throw FarmError("cannot start " + argv[0] + ": " + std::strerror(spawned));
    pid_ = pid;
    childPid = pid;
    // A signal that came before the child's pid was known is passed on now.
    if (receivedSignal) ::kill(pid, receivedSignal);
}

int ChildProcess::wait() {
    const int status = waitFor(pid_);
    // Cleared so that a later stop signal is not sent to a pid the OS may have given to another
    // process.
    childPid = 0;
    return status;
}

// SA_RESTART is not set, so blocking calls return with EINTR; waitFor and drain retry for that
// reason.
void catchStopSignals() {
    struct sigaction forward {};
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &forward, nullptr);
}

int stopSignal() { return receivedSignal; }

}  // namespace farm
