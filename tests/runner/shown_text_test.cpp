// Text shown on a terminal: control characters from names and paths escaped, everything
// else (line ends, tabs, UTF-8) as it is, also when it arrives through a stream in pieces.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runner/files/shown_text.h"

namespace {

TEST(ShownText, ControlCharactersAreEscapedAndTextIsKept) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "Cloth_0001.obj\n", "Cloth_0001.obj\n"},
        {"tab kept", "a\tb", "a\tb"},
        {"escape sequence", "A\x1b[31mRED", "A\\x1b[31mRED"},
        {"carriage return and bell", "x\ry\a", "x\\x0dy\\x07"},
        {"delete", "a\x7f", "a\\x7f"},
        {"C1 control in UTF-8", "a\xc2\x9b" "2J", "a\\u009b2J"},
        {"lone C1 byte", "a\x9b" "2J", "a\\x9b2J"},
        {"UTF-8 kept", "\xc3\x84rmel \xc2\xa0 \xe2\x82\xac \xe2\x80\x99", "\xc3\x84rmel \xc2\xa0 \xe2\x82\xac \xe2\x80\x99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runner::shownText(c.text), c.shown);
        // Through a stream, a byte at a time: the same.
        std::ostringstream sink;
        runner::ShownTextBuffer buffer(sink.rdbuf());
        std::ostream out(&buffer);
        for (char ch : c.text) out << ch;
        out.flush();
        EXPECT_EQ(sink.str(), c.shown);
    }
}

}  // namespace
