/*
 * Turns the words after the program's name into a FarmCommand, or throws LineFault, and builds the
 * help text from the same option table. parseFarmLine looks for a plain help request, then has the
 * runner's scanner split the line into options and positionals, which Operands collects during the
 * scan. Options are applied only after that, because each is checked against the command it was
 * given to. checkOperands comes last, as it needs the values the options have set. A given option
 * is tied to its table entry by the address of its form.
 */
#include "farm/cli.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>

#include "farm/plan.h"
#include "runner/cli/cli.h"
#include "runner/cli/suggest.h"

namespace farm {
namespace {

using runner::GivenOption;
using runner::LineFault;
using runner::OptionSpec;
using Kind = FarmCommand::Kind;

/// FarmOption::commands: the commands that take an option.
enum : unsigned { kSubmit = 1, kStatus = 2, kMerge = 4, kTask = 8, kAny = 15 };

/// One option of tenvik-farm: how it is written and told, the commands that take it, and
/// what its value sets once checked (apply throws LineFault).
struct FarmOption {
    OptionSpec form;
    // Command bits or'ed together; applyOption tests them against CommandName::bit.
    unsigned commands;
    // A plain function pointer is enough, as the lambdas in kOptions capture nothing.
    void (*apply)(FarmCommand& command, const GivenOption& given);
};

// Returns a reference into g, which callers copy into the command. The form's expected text must
// not be null, since the message appends it. Refusing an empty value lets checkOperands read an
// empty outDir as --out not given.
const std::string& path(const GivenOption& g) {
    if (g.value.empty()) throw LineFault{g.shown + ": the path is empty; expected " + g.form->expected, false};
    return g.value;
}

// Case is ignored: SLURM is stored as slurm, the lower-case form that checkOperands later compares
// with print.
void applyScheduler(FarmCommand& c, const GivenOption& g) {
    std::string name = g.value;
    // A plain char may be negative for a non-ASCII byte, which tolower does not accept, hence the
    // cast through unsigned char.
    for (char& letter : name) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (name == "slurm" || name == "print") {
        c.submit.scheduler = name;
        return;
    }
    const std::string nearest = runner::nearestName(name, {"slurm", "print"});
    // The false is pointToHelp: main then prints the message without the line about --help. The
    // value is shown as typed, not lowered.
    throw LineFault{g.shown + " needs slurm (a job array and a merge job) or print (command lines for any other "
                        "scheduler), not " + (g.value.empty() ? std::string("an empty value") : g.value) +
                        (nearest.empty() ? std::string() : " (did you mean " + g.shown + " " + nearest + "?)"),
                    false};
}

constexpr const char* kSubmitGroup = "Submit";
constexpr const char* kStatusGroup = "Status";
constexpr const char* kGeneral = "General";

// Every option of tenvik-farm, once. The order is -h's; the runner options that submit
// passes on come from the runner's own table.
const FarmOption kOptions[] = {
    {{"out", 0, "DIR", "the folder of the merged run", "shots", runner::kPathValue,
      "the folder of the merged run, as tenvik-run --out; the chunks work in DIR/.farm/", kSubmitGroup},
     kSubmit, [](FarmCommand& c, const GivenOption& g) { c.submit.outDir = path(g); }},
    {{"chunk", 0, "N", "the frames per chunk", "10", 0, "frames per chunk (the last may be shorter)", kSubmitGroup},
     kSubmit,
     [](FarmCommand& c, const GivenOption& g) {
         // The range from 1 to INT32_MAX fits the cast to int, and leaves 0 for checkOperands to
         // read as --chunk not given.
         c.submit.chunkSize = static_cast<int>(runner::wholeNumber(g.value, 1, INT32_MAX, g.shown, "frames"));
     }},
    {{"scheduler", 0, "slurm|print", "slurm or print", "print", 0,
      "slurm (default): one job array and a merge job after it; print: one command line per task, then the "
      "merge's, for any other scheduler", kSubmitGroup},
     kSubmit, applyScheduler},
    {{"sbatch", 0, "ARG", "an option for sbatch", "--partition=render", runner::kRepeatable | runner::kDashValue,
      "passed on to sbatch (repeatable), e.g. --sbatch=--partition=render", kSubmitGroup},
     kSubmit, [](FarmCommand& c, const GivenOption& g) { c.submit.sbatchArguments.push_back(g.value); }},
    {{"resume", 0, nullptr, nullptr, nullptr, 0, "submit only the chunks without a complete record", kSubmitGroup},
     kSubmit, [](FarmCommand& c, const GivenOption&) { c.submit.resume = true; }},
    {{"parsable", 0, nullptr, nullptr, nullptr, 0, "print only the job ids, ARRAY;MERGE (as sbatch --parsable)",
      kSubmitGroup},
     kSubmit, [](FarmCommand& c, const GivenOption&) { c.submit.parsable = true; }},
    {{"runner", 0, "PATH", "the path of tenvik-run", "/opt/tenvik/bin/tenvik-run", runner::kPathValue,
      "the tenvik-run every task runs; default the one beside tenvik-farm", kSubmitGroup},
     kSubmit, [](FarmCommand& c, const GivenOption& g) { c.submit.runnerPath = path(g); }},
    {{"json", 0, nullptr, nullptr, nullptr, 0, "the same as one JSON object", kStatusGroup},
     kStatus, [](FarmCommand& c, const GivenOption&) { c.json = true; }},
    {{"quiet", 'q', nullptr, nullptr, nullptr, 0, "no closing lines (faults and warnings are still told)", kGeneral},
     kAny, [](FarmCommand& c, const GivenOption&) { c.quiet = c.submit.quiet = true; }},
    {{"version", 'V', nullptr, nullptr, nullptr, 0, "print tenvik-farm's version", kGeneral},
     kAny, [](FarmCommand& c, const GivenOption&) { c.kind = Kind::Version; }},
    {{"help", 'h', nullptr, nullptr, nullptr, 0, "print this help", kGeneral},
     kAny, [](FarmCommand& c, const GivenOption&) { c.kind = Kind::Help; }},
};

// Compares addresses, not names, so a copied OptionSpec would not be found. Null means the form is
// from the runner's table, and applyOption then treats the option as one for submit.
const FarmOption* farmEntry(const OptionSpec* form) {
    for (const FarmOption& entry : kOptions)
        if (&entry.form == form) return &entry;
    return nullptr;
}

/// The farm's options, then the runner's that a user may give to submit (those the farm
/// does not take too, so that they are told apart from unknown ones).
std::vector<const OptionSpec*> scannedOptions() {
    std::vector<const OptionSpec*> forms;
    for (const FarmOption& entry : kOptions) forms.push_back(&entry.form);
    // Serves only to look up names the farm already has. If both tables hold a name, the runner's
    // form is left out and the farm's meaning wins.
    const runner::LineScanner farmOnly(forms);
    for (const OptionSpec* form : runner::runOptionSpecs())
        if (!(form->flags & runner::kHidden) && !farmOnly.findLong(form->name)) forms.push_back(form);
    return forms;
}

/// The runner options that submit passes on: "--frames A:B", "--png[=weights]", ...
std::vector<std::string> passedOn() {
    std::vector<std::string> names;
    for (const OptionSpec* form : runner::runOptionSpecs()) {
        // The same test by which keepRunOption refuses an option, so a refused one is not listed
        // as passed on.
        if (runner::farmUse(*form) == runner::FarmUse::NotTaken) continue;
        std::string name = runner::longName(*form);
        if (form->metavar) name += std::string(" ") + form->metavar;
        // A form with this flag must have an example, as it is appended without a null check.
        if (form->flags & runner::kOptionalWord) name += std::string("[=") + form->example + "]";
        names.push_back(name);
    }
    return names;
}

std::string passedOnList() {
    std::string list;
    for (const std::string& name : passedOn()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Ties a command's word to its Kind and to its bit in FarmOption::commands. The count is exact:
// Operands refuses more words, checkOperands fewer.
struct CommandName {
    const char* name;
    Kind kind;
    unsigned bit;
    const char* operands;  ///< what follows it, for messages
    size_t count;          ///< how many words that is
};

// A fifth command would also need the bit 16, a kAny of 31 (now 1 + 2 + 4 + 8 = 15), and its name
// in the messages and help text that spell the commands out.
constexpr CommandName kCommands[] = {
    {"submit", Kind::Submit, kSubmit, "the scene (e.g. tenvik-farm submit shot.json --out shots --chunk 10)", 1},
    {"status", Kind::Status, kStatus, "the farm run's folder (e.g. tenvik-farm status shots)", 1},
    {"merge", Kind::Merge, kMerge, "the farm run's folder (e.g. tenvik-farm merge shots)", 1},
    {"task", Kind::Task, kTask, "the farm run's folder and the chunk (e.g. tenvik-farm task shots 3)", 2},
};

/// The command and its operands, the positionals in order.
class Operands {
public:
    // Called by the scanner with one positional at a time. The first word picks the command and
    // the rest are its operands: in "task shots 3", task is the command, and shots and 3 are kept
    // as words.
    void operator()(const runner::Positional& p) {
        if (!command_) return command(p.word);
        // In "status shots --json yes", shots already fills the count of 1, so yes is refused;
        // flagBefore lets the message add that --json takes no value.
        if (words_.size() >= command_->count)
            throw LineFault{"\"" + p.word + "\": " + command_->name + " takes " + command_->operands +
                            (p.flagBefore ? "; " + runner::longName(*p.flagBefore) + " takes no value" : std::string())};
        words_.push_back(p.word);
    }

    // Null until a first positional has named a command. The pointer is into kCommands, so it
    // stays valid after this object is gone.
    const CommandName* given() const { return command_; }
    const std::vector<std::string>& words() const { return words_; }

private:
    void command(const std::string& word) {
        // Complete only when no command matched, which is the one case where nearestName reads it.
        std::vector<std::string> names;
        for (const CommandName& c : kCommands) {
            if (word == c.name) return void(command_ = &c);
            names.emplace_back(c.name);
        }
        const std::string nearest = runner::nearestName(word, names);
        throw LineFault{"unknown command " + word +
                        (nearest.empty() ? "; the commands are submit, status, merge and task"
                                         : " (did you mean " + nearest + "?)")};
    }

    const CommandName* command_ = nullptr;
    std::vector<std::string> words_;
};

/// A runner option given to submit: kept as given for the runner's parser, a path made
/// absolute (the tasks run elsewhere); one the farm does not take is refused.
void keepRunOption(FarmCommand& c, const GivenOption& g) {
    if (runner::farmUse(*g.form) == runner::FarmUse::NotTaken)
        throw LineFault{g.shown + " is tenvik-run's, and a farm run does not pass it on; submit passes on " +
                            passedOnList(),
                        false};
    // An empty path skips this branch and goes on as typed, for the runner's parser to judge in
    // checkOperands.
    if ((g.form->flags & runner::kPathValue) && !g.value.empty()) {
        // Name and path become a single word, with the long name whichever way the option was
        // written.
        c.submit.runArguments.push_back(runner::longName(*g.form) + "=" + absolutePath(g.value));
        return;
    }
    c.submit.runArguments.insert(c.submit.runArguments.end(), g.words.begin(), g.words.end());
}

void applyOption(FarmCommand& c, const CommandName& command, const GivenOption& g) {
    const FarmOption* entry = farmEntry(g.form);
    const unsigned commands = entry ? entry->commands : kSubmit;
    // For --json given to merge, kStatus & kMerge is 2 & 4 = 0, so it is refused as an option of
    // status. An option with kAny never gets in here.
    if (!(commands & command.bit)) {
        std::string takers;
        for (const CommandName& other : kCommands)
            if (commands & other.bit) takers += std::string(takers.empty() ? "" : " and ") + other.name;
        throw LineFault{g.shown + " is an option of " + takers + ", not of " + command.name};
    }
    if (entry) entry->apply(c, g);
    else keepRunOption(c, g);
}

/// What a command needs beyond its options' own checks.
void checkOperands(FarmCommand& c, const CommandName& command, const std::vector<std::string>& words) {
    // Operands has already refused surplus words, so past this check words[0] exists, and words[1]
    // too for task.
    if (words.size() < command.count)
        throw LineFault{std::string(command.name) + " needs " + command.operands};
    c.kind = command.kind;
    if (command.kind == Kind::Submit) {
        c.submit.scenePath = words[0];
        if (c.submit.outDir.empty()) throw LineFault{"submit needs --out DIR, the folder of the merged run"};
        if (c.submit.chunkSize == 0) throw LineFault{"submit needs --chunk N, the frames per chunk"};
        // This depends on two options, so it has to wait until all are applied; their order on the
        // line then does not matter.
        if (c.submit.parsable && c.submit.scheduler == "print")
            throw LineFault{"--parsable prints the job ids that Slurm gives; --scheduler print makes no jobs "
                            "(its lines are the tasks themselves)"};
        // The runner's own parser checks what the chunks will be given.
        c.submit.run = runner::parseRunArguments(c.submit.runArguments).options;
    } else {
        c.dir = words[0];
    }
    if (command.kind == Kind::Task) try {
            // Chunks count from 1, so 0 is out of range. Whether the run has a chunk K is not
            // checked here, as the plan is not read yet.
            c.chunk = static_cast<int>(runner::wholeNumber(words[1], 1, INT32_MAX, "K", ""));
        } catch (const LineFault&) {
            // Replaces wholeNumber's own message with one that names the command and shows the
            // word given.
            throw LineFault{"task needs the chunk K as a whole number from 1 up, not " + words[1], false};
        }
}

}  // namespace

FarmCommand parseFarmLine(const std::vector<std::string>& args) {
    FarmCommand c;
    // -h and -V answer whatever else the line holds.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        // A fresh FarmCommand already has the kind Help. Testing the raw words answers help even
        // on a line the scanner would refuse; -V waits for the loop after the scan.
        if (arg == "-h" || arg == "--help") return c;
    }
    Operands operands;
    // Without std::ref the scanner could fill a copy of operands, and the words would be lost
    // here.
    const std::vector<GivenOption> given = runner::LineScanner(scannedOptions()).scan(args, 0, std::ref(operands));
    // Comes before the check for a command, so that -V works alone. If the line holds several such
    // options, the first decides.
    for (const GivenOption& g : given)
        if (const FarmOption* entry = farmEntry(g.form); entry && (entry->form.shortName == 'V' ||
                                                                   entry->form.shortName == 'h')) {
            entry->apply(c, g);
            return c;
        }
    const CommandName* command = operands.given();
    if (!command) throw LineFault{"a command is expected: submit, status, merge or task"};
    for (const GivenOption& g : given) applyOption(c, *command, g);
    checkOperands(c, *command, operands.words());
    // The words as typed, before keepRunOption made paths absolute.
    if (c.kind == Kind::Submit) c.submit.arguments = args;
    return c;
}

std::string farmHelpText() {
    std::vector<const OptionSpec*> forms;
    for (const FarmOption& entry : kOptions) forms.push_back(&entry.form);
    // The names two columns in, as many on a line as fit in 80 columns.
    std::string runOptions, line;
    for (const std::string& name : passedOn()) {
        // The two ones are the space before the name and the comma after it. With 60 characters on
        // the line, a name of 18 gives 80 and still fits; one of 19 gives 81 and starts a new
        // line.
        if (!line.empty() && line.size() + 1 + name.size() + 1 > 80) runOptions += line + "\n", line.clear();
        line += (line.empty() ? " " : "") + (" " + name) + ",";
    }
    // Overwrites the comma after the last name. This needs a non-empty line, so passedOn must
    // return at least one name.
    line.back() = '\n';
    runOptions += line;
    return "Usage: tenvik-farm submit SCENE.json --out DIR --chunk N [options]\n"
           "       tenvik-farm status DIR [--json]\n"
           "       tenvik-farm merge DIR\n"
           "       tenvik-farm task DIR K\n"
           "\n"
           "Splits a tenvik-run of many frames into chunks run by a scheduler (Slurm, or\n"
           "any other through printed command lines) and merges the chunks into the\n"
           "files that one run would have left in DIR.\n"
           "\n"
           "Commands:\n"
           "  submit   plan the chunks, then submit their tasks and the merge after them\n"
           "  status   one line per chunk: done, running, failed, not started or stale\n"
           "  merge    check every chunk, then make DIR as one run would have left it\n"
           "  task     run chunk K (what each scheduled task runs)\n"
           "\n" +
           runner::optionHelp(forms) +
           "\n"
           "Run options of submit, checked as tenvik-run checks them and passed on to\n"
           "every chunk (tenvik-run --help says what each does):\n" +
           runOptions +
           "\n"
           "Examples:\n"
           "  tenvik-farm submit shot.json --out shots --chunk 25 --cache pc2 \\\n"
           "      --sbatch=--partition=render\n"
           "  tenvik-farm submit shot.json --out shots --chunk 10 --scheduler print\n"
           "\n"
           "Exit status: 0 done; 1 a bad command line, scene or farm run, or a chunk\n"
           "that failed or is missing (named, with the --resume command).\n"
           "\n" +
           runner::referenceLines("tenvik-farm.md", "Every command and option", "tenvik-farm");
}

}  // namespace farm
