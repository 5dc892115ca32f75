#include "runner/cli/cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "runner/run/driver.h"
#include "runner/cli/suggest.h"
#include "standin/standin.h"

#ifndef TENVIK_SOURCE_EXAMPLES
#define TENVIK_SOURCE_EXAMPLES ""
#endif

namespace runner {
namespace {

namespace fs = std::filesystem;

/// One option of the command line as the runner checks it before CLI11 parses the
/// checked, canonical arguments.
struct OptionSpec {
    const char* name;      ///< without the leading "--"
    char shortName;        ///< 0: none
    const char* value;     ///< what follows it, as --help names it; null for a flag
    const char* expected;  ///< the value in words, for messages
    const char* example;   ///< a value that would do
    bool repeatable;
};

constexpr OptionSpec kOptions[] = {
    {"out", 'o', "DIR", "a folder", "tenvik-out", false},
    {"frames", 0, "A:B", "a frame range A:B", "1:24", false},
    {"plugin", 0, "PATH", "the path of the plug-in library", "build/release/libTenvik64.so", false},
    {"save-scene", 0, "FILE", "a file name", "saved.json", false},
    {"host-lacks", 0, "NAME", "the name of a host function", "fxUndoRecord", true},
    {"png", 0, nullptr, nullptr, nullptr, false},
    {"cache", 0, "pc2|glb", "a cache kind, pc2 or glb", "pc2", true},
    {"no-obj", 0, nullptr, nullptr, nullptr, false},
    {"report", 0, "FILE.json", "a file name", "report.json", false},
    {"viewer", 0, nullptr, nullptr, nullptr, false},
    {"trace", 0, "FILE", "a file name", "trace.txt", false},
    {"quiet", 'q', nullptr, nullptr, nullptr, false},
    {"threads", 0, "N", "a thread count", "4", false},
    {"strict", 0, nullptr, nullptr, nullptr, false},
    {"version", 'V', nullptr, nullptr, nullptr, false},
    {"help", 'h', nullptr, nullptr, nullptr, false},
    // tenvik-farm's chunks, not for users: the run's recording kept in FILE (with each
    // frame's weights for pictures coloured by weight), for the whole-run outputs its merge makes.
    {"recording", 0, "FILE", "a file name", "chunk.rec", false},
    {"recording-weights", 0, nullptr, nullptr, nullptr, false},
};

/// The options a user is told of (help, did you mean): all but the farm's own.
bool forUsers(const OptionSpec& entry) { return std::string(entry.name).rfind("recording", 0) != 0; }

const OptionSpec* findLong(const std::string& name) {
    for (const OptionSpec& entry : kOptions)
        if (name == entry.name) return &entry;
    return nullptr;
}

const OptionSpec* findShort(char letter) {
    for (const OptionSpec& entry : kOptions)
        if (entry.shortName != 0 && letter == entry.shortName) return &entry;
    return nullptr;
}

/// "--out": how messages name an option.
std::string displayName(const OptionSpec& entry) { return std::string("--") + entry.name; }

/// The long option nearest to a word that names none (dashes stripped), as "--name", or empty.
std::string nearestOption(std::string word) {
    while (!word.empty() && word[0] == '-') word.erase(0, 1);
    std::vector<std::string> names;
    for (const OptionSpec& entry : kOptions)
        if (forUsers(entry)) names.emplace_back(entry.name);
    const std::string nearest = nearestName(word, names);
    return nearest.empty() ? std::string() : "--" + nearest;
}

struct Fault {
    std::string text;
    bool pointToHelp = true;  ///< false when the text already says all that --help would
};

/// The arguments as the runner takes them: options with their values, and the scene.
struct ScannedLine {
    bool help = false;
    std::vector<std::pair<const OptionSpec*, std::string>> options;  ///< value empty for flags
    bool pngWeights = false;
    std::optional<std::string> scene;
    bool sceneFollowsPng = false;  ///< the scene is the word right after --png
};

/// True for a word that the runner would read as an option rather than a value.
bool looksLikeOption(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return false;
    // "-3:4" is a frame range, "-0.5" a number.
    return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

/// Reads the arguments into a ScannedLine, one word at a time; each method throws Fault at
/// a fault of form.
class Scanner {
public:
    explicit Scanner(const std::vector<std::string>& args) : args_(args) {}

    ScannedLine run() {
        bool onlyPositionals = false;
        for (size_t i = 0; i < args_.size(); ++i) {
            const std::string& arg = args_[i];
            if (onlyPositionals || arg == "-" || arg.empty() || arg[0] != '-') {
                positional(i, onlyPositionals);
            } else if (arg == "--") {
                onlyPositionals = true;
            } else if (arg.rfind("--", 0) == 0) {
                longOption(i);
            } else {
                shortOptions(i);
            }
        }
        return line_;
    }

private:
    /// The word at i taken as the scene.
    void positional(size_t i, bool onlyPositionals) {
        const std::string& arg = args_[i];
        const bool afterPng = i > 0 && (args_[i - 1] == "--png");
        // The option just before, when it is a flag: "--quiet y" may mean a value for it.
        const OptionSpec* flagBefore = nullptr;
        if (!onlyPositionals && i > 0 && args_[i - 1].rfind("--", 0) == 0)
            if (const OptionSpec* before = findLong(args_[i - 1].substr(2)); before && !before->value)
                flagBefore = before;
        addPositional(arg, afterPng && !onlyPositionals, flagBefore);
    }

    void addPositional(const std::string& word, bool afterPng, const OptionSpec* flagBefore) {
        if (line_.scene) {
            if (afterPng && !nearestName(word, {"weights"}).empty())
                throw Fault{"\"" + word + "\" after --png: did you mean --png=weights?", false};
            throw Fault{"\"" + word + "\": one scene is run at a time, and \"" + *line_.scene + "\" is already given" +
                        (flagBefore ? "; " + displayName(*flagBefore) + " takes no value" : std::string())};
        }
        line_.scene = word;
        line_.sceneFollowsPng = afterPng;
    }

    /// An option's value, given inline or as the next word (which i then passes).
    void takeValue(const OptionSpec& entry, const std::string& shown, std::optional<std::string> inlineValue,
                   size_t& i) {
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            const std::string need = shown + " needs " + entry.expected + " after it (e.g. " + shown + " " +
                                     entry.example + ")";
            if (i + 1 >= args_.size()) throw Fault{need};
            const std::string& next = args_[i + 1];
            if (looksLikeOption(next))
                throw Fault{need + "; found the option " + next + " (a value that starts with - is written " +
                            shown + "=VALUE)"};
            value = next;
            ++i;
        }
        if (!entry.repeatable)
            for (const auto& [earlier, earlierValue] : line_.options)
                if (earlier == &entry)
                    throw Fault{displayName(entry) + " is given twice (" + earlierValue + " and " + value +
                                "); give it once"};
        line_.options.emplace_back(&entry, value);
    }

    void takeFlag(const OptionSpec& entry, size_t& i) {
        if (std::string(entry.name) == "png" && i + 1 < args_.size() && args_[i + 1] == "weights") {
            line_.pngWeights = true;
            ++i;
        }
        line_.options.emplace_back(&entry, std::string());
    }

    /// "--name", "--name=value" or "--name value" at i.
    void longOption(size_t& i) {
        const std::string& arg = args_[i];
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos) inlineValue = arg.substr(equals + 1);
        const OptionSpec* entry = findLong(name);
        if (!entry) {
            const std::string nearest = nearestOption(name);
            throw Fault{"unknown option --" + name + (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)")};
        }
        if (entry->value) {
            takeValue(*entry, "--" + name, inlineValue, i);
        } else if (inlineValue) {
            if (name == "png") {
                if (*inlineValue != "weights")
                    throw Fault{"--png=" + *inlineValue + ": --png takes one value, weights (--png=weights " +
                                "colours the pictures by the weight map)"};
                line_.pngWeights = true;
                line_.options.emplace_back(entry, std::string());
            } else {
                throw Fault{"--" + name + " takes no value, found " + arg};
            }
        } else {
            takeFlag(*entry, i);
        }
    }

    /// Short options at i: "-q", "-qV", "-o DIR", "-oDIR".
    void shortOptions(size_t& i) {
        const std::string arg = args_[i];
        // "-out" is a long option with one dash, not -o with the value "ut".
        if (const std::string word = arg.substr(1, arg.find('=') - 1); word.size() > 1 && findLong(word))
            throw Fault{arg + ": long options start with two dashes (did you mean --" + word + "?)"};
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* entry = findShort(arg[k]);
            if (!entry) unknownShort(arg, k);
            const std::string shown = std::string("-") + arg[k];
            if (entry->value) {
                std::optional<std::string> rest;
                if (k + 1 < arg.size()) rest = arg.substr(arg[k + 1] == '=' ? k + 2 : k + 1);
                // "-output" is more likely --out mistyped than -o with the folder "utput".
                if (k == 1 && rest && arg.find('=') == std::string::npos)
                    if (const std::string nearest = nearestOption(arg); !nearest.empty())
                        throw Fault{arg + ": long options start with two dashes (did you mean " + nearest +
                                    "?); a short option's value is written -" + std::string(1, arg[k]) + " VALUE"};
                takeValue(*entry, shown, rest, i);
                break;
            }
            line_.options.emplace_back(entry, std::string());
        }
    }

