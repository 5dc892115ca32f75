// The plug-in as a Windows DLL under the stand-in host: the host reports its path with
// backslashes, and a successful entry pins the DLL so that the statically linked OpenMP
// runtime's idle workers never run unmapped code after the host unloads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "standin/standin.h"
#include "support/test_paths.h"

namespace {

bool isMapped(const std::string& path) {
    std::wstring wide = std::filesystem::path(path).make_preferred().wstring();
    return GetModuleHandleW(wide.c_str()) != nullptr;
}

std::string lineOf(const std::string& text, int index) {
    size_t begin = 0;
    for (int i = 0; i < index; ++i) {
        begin = text.find('\n', begin);
        if (begin == std::string::npos) return std::string();
        ++begin;
    }
    return text.substr(begin, text.find('\n', begin) - begin);
}

class PluginDll : public ::testing::Test {
protected:
    void TearDown() override {
        standin::unloadPlugin();
        standin::resetScene();
    }
};

TEST_F(PluginDll, LogAndSettingsGoBesideTheDllWhoseHostPathHasBackslashes) {
    std::string copy = testsupport::freshPluginCopy("windows-paths");
    std::string dir = testsupport::directoryOf(copy);
    standin::LoadResult loaded = standin::loadPlugin(copy);
    ASSERT_TRUE(loaded.opened) << loaded.error;
    ASSERT_EQ(loaded.entryResult, 0);

    const std::string& hostPath = standin::pluginPath();
    ASSERT_NE(hostPath.find('\\'), std::string::npos) << hostPath;
    std::string hostDir = hostPath.substr(0, hostPath.rfind('\\') + 1);

    std::string log = testsupport::readFile(dir + "/tenvik.log");
    EXPECT_EQ(lineOf(log, 0), "start of log");
    EXPECT_EQ(lineOf(log, 3), hostDir + "Tenvik.ini");
    EXPECT_EQ(testsupport::readFile(dir + "/Tenvik.ini"), "num_threads: 4\n");
}

TEST_F(PluginDll, SuccessfulEntryKeepsTheDllMappedAfterUnload) {
    std::string copy = testsupport::freshPluginCopy("windows-pin");
    standin::LoadResult loaded = standin::loadPlugin(copy);
    ASSERT_TRUE(loaded.opened) << loaded.error;
    ASSERT_EQ(loaded.entryResult, 0);
    std::string hostPath = standin::pluginPath();

    standin::unloadPlugin();
    EXPECT_TRUE(isMapped(hostPath));

    // Loaded again, the pinned DLL answers as before.
    loaded = standin::loadPlugin(copy);
    ASSERT_TRUE(loaded.opened) << loaded.error;
    EXPECT_EQ(loaded.entryResult, 0);
}

TEST_F(PluginDll, RefusedEntryLetsTheDllUnload) {
    std::string copy = testsupport::freshPluginCopy("windows-refused");
    standin::LoadResult loaded = standin::loadPlugin(copy, 0x100000u, 3u);
    ASSERT_TRUE(loaded.opened) << loaded.error;
    ASSERT_EQ(loaded.entryResult, 5);
    std::string hostPath = standin::pluginPath();
    ASSERT_TRUE(isMapped(hostPath));

    standin::unloadPlugin();
    EXPECT_FALSE(isMapped(hostPath));
}

}  // namespace
