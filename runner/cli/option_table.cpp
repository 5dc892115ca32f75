/*
 * Splits command-line words into options and positionals according to a table of OptionSpec, and
 * lays out the help text from the same table. A scan makes one Scan object, which walks the words
 * once, looks names up through the LineScanner and collects GivenOption entries; positionals go
 * straight to the caller's handler. Faults of form, such as an unknown name, a missing value or an
 * option given twice, are thrown as LineFault. What a value means is left to the caller, who can
 * use wholeNumber for numbers.
 */
#include "runner/cli/option_table.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "runner/cli/suggest.h"

namespace runner {
namespace {

constexpr size_t kHelpColumn = 25;  ///< where the help text starts
// Help text is wrapped to 80 - 25 = 55 characters, so that with its indent a line fits in 80
// columns.
constexpr size_t kHelpWidth = 80;

/// Reads the arguments one word at a time into given options; each method throws LineFault
/// at a fault of form.
class Scan {
public:
    // Keeps references only, so the table, the words and the handler must outlive the object; scan
    // creates and runs it within one call.
    Scan(const LineScanner& table, const std::vector<std::string>& args, const LineScanner::PositionalHandler& handler)
        : table_(table), args_(args), handler_(handler) {}

    // The option methods take i by reference and move it onto the last word they used; the loop's
    // own step then goes past it.
    std::vector<GivenOption> run(size_t from) {
        bool onlyPositionals = false;
        for (size_t i = from; i < args_.size(); ++i) {
            const std::string& arg = args_[i];
            // A lone "-" and an empty word are positionals. The first "--" is dropped and makes
            // every later word a positional, a second "--" included.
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
        return given_;
    }

private:
    void positional(size_t i, bool afterDashes) {
        Positional p;
        p.word = args_[i];
        p.afterDashes = afterDashes;
        // Looks back at the word before, to help the handler explain a stray word. In "--png
        // weight" the word before is a flag with an optional word, so both fields are set. After
        // "--out DIR" the word before is DIR, and nothing is set.
        if (!afterDashes && i > 0 && args_[i - 1].rfind("--", 0) == 0)
            if (const OptionSpec* before = table_.findLong(args_[i - 1].substr(2)); before && !before->metavar) {
                p.flagBefore = before;
                p.afterOptionalWord = (before->flags & kOptionalWord) != 0;
            }
        handler_(p);
    }

    // All options are recorded through here, so this is the one place that refuses repeats. Long
    // and short spellings share a form: "-o a --out b" gives "--out is given twice (a and b)".
    void add(const OptionSpec& form, std::string value, std::string shown, std::vector<std::string> words) {
        if (!(form.flags & kRepeatable))
            for (const GivenOption& earlier : given_)
                if (earlier.form == &form) {
                    const bool valued = form.metavar != nullptr;
                    throw LineFault{longName(form) + " is given twice" +
                                    (valued ? " (" + earlier.value + " and " + value + ")" : std::string()) +
                                    "; give it once"};
                }
        given_.push_back(GivenOption{&form, std::move(value), std::move(shown), std::move(words)});
    }

    /// An option's value, given inline or as the next word (which i then passes).
    void takeValue(const OptionSpec& form, const std::string& shown, const std::optional<std::string>& inlineValue,
                   size_t& i) {
        // An inline value is taken as it stands, even if it is empty or starts with a dash; the
        // option's own check judges it later.
        if (inlineValue) return add(form, *inlineValue, shown, {args_[i]});
        const std::string need =
            shown + " needs " + form.expected + " after it (e.g. " + shown + " " + form.example + ")";
        if (i + 1 >= args_.size()) throw LineFault{need};
        const std::string& next = args_[i + 1];
        // Stops "--out --png" from making a folder called "--png". A negative number gets through,
        // since looksLikeOption refuses a digit after the dash, so "--frames -5:3" passes its
        // value on. Options with kDashValue skip the test.
        if (!(form.flags & kDashValue) && looksLikeOption(next))
            throw LineFault{need + "; found the option " + next + " (a value that starts with - is written " + shown +
                            "=VALUE)"};
        // Moves onto the value first, so args_[i - 1] is now the option's own word; next still
        // refers to the value.
        ++i;
        add(form, next, shown, {args_[i - 1], next});
    }

    /// A flag; one that takes an optional word takes the next word when it is that word.
    void takeFlag(const OptionSpec& form, const std::string& shown, const std::optional<std::string>& inlineValue,
                  size_t& i) {
        const bool word = (form.flags & kOptionalWord) != 0;
        if (inlineValue) {
            if (!word) throw LineFault{shown + " takes no value, found " + args_[i]};
            // For an optional word, the spec's example is also the only value accepted.
            if (*inlineValue != form.example)
                throw LineFault{args_[i] + ": " + shown + " takes one value, " + form.example + " (" + shown + "=" +
                                form.example + " " + form.expected + ")"};
            return add(form, *inlineValue, shown, {args_[i]});
        }
        // The next word is taken only on an exact match, so in "--png scene.json" the scene is
        // left for positional.
        if (word && i + 1 < args_.size() && args_[i + 1] == form.example) {
            ++i;
            return add(form, args_[i], shown, {args_[i - 1], args_[i]});
        }
        add(form, std::string(), shown, {args_[i]});
    }

    /// "--name", "--name=value" or "--name value" at i.
    void longOption(size_t& i) {
        const std::string& arg = args_[i];
        // Cuts at the first '=', so a value may contain more of them: "--out=a=b" has equals at 5,
        // the name "out" and the value "a=b".
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos) inlineValue = arg.substr(equals + 1);
        const OptionSpec* form = table_.findLong(name);
        if (!form) {
            const std::string nearest = table_.nearestOption(name);
            throw LineFault{"unknown option --" + name +
                            (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)")};
        }
        // The metavar decides the kind: with one the option must have a value, without one it is a
        // flag.
        if (form->metavar) takeValue(*form, "--" + name, inlineValue, i);
        else takeFlag(*form, "--" + name, inlineValue, i);
    }

    /// Short options at i: "-q", "-qV", "-o DIR", "-oDIR".
    void shortOptions(size_t& i) {
        // The word to look up ends before any '='. Without one, npos - 1 is still longer than any
        // argument, so substr takes the rest. One letter is never treated as a long name, which
        // leaves "-o" to the loop.
        const std::string arg = args_[i];
        // "-out" is a long option with one dash, not -o with the value "ut".
        if (const std::string word = arg.substr(1, arg.find('=') - 1); word.size() > 1 && table_.findLong(word))
            throw LineFault{arg + ": long options start with two dashes (did you mean --" + word + "?)"};
        // Flags may be joined, and the first letter that takes a value ends the cluster: "-qoDIR"
        // is -q and then -o with "DIR".
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* form = table_.findShort(arg[k]);
            // unknownShort does not return, so form is not null below.
            if (!form) unknownShort(arg, k);
            const std::string shown = std::string("-") + arg[k];
            if (!form->metavar) {
                // Each flag is recorded as a word of its own, so "-qV" is kept as "-q" and "-V".
                add(*form, std::string(), shown, {shown});
                continue;
            }
            std::optional<std::string> rest;
            // A '=' after the letter is skipped: "-oDIR" and "-o=DIR" both give "DIR", and "-o="
            // gives an empty value. If the letter is the last one, rest stays unset and the next
            // word becomes the value.
            if (k + 1 < arg.size()) rest = arg.substr(arg[k + 1] == '=' ? k + 2 : k + 1);
            // "-output" is more likely --out mistyped than -o with the folder "utput".
            if (k == 1 && rest && arg.find('=') == std::string::npos)
                if (const std::string nearest = table_.nearestOption(arg); !nearest.empty())
                    throw LineFault{arg + ": long options start with two dashes (did you mean " + nearest +
                                    "?); a short option's value is written " + shown + " VALUE"};
            takeValue(*form, shown, rest, i);
            return;
        }
    }

