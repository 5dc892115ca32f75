// The entry points as the host sees them: the built library loaded through the stand-in host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {

using shelltest::PluginTest;
#ifndef _WIN32
using shelltest::openMpMaxThreads;
#endif
using shelltest::splitLines;


/// A case's name part for a 32-bit value: "0x12" as "12".
std::string hexName(uint32_t value) {
    // A 32-bit value needs at most eight hex digits and the terminator, so 16 characters are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Kind comes first here, but load takes the flags first; the test swaps them when it calls.
struct RefusalCase {
    uint32_t kind;
    uint32_t flags;
    int32_t result;
};

// A refused plug-in registers no module and places no file; it gets no exit call, so the
// log stays absent after unloading too.
class RefusedEntryTest : public PluginTest {
protected:
    // Call this after load, which sets the directory that both paths are built from. The log is
    // checked on both sides of the unload, because an exit call would write its last line there.
    void expectNothingLeftBehind() {
        EXPECT_EQ(standin::module().callback, nullptr);
        EXPECT_FALSE(testsupport::fileExists(logPath()));
        EXPECT_FALSE(testsupport::fileExists(settingsPath()));
        standin::unloadPlugin();
        EXPECT_FALSE(testsupport::fileExists(logPath()));
    }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class EntryRefusalTest : public RefusedEntryTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

// The API version is still reported for a refused plug-in, but the name stays empty, no host
// function is looked up and no call or message reaches the host.
TEST_P(EntryRefusalTest, RefusesBeforeTouchingAnything) {
    const RefusalCase& c = GetParam();
    // Recording must be on before the load, or the empty call list below would prove nothing.
    standin::setRecording(true);
    standin::LoadResult loaded = load(c.flags, c.kind);
    ASSERT_TRUE(loaded.opened) << loaded.error;
    EXPECT_EQ(loaded.apiVersion, 0x103000u);
    EXPECT_EQ(loaded.entryResult, c.result);
    EXPECT_EQ(loaded.pluginName, "");
    EXPECT_TRUE(standin::lookups().empty());
    EXPECT_TRUE(standin::recordedCalls().empty());
    EXPECT_TRUE(standin::messages().empty());
    expectNothingLeftBehind();
}

// A wrong kind gives 5 and missing host flags give 1. Bits above the low four of the kind are
// ignored: 0x10 fails as kind 0, while 0x12 passes as 2 and fails only on its flags. ~0xF00000
// sets every flag bit except 20 to 23, so none outside that group will do.
INSTANTIATE_TEST_SUITE_P(
    KindAndFlags, EntryRefusalTest,
    ::testing::Values(RefusalCase{3, 0x100000, 5}, RefusalCase{3, 0, 5},  // kind checked first
                      RefusalCase{0x10, 0x100000, 5}, RefusalCase{2, 0, 1},
                      RefusalCase{2, ~0xF00000u, 1}, RefusalCase{0x12, 0xFF0FFFFF, 1}),
    [](const auto& param) { return "Kind" + hexName(param.param.kind) + "Flags" + hexName(param.param.flags); });

struct AcceptCase {
    uint32_t kind;
    uint32_t flags;
};

class EntryAcceptTest : public PluginTest, public ::testing::WithParamInterface<AcceptCase> {};

// One bit of 0xF00000 is enough, be it 0x100000 or 0x800000, and further bits in either value do
// no harm.
TEST_P(EntryAcceptTest, AcceptsOnlyTheLowKindBitsAndAnyHostFlagBit) {
    standin::LoadResult loaded = load(GetParam().flags, GetParam().kind);
    ASSERT_TRUE(loaded.opened) << loaded.error;
    EXPECT_EQ(loaded.entryResult, 0);
    EXPECT_EQ(loaded.pluginName, "Tenvik");
}

INSTANTIATE_TEST_SUITE_P(KindAndFlags, EntryAcceptTest,
                         ::testing::Values(AcceptCase{0x12, 0x100000}, AcceptCase{2, 0x800000},
                                           AcceptCase{0xFFFFFFF2, 0xFFFFFFFF}),
                         [](const auto& param) {
                             return "Kind" + hexName(param.param.kind) + "Flags" + hexName(param.param.flags);
                         });

// Follows one successful load through its log, settings file, module registration, host calls and
// thread count.
TEST_F(PluginTest, SuccessfulEntryWritesSixLogLinesAndRegisters) {
    standin::setRecording(true);
    standin::LoadResult loaded = load();
    ASSERT_EQ(loaded.entryResult, 0);
    EXPECT_EQ(loaded.pluginName, "Tenvik");

#ifdef _WIN32
    // The host reports the DLL's path with backslashes; the plug-in keeps them.
    const std::string ini = directory + "\\Tenvik.ini";
#else
    const std::string ini = directory + "/Tenvik.ini";
#endif
    // The whole text is compared, so the wording and order of the log lines are fixed, with the
    // settings path on a line of its own.
    EXPECT_EQ(log(), "start of log\nPlugin registered\nloading ini\n" + ini +
                         "\nIni loaded.\nreturn FX_PLUGIN_OK;\n");
    EXPECT_EQ(splitLines(log()).size(), 6u);
    // The fresh directory held no settings file, so the entry created this one with its default.
    EXPECT_EQ(testsupport::readFile(ini), "num_threads: 4\n");

    const standin::ModuleRegistration& module = standin::module();
    EXPECT_EQ(module.description, "Tenvik");
    EXPECT_EQ(module.name, "Tenvik");
    EXPECT_EQ(module.kind, 1);
    EXPECT_EQ(module.flags, 1);
    EXPECT_NE(module.callback, nullptr);
    // Must stop on a wrong count, since the loop indexes four entries.
    ASSERT_EQ(module.access.size(), 4u);
    const uint32_t messages[] = {11, 29, 10, 31};
    // The same masks appear in decimal in the recorded calls below: 0x18001805 is 402659333 and
    // 0x1000 is 4096.
    const uint64_t masks[] = {0x18001805, 1, 0x1000, 2};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(module.access[k].message, messages[k]);
        EXPECT_EQ(module.access[k].subCodeMask, masks[k]);
        EXPECT_EQ(module.access[k].flags, 0);
    }

    // An exact count, so it has to change with the set of functions the plug-in looks up.
    EXPECT_EQ(standin::lookups().size(), 728u);
    // Order matters: the access entries come between the description and the registration, and the
    // plug-in path is fetched once before and once after them.
    const std::vector<std::string> expected = {
        "fxPluginPath out 2048 0",
        "fxModuleDescription \"Tenvik\" 0",
        "fxModuleAccess 11 402659333 0",
        "fxModuleAccess 29 1 0",
        "fxModuleAccess 10 4096 0",
        "fxModuleAccess 31 2 0",
        "fxModuleRegister 1 \"Tenvik\" ptr 1",
        "fxPluginPath out 2048 0",
    };
    EXPECT_EQ(standin::recordedCalls(), expected);
    EXPECT_TRUE(standin::messages().empty());
#ifndef _WIN32
    EXPECT_EQ(openMpMaxThreads(), 4);
#endif
}

// The log outlives the library, so it can be read after unloading: six lines from the entry and
// one from the exit.
TEST_F(PluginTest, ExitWritesTheLastLine) {
    ASSERT_EQ(load().entryResult, 0);
    standin::unloadPlugin();
    std::vector<std::string> lines = splitLines(log());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.back(), "end of log");
}

