// The form that tenvik-run's and tenvik-farm's options are written in, one entry per option,
// and the one scanner that reads a command line against such a table: options with their
// values, positionals in order, every fault of form in the tool's own words. What a value
// means and how it is checked is the tool's (runner/cli/cli.cpp, farm/cli.cpp).
#ifndef TENVIK_RUNNER_OPTION_TABLE_H
#define TENVIK_RUNNER_OPTION_TABLE_H

#include <functional>
#include <string>
#include <vector>

namespace runner {

/// OptionSpec::flags.
enum OptionFlag : unsigned {
    kRepeatable = 1,    ///< may be given more than once
    kHidden = 2,        ///< for the tools themselves: not in --help nor in "did you mean"
    kDashValue = 4,     ///< the value may start with '-' ("--sbatch --partition=render")
    kOptionalWord = 8,  ///< a flag that takes one optional word, its example ("--png weights")
    kPathValue = 16,    ///< the value names a file or folder
};

/// One option as the scanner and --help see it.
struct OptionSpec {
    const char* name;      ///< the long name, without "--"
    char shortName;        ///< 0: none
    const char* metavar;   ///< what follows it in --help ("DIR"); null for a flag
    const char* expected;  ///< the value in words ("a folder"); for an optional word, what it does
    const char* example;   ///< a value that would do ("tenvik-out"); the optional word itself
    unsigned flags;        ///< OptionFlag bits
    const char* help;      ///< the --help text, one sentence, wrapped to fit
    const char* group;     ///< the --help heading it is listed under
};

/// A fault of the command line, in the tool's words. pointToHelp: the tool adds a line
/// naming --help (false when the text already says all that --help would).
struct LineFault {
    std::string text;
    bool pointToHelp = true;
};

/// One option as given: its entry, its value ("" for a flag without its word), how it was
/// written ("-o" or "--out") and the words it took on the line.
struct GivenOption {
    const OptionSpec* form = nullptr;
    std::string value;
    std::string shown;
    std::vector<std::string> words;
};

/// A word that is no option, with what came just before it.
struct Positional {
    std::string word;
    bool afterDashes = false;              ///< after "--": nothing is an option
    const OptionSpec* flagBefore = nullptr;  ///< the flag written just before it, if any
    bool afterOptionalWord = false;        ///< right after an option that takes a word ("--png x")
};

/// Reads arguments against a table. positional is called for each positional in order and
/// may throw LineFault, so that the first fault of the line is the one told.
class LineScanner {
public:
    using PositionalHandler = std::function<void(const Positional&)>;
    explicit LineScanner(std::vector<const OptionSpec*> options) : options_(std::move(options)) {}

    /// args[from...] scanned. Throws LineFault.
    std::vector<GivenOption> scan(const std::vector<std::string>& args, size_t from,
                                  const PositionalHandler& positional) const;

    const OptionSpec* findLong(const std::string& name) const;
    const OptionSpec* findShort(char letter) const;
    /// The nearest option a user may give to a word that names none ("--out"), or empty.
    std::string nearestOption(std::string word) const;
    /// "-o, -q, -V, -h": the short forms, for messages.
    std::string shortList() const;

private:
    const std::vector<const OptionSpec*> options_;
};

/// True for a word that reads as an option rather than a value ("-3:4" and "-0.5" do not).
bool looksLikeOption(const std::string& word);

/// "--out" for an entry.
std::string longName(const OptionSpec& form);

/// text wrapped into lines of at most width columns, at spaces.
std::vector<std::string> wrapped(const std::string& text, size_t width);

/// The --help lines of the entries, under their headings, in table order: "  -o, --out DIR"
/// then the help text from column 26, wrapped at 80 columns. Hidden entries are left out.
std::string optionHelp(const std::vector<const OptionSpec*>& options);

/// A whole number within [low, high] for shown ("--threads"); otherwise a fault saying
/// "shown needs a whole number of what from low to high (or "up" for INT32_MAX), not VALUE".
long long wholeNumber(const std::string& value, long long low, long long high, const std::string& shown,
                      const std::string& what);

}  // namespace runner

#endif
