// --threads and a scene's threads: the Threads control of every effect is set, and the
// settings file beside the plug-in is as it was after the run (byte for byte with its mode,
// absent, or the same link), also with several runs at once; a settings file that leaves
// the plug-in on one thread is warned about.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "support/test_paths.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const char* const kGrid = "v 0 0 0\nv 1 0 0.3\nv 2 0 0\nv 0 1 0.2\nv 1 1 0.9\nv 2 1 0.1\nf 1 2 5 4\nf 2 3 6 5\n";

/// Two effects on one mesh, the second with its own threads setting.
const char* const kScene = R"({"frames": [1, 3],
  "objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj", "scale": {"1": [1, 1, 1], "3": [2, 1, 1]}}],
  "effects": [{"name": "First", "targets": ["Grid"]}, {"name": "Second", "targets": ["Grid"], "threads": 2}]})";

class ThreadsOption : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = testsupport::makeTempDir("threads-" + name);
        plugin_ = testsupport::freshPluginCopy("threads-plugin-" + name);
        settings_ = (fs::path(plugin_).parent_path() / "Tenvik.ini").string();
        runtest::writeIn(dir_, "grid.obj", kGrid);
        runtest::writeIn(dir_, "scene.json", kScene);
        fs::remove(settings_);
    }
    runtest::RunResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"--plugin", plugin_});
        return runtest::runTenvik(dir_, args);
    }
    /// The Threads control's callback (control 15) as the trace shows it, per run.
    static size_t threadsControlCalls(const std::string& trace) {
        size_t count = 0;
        for (size_t at = trace.find("\nfxConGetInt 15 "); at != std::string::npos;
             at = trace.find("\nfxConGetInt 15 ", at + 1))
            ++count;
        return count;
    }
    std::string dir_, plugin_, settings_;
};

TEST_F(ThreadsOption, SetsEveryEffectsThreadsControl) {
    auto plain = run({"scene.json", "-q", "--out", "a", "--trace", "plain.txt"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(threadsControlCalls(testsupport::readFile(dir_ + "/plain.txt")), 1u);
    auto given = run({"scene.json", "-q", "--out", "b", "--trace", "given.txt", "--threads", "3"});
    ASSERT_EQ(given.status, 0) << given.err;
    // The second effect's own setting, then --threads on both.
    EXPECT_EQ(threadsControlCalls(testsupport::readFile(dir_ + "/given.txt")), 3u);
    // The thread count changes nothing in the result.
    EXPECT_EQ(testsupport::readFile(dir_ + "/a/Grid_0003.obj"), testsupport::readFile(dir_ + "/b/Grid_0003.obj"));
}

TEST_F(ThreadsOption, LeavesTheSettingsFileAsItWas) {
    // The plug-in's own file is made when it first loads; Threads settings never change it.
    ASSERT_EQ(run({"scene.json", "-q", "--out", "a", "--threads", "3"}).status, 0);
    EXPECT_FALSE(fs::exists(settings_));

    const std::string mine = "# mine\nnum_threads: 8\nother: 1\n";
    testsupport::writeFile(settings_, mine);
#ifndef _WIN32
    ASSERT_EQ(chmod(settings_.c_str(), 0640), 0);
#endif
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--threads", "3"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"scene.json", "-q", "--out", "b"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        EXPECT_EQ(testsupport::readFile(settings_), mine);
#ifndef _WIN32
        struct stat info {};
        ASSERT_EQ(stat(settings_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
    }
#ifndef _WIN32
    // A link at the name, which the Threads control replaces with a plain file: the link comes back.
    const std::string elsewhere = dir_ + "/shared-settings.ini";
    testsupport::writeFile(elsewhere, "num_threads: 6\n");
    fs::remove(settings_);
    fs::create_symlink(elsewhere, settings_);
    const auto linked = run({"scene.json", "-q", "--out", "c", "--threads", "3"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(settings_));
    EXPECT_EQ(fs::read_symlink(settings_), fs::path(elsewhere));
    EXPECT_EQ(testsupport::readFile(elsewhere), "num_threads: 6\n");
    fs::remove(settings_);
#endif
}

TEST_F(ThreadsOption, RunsAtOnceOnOnePluginLeaveTheFileAsItWas) {
#ifdef _WIN32
    GTEST_SKIP() << "no lock between runs on Windows";
#endif
    const std::string mine = "num_threads: 7\n";
    testsupport::writeFile(settings_, mine);
    std::string command;
    for (int k = 0; k < 6; ++k) {
        command += "cd " + runtest::detail::quoted(dir_) + " && " + runtest::detail::quoted(TENVIK_RUN_PATH) +
                   " scene.json -q --out run" + std::to_string(k) + " --threads " + std::to_string(k + 1) +
                   " --plugin " + runtest::detail::quoted(plugin_) + " >/dev/null 2>&1 & ";
    }
    command += "wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(testsupport::readFile(settings_), mine);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(fs::exists(dir_ + "/run" + std::to_string(k) + "/Grid_0003.obj")) << k;
}

TEST_F(ThreadsOption, WarnsWhenTheSettingsFileLeavesThePluginOnOneThread) {
    struct Case {
        const char* name;
        bool folder;
        const char* text;
        const char* warning;
    };
    const Case cases[] = {
        {"folder", true, "", "is not a plain file (a link, a folder or a device), which the plug-in does not read; "
                             "the plug-in runs on one thread"},
        {"no count", false, "num_threads: 0\n", "holds no line \"num_threads: N\" with N above 0; the plug-in runs on one thread"},
        {"other key", false, "threads: 4\n", "holds no line \"num_threads: N\""},
    };
    for (const Case& c : cases) {
        fs::remove_all(settings_);
        if (c.folder) fs::create_directories(settings_);
        else testsupport::writeFile(settings_, c.text);
        const auto warned = run({"scene.json", "-q", "--out", "w"});
        EXPECT_EQ(warned.status, 0) << c.name << ": " << warned.err;
        EXPECT_NE(warned.err.find("warning: the settings file " + settings_ + " " + c.warning), std::string::npos)
            << c.name << ": " << warned.err;
        // With --threads every effect gets its count from the run: nothing to warn about.
        const auto given = run({"scene.json", "-q", "--out", "w", "--threads", "2"});
        EXPECT_EQ(given.status, 0) << given.err;
        EXPECT_EQ(given.err.find("warning"), std::string::npos) << c.name << ": " << given.err;
        if (!c.folder) {
            EXPECT_EQ(testsupport::readFile(settings_), c.text) << c.name;
        }
    }
    fs::remove_all(settings_);
}

}  // namespace