    [[noreturn]] static void unknownShort(const std::string& arg, size_t k) {
        std::string known;
        for (const OptionSpec& s : kOptions)
            if (s.shortName) known += std::string(known.empty() ? "" : ", ") + "-" + s.shortName;
        const std::string nearest = nearestOption(arg);
        throw Fault{"unknown option " + (arg.size() == 2 ? arg : "-" + std::string(1, arg[k]) + " in " + arg) +
                    (nearest.empty() ? "; the short options are " + known : " (did you mean " + nearest + "?)")};
    }

    const std::vector<std::string>& args_;
    ScannedLine line_;
};

/// Checks the arguments for every fault of form: unknown options, missing or unexpected
/// values, options given twice, a second scene. Throws Fault.
ScannedLine scan(const std::vector<std::string>& args) {
    // --help answers whatever else the line holds.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            ScannedLine line;
            line.help = true;
            return line;
        }
    }
    return Scanner(args).run();
}

/// A value that names a file: not empty.
void checkPath(const OptionSpec& entry, const std::string& value) {
    if (value.empty()) throw Fault{displayName(entry) + ": the path is empty; expected " + entry.expected, false};
}

std::string docsPath() {
    const fs::path examples = TENVIK_SOURCE_EXAMPLES;
    if (examples.empty()) return {};
    std::error_code ec;
    const fs::path docs = (examples.parent_path() / "docs" / "tenvik-run.md").lexically_normal();
    return fs::exists(docs, ec) ? docs.string() : std::string();
}

}  // namespace

