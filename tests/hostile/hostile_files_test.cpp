// Hostile files beside the plug-in and hostile values given to it, through the built plug-in
// loaded by the stand-in host: links, FIFOs, devices and directories at the names of the
// settings file and the log, huge stored iteration and collider counts, and many processes
// sharing one plug-in folder. None may hang, crash, write through a link, leave a partial
// file behind or report success for a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "hostile/host_session.h"
#include "standin/standin.h"
#include "support/test_paths.h"

#ifndef _WIN32
// POSIX defines this variable but leaves its declaration to the program. It is the environment
// handed on to the child processes.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

using hostile::createEffect;
using hostile::destroyEffect;
using hostile::evaluate;

// A regression that hangs fails here within a minute, naming the case, instead of holding
// the suite until its time-out.
class Watchdog {
public:
    // The clock starts here and stops when the object leaves its scope, so the braces around its
    // uses mark exactly the calls that are timed.
    explicit Watchdog(std::string what) : what_(std::move(what)), thread_([this] { watch(); }) {}
    // done_ is set under the mutex so that the waiting thread cannot test it, find it false, and
    // then miss the notification before it sleeps. The join has to finish before the members the
    // thread uses are destroyed.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns the predicate's value: true once done_ is set, even if that happened before the
        // wait began, and false only when the full minute has passed. Spurious wake-ups just go
        // back to waiting.
        if (!wake_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "hung for a minute: %s\n", what_.c_str());
            std::fflush(stderr);
            // The hung call sits on another thread and cannot be interrupted from here, so the
            // whole process is ended. The tests that would have followed do not run.
            std::abort();
        }
    }
    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    // Must stay the last member. Members are initialised in the order of declaration, and the new
    // thread uses the name, the mutex, the condition variable and done_ straight away.
    std::thread thread_;
};

// What the settings file gave the plug-in: the Threads control shows the loaded count
// (0 when nothing could be read or made).
int32_t loadedThreadCount(HostObject effect) {
    standin::showControl("Threads", effect);
    const standin::Control* threads = standin::findControl("Threads");
    return threads ? threads->intValue : -1;
}

#ifndef _WIN32
bool isSymlink(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}
#endif

