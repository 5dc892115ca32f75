// The settings file and the placing of files beside the plug-in, run in this process.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/platform/file_io.h"
#include "plugin/platform/host_table.h"
#include "plugin/platform/log.h"
#include "plugin/platform/plugin_path.h"
#include "plugin/platform/settings_file.h"
#include "support/test_paths.h"

namespace {

struct ParseCase {
    const char* text;
    int32_t value;
};

// Leading white space and one sign are accepted, and reading stops at the first character that is
// no digit. In " - 4" a space follows the sign, so there are no digits and the result is 0. The
// limit is on the value, not on the number of digits: a long run of zeros before 12 still gives
// 12.
TEST(ThreadValue, ParsesLikeADecimalConversionWithoutOverflow) {
    const ParseCase cases[] = {
        {" 8", 8},          {"8", 8},
        {"\t +9", 9},       {"-3", -3},
        {" 0", 0},          {" 6abc", 6},
        {"", 0},            {"abc", 0},
        {" - 4", 0},        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Out of range: 0, so the line is ignored like any value not greater than 0.
        {"2147483648", 0},  {"99999999999999999999999999", 0},
        {"-2147483649", 0}, {"0000000000000000000000012", 12},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(tenvik::parseThreadValue(c.text), c.value) << c.text;
}

// Settings path and thread count are globals, so each test gets its own folder and a count of 0.
// The file itself is not created here, which the test of a missing file depends on.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = testsupport::makeTempDir("settings");
        path = directory + "/Tenvik.ini";
        std::snprintf(tenvik::settingsPath, sizeof tenvik::settingsPath, "%s", path.c_str());
        tenvik::logPath[0] = '\0';
        tenvik::threadCountSetting = 0;
    }
    void TearDown() override {
        tenvik::settingsPath[0] = '\0';
        tenvik::threadCountSetting = 0;
    }
    std::string directory;
    std::string path;
};

struct SettingsCase {
    const char* name;
    std::string contents;
    int32_t count;  // threadCountSetting after loading, from 0
};

// Filler without a line break, used to place the key at a chosen offset within one long line.
std::string longPrefix(size_t length) { return std::string(length, 'x'); }

// Lines of comment that together take more than bytes.
std::string comments(size_t bytes) {
    // Only whole lines are added, so the text ends with a newline and a key appended to it starts
    // a line of its own.
    std::string text;
    while (text.size() <= bytes) text += "# a comment line of the settings file\n";
    return text;
}

// The key must stand at the very start of a piece, in small letters and with its colon, and the
// last value above 0 wins. After 4094 filler characters the key opens the second piece and counts;
// after 4090 the first piece ends in "num_", so neither piece holds the key. 4294967298 is 2^32 +
// 2, which would pass for 2 if it were cut to 32 bits.
TEST_F(SettingsFileTest, LinesFollowTheThreadRule) {
    const SettingsCase cases[] = {
        {"space and 8", "num_threads: 8\n", 8},
        {"minus 3", "num_threads:-3\n", 0},
        {"space and 0", "num_threads: 0\n", 0},
        {"space before the key", " num_threads: 8\n", 0},
        {"capital letters", "NUM_THREADS: 8\n", 0},
        {"letters after the digits", "num_threads: 6abc\n", 6},
        {"two valid lines", "num_threads: 2\nnum_threads: 7\n", 7},
        {"invalid line after a valid one", "num_threads: 3\nnum_threads: 0\n", 3},
        {"other keys around", "threads: 9\nnum_threads: 5\nnum_threads 6\n", 5},
        {"rewritten form without newline", "num_threads: 12", 12},
        {"CRLF line", "num_threads: 5\r\n", 5},
        {"no digits", "num_threads:\n", 0},
        {"empty file", "", 0},
        {"out of range", "num_threads: 4294967298\n", 0},
        // Reads take at most 4094 characters; the rest of a longer line is its own piece.
        {"key at a piece boundary", longPrefix(4094) + "num_threads: 3\n", 3},
        {"key across a piece boundary", longPrefix(4090) + "num_threads: 3\n", 0},
        // The file is read to its end, whatever its size.
        {"line after 80 KiB of comments", comments(80 * 1024) + "num_threads: 7\n", 7},
        {"line after 3 MiB of comments", comments(3 << 20) + "num_threads: 9\n", 9},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(path, c.contents);
        // Reset for each row, because an ignored line leaves the count alone and the previous
        // row's value would show through.
        tenvik::threadCountSetting = 0;
        tenvik::loadSettings();
        EXPECT_EQ(tenvik::threadCountSetting, c.count);
        EXPECT_EQ(testsupport::readFile(path), c.contents);  // never rewritten
    }
}

// Starts from 6 rather than 0, to tell "left alone" from "set to 0".
TEST_F(SettingsFileTest, InvalidFileKeepsTheCountItHad) {
    testsupport::writeFile(path, "num_threads: 0\n");
    tenvik::threadCountSetting = 6;
    tenvik::loadSettings();
    EXPECT_EQ(tenvik::threadCountSetting, 6);
}

