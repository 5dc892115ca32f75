// Running tenvik-run from tests: scenes written into a fresh directory, the program run on
// them with a fresh copy of the plug-in, its output read back; RunnerFixture, the fixture
// of such tests.
#ifndef TENVIK_TESTS_RUNNER_RUN_HELPERS_H
#define TENVIK_TESTS_RUNNER_RUN_HELPERS_H

#include <array>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_paths.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace runtest {

struct RunResult {
    int status = -1;
    std::string out;  ///< standard output
    std::string err;  ///< standard error
    std::vector<std::string> outLines() const;
    std::vector<std::string> errLines() const;
};

namespace detail {

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline std::string quoted(const std::string& arg) {
    std::string q = "\"";
    for (char c : arg) {
#ifndef _WIN32
        if (c == '"' || c == '\\' || c == '$' || c == '`') q += '\\';
#endif
        q += c;
    }
    return q + "\"";
}

}  // namespace detail

inline std::vector<std::string> RunResult::outLines() const { return detail::splitLines(out); }
inline std::vector<std::string> RunResult::errLines() const { return detail::splitLines(err); }

/// Runs tenvik-run with the arguments (each quoted for the shell), from dir as the working
/// directory; standard output and error are captured in files of dir. shellPrefix runs in
/// the same shell just before the runner (POSIX), e.g. "trap '' XFSZ; prlimit --fsize=4096 ".
inline RunResult runTenvik(const std::string& dir, const std::vector<std::string>& args,
                           const std::string& shellPrefix = "") {
    namespace fs = std::filesystem;
    const std::string outFile = (fs::path(dir) / "stdout.txt").string();
    const std::string errFile = (fs::path(dir) / "stderr.txt").string();
#ifdef _WIN32
    (void)shellPrefix;
    std::string command = "cd /d " + detail::quoted(dir) + " && " + detail::quoted(TENVIK_RUN_PATH);
#else
    std::string command = "cd " + detail::quoted(dir) + " && " + shellPrefix +
                          detail::quoted(TENVIK_RUN_PATH);
#endif
    for (const std::string& arg : args) command += " " + detail::quoted(arg);
    command += " >" + detail::quoted(outFile) + " 2>" + detail::quoted(errFile);
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd /c strips one pair of quotes
#endif
    RunResult result;
    int raw = std::system(command.c_str());
#ifdef _WIN32
    // Under Wine on a loaded machine the command interpreter now and then fails to start
    // (-1, before anything ran): only that is tried again.
    for (int attempt = 1; raw == -1 && attempt < 3; ++attempt) raw = std::system(command.c_str());
    result.status = raw;
#else
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    result.out = testsupport::readFile(outFile);
    result.err = testsupport::readFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return result;
}

/// The points of an OBJ file's `v` lines.
inline std::vector<std::array<double, 3>> readObjPoints(const std::string& path) {
    std::vector<std::array<double, 3>> points;
    for (const std::string& line : detail::splitLines(testsupport::readFile(path))) {
        if (line.rfind("v ", 0) != 0) continue;
        std::istringstream in(line.substr(2));
        std::array<double, 3> p{};
        in >> p[0] >> p[1] >> p[2];
        points.push_back(p);
    }
    return points;
}

/// An OBJ of an n x n grid of points (x = i, y = j), one quad per cell, its heights
/// step * ((7i + 3j) mod period): uneven, so that the relax has work at every frame.
inline std::string unevenGrid(int n, double step, int period) {
    std::string text;
    char line[128];
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "v %d %d %.17g\n", i, j, step * ((i * 7 + j * 3) % period));
            text += line;
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i + 1;
            std::snprintf(line, sizeof line, "f %d %d %d %d\n", a, a + 1, a + n + 1, a + n);
            text += line;
        }
    return text;
}

/// dir/name with the text written into it (directories created); returns the full path.
inline std::string writeIn(const std::string& dir, const std::string& name, const std::string& text) {
    std::string path = (std::filesystem::path(dir) / name).string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::writeFile(path, text);
    return path;
}

/// A test of tenvik-run: a fresh folder (dir_) and a fresh copy of the plug-in (plugin_) of
/// its own, named after the test; run() runs the program there with that plug-in.
class RunnerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        for (char& c : name)
            if (c == '/') c = '-';
        dir_ = testsupport::makeTempDir(name);
        plugin_ = testsupport::freshPluginCopy(name + "-plugin");
    }
    /// Runs tenvik-run in dir_ with args and --plugin plugin_ (shellPrefix: as runTenvik).
    RunResult run(std::vector<std::string> args, const std::string& shellPrefix = "") {
        args.push_back("--plugin");
        args.push_back(plugin_);
        return runTenvik(dir_, args, shellPrefix);
    }
    std::string write(const std::string& name, const std::string& text) { return writeIn(dir_, name, text); }
    std::string path(const std::string& name) const { return (std::filesystem::path(dir_) / name).string(); }
    std::string read(const std::string& name) const { return testsupport::readFile(path(name)); }
    /// The points of an output OBJ in dir_.
    std::vector<std::array<double, 3>> output(const std::string& file) const { return readObjPoints(path(file)); }
    /// A file beside the plug-in's copy (its log, its settings file).
    std::string pluginFile(const std::string& name) const {
        return (std::filesystem::path(plugin_).parent_path() / name).string();
    }

    std::string dir_;
    std::string plugin_;
};

#ifndef _WIN32
/// tenvik-run started in dir with its standard output on a pipe that the test reads line by
/// line, as the lines come; standard error goes to dir/stderr.txt.
class LiveRun {
public:
    LiveRun(const std::string& dir, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            dup2(fds[1], STDOUT_FILENO);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(TENVIK_RUN_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TENVIK_RUN_PATH, argv.data());
            _exit(127);
        }
        close(fds[1]);
        in_ = fdopen(fds[0], "r");
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    ~LiveRun() {
        closeOutput();
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    /// The next line of standard output without its newline (false at its end).
    bool nextLine(std::string& line) {
        char buffer[4096];
        if (!in_ || !fgets(buffer, sizeof buffer, in_)) return false;
        line = buffer;
        all_ += line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }
    void signal(int sig) { kill(pid_, sig); }
    /// Stops reading: the runner's next write to standard output meets a closed pipe.
    void closeOutput() {
        if (in_) fclose(in_);
        in_ = nullptr;
    }
    /// Reads the rest of the output and returns the exit status (-signal when killed).
    int wait() {
        std::string line;
        while (nextLine(line)) {
        }
        int raw = 0;
        waitpid(pid_, &raw, 0);
        waited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }
    /// Everything read from standard output so far, as it came.
    const std::string& all() const { return all_; }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    bool waited_ = false;
    std::string all_;
};
#endif

}  // namespace runtest

#endif