// Names in the folder that the plug-in would have left behind: new files never renamed.
std::vector<std::string> leftoverNewFiles(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // Looks for .tmp anywhere in the name and not only at its end, so a new file with
        // something added after it is found too.
        if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

// ---------------------------------------------------------------- the files

struct FilePaths {
    std::string directory;  ///< the plug-in's folder
    std::string ini;        ///< Tenvik.ini
    std::string log;        ///< tenvik.log
    std::string outside;    ///< a folder elsewhere, for the targets of links
};

struct FileCase {
    const char* name;
    /// Puts the hostile thing in place before the plug-in is loaded.
    std::function<void(const FilePaths&)> plant;
    // 0 where the planted thing yields no count. The log cases expect 4, since they plant nothing
    // at the settings name.
    int32_t loadedCount;  ///< the thread count the entry takes from it
    /// After a Threads change to 3: the settings file is (or links to) a regular file holding
    /// the new count, or, when false, the thing is left as it was and the log says why the
    /// count was not saved.
    bool changeSaved;
    /// Checks after the plug-in is unloaded: nothing outside its folder was touched.
    std::function<void(const FilePaths&)> check;
};

// Holds no thread count, so reading it as settings gives 0. As the target of a link it has to come
// through byte for byte.
const char kSystemFileCopy[] = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/:/bin/false\n";

std::vector<FileCase> fileCases() {
    std::vector<FileCase> cases;
    auto none = [](const FilePaths&) {};
    cases.push_back({"SettingsDirectory",
                     [](const FilePaths& p) { fs::create_directory(p.ini); }, 0, false,
                     [](const FilePaths& p) { EXPECT_TRUE(fs::is_directory(p.ini)); }});
    cases.push_back({"SettingsHugeSparseFile",
                     [](const FilePaths& p) {
                         testsupport::writeFile(p.ini, "num_threads: 5\n");
                         fs::resize_file(p.ini, uintmax_t(1) << 28);  // 256 MiB, mostly holes
                     },
                     5, true, none});
    // Read to its end, whatever its size.
    cases.push_back({"SettingsLineAfter100KiBOfEmptyLines",
                     [](const FilePaths& p) {
                         testsupport::writeFile(p.ini,
                                                std::string(100 * 1024, '\n') + "num_threads: 7\n");
                     },
                     7, true, none});
    cases.push_back({"LogDirectory", [](const FilePaths& p) { fs::create_directory(p.log); }, 4,
                     true, [](const FilePaths& p) { EXPECT_TRUE(fs::is_empty(p.log)); }});
#ifndef _WIN32
    // A link is the file it names: read, and written through (the link kept).
    cases.push_back({"SettingsLinkToAFileWithoutACount",
                     [](const FilePaths& p) {
                         testsupport::writeFile(p.outside + "/notes.txt", kSystemFileCopy);
                         fs::create_symlink(p.outside + "/notes.txt", p.ini);
                     },
                     0, true,
                     [](const FilePaths& p) {
                         EXPECT_TRUE(isSymlink(p.ini));
                         EXPECT_EQ(testsupport::readFile(p.outside + "/notes.txt"), "num_threads: 3");
                     }});
    cases.push_back({"SettingsLinkToASettingsFile",
                     [](const FilePaths& p) {
                         testsupport::writeFile(p.outside + "/shared.ini", "num_threads: 6\n");
                         fs::create_symlink(p.outside + "/shared.ini", p.ini);
                     },
                     6, true,
                     [](const FilePaths& p) {
                         EXPECT_TRUE(isSymlink(p.ini));
                         EXPECT_EQ(testsupport::readFile(p.outside + "/shared.ini"), "num_threads: 3");
                         EXPECT_EQ(leftoverNewFiles(p.outside), std::vector<std::string>{});
                     }});
    cases.push_back({"SettingsLinkToNothing",
                     [](const FilePaths& p) {
                         fs::create_symlink(p.outside + "/made.ini", p.ini);
                     },
                     4, true,
                     [](const FilePaths& p) {
                         EXPECT_TRUE(isSymlink(p.ini));
                         EXPECT_EQ(testsupport::readFile(p.outside + "/made.ini"), "num_threads: 3");
                     }});
    cases.push_back({"SettingsFifo",
                     [](const FilePaths& p) { ASSERT_EQ(mkfifo(p.ini.c_str(), 0600), 0); }, 0,
                     true, none});
    // Never written into: the link itself is replaced by the plug-in's file.
    cases.push_back({"SettingsLinkToDevZero",
                     [](const FilePaths& p) { fs::create_symlink("/dev/zero", p.ini); }, 0, true,
                     [](const FilePaths& p) { EXPECT_TRUE(isRegularFile(p.ini)); }});
    // The log through a link: emptied at the load and its lines appended, the link kept.
    cases.push_back({"LogLinkToAFileElsewhere",
                     [](const FilePaths& p) {
                         testsupport::writeFile(p.outside + "/kept.log", kSystemFileCopy);
                         fs::create_symlink(p.outside + "/kept.log", p.log);
                     },
                     4, true,
                     [](const FilePaths& p) {
                         const std::string log = testsupport::readFile(p.outside + "/kept.log");
                         EXPECT_EQ(log.find("root:"), std::string::npos) << log;
                         EXPECT_NE(log.find("loading ini\n"), std::string::npos) << log;
                         EXPECT_TRUE(isSymlink(p.log));
                     }});
    cases.push_back({"LogLinkToNothing",
                     [](const FilePaths& p) {
                         fs::create_symlink(p.outside + "/made.log", p.log);
                     },
                     4, true,
                     [](const FilePaths& p) {
                         const std::string log = testsupport::readFile(p.outside + "/made.log");
                         EXPECT_NE(log.find("loading ini\n"), std::string::npos) << log;
                         EXPECT_TRUE(isSymlink(p.log));
                     }});
    cases.push_back({"LogLinkToDevZero",
                     [](const FilePaths& p) { fs::create_symlink("/dev/zero", p.log); }, 4, true,
                     [](const FilePaths& p) { EXPECT_TRUE(isSymlink(p.log)); }});
    cases.push_back({"LogFifo",
                     [](const FilePaths& p) { ASSERT_EQ(mkfifo(p.log.c_str(), 0600), 0); }, 4,
                     true, [](const FilePaths& p) {
                         struct stat info {};
                         ASSERT_EQ(lstat(p.log.c_str(), &info), 0);
                         EXPECT_TRUE(S_ISFIFO(info.st_mode));
                     }});
#endif
    return cases;
}

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class HostileFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        // Starts from nothing loaded and an empty scene, whatever an earlier test in this process
        // left behind.
        standin::unloadPlugin();
        standin::resetScene();
        standin::setPrintMessages(false);
    }
    void TearDown() override {
        standin::resetScene();
        standin::unloadPlugin();
        standin::setPrintMessages(true);
    }
};

