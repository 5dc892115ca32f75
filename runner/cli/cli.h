// The runner's command line (see README: "The runner's options").
#ifndef TENVIK_RUNNER_CLI_H
#define TENVIK_RUNNER_CLI_H

#include <optional>
#include <string>
#include <vector>

#include "runner/scene/scene_loader.h"

namespace runner {

struct RunOptions {
    std::string scenePath;        ///< empty: the bundled example scene
    std::string outDir = "tenvik-out";
    std::optional<FrameRange> frames;
    std::string pluginPath;       ///< empty: the one built beside the runner
    std::string saveScenePath;    ///< empty: none
    std::vector<std::string> hostLacks;
    bool png = false;
    bool pngWeights = false;      ///< --png weights: colour the output by its weight map
    std::string tracePath;        ///< empty: no trace
    bool quiet = false;
    bool cachePc2 = false;        ///< --cache pc2: DIR/T.pc2 and DIR/T_rest.obj per target
    bool cacheGlb = false;        ///< --cache glb: DIR/scene.glb
    bool noObj = false;           ///< --no-obj: no per-frame OBJ files
    std::string reportPath;       ///< --report FILE.json; empty: none
    bool viewer = false;          ///< --viewer: DIR/index.html
    /// Keep the run's recording (runner/outputs/run_record.h) in this file, e.g. a farm chunk's,
    /// for the whole-run outputs to be made from it later; empty: none kept. No option sets
    /// it yet.
    std::string recordingPath;
    bool version = false;         ///< --version: print the versions and exit
    int threads = 0;              ///< --threads N: every effect's Threads control; 0: the effects' own
    bool strict = false;          ///< --strict: a warning ends the run with exit status 3
    bool clean = false;           ///< --clean: remove the files named like this run's outputs first
    /// --frame-digits N (a farm chunk's): frame names at least N characters wide; 0: the run's own
    int frameDigits = 0;
};

struct CommandLine {
    enum class Outcome { Run, Exit };
    Outcome outcome = Outcome::Run;
    int exitStatus = 0;  ///< for Exit: 0 after --help, 1 after a bad command line
    RunOptions options;
};

/// Parses the arguments; help and errors are printed here (help on standard output,
/// errors on standard error, in the runner's own words with what was expected).
CommandLine parseCommandLine(int argc, const char* const* argv);

/// The --help text: lines of at most 80 columns.
std::string helpText();

/// The largest --threads value taken.
constexpr int kMaxThreads = 1024;

/// "A:B" with integers A <= B; nullopt otherwise.
std::optional<FrameRange> parseFrameRange(const std::string& text);

}  // namespace runner

#endif
