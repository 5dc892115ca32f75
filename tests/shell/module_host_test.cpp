// The stand-in host's module side: what the plug-in is told and what it tells the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_codes.h"
#include "plugin_fixture.h"

namespace {

using shelltest::PluginTest;

// Fetches a host function by name, in the way a plug-in would. The cast is unchecked, so Fn must
// be the type that belongs to the name.
template <typename Fn>
Fn hostFunction(const char* name) {
    return reinterpret_cast<Fn>(standin::lookup(name, 0));
}

// No plug-in is loaded here; the test calls the host function directly.
TEST_F(PluginTest, MessagesArePrintedWithSourceAndOptionalTitle) {
    // The fixture turns printing off, so it is turned on for the first half.
    standin::setPrintMessages(true);
    auto send = hostFunction<fxMessageSend_fn>("fxMessageSend");
    ::testing::internal::CaptureStderr();
    send(7, "Tenvik.mp", 256, "Tenvik data not found!", "Error");
    // A null title drops the brackets from the printed line and is stored as no value, not as an
    // empty string.
    send(0, "Tenvik", 0x500, "fxUndoRecord could not be found!", nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Tenvik.mp] Tenvik data not found! (Error)\n"
              "[Tenvik] fxUndoRecord could not be found!\n");
    ASSERT_EQ(standin::messages().size(), 2u);
    EXPECT_EQ(standin::messages()[0].object, 7u);
    EXPECT_EQ(standin::messages()[0].title, std::optional<std::string>("Error"));
    EXPECT_FALSE(standin::messages()[1].title.has_value());

    // Turning printing off silences stderr only. The message is still kept, as the third in the
    // list.
    standin::setPrintMessages(false);
    ::testing::internal::CaptureStderr();
    send(0, "Tenvik", 0, "quiet", nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(standin::messages().size(), 3u);
    standin::clearMessages();
    EXPECT_TRUE(standin::messages().empty());
}

TEST_F(PluginTest, PluginPathIsTheFullPathCutToTheBuffer) {
    ASSERT_EQ(load().entryResult, 0);
    const std::string& full = standin::pluginPath();
    EXPECT_EQ(full, copyPath);
    auto pluginPath = hostFunction<fxPluginPath_fn>("fxPluginPath");

    char buffer[2048];
    // The path is shorter than this buffer, so it arrives whole.
    pluginPath(buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer), full);

    char small[8];
    // Filled with a known letter, so that a write past the given size would show.
    std::memset(small, 'z', sizeof small);
    // A size of 5 leaves room for four characters and the terminator, so index 5 must keep its
    // 'z'.
    pluginPath(small, 5, 0);
    EXPECT_EQ(std::string(small), full.substr(0, 4));
    EXPECT_EQ(small[5], 'z');  // nothing past the given size
    // A size of 0 and a null buffer must both be put up with. There is no result to compare; the
    // test passes if the calls return.
    pluginPath(small, 0, 0);
    pluginPath(nullptr, 16, 0);
}

TEST_F(PluginTest, UnloadingForgetsTheModule) {
    ASSERT_EQ(load().entryResult, 0);
    EXPECT_NE(standin::module().callback, nullptr);
    standin::unloadPlugin();
    EXPECT_EQ(standin::module().callback, nullptr);
    EXPECT_TRUE(standin::module().access.empty());
    // With no module there is no callback to reach, and the host answers -1, which differs from
    // the 0 and 1 that a loaded plug-in returns.
    EXPECT_EQ(standin::sendMessage(nullptr, 0, hostcode::kMsgServices,
                                   hostcode::kServicesRequest), -1);
    EXPECT_EQ(standin::pluginPath(), "");
}

// Two ways to fail: a path with no file, and a file that exists but holds plain text. Neither may
// count as opened.
TEST_F(PluginTest, LibraryThatCannotBeOpenedIsReported) {
    standin::LoadResult missing = standin::loadPlugin(testsupport::makeTempDir("none") + "/no.so");
    EXPECT_FALSE(missing.opened);
    EXPECT_FALSE(missing.error.empty());

    std::string notALibrary = testsupport::makeTempDir("text") + "/libTenvik64.so";
    testsupport::writeFile(notALibrary, "not a library");
    EXPECT_FALSE(standin::loadPlugin(notALibrary).opened);
}

}  // namespace
