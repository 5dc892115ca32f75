// Paths beyond 260 characters (the limit of the narrow Windows functions, and of any path
// there without the `\\?\` form): a scene in a deep folder, a target of 240 characters and
// every output in deep folders are read and written as with short paths, and no temporary
// is left behind; a plug-in in such a folder loads, and --threads puts its settings file
// back. The same runs on Linux guard the shared code.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "run_helpers.h"
#include "runner/files/native_files.h"

namespace {

namespace fs = std::filesystem;

/// The names in a folder. On Windows by the wide calls: MinGW's directory iterator stops at
/// MAX_PATH (it then lists another folder).
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(runner::widePath(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name;
        const std::wstring wide = found.cFileName;
        if (wide != L"." && wide != L".." && runner::narrowPath(wide, name)) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
#endif
    std::sort(names.begin(), names.end());
    return names;
}

class LongPaths : public runtest::RunnerFixture {};

TEST_F(LongPaths, ARunPastTheWindowsPathLimitReadsAndWritesEveryFile) {
    const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c');
    const std::string name(240, 'n');
    write(deep + "/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write(deep + "/s.json", R"({"objects": [{"name": ")" + name + R"(", "type": "Mesh", "mesh": "tri.obj"}], )"
                            R"("effects": [{"name": "E", "targets": [")" + name + R"("]}]})");
    ASSERT_GT(deep.size() + name.size(), 260u);
    const std::string out = deep + "/out/" + std::string(20, 'o');
    const runtest::RunResult r = run({deep + "/s.json", "--out", out, "--cache", "pc2", "--cache", "glb",
                                      "--report", deep + "/report.json", "--save-scene", deep + "/saved.json",
                                      "--trace", deep + "/trace.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& file : {out + "/" + name + "_0001.obj", out + "/" + name + ".pc2",
                                    out + "/" + name + "_rest.obj", out + "/scene.glb", deep + "/report.json",
                                    deep + "/saved.json", deep + "/trace.txt"})
        EXPECT_GT(fs::file_size(path(file)), 0u) << file.substr(deep.size());
    for (const std::string& folder : {deep, out})
        for (const auto& entry : fs::directory_iterator(path(folder)))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << "left behind: " << entry.path().filename().string().substr(0, 40);
}

// The plug-in's folder is past the limit and holds "\xe9" (e with an acute accent in the
// ANSI code page that Wine gives Windows programs here): Wine's narrow calls reach long
// paths, so the length alone shows little there, but a path read in any other code page
// (UTF-8, as std::filesystem gives names back on Windows) names another folder.
TEST_F(LongPaths, APluginPastTheLimitLoadsAndItsSettingsFileIsPutBack) {
    using runner::nativePath;  // the test's own files by the same names as the runner's
    const std::string deep = dir_ + "/" + std::string(120, 'p') + "/" + std::string(100, 'q') + "-caf\xe9/" +
                             std::string(40, 'r');
    const std::string plugin = deep + "/" + fs::path(plugin_).filename().string();
    fs::create_directories(nativePath(deep));
    fs::copy_file(fs::path(plugin_), nativePath(plugin));
    ASSERT_GT(plugin.size(), 260u);
    const std::string settings = "num_threads: 3\r\n# kept as it is\n";
    {
        std::ofstream out(nativePath(deep + "/Tenvik.ini"), std::ios::binary);
        out << settings;
    }
    plugin_ = plugin;
    write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write("s.json", R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "tri.obj"}], )"
                    R"("effects": [{"name": "E", "targets": ["T"]}]})");
    const runtest::RunResult r = run({"s.json", "--threads", "2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("settings file"), std::string::npos) << r.err;
    EXPECT_GT(fs::file_size(path("tenvik-out/T_0001.obj")), 0u);
    std::ifstream in(nativePath(deep + "/Tenvik.ini"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), settings);
    EXPECT_EQ(namesIn(deep), (std::vector<std::string>{"Tenvik.ini", fs::path(plugin).filename().string(), "tenvik.log"}));
}

}  // namespace