// The second load reuses copyPath and so writes to the same log. Appending would leave 13 lines,
// six and one from the first round and six from the second.
TEST_F(PluginTest, EveryEntryEmptiesTheLog) {
    ASSERT_EQ(load().entryResult, 0);
    standin::unloadPlugin();
    ASSERT_EQ(load().entryResult, 0);
    EXPECT_EQ(splitLines(log()).size(), 6u);
    EXPECT_EQ(splitLines(log()).front(), "start of log");
}

struct BindFailureCase {
    const char* lacking;
    const char* message;  // null: nothing shown
};

class EntryBindFailureTest : public RefusedEntryTest,
                             public ::testing::WithParamInterface<BindFailureCase> {};

// Unlike a refusal, a failed binding happens after the plug-in has given its name, so pluginName
// is set although the entry returns 4.
TEST_P(EntryBindFailureTest, ReturnsFourWithoutLogOrModule) {
    // The function must be taken away before the load, because the entry looks it up while
    // loading.
    standin::setLacking({GetParam().lacking});
    standin::LoadResult loaded = load();
    EXPECT_EQ(loaded.entryResult, 4);
    EXPECT_EQ(loaded.pluginName, "Tenvik");
    if (GetParam().message) {
        ASSERT_EQ(standin::messages().size(), 1u);
        EXPECT_EQ(standin::messages()[0].text, GetParam().message);
        EXPECT_EQ(standin::messages()[0].source, "Tenvik");
    } else {
        EXPECT_TRUE(standin::messages().empty());
    }
    expectNothingLeftBehind();
}

// Without fxMessageSend no message is expected, and only the result tells of the failure.
INSTANTIATE_TEST_SUITE_P(
    Binder, EntryBindFailureTest,
    ::testing::Values(BindFailureCase{"fxUndoRecord", "fxUndoRecord could not be found!"},
                      BindFailureCase{"fxMessageSend", nullptr},
                      BindFailureCase{"fxMessageProgress", "fxMessageProgress could not be found!"},
                      BindFailureCase{"fxPluginPath", "fxPluginPath could not be found!"}),
    [](const auto& param) { return std::string("Lacks_") + param.param.lacking; });