TEST_F(SettingsFileTest, MissingFileIsCreatedWithFourThreads) {
    tenvik::loadSettings();
    EXPECT_EQ(tenvik::threadCountSetting, 4);
    EXPECT_EQ(testsupport::readFile(path), "num_threads: 4\n");
}

// Neither a missing parent folder nor an empty path changes the count: the default of 4 is taken
// over only when the file could be made. The folder is not created either.
TEST_F(SettingsFileTest, FileThatCannotBeMadeLeavesTheCount) {
    std::snprintf(tenvik::settingsPath, sizeof tenvik::settingsPath, "%s/missing/Tenvik.ini",
                  directory.c_str());
    tenvik::loadSettings();
    EXPECT_EQ(tenvik::threadCountSetting, 0);
    EXPECT_FALSE(testsupport::fileExists(directory + "/missing"));

    tenvik::settingsPath[0] = '\0';
    tenvik::threadCountSetting = 3;
    tenvik::loadSettings();
    EXPECT_EQ(tenvik::threadCountSetting, 3);
    EXPECT_FALSE(tenvik::writeThreadSetting(2));
}

TEST_F(SettingsFileTest, WrittenCountReadsBack) {
    ASSERT_TRUE(tenvik::writeThreadSetting(12));
    // writeThreadSetting ends without a newline, unlike the file made by default, and loading has
    // to accept both forms.
    EXPECT_EQ(testsupport::readFile(path), "num_threads: 12");
    tenvik::loadSettings();
    EXPECT_EQ(tenvik::threadCountSetting, 12);
}

// fxPluginPath as a host would answer it: the given text, cut to the buffer.
std::string fakePluginPath;
// Returns 1 even when the path was cut, so the caller's only hint of a cut is a buffer filled to
// its last character.
int32_t fakePluginPathFn(char* buffer, int32_t size, int32_t) {
    // A size of 0 must be turned away here, since subtracting 1 from it as size_t would wrap to a
    // huge length.
    if (!buffer || size <= 0) return 0;
    size_t length = std::min(fakePluginPath.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, fakePluginPath.data(), length);
    buffer[length] = '\0';
    return 1;
}

// Puts the fake into the one slot that the path code needs and empties it afterwards, so no
// binding is required and later tests do not find the fake.
class SiblingPathTest : public ::testing::Test {
protected:
    void SetUp() override { slot() = reinterpret_cast<void*>(&fakePluginPathFn); }
    void TearDown() override { slot() = nullptr; }
    // Returns a reference into the table, so the same call serves to set the slot and to clear it.
    static void*& slot() {
        return tenvik::hostTable.slots[static_cast<int>(tenvik::HostSlot::fxPluginPath)];
    }
};

struct SiblingCase {
    std::string pluginPath;
    std::string expected;  // empty: no file is placed
};

TEST_F(SiblingPathTest, CutsAtTheLastSeparatorOfEitherKind) {
    // With the 10 characters of "tenvik.log" and the terminating zero this makes 2037 + 10 + 1 =
    // 2048 bytes, and one more directory character makes 2049. A path of 2047 characters is the
    // most a buffer of 2048 can return, so it cannot be told from a longer one that was cut, and
    // nothing is placed.
    const std::string dir2037 = "/" + std::string(2035, 'd') + "/";  // 2037 characters
    const SiblingCase cases[] = {
        {"/opt/host/plugins/libTenvik64.so", "/opt/host/plugins/tenvik.log"},
        {"C:\\Host\\Plugins\\libTenvik64.dll", "C:\\Host\\Plugins\\tenvik.log"},
        {"C:\\Host/Plugins\\libTenvik64.dll", "C:\\Host/Plugins\\tenvik.log"},
        {"/opt/a\\b/libTenvik64.so", "/opt/a\\b/tenvik.log"},
        {"/libTenvik64.so", "/tenvik.log"},
        {"libTenvik64.so", "tenvik.log"},  // no directory: beside the host's working one
        {"", ""},
        {dir2037 + "lib.so", dir2037 + "tenvik.log"},  // exactly fills the 2048 bytes
        {"/" + dir2037 + "lib.so", ""},                // one more: does not fit
        {"/" + std::string(2046, 'p'), ""},            // fills the buffer: maybe cut
        {"/" + std::string(5000, 'p') + "/lib.so", ""},
    };
    for (const SiblingCase& c : cases) {
        SCOPED_TRACE(c.pluginPath.substr(0, 60));
        fakePluginPath = c.pluginPath;
        char out[tenvik::kPathBufferSize];
        // No zero byte is left in the buffer, so the string read back ends where the function
        // ended it, also when the result is empty.
        std::memset(out, 'z', sizeof out);
        tenvik::buildPluginSiblingPath(out, sizeof out, "tenvik.log");
        EXPECT_EQ(std::string(out), c.expected);
    }
}

// The old text must be replaced by an empty string, not left in place, since callers take an empty
// path as no file.
TEST_F(SiblingPathTest, NoPathFunctionPlacesNothing) {
    slot() = nullptr;
    char out[16] = "unchanged";
    tenvik::buildPluginSiblingPath(out, sizeof out, "tenvik.log");
    EXPECT_STREQ(out, "");
}

}  // namespace
