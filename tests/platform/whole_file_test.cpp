// Files written whole and read only when regular: the shell's file access, run in this
// process on files in a fresh folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/platform/file_io.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using tenvik::ReadOutcome;
using tenvik::WriteMode;

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct WriteCase {
    const char* name;
    const char* existing;  ///< contents of a file already at the name; null: none
    bool directoryThere;   ///< a directory at the name instead
    WriteMode mode;
    bool written;
    bool nameTaken;
};

class WholeFileWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WholeFileWriteTest, WritesWholeOrLeavesEverythingAsItWas) {
    const WriteCase& c = GetParam();
    const std::string directory = testsupport::makeTempDir("whole-file");
    const std::string path = (fs::path(directory) / "Tenvik.ini").string();
    if (c.existing) testsupport::writeFile(path, c.existing);
    if (c.directoryThere) fs::create_directory(path);

    std::string reason;
    bool nameTaken = !c.nameTaken;
    const bool written = tenvik::writeWholeFile(path.c_str(), "num_threads: 9", 14, c.mode,
                                                &reason, &nameTaken);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(nameTaken, c.nameTaken);
    if (c.written) {
        EXPECT_EQ(testsupport::readFile(path), "num_threads: 9");
    } else {
        // The reason names the file and says why; what was there is untouched.
        EXPECT_EQ(reason.rfind("cannot write " + path + ": ", 0), 0u) << reason;
        EXPECT_GT(reason.size(), ("cannot write " + path + ": ").size());
        if (c.existing) {
            EXPECT_EQ(testsupport::readFile(path), c.existing);
        }
        if (c.directoryThere) {
            EXPECT_TRUE(fs::is_empty(path));
        }
    }
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"Tenvik.ini"});  // no new file left
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeFileWriteTest,
    ::testing::Values(WriteCase{"ReplaceNothing", nullptr, false, WriteMode::Replace, true, false},
                      WriteCase{"ReplaceAFile", "num_threads: 4\n", false, WriteMode::Replace,
                                true, false},
                      WriteCase{"CreateWhereNothingIs", nullptr, false, WriteMode::CreateOnly,
                                true, false},
                      WriteCase{"CreateWhereAFileIs", "num_threads: 4\n", false,
                                WriteMode::CreateOnly, false, true},
                      WriteCase{"ReplaceADirectory", nullptr, true, WriteMode::Replace, false,
                                false}),
    [](const ::testing::TestParamInfo<WriteCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(WholeFileWrite, FolderThatDoesNotExistFailsWithTheReason) {
    const std::string directory = testsupport::makeTempDir("whole-file");
    const std::string path = (fs::path(directory) / "missing" / "Tenvik.ini").string();
    std::string reason;
    EXPECT_FALSE(tenvik::writeWholeFile(path.c_str(), "x", 1, WriteMode::Replace, &reason));
    EXPECT_EQ(reason.rfind("cannot write " + path + " (new file ", 0), 0u) << reason;
    EXPECT_FALSE(fs::exists(fs::path(directory) / "missing"));
}

void appendTo(const char* data, size_t length, void* context) {
    static_cast<std::string*>(context)->append(data, length);
}

TEST(RegularFileRead, ReadsRegularFilesToTheirEndThroughLinks) {
    const std::string directory = testsupport::makeTempDir("regular-file");
    const std::string file = (fs::path(directory) / "a.ini").string();
    const std::string folder = (fs::path(directory) / "folder").string();
    // Larger than any one piece of the read: the whole file arrives, in order.
    std::string large;
    for (int i = 0; large.size() < 200 * 1024; ++i) large += "# comment " + std::to_string(i) + "\n";
    testsupport::writeFile(file, large);
    fs::create_directory(folder);

    std::string text;
    std::string reason;
    EXPECT_EQ(tenvik::readRegularFile(file.c_str(), appendTo, &text, &reason), ReadOutcome::Read);
    EXPECT_EQ(text, large);

    const std::string nothing = (fs::path(directory) / "nothing.ini").string();
    EXPECT_EQ(tenvik::readRegularFile(nothing.c_str(), appendTo, &text, &reason), ReadOutcome::Missing);

    EXPECT_EQ(tenvik::readRegularFile(folder.c_str(), appendTo, &text, &reason), ReadOutcome::Refused);
    EXPECT_NE(reason.find(folder), std::string::npos) << reason;
#ifndef _WIN32
    EXPECT_EQ(reason, folder + " is not a regular file");
    // A link is read through; one that names nothing is a missing file, made through it.
    const std::string linked = (fs::path(directory) / "linked.ini").string();
    fs::create_symlink(file, linked);
    text.clear();
    EXPECT_EQ(tenvik::readRegularFile(linked.c_str(), appendTo, &text, &reason), ReadOutcome::Read);
    EXPECT_EQ(text, large);
    const std::string dangling = (fs::path(directory) / "dangling.ini").string();
    fs::create_symlink(nothing, dangling);
    EXPECT_EQ(tenvik::readRegularFile(dangling.c_str(), appendTo, &text, &reason),
              ReadOutcome::Missing);
    text.clear();
    EXPECT_EQ(tenvik::readRegularFile("/dev/zero", appendTo, &text, &reason), ReadOutcome::Refused);
    EXPECT_EQ(text, "");
#endif
}

#ifndef _WIN32
// A link at the name is written through: the file it names is replaced whole (or made), the
// link kept; a link to what is no regular file is itself replaced, and nothing is written
// into a device or FIFO.
struct LinkWriteCase {
    const char* name;
    const char* target;    ///< what the link names, in the other folder ("" for /dev/null)
    const char* existing;  ///< contents there before; null: nothing there
    WriteMode mode;
    bool throughLink;      ///< the new bytes land in the target, the link kept
};

class WholeFileLinkTest : public ::testing::TestWithParam<LinkWriteCase> {};

TEST_P(WholeFileLinkTest, WritesThroughTheLinkToARegularFile) {
    const LinkWriteCase& c = GetParam();
    const std::string directory = testsupport::makeTempDir("whole-file-link");
    const std::string elsewhere = testsupport::makeTempDir("whole-file-target");
    const std::string path = (fs::path(directory) / "Tenvik.ini").string();
    const std::string target = c.target[0] ? (fs::path(elsewhere) / c.target).string() : "/dev/null";
    if (c.existing) testsupport::writeFile(target, c.existing);
    fs::create_symlink(target, path);

    std::string reason;
    ASSERT_TRUE(tenvik::writeWholeFile(path.c_str(), "num_threads: 9", 14, c.mode, &reason)) << reason;
    EXPECT_EQ(testsupport::readFile(path), "num_threads: 9");
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)), c.throughLink);
    if (c.throughLink) {
        EXPECT_EQ(testsupport::readFile(target), "num_threads: 9");
    }
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"Tenvik.ini"});
    if (c.target[0]) {
        EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{c.target});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeFileLinkTest,
    ::testing::Values(LinkWriteCase{"ReplaceThroughALink", "shared.ini", "num_threads: 2\n",
                                    WriteMode::Replace, true},
                      LinkWriteCase{"CreateThroughALinkToNothing", "made.ini", nullptr,
                                    WriteMode::CreateOnly, true},
                      LinkWriteCase{"ReplaceALinkToADevice", "", nullptr, WriteMode::Replace, false}),
    [](const ::testing::TestParamInfo<LinkWriteCase>& testInfo) { return std::string(testInfo.param.name); });
#endif

}  // namespace
