// tenvik-farm: a long run of tenvik-run split into chunks of frames over a scheduler (Slurm,
// or any other through printed command lines), and merged into one run's files.
//
//   tenvik-farm submit SCENE.json --out DIR --chunk N [run options] [--scheduler slurm|print]
//                      [--sbatch ARG]... [--resume] [--parsable]
//   tenvik-farm status DIR [--json]
//   tenvik-farm merge DIR
//   tenvik-farm task DIR K     (what each scheduled task runs)
//
// Exit status: 0 done; 1 for a bad command line, scene or farm run, or a chunk that failed.
#include <exception>
#include <iostream>
#include <ostream>

#include "farm/cli.h"
#include "farm/merge/merge.h"
#include "farm/plan.h"
#include "farm/status.h"
#include "farm/submit.h"
#include "farm/task.h"

#ifndef TENVIK_VERSION
#define TENVIK_VERSION "unknown"
#endif

namespace {

int runCommand(const farm::FarmCommand& command) {
    using Kind = farm::FarmCommand::Kind;
    switch (command.kind) {
        case Kind::Help: std::cout << farm::farmHelpText(); return 0;
        case Kind::Version: std::cout << "tenvik-farm " << TENVIK_VERSION << "\n"; return 0;
        case Kind::Submit: return farm::submit(command.submit);
        default: break;
    }
    const farm::FarmPlan plan = farm::readPlan(command.dir);
    if (command.kind == Kind::Status)
        return command.json ? farm::printStatusJson(plan, std::cout) : farm::printStatus(plan, std::cout);
    // -q: the closing lines of a merge or task go nowhere; faults and warnings still to stderr.
    std::ostream quiet(nullptr);
    std::ostream& out = command.quiet ? quiet : std::cout;
    if (command.kind == Kind::Merge) return farm::merge(plan, out);
    return farm::runTask(plan, command.chunk, out);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        farm::FarmCommand command;
        try {
            command = farm::parseFarmLine(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const runner::LineFault& fault) {
            std::cerr << "tenvik-farm: " << fault.text << "\n";
            if (fault.pointToHelp) std::cerr << "Run tenvik-farm --help for the commands and options.\n";
            return 1;
        }
        return runCommand(command);
    } catch (const std::exception& e) {
        std::cerr << "tenvik-farm: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "tenvik-farm: unexpected failure\n";
        return 1;
    }
}