TEST_P(HostileFileTest, NoHangNothingWrittenThroughAndNoPartialFile) {
    const FileCase& c = GetParam();
    FilePaths p;
    const std::string plugin = testsupport::freshPluginCopy("hostile-files");
    p.directory = testsupport::directoryOf(plugin);
    p.ini = (fs::path(p.directory) / "Tenvik.ini").string();
    p.log = (fs::path(p.directory) / "tenvik.log").string();
    p.outside = testsupport::makeTempDir("hostile-files-outside");
    c.plant(p);

    {
        Watchdog watchdog(std::string("loading the plug-in with ") + c.name);
        ASSERT_EQ(standin::loadPlugin(plugin).entryResult, 0);
        standin::sendStartupMessages();
        hostile::freshScene();
        standin::buildScene(hostile::normalScene());
        standin::setFrame(1.0);
        const HostObject effect = createEffect("Relax", {standin::findObject("Cloth")});
        EXPECT_EQ(loadedThreadCount(effect), c.loadedCount);

        EXPECT_EQ(standin::setControlInt("Threads", effect, 3), 0);
        EXPECT_EQ(loadedThreadCount(effect), 3);  // in force whether or not it was saved
        EXPECT_EQ(evaluate(effect, 1.0), 0);
        EXPECT_EQ(destroyEffect(effect), 0);
        standin::resetScene();
        standin::unloadPlugin();
    }

    if (c.changeSaved) {
        EXPECT_TRUE(fs::is_regular_file(p.ini));
        EXPECT_EQ(testsupport::readFile(p.ini), "num_threads: 3");
    } else {
        const std::string log = testsupport::readFile(p.log);
        EXPECT_NE(log.find("the thread count was not saved: cannot write " + p.ini + ": "),
                  std::string::npos)
            << log;
    }
    c.check(p);
    EXPECT_EQ(leftoverNewFiles(p.directory), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFileTest, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// ---------------------------------------------------------------- the values

// One plug-in copy for the value cases, running one thread so that the long solver runs
// of the cut cases stay short.
class HostileValueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plugin_ = new std::string(testsupport::freshPluginCopy("hostile-values")); }
    static void TearDownTestSuite() {
        delete plugin_;
        plugin_ = nullptr;
    }
    void SetUp() override {
        standin::unloadPlugin();
        standin::resetScene();
        standin::setPrintMessages(false);
        ASSERT_EQ(standin::loadPlugin(*plugin_).entryResult, 0);
        standin::sendStartupMessages();
        hostile::freshScene();
        standin::buildScene(hostile::normalScene());
        standin::setFrame(1.0);
        cloth = standin::findObject("Cloth");
        effect = createEffect("Relax", {cloth});
        standin::setControlInt("Threads", effect, 1);
        // Creating the effect and changing Threads come first, so a test that counts messages
        // counts only its own.
        standin::clearMessages();
    }
    void TearDown() override {
        // The effect goes first, while the scene and the plug-in that has to release it are both
        // still there.
        destroyEffect(effect);
        standin::resetScene();
        standin::unloadPlugin();
        standin::setPrintMessages(true);
    }

    int32_t savedInt(const std::string& key) {
        const standin::StoredBlockDesc saved = standin::saveEffect(effect);
        const standin::StoredItem* item = saved.find(key);
        return item ? item->intValue : INT32_MIN;
    }

    static std::string* plugin_;
    HostObject cloth = 0;
    HostObject effect = 0;
};

