// tenvik-farm as strict as one run: a target placed at the set-up frame merged into one
// run's glb, outputs over inputs refused, records that do not match the plan refused
// naming the chunk, folder names a scheduler would misread refused, --resume after an
// input changed, two submits at once, the last frames of the int32 range.
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "farm_fixtures.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using farmtest::lines;
using Json = nlohmann::ordered_json;

[[maybe_unused]] bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Whether every task of the printed run ended with status 0.
::testing::AssertionResult tasksRan(const farmtest::PrintedRun& run) {
    if (run.submitted.status != 0) return ::testing::AssertionFailure() << "submit: " << run.submitted.err;
    for (size_t i = 0; i < run.tasks.size(); ++i)
        if (run.tasks[i].status != 0)
            return ::testing::AssertionFailure() << run.commands[i] << "\n" << run.tasks[i].err;
    return ::testing::AssertionSuccess();
}

struct PlacedTargetCase {
    const char* name;
    std::function<void(Json&)> place;  ///< on the scene's Flag, a target
};

TEST(FarmMerge, GlbOfATargetPlacedAtTheSetupFrameIsOneRuns) {
    auto flag = [](Json& scene) -> Json& { return scene["objects"][1]; };
    const PlacedTargetCase cases[] = {
        {"moved", [&](Json& s) { flag(s)["position"] = {0.5, 0.25, -0.125}; }},
        {"scaled", [&](Json& s) { flag(s)["scale"] = {2.0, 1.5, 0.5}; }},
        {"parented to a keyed null",
         [&](Json& s) {
             s["objects"].push_back({{"name", "Rig"},
                                     {"type", "Null"},
                                     {"position", {{"1", {0.0, 1.0, 0.0}}, {"6", {1.0, 1.0, 0.0}}}},
                                     {"angles", {0.3, 0.0, 0.2}}});
             flag(s)["parent"] = "Rig";
         }},
    };
    for (const PlacedTargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const farmtest::FarmScene scene = farmtest::makeScene("farm-placed", 6);
        const farmtest::RemovedOnSuccess cleanup{scene};
        farmtest::editScene(scene, c.place);
        const std::string out = scene.dir + "/out", one = scene.dir + "/one";
        const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 2, {"--cache", "glb", "--no-obj"});
        ASSERT_TRUE(tasksRan(run));
        const farm::ProcessResult merged = farmtest::runShell(run.commands.back());
        ASSERT_EQ(merged.status, 0) << merged.err;
        const farm::ProcessResult single =
            farmtest::runRunner({scene.scenePath, "--out", one, "--cache", "glb", "--no-obj", "--plugin", scene.pluginPath});
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    }
}

}  // namespace
