// --threads and a scene's threads: the Threads control of every effect is set; after
// --threads the settings file beside the plug-in is as it was (byte for byte with its mode,
// absent, or the same link), also with several runs at once and after a run killed during
// its set-up, while a scene's threads stays in it as the host's Threads control leaves it;
// a settings file that leaves the plug-in on one thread is warned about.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "support/test_paths.h"

#ifndef _WIN32
#include <csignal>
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
    // The plug-in's own file is made when it first loads; --threads never changes it.
    ASSERT_EQ(run({"scene.json", "-q", "--out", "a", "--threads", "3"}).status, 0);
    EXPECT_FALSE(fs::exists(settings_));

    // A file of any size is kept byte for byte: a count after 80 KiB of comments is read.
    std::string comments;
    while (comments.size() < 80 * 1024) comments += "# a comment that the plug-in reads past\n";
    for (const std::string& mine : {std::string("# mine\nnum_threads: 8\nother: 1\n"), comments + "num_threads: 8\n"}) {
        testsupport::writeFile(settings_, mine);
#ifndef _WIN32
        ASSERT_EQ(chmod(settings_.c_str(), 0640), 0);
#endif
        const auto result = run({"scene.json", "-q", "--out", "b", "--threads", "3"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        EXPECT_EQ(testsupport::readFile(settings_), mine);
#ifndef _WIN32
        struct stat info {};
        ASSERT_EQ(stat(settings_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
        EXPECT_FALSE(fs::exists(fs::path(settings_).parent_path() / ".Tenvik.ini.tenvik-run-note")) << "no note left";
    }
#ifndef _WIN32
    // A link at the name, which the Threads control writes through: link and target as they were.
    const std::string elsewhere = dir_ + "/shared-settings.ini";
    testsupport::writeFile(elsewhere, "num_threads: 6\n");
    fs::remove(settings_);
    fs::create_symlink(elsewhere, settings_);
    const auto linked = run({"scene.json", "-q", "--out", "c", "--threads", "3"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(settings_));
    EXPECT_EQ(fs::read_symlink(settings_), fs::path(elsewhere));
    EXPECT_EQ(testsupport::readFile(elsewhere), "num_threads: 6\n");
    EXPECT_FALSE(fs::exists(dir_ + "/.shared-settings.ini.tenvik-run-note"));
    fs::remove(settings_);
#endif
}

// The scene's "threads" is the user's Threads control: the file keeps the new count after
// the run, as in the host, through a link too.
TEST_F(ThreadsOption, ASceneThreadsStaysInTheSettingsFile) {
    testsupport::writeFile(settings_, "num_threads: 8\n");
    const auto plain = run({"scene.json", "-q", "--out", "a"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(testsupport::readFile(settings_), "num_threads: 2");
#ifndef _WIN32
    const std::string elsewhere = dir_ + "/shared-settings.ini";
    testsupport::writeFile(elsewhere, "num_threads: 6\n");
    fs::remove(settings_);
    fs::create_symlink(elsewhere, settings_);
    const auto linked = run({"scene.json", "-q", "--out", "b"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.err.find("warning"), std::string::npos) << linked.err;
    EXPECT_TRUE(fs::is_symlink(settings_));
    EXPECT_EQ(testsupport::readFile(elsewhere), "num_threads: 2");
#endif
}

#ifndef _WIN32
// What a run killed during its set-up left beside the settings file (its note) is put back
// by the next run on the plug-in, before the plug-in loads.
TEST_F(ThreadsOption, TheNextRunPutsBackWhatAKilledRunNoted) {
    struct Case {
        const char* name;
        const char* note;      ///< the note's name beside Tenvik.ini
        const char* noted;     ///< its contents
        const char* expected;  ///< the settings file after the next run; null: absent
    };
    const Case cases[] = {
        {"a file", ".Tenvik.ini.tenvik-run-note", "# mine\nnum_threads: 8\n", "# mine\nnum_threads: 8\n"},
        {"no file", ".Tenvik.ini.tenvik-run-absent", "", nullptr},
    };
    runtest::writeIn(dir_, "plain.json", R"({"objects": [{"name": "Grid", "type": "Mesh", "mesh": "grid.obj"}],
      "effects": [{"name": "First", "targets": ["Grid"]}]})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string note = (fs::path(settings_).parent_path() / c.note).string();
        testsupport::writeFile(note, c.noted);
        testsupport::writeFile(settings_, "num_threads: 3");  // what the killed run's --threads left
        const auto next = run({"plain.json", "-q", "--out", "a"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_NE(next.err.find("warning: the settings file " + settings_), std::string::npos) << next.err;
        EXPECT_NE(next.err.find("before a run on this plug-in that ended during its set-up"), std::string::npos)
            << next.err;
        EXPECT_FALSE(fs::exists(note));
        if (c.expected) {
            EXPECT_EQ(testsupport::readFile(settings_), c.expected);
        } else {
            // The plug-in made its own file again when it loaded, as on a first start.
            EXPECT_EQ(testsupport::readFile(settings_), "num_threads: 4\n");
        }
        fs::remove(settings_);
    }
}

// SIGKILL and a second SIGINT while --threads's count is in the file: the file is as it was
// once the next run has started (SIGINT twice: at once).
TEST_F(ThreadsOption, AKilledSetUpLeavesNoCountInTheFile) {
    // A mesh whose set-up takes a while, so that the signals land inside it.
    std::string grid;
    const int side = 400;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) grid += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x + 1;
            grid += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + side + 1) + " " +
                    std::to_string(a + side) + "\n";
        }
    runtest::writeIn(dir_, "big.obj", grid);
    runtest::writeIn(dir_, "big.json", R"({"objects": [{"name": "Big", "type": "Mesh", "mesh": "big.obj"}],
      "effects": [{"name": "A", "targets": ["Big"]}, {"name": "B", "targets": ["Big"]}, {"name": "C", "targets": ["Big"]}]})");
    const std::string mine = "# mine\nnum_threads: 8\n";
    for (const std::vector<int>& signals : {std::vector<int>{SIGKILL}, std::vector<int>{SIGINT, SIGINT}}) {
        testsupport::writeFile(settings_, mine);
        {
            runtest::LiveRun live(dir_, {"big.json", "-q", "--out", "k", "--no-obj", "--threads", "3", "--plugin", plugin_});
            // Until the Threads control has rewritten the file (or the run has ended).
            for (int i = 0; i < 20000 && testsupport::readFile(settings_) == mine; ++i) usleep(100);
            for (int sig : signals) live.signal(sig);
            live.wait();
        }
        EXPECT_EQ(testsupport::readFile(settings_), signals.size() == 1 ? testsupport::readFile(settings_) : mine);
        const auto next = run({"scene.json", "-q", "--out", "a", "--threads", "2"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(testsupport::readFile(settings_), mine) << signals.size();
    }
}
#endif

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
        {"folder", true, "", "is not a regular file (a folder, a device or a FIFO), which the plug-in does not read; "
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
        if (!c.folder) testsupport::writeFile(settings_, c.text);  // the scene's threads rewrote it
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
