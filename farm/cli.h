// tenvik-farm's command line: its commands and options in the runner's table form
// (runner/cli/option_table.h), read by the same scanner; the runner options given to submit
// are kept as given and checked by the runner's own parser.
#ifndef TENVIK_FARM_CLI_H
#define TENVIK_FARM_CLI_H

#include <string>
#include <vector>

#include "farm/submit.h"

namespace farm {

/// What a tenvik-farm line asks for.
struct FarmCommand {
    enum class Kind { Help, Version, Submit, Status, Merge, Task };
    Kind kind = Kind::Help;
    bool quiet = false;      ///< -q, --quiet: no closing lines; faults and warnings still told
    SubmitOptions submit;    ///< for submit
    std::string dir;         ///< for status, merge and task: the farm run's --out folder
    int chunk = 0;           ///< for task: the chunk, from 1
    bool json = false;       ///< status --json: one JSON object instead of the lines
};

/// Reads the arguments (without the program's name). Throws runner::LineFault at the first
/// fault, in the farm's words with what was expected.
FarmCommand parseFarmLine(const std::vector<std::string>& args);

/// The -h text: lines of at most 80 columns, two examples, the reference's name.
std::string farmHelpText();

}  // namespace farm

#endif
