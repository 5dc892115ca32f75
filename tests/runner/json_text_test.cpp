// Text for JSON files: valid UTF-8 kept as it is, every other byte read as Latin-1, and a
// dump that never ends in the JSON library's own message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/files/json_text.h"

namespace {

TEST(JsonText, InvalidBytesAreReadAsLatin1AndValidTextIsKept) {
    struct Case {
        const char* name;
        std::string text;
        std::string utf8;
    };
    const Case cases[] = {
        {"ascii", "Cloth", "Cloth"},
        {"utf-8 kept", "Terraind\xc3\xa6k \xe2\x82\xac \xf0\x9f\x98\x80", "Terraind\xc3\xa6k \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"latin-1 byte", "Terraind\xe6k", "Terraind\xc3\xa6k"},
        {"overlong slash", "a\xc0\xaf", "a\xc3\x80\xc2\xaf"},
        {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"cut at the end", "ab\xe2\x82", "ab\xc3\xa2\xc2\x82"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runner::asUtf8(c.text), c.utf8);
        EXPECT_TRUE(runner::isUtf8(c.utf8));
        EXPECT_EQ(runner::isUtf8(c.text), c.text == c.utf8);
    }
}

TEST(JsonText, AWarningNamesWhereOnceAndADumpNeverThrows) {
    std::vector<std::string> warnings;
    EXPECT_EQ(runner::asUtf8("ok", "a.obj line 1", warnings), "ok");
    EXPECT_TRUE(warnings.empty());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(runner::asUtf8("x\xe6", "a.obj line 2", warnings), "x\xc3\xa6");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "a.obj line 2: \"x\\xe6\" is not UTF-8; the JSON files read it as Latin-1, \"x\xc3\xa6\"");
    // Text that reached a JSON value unconverted is replaced, not thrown about.
    EXPECT_EQ(runner::jsonDump(nlohmann::json("x\xe6")), "\"x\xef\xbf\xbd\"");
}

}  // namespace
