/*
 * Reads a tenvik-run command line into RunOptions, led by one table, kOptions, which also supplies
 * the help text and the farm's treatment of each option. LineScanner splits the words into given
 * options and hands the others to SceneWord; each given option is then matched to its table entry,
 * whose apply checks the value and stores it. Rules between options are checked last, once all
 * values are in place. A fault travels as a thrown LineFault up to parseCommandLine, which prints
 * it and sets exit status 1.
 */
#include "runner/cli/cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "host/host_codes.h"
#include "runner/cli/suggest.h"
#include "runner/files/frame_names.h"
#include "runner/run/driver.h"
#include "runner/run/paths.h"
#include "standin/standin.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

/// One runner option: how it is written and told (form), what the farm does with it, and
/// what its value sets once checked (apply throws LineFault).
struct RunOption {
    // Entries are found again by the address of this member, so pointers handed out by
    // runOptionSpecs must go on pointing into kOptions itself.
    OptionSpec form;
    FarmUse farm;
    // A plain function pointer, so a lambda in the table can capture nothing: all it may use is
    // the options it writes to and the option as given.
    void (*apply)(RunOptions& options, const GivenOption& given);
};

/// A value that names a file or folder: not empty.
const std::string& path(const GivenOption& g) {
    // An empty value gets this far as "--out=" or as an empty argument. The false is pointToHelp:
    // the message already says what is expected, so no hint to --help follows it.
    if (g.value.empty()) throw LineFault{g.shown + ": the path is empty; expected " + g.form->expected, false};
    return g.value;
}

// tolower is undefined for a negative char other than EOF, hence the cast to unsigned char for
// bytes above 127.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The assignment is also the test: a range that parses is stored and ends the function, and what
// follows only chooses the message.
void applyFrames(RunOptions& o, const GivenOption& g) {
    if ((o.frames = parseFrameRange(g.value))) return;
    // "5:3" has its frames the wrong way round: said so, with the range it means.
    const size_t colon = g.value.find(':', 1);
    // Splits at the same colon as parseFrameRange, so "5:3" becomes "3:5" and "-3:-5" becomes
    // "-5:-3". If the swapped text does not parse either, as with "3:x", the general message is
    // used.
    const std::string swapped =
        colon == std::string::npos ? std::string() : g.value.substr(colon + 1) + ":" + g.value.substr(0, colon);
    if (!swapped.empty() && parseFrameRange(swapped))
        throw LineFault{g.shown + " " + g.value + ": the first frame comes after the last (did you mean " + swapped +
                            "?)",
                        false};
    throw LineFault{g.shown + " needs frames A:B or one frame F, whole numbers (e.g. 1:24 or 5), not " +
                        (g.value.empty() ? std::string("an empty value") : g.value),
                    false};
}

// Each --cache sets one flag and clears none, so giving it twice with pc2 and glb asks for both.
// The case is folded first: "PC2" is taken as pc2.
void applyCache(RunOptions& o, const GivenOption& g) {
    const std::string kind = lowered(g.value);
    if (kind == "pc2" || kind == "glb") {
        (kind == "pc2" ? o.cachePc2 : o.cacheGlb) = true;
        return;
    }
    // Compares the folded text, so a slip typed in capitals can still be matched to a name; an
    // empty result leaves the suggestion out.
    const std::string nearest = nearestName(kind, {"pc2", "glb"});
    throw LineFault{g.shown + " needs a cache kind, pc2 or glb (in any case), not " +
                        (g.value.empty() ? std::string("an empty value") : g.value) +
                        (nearest.empty() ? std::string() : " (did you mean " + g.shown + " " + nearest + "?)"),
                    false};
}

void applyHostLacks(RunOptions& o, const GivenOption& g) {
    // Checked here because a misspelt name would otherwise match nothing in the host. The full
    // list of names is gathered only for the suggestion in the message.
    if (!isHostName(g.value)) {
        std::vector<std::string> names;
        for (const auto& group : standin::nameGroups())
            for (const char* known : group.names) names.emplace_back(known);
        for (const char* known : standin::serviceNames()) names.emplace_back(known);
        throw LineFault{g.shown + ": \"" + g.value + "\" is not a name the host provides" + didYouMean(g.value, names),
                        false};
    }
    // The option is repeatable, so names add up in the order of the line.
    o.hostLacks.push_back(g.value);
}