std::string* HostileValueTest::plugin_ = nullptr;

standin::StoredItem intItem(int32_t value) {
    standin::StoredItem item;
    item.intValue = value;
    return item;
}

standin::StoredItem objectItem(const std::string& name) {
    standin::StoredItem item;
    item.kind = standin::StoredItem::Kind::Object;
    item.objectName = name;
    item.flags = 0x10000000;
    return item;
}

struct IterationCase {
    const char* name;
    bool fromPanel;   ///< the Iterations control, else a stored block
    int32_t given;
    int32_t kept;     ///< what the effect holds, runs and saves back
};

void PrintTo(const IterationCase& c, std::ostream* out) { *out << c.name; }

class IterationBoundTest : public HostileValueTest,
                           public ::testing::WithParamInterface<IterationCase> {};

// Gives the count by one of two routes, the panel or a stored block, and expects the same outcome:
// the cut value is shown, run and saved, and the user is told once.
TEST_P(IterationBoundTest, CutAtTheCeilingWithOneMessage) {
    const IterationCase& c = GetParam();
    if (c.fromPanel) {
        EXPECT_EQ(standin::setControlInt("Iterations", effect, c.given), 0);
    } else {
        standin::StoredBlockDesc block;
        block.items = {{"Iterations", intItem(c.given)}};
        EXPECT_EQ(standin::loadEffect(effect, block), 0);
    }
    // Worked out from the table and not listed in it: 10001 kept as 10000 is a cut and wants one
    // message, while 10000 kept as 10000 is not and wants none.
    const bool cut = c.kept != c.given;
    const std::vector<standin::UserMessage> messages = standin::messages();
    ASSERT_EQ(messages.size(), cut ? 1u : 0u);
    if (cut) {
        EXPECT_EQ(messages[0].object, effect);
        EXPECT_EQ(messages[0].source, "Tenvik.mp");
        EXPECT_NE(messages[0].text.find(std::to_string(c.given)), std::string::npos);
        EXPECT_NE(messages[0].text.find("10000 is used"), std::string::npos) << messages[0].text;
        // The message must not blame the wrong source, so a panel case fails if the text speaks of
        // stored settings, and a stored case if it speaks of the panel.
        EXPECT_EQ(messages[0].text.find(c.fromPanel ? "The stored" : "The panel's"),
                  std::string::npos);
    }

    standin::showControl("Iterations", effect);
    EXPECT_EQ(standin::findControl("Iterations")->intValue, c.kept);
    {
        Watchdog watchdog(std::string("evaluating with ") + c.name);
        // With the count cut this is at most 10000 iterations per frame, on one thread. Without
        // the cut, a billion would be stopped by the watchdog.
        EXPECT_EQ(evaluate(effect, 1.0), 0);
        EXPECT_EQ(evaluate(effect, 2.0), 0);
    }
    EXPECT_TRUE(hostile::finiteWhereInputFinite(cloth));
    EXPECT_EQ(savedInt("Iterations"), c.kept);
    EXPECT_EQ(standin::messages().size(), cut ? 1u : 0u);  // once, not at every frame
}

// The ceiling works from above only: 10001 becomes 10000, while negative counts down to INT32_MIN
// are kept and saved unchanged, without a message. 10000 and 10001 fix the exact boundary.
INSTANTIATE_TEST_SUITE_P(
    Table, IterationBoundTest,
    ::testing::Values(IterationCase{"StoredBillion", false, 1000000000, 10000},
                      IterationCase{"StoredIntMax", false, INT32_MAX, 10000},
                      IterationCase{"StoredJustOver", false, 10001, 10000},
                      IterationCase{"StoredCeiling", false, 10000, 10000},
                      IterationCase{"StoredNegative", false, -5, -5},
                      IterationCase{"StoredIntMin", false, INT32_MIN, INT32_MIN},
                      IterationCase{"StoredZero", false, 0, 0},
                      IterationCase{"PanelBillion", true, 1000000000, 10000},
                      IterationCase{"PanelIntMax", true, INT32_MAX, 10000},
                      IterationCase{"PanelNegative", true, -1, -1},
                      IterationCase{"PanelUsual", true, 40, 40}),
    [](const ::testing::TestParamInfo<IterationCase>& testInfo) { return std::string(testInfo.param.name); });