std::optional<FrameRange> parseFrameRange(const std::string& text) {
    size_t colon = text.find(':', 1);  // a leading '-' belongs to A
    if (colon == std::string::npos) return std::nullopt;
    auto integer = [](const char* begin, const char* end, int& value) {
        if (begin != end && *begin == '+') ++begin;
        auto result = std::from_chars(begin, end, value);
        return result.ec == std::errc() && result.ptr == end && begin != end;
    };
    FrameRange range;
    const char* s = text.data();
    if (!integer(s, s + colon, range.first) || !integer(s + colon + 1, s + text.size(), range.second))
        return std::nullopt;
    if (range.first > range.second) return std::nullopt;
    return range;
}

std::string helpText() {
    std::string text =
        "Usage: tenvik-run [SCENE.json] [options]\n"
        "\n"
        "Loads the Tenvik plug-in into the stand-in host, evaluates SCENE.json frame\n"
        "by frame and writes the deformed meshes (DIR/T_0001.obj for target T at\n"
        "frame 1). Without a scene it runs the first bundled example, with pictures.\n"
        "\n"
        "Output:\n"
        "  -o, --out DIR          where output files go (created if missing);\n"
        "                         default tenvik-out\n"
        "      --frames A:B       evaluate frames A to B instead of the scene's frames;\n"
        "                         set-up stays at the scene's setupFrame\n"
        "      --png              also a picture of every output mesh (T_0001.png)\n"
        "      --png=weights      the same, the output coloured by its weight map\n"
        "                         (--png weights also works)\n"
        "      --cache pc2|glb    also a point cache (repeatable): T.pc2 and\n"
        "                         T_rest.obj per target, or one scene.glb\n"
        "      --no-obj           no per-frame OBJ files (use with --cache)\n"
        "      --viewer           also DIR/index.html, a page that plays the run\n"
        "      --report FILE.json per-frame, per-target figures\n"
        "      --save-scene FILE  the scene written back with each effect's stored\n"
        "                         block in \"data\"\n"
        "      --trace FILE       every call that the plug-in makes into the host\n"
        "\n"
        "Running:\n"
        "      --threads N        every effect uses N threads (1 to 1024); the\n"
        "                         settings file beside the plug-in is left as it was\n"
        "      --strict           a warning ends the run with exit status 3\n"
        "  -q, --quiet            no per-frame progress lines\n"
        "      --plugin PATH      the plug-in library; default the one beside\n"
        "                         tenvik-run\n"
        "      --host-lacks NAME  the host answers null for NAME (repeatable)\n"
        "  -V, --version          print the runner's and the plug-in's versions\n"
        "  -h, --help             print this help\n"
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
        "\n"
        "Every option and scene key: docs/tenvik-run.md in the source tree";
    const std::string docs = docsPath();
    if (!docs.empty() && docs.size() <= 78) text += ",\n  " + docs;
    return text + ".\n";
}

