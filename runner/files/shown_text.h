// Text that the runner shows on a terminal (standard output and error): names and paths
// come from scenes and files, and a control character among them (ESC, CR, BEL, a C1
// control) would act on the terminal instead of being seen. Such characters are shown
// escaped, as \x1b, \r, ...; line ends and tabs pass as they are.
#ifndef TENVIK_RUNNER_SHOWN_TEXT_H
#define TENVIK_RUNNER_SHOWN_TEXT_H

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace runner {

/// text with every terminal control character but '\n' and '\t' escaped: C0 controls and
/// DEL as \xNN, the C1 controls U+0080 to U+009F (two bytes in UTF-8) as \u0080 ..., and a
/// lone byte 0x80 to 0x9F (which a terminal in 8-bit mode takes for C1) as \xNN.
std::string shownText(std::string_view text);

/// A stream buffer that hands everything written to it on to another, escaped as
/// shownText does, unbuffered (each write goes on at once, as standard error does).
class ShownTextBuffer : public std::streambuf {
public:
    explicit ShownTextBuffer(std::streambuf* next) : next_(next) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

public:
    /// The escaping rule, a byte at a time: what to show for each byte as it comes.
    struct State {
        int expect = 0;      ///< continuation bytes still to come in a UTF-8 sequence
        bool heldC2 = false;  ///< a 0xC2 lead held: with 0x80 to 0x9F it is a C1 control
        void take(unsigned char c, std::string& out);
        void end(std::string& out);
    };

private:
    bool send(const std::string& text);
    std::streambuf* next_;
    State state_;
    std::string piece_;
};

/// While one exists, std::cout and std::cerr show text through ShownTextBuffer.
class ShownStandardStreams {
public:
    ShownStandardStreams();
    ~ShownStandardStreams();
    ShownStandardStreams(const ShownStandardStreams&) = delete;
    ShownStandardStreams& operator=(const ShownStandardStreams&) = delete;

private:
    std::streambuf* outBefore_;
    std::streambuf* errBefore_;
    ShownTextBuffer out_;
    ShownTextBuffer err_;
};

}  // namespace runner

#endif