struct ColliderCountCase {
    const char* name;
    int32_t count;                        ///< "CollisionItemsNum"
    std::vector<std::string> items;       ///< "CollisionItem_<index>": object name, "" for none
    std::vector<std::string> colliders;   ///< what the effect holds after the load
    const char* message;                  ///< the one message expected, or null
};

void PrintTo(const ColliderCountCase& c, std::ostream* out) { *out << c.name; }

// n object names, "Ball" and "Block" in turn.
std::vector<std::string> ballsAndBlocks(size_t n) {
    // Even positions are Ball and odd ones Block, so three names are Ball, Block, Ball. Neighbours
    // differ, which makes a list shifted by one place visible.
    std::vector<std::string> names(n);
    for (size_t i = 0; i < n; ++i) names[i] = i % 2 ? "Block" : "Ball";
    return names;
}

class StoredColliderCountTest : public HostileValueTest,
                                public ::testing::WithParamInterface<ColliderCountCase> {};

TEST_P(StoredColliderCountTest, ReadsOnlyTheItemsTheBlockHolds) {
    const ColliderCountCase& c = GetParam();
    standin::StoredBlockDesc block;
    block.items = {{"CollisionItemsNum", intItem(c.count)}};
    // An empty name stores nothing but still uses up its index: Ball, none, Block becomes items 0
    // and 2, with no item 1.
    for (size_t i = 0; i < c.items.size(); ++i)
        if (!c.items[i].empty())
            block.items.push_back({"CollisionItem_" + std::to_string(i), objectItem(c.items[i])});

    // Recording is on for the load alone, so the reads counted below leave out the set-up before
    // it and the save after it.
    standin::setRecording(true);
    {
        Watchdog watchdog(std::string("loading ") + c.name);
        EXPECT_EQ(standin::loadEffect(effect, block), 0);
    }
    standin::setRecording(false);
    size_t itemReads = 0;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    for (const std::string& line : standin::recordedCalls())
        if (line.rfind("fxArgLoadObj", 0) == 0) ++itemReads;
    standin::clearRecordedCalls();
    // The items held, and a short run of missing ones after them, are all that is read.
    EXPECT_LE(itemReads, c.items.size() + 64);

    const std::vector<standin::UserMessage> messages = standin::messages();
    if (c.message) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].object, effect);
    } else {
        EXPECT_TRUE(messages.empty());
    }

    const standin::StoredBlockDesc saved = standin::saveEffect(effect);
    ASSERT_NE(saved.find("CollisionItemsNum"), nullptr);
    EXPECT_EQ(saved.find("CollisionItemsNum")->intValue, int32_t(c.colliders.size()));
    // The saved list is numbered without gaps, whatever the loaded one looked like. Ball, none,
    // Block comes back as items 0 and 1.
    for (size_t i = 0; i < c.colliders.size(); ++i) {
        const standin::StoredItem* item = saved.find("CollisionItem_" + std::to_string(i));
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(item->objectName, c.colliders[i]);
    }
    EXPECT_EQ(evaluate(effect, 1.0), 0);
}

