// The runner's command line: its options, each written once in the table of cli.cpp, which
// drives the scan, the checks, --help, "did you mean" and what tenvik-farm passes on.
#ifndef TENVIK_RUNNER_CLI_H
#define TENVIK_RUNNER_CLI_H

#include <optional>
#include <string>
#include <vector>

#include "runner/cli/option_table.h"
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
    /// --recording FILE (tenvik-farm's chunks): the run's recording (runner/outputs/run_record.h)
    /// kept in this file, for the whole-run outputs to be made from it later; empty: none kept.
    std::string recordingPath;
    bool version = false;         ///< --version: print the versions and exit
    int threads = 0;              ///< --threads N: every effect's Threads control; 0: the effects' own
    bool strict = false;          ///< --strict: a warning ends the run with exit status 3
    bool clean = false;           ///< --clean: remove the files named like this run's outputs first
    bool live = false;            ///< --live: serve the panel and the mesh on a local page instead of running
    int port = 0;                 ///< --port N (with --live); 0: any free port
    /// --frame-digits N (a farm chunk's): frame names at least N characters wide; 0: the run's own
    int frameDigits = 0;
};

/// What tenvik-farm does with a runner option given to its submit command.
enum class FarmUse {
    NotTaken,  ///< refused: it means nothing to a farm run, or the farm has an option of its own
    PassedOn,  ///< every chunk's tenvik-run gets it as given
    Planned,   ///< the farm reads it and gives each chunk its own form (its frames, its files;
               ///< pictures, glb and viewer made at the merge)
};

/// The runner's options as the scanner sees them, in table order, and what the farm does
/// with one of them.
const std::vector<const OptionSpec*>& runOptionSpecs();
FarmUse farmUse(const OptionSpec& form);

/// A runner line read and checked: the options, and each option as given, in order.
struct ParsedRunLine {
    bool help = false;  ///< -h or --help: nothing else was checked
    RunOptions options;
    std::vector<GivenOption> given;
};

/// Reads and checks the arguments (without the program's name). Throws LineFault at the
/// first fault, in the runner's words.
ParsedRunLine parseRunArguments(const std::vector<std::string>& args);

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

/// The closing lines of a tool's help: "WHAT, in the reference:" and the path of the
/// reference FILE it comes with, on a line of its own (and its manual page, installed).
std::string referenceLines(const std::string& file, const std::string& what, const std::string& tool);

/// "A:B" with integers A <= B, or one frame "F" (F:F); nullopt otherwise.
std::optional<FrameRange> parseFrameRange(const std::string& text);

}  // namespace runner

#endif