namespace {

/// "--png weight": a slip of the word, taken for a scene that is not there.
void checkPngSlip(const ScannedLine& line) {
    if (line.scene && line.sceneFollowsPng) {
        std::error_code ec;
        if (!fs::exists(*line.scene, ec) && !nearestName(*line.scene, {"weights"}).empty())
            throw Fault{"\"" + *line.scene + "\" after --png is no scene file; did you mean --png=weights?", false};
    }
}

void checkFrames(const std::string& value) {
    if (parseFrameRange(value)) return;
    // "5:3" has its frames the wrong way round: said so, with the range it means.
    const size_t colon = value.find(':', 1);
    const std::string swapped =
        colon == std::string::npos ? std::string() : value.substr(colon + 1) + ":" + value.substr(0, colon);
    throw Fault{!swapped.empty() && parseFrameRange(swapped)
                    ? "--frames " + value + ": the first frame comes after the last (did you mean " + swapped + "?)"
                    : "--frames: expected A:B, the first and last frame as whole numbers "
                      "(e.g. 1:24), found \"" + value + "\"", false};
}

void checkCache(const std::string& value) {
    if (value == "pc2" || value == "glb") return;
    const std::string nearest = nearestName(value, {"pc2", "glb"});
    throw Fault{"--cache: expected pc2 or glb, found \"" + value + "\"" +
                (nearest.empty() ? std::string() : " (did you mean --cache " + nearest + "?)"), false};
}

void checkThreads(const std::string& value) {
    int count = 0;
    const char* end = value.data() + value.size();
    const auto parsed = std::from_chars(value.data(), end, count);
    if (parsed.ec != std::errc() || parsed.ptr != end || count < 1 || count > kMaxThreads)
        throw Fault{"--threads: expected a whole number of threads from 1 to " + std::to_string(kMaxThreads) +
                    ", found \"" + value + "\"", false};
}

void checkHostName(const std::string& value) {
    if (isHostName(value)) return;
    std::vector<std::string> names;
    for (const auto& group : standin::nameGroups())
        for (const char* known : group.names) names.emplace_back(known);
    for (const char* known : standin::serviceNames()) names.emplace_back(known);
    throw Fault{"--host-lacks: \"" + value + "\" is not a name the host provides" + didYouMean(value, names), false};
}

/// Each option's value checked in the order given: the first fault is thrown.
void checkValues(const ScannedLine& line) {
    for (const auto& [entry, value] : line.options) {
        const std::string name = entry->name;
        if (name == "out" || name == "plugin" || name == "save-scene" || name == "report" || name == "trace" ||
            name == "recording")
            checkPath(*entry, value);
        if (name == "frames") checkFrames(value);
        if (name == "cache") checkCache(value);
        if (name == "threads") checkThreads(value);
        if (name == "host-lacks") checkHostName(value);
    }
}

/// The checked line in one canonical form, last first as CLI11 takes them.
std::vector<std::string> canonicalLine(const ScannedLine& line) {
    std::vector<std::string> canonical;
    for (const auto& [entry, value] : line.options)
        canonical.push_back("--" + std::string(entry->name) + (entry->value ? "=" + value : std::string()));
    if (line.pngWeights) canonical.emplace_back("--png-weights");
    if (line.scene) {
        canonical.emplace_back("--");
        canonical.push_back(*line.scene);
    }
    std::reverse(canonical.begin(), canonical.end());
    return canonical;
}

/// The canonical line parsed by CLI11 into the options; false when it cannot be read.
bool parseCanonical(std::vector<std::string> canonical, RunOptions& o) {
    CLI::App app{"tenvik-run", "tenvik-run"};
    app.allow_windows_style_options(false);
    app.set_help_flag();
    std::string frames;
    std::vector<std::string> caches;
    app.add_option("scene", o.scenePath);
    app.add_option("--out", o.outDir);
    app.add_option("--frames", frames);
    app.add_option("--plugin", o.pluginPath);
    app.add_option("--save-scene", o.saveScenePath);
    app.add_option("--host-lacks", o.hostLacks)->allow_extra_args(false);
    app.add_flag("--png", o.png);
    app.add_flag("--png-weights", o.pngWeights);
    app.add_option("--cache", caches)->allow_extra_args(false);
    app.add_flag("--no-obj", o.noObj);
    app.add_option("--report", o.reportPath);
    app.add_flag("--viewer", o.viewer);
    app.add_option("--trace", o.tracePath);
    app.add_flag("--quiet", o.quiet);
    app.add_option("--threads", o.threads);
    app.add_flag("--strict", o.strict);
    app.add_flag("--version", o.version);
    bool recordingWeights = false;
    app.add_option("--recording", o.recordingPath);
    app.add_flag("--recording-weights", recordingWeights);
    try {
        app.parse(canonical);
    } catch (const CLI::ParseError&) {
        return false;
    }
    for (const std::string& cache : caches) (cache == "pc2" ? o.cachePc2 : o.cacheGlb) = true;
    if (o.pngWeights) o.png = true;
    if (recordingWeights) o.pngWeights = true;  // recorded, with no pictures of this run
    if (!frames.empty()) o.frames = parseFrameRange(frames);
    return true;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    auto refuse = [&](const std::string& text, bool pointToHelp = true) {
        std::cerr << "tenvik-run: " << text << "\n";
        if (pointToHelp) std::cerr << "Run tenvik-run --help for the options.\n";
        result.outcome = CommandLine::Outcome::Exit;
        result.exitStatus = 1;
        return result;
    };

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    ScannedLine line;
    try {
        line = scan(args);
        for (const auto& option : line.options) line.help = line.help || std::string(option.first->name) == "help";
        if (line.help) {  // also within a group of short options, "-qh"
            std::cout << helpText();
            result.outcome = CommandLine::Outcome::Exit;
            return result;
        }
        checkPngSlip(line);
        checkValues(line);
    } catch (const Fault& fault) {
        return refuse(fault.text, fault.pointToHelp);
    }
    // The checks above leave nothing for the parser to refuse.
    if (!parseCanonical(canonicalLine(line), result.options)) return refuse("the command line cannot be read");
    return result;
}

}  // namespace runner