struct LoadedSettingsCase {
    const char* name;
    const char* contents;  // null: no settings file
    int threads;           // the team size the entry applied (a count of 0 runs one thread)
};

class EntrySettingsTest : public PluginTest,
                          public ::testing::WithParamInterface<LoadedSettingsCase> {};

// Checks both the thread count taken from the file and that an existing file is left byte for byte
// as it was, even when its contents are unusable.
TEST_P(EntrySettingsTest, AppliesTheLoadedThreadCount) {
    const LoadedSettingsCase& c = GetParam();
    // The copy has to come first, since settingsPath needs its directory; load then finds copyPath
    // set and uses this copy.
    prepareCopy("settings");
    if (c.contents) testsupport::writeFile(settingsPath(), c.contents);
    ASSERT_EQ(load().entryResult, 0);
    EXPECT_EQ(testsupport::readFile(settingsPath()), c.contents ? c.contents : "num_threads: 4\n");
    EXPECT_EQ(splitLines(log()).size(), 6u);
#ifndef _WIN32
    EXPECT_EQ(openMpMaxThreads(), c.threads);
#endif
}

// The default of 4 applies only when the file is missing. A file whose key is indented or in
// capitals gives one thread, as do zero, negative and overflowing counts. Digits before letters
// are used, so "6abc" gives 6, and the last of two lines wins.
INSTANTIATE_TEST_SUITE_P(
    Settings, EntrySettingsTest,
    ::testing::Values(LoadedSettingsCase{"missing", nullptr, 4},
                      LoadedSettingsCase{"eight", "num_threads: 8\n", 8},
                      LoadedSettingsCase{"minus_three", "num_threads:-3\n", 1},
                      LoadedSettingsCase{"zero", "num_threads: 0\n", 1},
                      LoadedSettingsCase{"space_before_key", " num_threads: 8\n", 1},
                      LoadedSettingsCase{"capitals", "NUM_THREADS: 8\n", 1},
                      LoadedSettingsCase{"letters_after", "num_threads: 6abc\n", 6},
                      LoadedSettingsCase{"two_lines", "num_threads: 2\nnum_threads: 7\n", 7},
                      LoadedSettingsCase{"overflow", "num_threads: 99999999999\n", 1}),
    [](const ::testing::TestParamInfo<LoadedSettingsCase>& testInfo) { return testInfo.param.name; });

TEST_F(PluginTest, DirectoryTooLongForThePathBuffersPlacesNoFiles) {
    // Nested directories, each within the file-name limit, together past 2048 bytes.
    std::filesystem::path deep = testsupport::makeTempDir("deep");
    // Twelve names of 200 characters and their separators make over 2400 bytes, past 2048 whatever
    // the temporary root is.
    for (int k = 0; k < 12; ++k) deep /= std::string(200, static_cast<char>('a' + k));
    std::filesystem::create_directories(deep);
    // Both members are set by hand in place of prepareCopy, so that load uses this deep copy and
    // the log and settings paths point beside it.
    copyPath = (deep / "libTenvik64.so").string();
    directory = deep.string();
    // Confirms that the path really exceeds the limit; a shorter one would test nothing here.
    ASSERT_GT(copyPath.size(), 2048u);
    std::filesystem::copy_file(testsupport::builtPluginPath(), copyPath);

    standin::LoadResult loaded = load();
    ASSERT_TRUE(loaded.opened) << loaded.error;
    // Losing the log and settings does not fail the entry: it returns 0 and the module is
    // registered.
    EXPECT_EQ(loaded.entryResult, 0);
    EXPECT_NE(standin::module().callback, nullptr);
    EXPECT_FALSE(testsupport::fileExists(logPath()));
    EXPECT_FALSE(testsupport::fileExists(settingsPath()));
#ifndef _WIN32
    EXPECT_EQ(openMpMaxThreads(), 1);  // the count stayed 0
#endif
    standin::unloadPlugin();
    // The exit call must not create the log either.
    EXPECT_FALSE(testsupport::fileExists(logPath()));
}

// With neither a readable nor a creatable settings file the entry still succeeds and logs its six
// lines, but the count stays 0, which runs one thread and not the default four.
TEST_F(PluginTest, SettingsThatCannotBeCreatedLeaveTheCountAtZero) {
    prepareCopy("readonly");
    // A directory in the file's place: no line can be read from it and no file made there.
    std::filesystem::create_directory(settingsPath());
    ASSERT_EQ(load().entryResult, 0);
    EXPECT_EQ(splitLines(log()).size(), 6u);
#ifndef _WIN32
    EXPECT_EQ(openMpMaxThreads(), 1);
#endif
}

}  // namespace