// wholeNumber throws for anything outside low to high, so the cast loses nothing as long as
// callers pass limits that fit an int, as 1 to 1024 and 0 to 65535 do.
int number(const GivenOption& g, long long low, long long high, const char* what) {
    return static_cast<int>(wholeNumber(g.value, low, high, g.shown, what));
}

// The help line holds 1024 as plain text. A changed limit stops the build here until that text is
// changed too.
static_assert(hostcode::kMaxThreads == 1024, "--threads' help line names the limit");

// optionHelp prints a heading each time the group changes from one entry to the next, so entries
// of one group must stay side by side in the table.
constexpr const char* kOutput = "Output";
constexpr const char* kRunning = "Running";
constexpr const char* kFarm = "Farm";  // hidden: tenvik-farm's chunks

// Every option of tenvik-run, once. The order is --help's.
//
// Adding an option:
//   1. its field, with its default, in RunOptions (cli.h);
//   2. its entry here: names, value and its check in apply, the help line, and what
//      tenvik-farm does with it (FarmUse: PassedOn reaches every chunk as given, and the
//      farm's -h and messages list it; Planned needs the farm's own form in
//      farm/plan.cpp's runnerArguments);
//   3. a case in tests/runner/cli_messages_test.cpp, and its row in docs/tenvik-run.md
//      and the README's table.
// The scan, the checks, --help and "did you mean" need nothing more.
const RunOption kOptions[] = {
    {{"out", 'o', "DIR", "a folder", "tenvik-out", kPathValue,
      "where output files go (created if missing); default tenvik-out", kOutput},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption& g) { o.outDir = path(g); }},
    {{"frames", 0, "A:B", "frames A:B or one frame F", "1:24", 0,
      "evaluate frames A to B (one frame: --frames F) instead of the scene's frames; set-up stays at the "
      "scene's setupFrame", kOutput},
     FarmUse::Planned, applyFrames},
    {{"png", 0, nullptr, "colours the pictures by the weight map", "weights", kOptionalWord,
      "also a picture of every output mesh (T_0001.png); --png=weights (or --png weights) colours the "
      "output by its weight map", kOutput},
     FarmUse::Planned,
     [](RunOptions& o, const GivenOption& g) {
         // takeFlag lets through either no value or exactly "weights", so a value that is not
         // empty needs no further check. --recording-weights sets pngWeights without png, which
         // keeps the weights choice apart from the wish for pictures.
         o.png = true;
         if (!g.value.empty()) o.pngWeights = true;
     }},
    {{"cache", 0, "pc2|glb", "a cache kind, pc2 or glb", "pc2", kRepeatable,
      "also a point cache (repeatable, any case): T.pc2 and T_rest.obj per target, or one scene.glb", kOutput},
     FarmUse::Planned, applyCache},
    {{"no-obj", 0, nullptr, nullptr, nullptr, 0, "no per-frame OBJ files (use with --cache)", kOutput},
     FarmUse::PassedOn, [](RunOptions& o, const GivenOption&) { o.noObj = true; }},
    {{"viewer", 0, nullptr, nullptr, nullptr, 0, "also DIR/index.html, a page that plays the run", kOutput},
     FarmUse::Planned, [](RunOptions& o, const GivenOption&) { o.viewer = true; }},
    {{"report", 0, "FILE.json", "a file name", "report.json", kPathValue, "per-frame, per-target figures", kOutput},
     FarmUse::Planned, [](RunOptions& o, const GivenOption& g) { o.reportPath = path(g); }},
    {{"save-scene", 0, "FILE", "a file name", "saved.json", kPathValue,
      "the scene written back with each effect's stored block in \"data\"", kOutput},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption& g) { o.saveScenePath = path(g); }},
    {{"trace", 0, "FILE", "a file name", "trace.txt", kPathValue,
      "every call that the plug-in makes into the host", kOutput},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption& g) { o.tracePath = path(g); }},
    {{"clean", 0, nullptr, nullptr, nullptr, 0,
      "first remove from DIR the files named like this run's outputs (other frames or targets of an "
      "earlier run), and no other file", kOutput},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption&) { o.clean = true; }},
    {{"threads", 0, "N", "a thread count", "4", 0,
      "every effect uses N threads (1 to 1024); the settings file beside the plug-in is left as it was",
      kRunning},
     FarmUse::PassedOn,
     [](RunOptions& o, const GivenOption& g) { o.threads = number(g, 1, hostcode::kMaxThreads, "threads"); }},
    {{"strict", 0, nullptr, nullptr, nullptr, 0, "a warning ends the run with exit status 3", kRunning},
     FarmUse::PassedOn, [](RunOptions& o, const GivenOption&) { o.strict = true; }},
    {{"quiet", 'q', nullptr, nullptr, nullptr, 0, "no per-frame progress lines", kRunning},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption&) { o.quiet = true; }},
    {{"plugin", 0, "PATH", "the path of the plug-in library", "build/release/libTenvik64.so", kPathValue,
      "the plug-in library; default the one beside tenvik-run", kRunning},
     FarmUse::Planned, [](RunOptions& o, const GivenOption& g) { o.pluginPath = path(g); }},
    {{"host-lacks", 0, "NAME", "the name of a host function", "fxUndoRecord", kRepeatable,
      "the host answers null for NAME (repeatable)", kRunning},
     FarmUse::PassedOn, applyHostLacks},
    {{"live", 0, nullptr, nullptr, nullptr, 0,
      "serve the plug-in's panel and the evaluated mesh on a local web page instead of running the frames",
      kRunning},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption&) { o.live = true; }},
    {{"port", 0, "N", "a port number", "8080", 0, "with --live: the page's port; default 0, any free one",
      kRunning},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption& g) { o.port = number(g, 0, 65535, ""); }},
    {{"version", 'V', nullptr, nullptr, nullptr, 0, "print the runner's and the plug-in's versions", kRunning},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption&) { o.version = true; }},
    {{"help", 'h', nullptr, nullptr, nullptr, 0, "print this help", kRunning},
     FarmUse::NotTaken, [](RunOptions&, const GivenOption&) {}},
    // tenvik-farm's chunks, not for users: the run's recording kept in FILE (with each frame's
    // weights for pictures coloured by weight), for the whole-run outputs its merge makes;
    // the width of the frame numbers in file names, the whole run's rather than the chunk's.
    {{"recording", 0, "FILE", "a file name", "chunk.rec", kHidden | kPathValue, "", kFarm},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption& g) { o.recordingPath = path(g); }},
    {{"recording-weights", 0, nullptr, nullptr, nullptr, kHidden, "", kFarm},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption&) { o.pngWeights = true; }},
    // (11: the characters of the widest int frame, "-2147483648".)
    {{"frame-digits", 0, "N", "a width", "5", kHidden, "", kFarm},
     FarmUse::NotTaken, [](RunOptions& o, const GivenOption& g) { o.frameDigits = number(g, kFrameDigits, 11, "characters"); }},
};

// Compares addresses, not names, so form must come from runOptionSpecs; a copy of an OptionSpec
// ends in the logic_error. That is a mistake in the program, not in the line, and parseCommandLine
// does not catch it.
const RunOption& entryOf(const OptionSpec& form) {
    for (const RunOption& entry : kOptions)
        if (&entry.form == &form) return entry;
    throw std::logic_error(std::string("not an option of tenvik-run: --") + form.name);
}

// Knows only the whole words; an h among other short letters is found after the scan.
bool isHelp(const std::string& word) { return word == "--help" || word == "-h"; }

/// The scene, the one positional: a second is a fault, told with what may have been meant.
class SceneWord {
public:
    // Called by the scanner for each positional, in line order. In "shot.json --png weight" the
    // second word follows --png and is close to "weights", so that is suggested. In "shot.json
    // --quiet yes" the message adds that --quiet takes no value.
    void operator()(const Positional& p) {
        if (scene_) {
            if (p.afterOptionalWord && !nearestName(p.word, {"weights"}).empty())
                throw LineFault{"\"" + p.word + "\" after --png: did you mean --png=weights?", false};
            throw LineFault{"\"" + p.word + "\": one scene is run at a time, and \"" + *scene_ + "\" is already given" +
                            (p.flagBefore ? "; " + longName(*p.flagBefore) + " takes no value" : std::string())};
        }
        // Remembers whether the scene came straight after --png, because only checkPngSlip, once
        // the whole line is read, can tell whether it was a slip.
        scene_ = p.word;
        afterPng_ = p.afterOptionalWord;
    }

    /// "--png weight": a slip of the word, taken for a scene that is not there.
    void checkPngSlip() const {
        // Only a scene right after --png is in doubt. One that exists as a file is kept, even if
        // it is called "weight"; the error_code form of exists keeps a failed lookup from throwing
        // a filesystem_error.
        if (!scene_ || !afterPng_) return;
        std::error_code ec;
        if (!fs::exists(*scene_, ec) && !nearestName(*scene_, {"weights"}).empty())
            throw LineFault{"\"" + *scene_ + "\" after --png is no scene file; did you mean --png=weights?", false};
    }

    // No scene gives an empty string, which RunOptions takes as the bundled example.
    std::string scene() const { return scene_.value_or(std::string()); }

private:
    // An optional, because an empty argument is also a positional and must count as a scene
    // already given.
    std::optional<std::string> scene_;
    bool afterPng_ = false;
};

/// Options that mean something only together, or not together.
void checkCombinations(const ParsedRunLine& line) {
    // Goes through line.given rather than the fields, since a field at its default does not tell
    // whether the option was typed, and the message needs the form the user wrote.
    const RunOptions& o = line.options;
    if (o.live)
        for (const GivenOption& g : line.given)
            if (const std::string name = g.form->name;
                name == "cache" || name == "no-obj" || name == "report" || name == "viewer" || name == "clean")
                throw LineFault{g.shown + " is for a run of the frames, and --live runs none (it serves one frame "
                                "at a time): give " + g.shown + " without --live",
                                false};
    // Port 0 is a valid value as well as the default, so "--port 0" without --live can be noticed
    // only in the list of given options.
    if (!o.live)
        for (const GivenOption& g : line.given)
            if (std::string(g.form->name) == "port")
                throw LineFault{g.shown + " " + g.value + ": the port is the live page's; give --live with it", false};
}

}  // namespace

// Built on the first call and kept for the life of the program. The pointers lead into kOptions,
// which is what lets entryOf go back from a form to its entry.
const std::vector<const OptionSpec*>& runOptionSpecs() {
    static const std::vector<const OptionSpec*> forms = [] {
        std::vector<const OptionSpec*> all;
        for (const RunOption& entry : kOptions) all.push_back(&entry.form);
        return all;
    }();
    return forms;
}

FarmUse farmUse(const OptionSpec& form) { return entryOf(form).farm; }

// The order of steps decides which fault is told first: the form of the line, then a slip after
// --png, then values from left to right, then combinations.
ParsedRunLine parseRunArguments(const std::vector<std::string>& args) {
    ParsedRunLine line;
    // --help answers whatever else the line holds.
    for (const std::string& arg : args) {
        // After "--" even "-h" is a positional, so the search for help ends there.
        if (arg == "--") break;
        // Matches in any place before that, even where a value is due: "--out --help" prints help
        // instead of a complaint about --out. The comma expression sets the flag and returns the
        // line with its options at their defaults.
        if (isHelp(arg)) return line.help = true, line;
    }
    SceneWord scene;
    // std::ref makes the handler work on this scene; without it std::function would hold a copy,
    // and scene would still be empty after the scan.
    line.given = LineScanner(runOptionSpecs()).scan(args, 0, std::ref(scene));
    // A cluster such as "-qh" is split only by the scan, so its help is seen here, after faults of
    // form but before any value is checked.
    for (const GivenOption& g : line.given)
        if (std::string(g.form->name) == "help") return line.help = true, line;  // "-qh"
    scene.checkPngSlip();
    // Each value is checked as it is stored, so the first bad one in line order is the one
    // reported.
    for (const GivenOption& g : line.given) entryOf(*g.form).apply(line.options, g);
    line.options.scenePath = scene.scene();
    // Must follow the apply loop, which is what sets options.live.
    checkCombinations(line);
    return line;
}

// If the reference is not found, the file's bare name is printed with a note, so the help text
// still ends properly.
std::string referenceLines(const std::string& file, const std::string& what, const std::string& tool) {
    std::string text = what + ", in the reference:\n";
    const std::string reference = referencePath(file);
    text += reference.empty() ? "  " + file + " (not found beside this " + tool + ")\n" : "  " + reference + "\n";
#ifndef _WIN32
    // The manual page is named only if the reference was found and the program is not running from
    // its build tree; on Windows this line is left out.
    if (!reference.empty() && !runsFromBuildTree()) text += "  and in man " + tool + "\n";
#endif
    return text;
}

// A text with no colon after its first character is one frame: "5" gives 5 to 5 and "-5" gives -5
// to -5. ":5" also takes that path and fails as a number, as does an empty text.
std::optional<FrameRange> parseFrameRange(const std::string& text) {
    // from_chars knows no leading '+', so it is skipped by hand. The whole piece must be used up:
    // "1:2:3" fails because "2:3" stops at its colon.
    auto integer = [](const char* begin, const char* end, int& value) {
        if (begin != end && *begin == '+') ++begin;
        auto result = std::from_chars(begin, end, value);
        return result.ec == std::errc() && result.ptr == end && begin != end;
    };
    const size_t colon = text.find(':', 1);  // a leading '-' belongs to A
    const char* begin = text.data();
    const char* end = begin + text.size();
    int first = 0, last = 0;
    if (colon == std::string::npos) {
        if (!integer(begin, end, first)) return std::nullopt;
        return FrameRange{first, first};
    }
    // first > last is reached only when both numbers have parsed, so it compares real values.
    if (!integer(begin, begin + colon, first) || !integer(begin + colon + 1, end, last) || first > last)
        return std::nullopt;
    return FrameRange{first, last};
}

// Only the option list comes from the table. The usage, examples and exit statuses are written by
// hand, so a change to those has to be made here as well.
std::string helpText() {
    return "Usage: tenvik-run [SCENE.json] [options]\n"
           "\n"
           "Loads the Tenvik plug-in into the stand-in host, evaluates SCENE.json frame\n"
           "by frame and writes the deformed meshes (DIR/T_0001.obj for target T at\n"
           "frame 1). Without a scene it runs the first bundled example, with pictures.\n"
           "\n" +
           optionHelp(runOptionSpecs()) +
           "\n"
           "Examples:\n"
           "  tenvik-run examples/02-sphere-through-cloth.json --png -o ball\n"
           "  tenvik-run shot.json --frames 1:100 --cache pc2 --no-obj -q\n"
           "\n"
           "Standard output has one line per frame and ends with the summary line;\n"
           "warnings (\"warning: ...\") and the files written go to standard error.\n"
           "Exit status: 0 done; 1 bad command line, scene or output; 2 plug-in not\n"
           "loaded; 3 a warning under --strict; 130, 143, 129 stopped by SIGINT,\n"
           "SIGTERM, SIGHUP (after the current frame, its files written).\n"
           "\n" +
           referenceLines("tenvik-run.md", "Every option and scene key", "tenvik-run");
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name, as parseRunArguments expects.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    try {
        ParsedRunLine line = parseRunArguments(args);
        if (line.help) {
            // exitStatus is not touched, so help ends with its default of 0.
            std::cout << helpText();
            result.outcome = CommandLine::Outcome::Exit;
            return result;
        }
        // Reached only when every check has passed; after a fault, result.options still holds the
        // defaults.
        result.options = std::move(line.options);
    } catch (const LineFault& fault) {
        // Only LineFault is turned into a message here; other exceptions go on to the caller. The
        // second line appears for faults that do not explain themselves fully.
        std::cerr << "tenvik-run: " << fault.text << "\n";
        if (fault.pointToHelp) std::cerr << "Run tenvik-run --help for the options.\n";
        result.outcome = CommandLine::Outcome::Exit;
        result.exitStatus = 1;
    }
    return result;
}

}  // namespace runner
