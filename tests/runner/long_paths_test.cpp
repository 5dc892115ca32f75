// Paths beyond 260 characters (the limit of the narrow Windows functions, and of any path
// there without the `\\?\` form): a scene in a deep folder, a target of 240 characters and
// every output in deep folders are read and written as with short paths, and no temporary
// is left behind. The same run on Linux guards the shared code.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "run_helpers.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace
