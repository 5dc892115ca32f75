// Running other programs (the runner, sbatch, squeue) from argument vectors, never through
// a shell, and quoting arguments for the shell command lines that the farm prints.
#ifndef TENVIK_FARM_PROCESS_H
#define TENVIK_FARM_PROCESS_H

#include <string>
#include <vector>

namespace farm {

/// The argument as one word for a POSIX shell: unchanged when it holds only characters no
/// shell treats specially, else in single quotes (a quote inside as '\'').
std::string shellQuote(const std::string& argument);

/// The arguments quoted and joined by spaces.
std::string shellLine(const std::vector<std::string>& argv);

struct ProcessResult {
    bool started = false;
    std::string startError;  ///< why it could not start (not found, not executable)
    int status = -1;         ///< the exit status; 128 + N after signal N
    std::string out;         ///< standard output, when captured
    std::string err;         ///< standard error, when captured
};

/// Runs argv[0] (looked up on PATH when it has no '/') with the arguments and waits for it.
/// captureOutput: its standard output and error are returned rather than passed through.
ProcessResult runProcess(const std::vector<std::string>& argv, bool captureOutput);

/// True when name is an executable on PATH.
bool onPath(const std::string& name);

/// From now on SIGINT, SIGTERM and SIGHUP sent to this process are noted (stopSignal())
/// and passed on to the ChildProcess running, rather than ending this process at once.
void catchStopSignals();
/// The stop signal this process received since catchStopSignals() (0: none).
int stopSignal();

/// A started child whose output goes to a file (appended); with catchStopSignals() it
/// receives the stop signals sent to this process.
class ChildProcess {
public:
    /// Throws FarmError when it cannot start (the OS reason).
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath);
    /// The exit status; 128 + N after signal N.
    int wait();

private:
    int pid_ = -1;
};

}  // namespace farm

#endif