// A count above the items held loads those and reports both numbers. A negative count loads none,
// even with an item stored, and gives no message.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredColliderCountTest,
    ::testing::Values(
        ColliderCountCase{"IntMaxWithoutItems", INT32_MAX, {}, {},
                          "The stored settings count 2147483647 colliders but hold only 0; "
                          "those are loaded."},
        ColliderCountCase{"IntMaxWithTwoItems", INT32_MAX, {"Ball", "Block"}, {"Ball", "Block"},
                          "The stored settings count 2147483647 colliders but hold only 2; "
                          "those are loaded."},
        ColliderCountCase{"ItemsAfterAGapStillLoad", 4, {"Ball", "", "Block"}, {"Ball", "Block"},
                          "The stored settings count 4 colliders but hold only 2; those are "
                          "loaded."},
        ColliderCountCase{"CountMatchesTheItems", 2, {"Ball", "Block"}, {"Ball", "Block"}, nullptr},
        // Thousands of items load with the list grown by appending, in their order.
        ColliderCountCase{"ThousandsOfItems", 3000, ballsAndBlocks(3000), ballsAndBlocks(3000),
                          nullptr},
        ColliderCountCase{"NegativeCount", -1, {"Ball"}, {}, nullptr},
        ColliderCountCase{"IntMinCount", INT32_MIN, {"Ball"}, {}, nullptr}),
    [](const ::testing::TestParamInfo<ColliderCountCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

// Thousands of colliders through the panel: each Add appends, each Del closes the gap, and
// the list keeps its order through a save.
TEST_F(HostileValueTest, ThousandsOfPanelCollidersKeepTheirOrder) {
    const HostObject ball = standin::findObject("Ball");
    const HostObject block = standin::findObject("Block");
    std::vector<std::string> expected = ballsAndBlocks(3000);
    {
        Watchdog watchdog("adding 3000 colliders");
        for (const std::string& name : expected)
            hostile::addCollider(effect, name == "Ball" ? ball : block);
    }
    standin::showControl("Current", effect);
    // Removes the first, a middle and the last entry. The list has 3000 entries at the start and
    // 2998 after two removals, so 2997 is then the last index; changing the order of the three
    // would change that.
    for (int32_t index : {0, 1500, 2997}) {
        standin::setControlInt("Current", effect, index);
        EXPECT_EQ(standin::pressButton("Del", effect), 0);
        // Repeats the removal on the expected names. Taking out one name of an alternating list
        // swaps Ball and Block from there on, so a Del at the wrong place shows in the comparison
        // below.
        expected.erase(expected.begin() + index);
    }
    EXPECT_TRUE(standin::messages().empty());
    const standin::StoredBlockDesc saved = standin::saveEffect(effect);
    ASSERT_NE(saved.find("CollisionItemsNum"), nullptr);
    ASSERT_EQ(saved.find("CollisionItemsNum")->intValue, int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const standin::StoredItem* item = saved.find("CollisionItem_" + std::to_string(i));
        ASSERT_NE(item, nullptr) << i;
        // Stops at the first difference, as one wrong shift would otherwise report thousands of
        // them.
        ASSERT_EQ(item->objectName, expected[i]) << i;
    }
    EXPECT_EQ(evaluate(effect, 1.0), 0);
}

// ---------------------------------------------------------------- one folder, many processes

#ifndef _WIN32

constexpr int kWriters = 7;
constexpr int kLoaders = 7;
// With 14 processes this makes 560 loads in all, and the 7 writers make 280 saves between them.
constexpr int kRoundsPerProcess = 40;

// Has to fit an exit status, of which the parent sees only 0 to 255, and must stay apart from
// every count of torn reads.
constexpr int kChildFailed = 126;
// The role and the plug-in's path travel in the environment, as the child's command line is used
// for the test filter.
const char kRoleVariable[] = "TENVIK_SHARED_FOLDER_ROLE";
const char kPluginVariable[] = "TENVIK_SHARED_FOLDER_PLUGIN";

// One child process: kRoundsPerProcess loads of the shared plug-in, each checking the
// count the entry read (every writer writes 2 to 8, so a count below 2 is a torn read); a
// writer also changes Threads at every round. The exit status is the number of torn reads,
// or kChildFailed when the plug-in could not be loaded.
TEST(SharedPluginFolderChild, Role) {
    const char* role = std::getenv(kRoleVariable);
    const char* plugin = std::getenv(kPluginVariable);
    if (!role || !plugin) GTEST_SKIP() << "run only as a child of SharedPluginFolder";
    const bool writer = std::string(role).rfind("writer", 0) == 0;
    // Both words have six letters, so the number starts at offset 6: writer3 gives 3.
    const int seed = std::atoi(role + 6);  // after "writer" or "loader"
    standin::setPrintMessages(false);
    int torn = 0;
    for (int round = 0; round < kRoundsPerProcess; ++round) {
        if (standin::loadPlugin(plugin).entryResult != 0) {
            std::fprintf(stderr, "%s round %d: the plug-in did not load\n", role, round);
            // Leaves at once, without GoogleTest's own exit code, so that the parent gets exactly
            // this status.
            std::_Exit(kChildFailed);
        }
        standin::sendStartupMessages();
        hostile::freshScene();
        standin::buildScene(hostile::normalScene());
        const HostObject effect = createEffect("Relax", {standin::findObject("Cloth")});
        const int32_t count = loadedThreadCount(effect);
        if (count < 2 || count > 8) {
            ++torn;
            std::fprintf(stderr, "%s round %d: the entry read a thread count of %d\n", role,
                         round, int(count));
        }
        // Gives 2 to 8, always a single digit: writer 3 in round 5 writes 2 + 8 % 7 = 3. Writers 0
        // to 6 have different values in any given round, and each changes its own from round to
        // round.
        if (writer) standin::setControlInt("Threads", effect, 2 + (seed + round) % 7);
        destroyEffect(effect);
        standin::resetScene();
        standin::unloadPlugin();
    }
    std::fflush(stderr);
    // Capped at 125, so that a count can never be taken for the status that means the plug-in did
    // not load.
    std::_Exit(torn < kChildFailed ? torn : kChildFailed - 1);
}

TEST(SharedPluginFolder, FourteenProcessesNeverReadATornSettingsFile) {
    const std::string plugin = testsupport::freshPluginCopy("shared-folder");
    const std::string directory = testsupport::directoryOf(plugin);
    const std::string ini = directory + "/Tenvik.ini";
    // A valid count is there before any child starts, so a loader that runs ahead of all the
    // writers still reads something from 2 to 8.
    testsupport::writeFile(ini, "num_threads: 4\n");

    char self[4096] = {};
    // readlink does not end the string with a zero. The buffer starts out zeroed and its last byte
    // is held back, so the path is always terminated.
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(selfLength, 0);
    // Held in a string that can be changed, because the argument list takes pointers to non-const
    // characters.
    std::string filter = "--gtest_filter=SharedPluginFolderChild.Role";

    // The children's own test reports are of no interest; what they find goes to stderr.
    posix_spawn_file_actions_t quiet;
    ASSERT_EQ(posix_spawn_file_actions_init(&quiet), 0);
    // Descriptor 1 is standard output. Standard error is left as inherited, so the children's
    // findings still reach the log of this run.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);

    std::vector<pid_t> children;
    for (int k = 0; k < kWriters + kLoaders; ++k) {
        // Writers are numbered 0 to 6 and loaders 7 to 13, which keeps the names in the messages
        // apart.
        const std::string role = std::string(k < kWriters ? "writer" : "loader") + std::to_string(k);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kRoleVariable) + "=" + role);
        env.push_back(std::string(kPluginVariable) + "=" + plugin);
        std::vector<char*> envp;
        // The pointers are taken only after the last string has been added, because a growing
        // vector moves its strings and would leave them dangling. The list must end with a null
        // pointer.
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char* argv[] = {self, &filter[0], nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self, &quiet, nullptr, argv, envp.data()), 0);
        children.push_back(child);
    }
    posix_spawn_file_actions_destroy(&quiet);

    int tornTotal = 0;
    // Waiting begins only when all the children have been started, so they overlap. One that ends
    // before its turn keeps its status until it is collected here.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // False when a signal ended the child, such as a crash or an abort; the exit status would
        // mean nothing then.
        ASSERT_TRUE(WIFEXITED(status)) << "a child ended with status " << status;
        ASSERT_NE(WEXITSTATUS(status), kChildFailed);
        tornTotal += WEXITSTATUS(status);
    }
    EXPECT_EQ(tornTotal, 0) << "loads that read a torn settings file, of "
                            << (kWriters + kLoaders) * kRoundsPerProcess;

    const std::string last = testsupport::readFile(ini);
    // Which writer saves last is a matter of chance, so only the start of the line can be checked
    // and not the number.
    EXPECT_EQ(last.rfind("num_threads: ", 0), 0u) << last;
    EXPECT_EQ(leftoverNewFiles(directory), std::vector<std::string>{});
}

#endif

}  // namespace