    // A lone "-x" is named as it is; inside a cluster both are shown, as in "-x in -qx".
    [[noreturn]] void unknownShort(const std::string& arg, size_t k) const {
        const std::string known = table_.shortList();
        const std::string nearest = table_.nearestOption(arg);
        throw LineFault{"unknown option " + (arg.size() == 2 ? arg : "-" + std::string(1, arg[k]) + " in " + arg) +
                        (nearest.empty() ? "; the short options are " + known : " (did you mean " + nearest + "?)")};
    }

    const LineScanner& table_;
    const std::vector<std::string>& args_;
    const LineScanner::PositionalHandler& handler_;
    std::vector<GivenOption> given_;
};

}  // namespace

// The scanner is not changed by a scan, since what is collected lives in the Scan made for this
// call.
std::vector<GivenOption> LineScanner::scan(const std::vector<std::string>& args, size_t from,
                                           const PositionalHandler& positional) const {
    return Scan(*this, args, positional).run(from);
}

// Hidden options are found too; kHidden only keeps them out of help, lists and suggestions.
const OptionSpec* LineScanner::findLong(const std::string& name) const {
    for (const OptionSpec* form : options_)
        if (name == form->name) return form;
    return nullptr;
}

// A shortName of 0 means the option has no letter, so it must not be compared.
const OptionSpec* LineScanner::findShort(char letter) const {
    for (const OptionSpec* form : options_)
        if (form->shortName != 0 && letter == form->shortName) return form;
    return nullptr;
}

std::string LineScanner::shortList() const {
    std::string known;
    for (const OptionSpec* form : options_)
        if (form->shortName && !(form->flags & kHidden))
            known += std::string(known.empty() ? "" : ", ") + "-" + form->shortName;
    return known;
}

// Leading dashes are removed, so a caller may pass a bare name or the whole argument as typed.
// Returns an empty string when no name is near enough.
std::string LineScanner::nearestOption(std::string word) const {
    while (!word.empty() && word[0] == '-') word.erase(0, 1);
    std::vector<std::string> names;
    for (const OptionSpec* form : options_)
        if (!(form->flags & kHidden)) names.emplace_back(form->name);
    const std::string nearest = nearestName(word, names);
    return nearest.empty() ? std::string() : "--" + nearest;
}

std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the joining space. With width 10, "one two three" breaks before "three", as 7 +
        // 1 + 5 is 13. A word longer than the width gets a line of its own and is not cut.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool looksLikeOption(const std::string& word) {
    // A lone "-" is a value; "--" counts as an option.
    if (word.size() < 2 || word[0] != '-') return false;
    // "-5" and "-.5" are read as numbers, so they can follow an option as its value.
    return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

std::string longName(const OptionSpec& form) { return std::string("--") + form.name; }

std::string optionHelp(const std::vector<const OptionSpec*>& options) {
    std::string text;
    const char* group = nullptr;
    for (const OptionSpec* form : options) {
        // Comes before the heading is written, so a group whose options are all hidden leaves no
        // empty heading.
        if (form->flags & kHidden) continue;
        if (!group || std::string(group) != form->group) {
            text += std::string(group ? "\n" : "") + form->group + ":\n";
            group = form->group;
        }
        // Both forms are six characters wide, which lines up the long names with and without a
        // letter.
        std::string head = form->shortName ? std::string("  -") + form->shortName + ", " : std::string("      ");
        head += longName(*form);
        if (form->metavar) head += std::string(" ") + form->metavar;
        if (form->flags & kOptionalWord) head += std::string("[=") + form->example + "]";
        const std::vector<std::string> lines = wrapped(form->help, kHelpWidth - kHelpColumn);
        // A long head has its text on the lines below.
        const bool own = head.size() + 1 > kHelpColumn;
        // The newline of an entry comes with its text lines, so an option shown here needs a help
        // text.
        text += head + (own ? "\n" : "");
        for (size_t k = 0; k < lines.size(); ++k) {
            // "  -o, --out DIR" has 15 characters and gets 10 spaces; a head of 24 gets one. From
            // 25 on the text starts on the next line, so the subtraction cannot go below 1.
            const size_t pad = (k == 0 && !own) ? kHelpColumn - head.size() : kHelpColumn;
            text += std::string(pad, ' ') + lines[k] + "\n";
        }
    }
    return text;
}

// The whole text must be a number between low and high, both included; "4x", an empty value and a
// number too big for long long all end in the fault.
long long wholeNumber(const std::string& value, long long low, long long high, const std::string& shown,
                      const std::string& what) {
    long long number = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    if (begin != end && *begin == '+') ++begin;
    const auto parsed = std::from_chars(begin, end, number);
    if (parsed.ec == std::errc() && parsed.ptr == end && begin != end && number >= low && number <= high)
        return number;
    // A high of INT32_MAX stands for no real limit and is told as "from 1 up". Otherwise
    // "--threads 0" gives "--threads needs a whole number of threads from 1 to 1024, not 0".
    const std::string range =
        "from " + std::to_string(low) + (high == INT32_MAX ? std::string(" up") : " to " + std::to_string(high));
    throw LineFault{shown + " needs a whole number" + (what.empty() ? std::string() : " of " + what) + " " + range +
                        ", not " + (value.empty() ? std::string("an empty value") : value),
                    false};
}

}  // namespace runner
