// tenvik-farm as strict as one run: a target placed at the set-up frame merged into one
// run's glb, outputs over inputs refused, records that do not match the plan refused
// naming the chunk, folder names a scheduler would misread refused, --resume after an
// input changed, a second submit into a folder while one writes it, the last frames of
// the int32 range.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "farm_fixtures.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using farmtest::lines;
using Json = nlohmann::ordered_json;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Whether every task of the printed run ended with status 0.
::testing::AssertionResult tasksRan(const farmtest::PrintedRun& run) {
    // A failed submit leaves no commands and no tasks, and the loop below would find nothing wrong
    // with that, so the submit's own status is asked first.
    if (run.submitted.status != 0) return ::testing::AssertionFailure() << "submit: " << run.submitted.err;
    // tasks[i] is the result of commands[i]. commands has one entry more, the merge, which has not
    // been run yet, so the loop goes by tasks.
    for (size_t i = 0; i < run.tasks.size(); ++i)
        if (run.tasks[i].status != 0)
            return ::testing::AssertionFailure() << run.commands[i] << "\n" << run.tasks[i].err;
    return ::testing::AssertionSuccess();
}

struct PlacedTargetCase {
    const char* name;
    std::function<void(Json&)> place;  ///< on the scene's Flag, a target
};

// Six frames in chunks of two are run as three tasks and merged, and the same scene is run once
// without the farm; both folders must hold the same files byte for byte. Chunks 2 and 3 start at
// frames 3 and 5, yet the merged glb must be the one a run from frame 1 writes.
TEST(FarmMerge, GlbOfATargetPlacedAtTheSetupFrameIsOneRuns) {
    // makeScene writes its objects in the order Cloth, Flag, Ball, and the edits in these tests
    // reach them by that index, 0, 1 and 2.
    auto flag = [](Json& scene) -> Json& { return scene["objects"][1]; };
    const PlacedTargetCase cases[] = {
        {"moved", [&](Json& s) { flag(s)["position"] = {0.5, 0.25, -0.125}; }},
        {"scaled", [&](Json& s) { flag(s)["scale"] = {2.0, 1.5, 0.5}; }},
        {"parented to a keyed null",
         [&](Json& s) {
             // The Rig is at x 0 on frame 1 and at x 1 on frame 6, so the Flag's place depends on
             // the frame: a chunk that took its own first frame for the set-up frame would place
             // the target elsewhere. Appended last, the Rig leaves the indices of the other
             // objects alone.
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
        // Asserted before commands.back() is used: after a failed submit commands is empty, and
        // back() on an empty vector is undefined.
        ASSERT_TRUE(tasksRan(run));
        const farm::ProcessResult merged = farmtest::runShell(run.commands.back());
        ASSERT_EQ(merged.status, 0) << merged.err;
        const farm::ProcessResult single =
            farmtest::runRunner({scene.scenePath, "--out", one, "--cache", "glb", "--no-obj", "--plugin", scene.pluginPath});
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    }
}


/// Chunk 2's record of the farm run in out, edited through edit.
void editRecord(const std::string& out, const std::function<void(Json&)>& edit) {
    // With chunks of two frames, chunk 2 is frames 3-4. The record is there only once that chunk's
    // task has run, so the edit belongs between the tasks and the merge.
    const std::string path = out + "/.farm/chunk-0002/record.json";
    Json record = Json::parse(testsupport::readFile(path));
    edit(record);
    testsupport::writeFile(path, record.dump(1) + "\n");
}

/// The record's entry of name.
Json& entry(Json& record, const std::string& name) {
    for (Json& f : record["files"])
        if (f["name"] == name) return f;
    throw std::runtime_error("no " + name + " in the record");
}

// One submit whose report or output folder falls on files the scene reads. message is the part of
// the refusal that tells which check caught it, as status 1 alone could come from another error.
struct OutputOverInputCase {
    const char* name;
    /// The submit options (after --out DIR --chunk 2) from the scene's folder.
    std::function<std::vector<std::string>(const farmtest::FarmScene&)> options;
    std::function<std::string(const farmtest::FarmScene&)> out;
    const char* message;
};

// In all three cases the Cloth is read from Cloth_0001.obj to Cloth_0004.obj in the scene's
// folder, but only the last case has --out there; in the first two the report alone is in the way.
TEST(FarmSubmit, RefusesOutputsOverInputsBeforeWritingAnything) {
    auto besideScene = [](const farmtest::FarmScene& s) { return s.dir + "/out"; };
    const OutputOverInputCase cases[] = {
        {"--report over the scene", [](const farmtest::FarmScene& s) { return std::vector<std::string>{"--report", s.scenePath}; },
         besideScene, "--report: "},
        {"--report over a mesh",
         [](const farmtest::FarmScene& s) { return std::vector<std::string>{"--report", s.dir + "/flag.obj"}; },
         besideScene, "the mesh of Flag"},
        {"--out over a mesh sequence",
         [](const farmtest::FarmScene&) { return std::vector<std::string>{}; },
         [](const farmtest::FarmScene& s) { return s.dir; }, "of Cloth's meshSequence"},
    };
    for (const OutputOverInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const farmtest::FarmScene scene = farmtest::makeScene("farm-over-input", 4);
        const farmtest::RemovedOnSuccess cleanup{scene};
        // The Cloth read as a sequence of files named as its output OBJs are.
        for (int f = 1; f <= 4; ++f) fs::copy_file(scene.meshPath, scene.dir + "/Cloth_000" + std::to_string(f) + ".obj");
        farmtest::editScene(scene, [](Json& s) {
            s["objects"][0].erase("mesh");
            s["objects"][0]["meshSequence"] = "Cloth_%04d.obj";
        });
        const std::string before = farmtest::snapshot(scene.dir);
        std::vector<std::string> args = {"submit", scene.scenePath, "--out", c.out(scene), "--chunk", "2"};
        for (const std::string& option : c.options(scene)) args.push_back(option);
        args.insert(args.end(), {"--plugin", scene.pluginPath, "--scheduler", "print"});
        const farm::ProcessResult submitted = farmtest::runFarm(args);
        EXPECT_EQ(submitted.status, 1);
        EXPECT_TRUE(contains(submitted.err, c.message)) << submitted.err;
        EXPECT_EQ(submitted.out, "");
        EXPECT_EQ(farmtest::snapshot(scene.dir), before);
        // snapshot leaves out .farm folders, so a plan or chunk folder written before the refusal
        // would show only here.
        EXPECT_FALSE(fs::exists(c.out(scene) + "/.farm"));
    }
}

// A change made when the submit has already accepted the paths, so the refusal can come only from
// the merge's own check.
struct LateOutputCase {
    const char* name;
    /// Done after the tasks ran, before the merge.
    std::function<void(const farmtest::FarmScene&, const std::string& out, const std::string& report)> change;
    const char* message;
};

TEST(FarmMerge, ChecksOutputsOverInputsAgain) {
    const LateOutputCase cases[] = {
        {"the report's name made a link to the scene",
         [](const farmtest::FarmScene& s, const std::string&, const std::string& report) {
             // The report did not exist at the submit. Now its path leads to scene.json, and
             // writing through the link would replace the scene with the report.
             fs::create_symlink(s.scenePath, report);
         },
         "--report: "},
        {"an output's name in DIR made a link that loops",
         [](const farmtest::FarmScene&, const std::string& out, const std::string&) {
             fs::create_directories(out);
             fs::create_symlink(out + "/Cloth_0003.obj", out + "/Cloth_0003.obj");
         },
         "Cloth_0003.obj"},
    };
    for (const LateOutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const farmtest::FarmScene scene = farmtest::makeScene("farm-over-input-late", 4);
        const farmtest::RemovedOnSuccess cleanup{scene};
        const std::string out = scene.dir + "/out", report = scene.dir + "/report.json";
        const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 2, {"--report", report});
        ASSERT_TRUE(tasksRan(run));
        c.change(scene, out, report);
        const std::string before = farmtest::snapshot(scene.dir);
        const farm::ProcessResult merged = farmtest::runShell(run.commands.back());
        EXPECT_EQ(merged.status, 1);
        EXPECT_TRUE(contains(merged.err, c.message)) << merged.err;
        EXPECT_TRUE(contains(merged.err, "nothing was changed")) << merged.err;
        EXPECT_EQ(farmtest::snapshot(scene.dir), before);
        // out exists because the farm keeps .farm in it, but no output of the merge may be there.
        // The looping link does not count, as filesOf lists only what resolves to a regular file.
        EXPECT_EQ(farmtest::filesOf(out), std::vector<std::string>{});
    }
}

// An edit of chunk 2's record. It also gets the out folder, for cases that need an absolute path
// or change the chunk's files too.
struct RecordCase {
    const char* name;
    std::function<void(Json&, const std::string& out)> edit;
    const char* message;  ///< in the refusal of chunk 2
};

TEST(FarmMerge, RefusesRecordsThatAreNotThePlansNamingTheChunk) {
    // Adds a file under a wrong name with the rest of a real file's entry, so nothing but the name
    // gives the merge cause to refuse. The entry is copied first because push_back can move the
    // array it lies in.
    auto lists = [](Json& record, const std::string& name, const std::string& from) {
        Json copy = entry(record, from);
        copy["name"] = name;
        record["files"].push_back(copy);
    };
    const RecordCase cases[] = {
        {"a name with ..", [&](Json& r, const std::string&) { lists(r, "out/../../../escaped.obj", "out/Cloth_0003.obj"); },
         "its record lists \"out/../../../escaped.obj\""},
        {"an absolute name", [&](Json& r, const std::string& out) { lists(r, out + "/../escaped.obj", "out/Cloth_0003.obj"); },
         "which no run of frames 3-4 writes"},
        {"a frame of another chunk", [&](Json& r, const std::string&) { lists(r, "out/Cloth_0001.obj", "out/Cloth_0003.obj"); },
         "its record lists \"out/Cloth_0001.obj\""},
        {"a frame's name of another width",
         [&](Json& r, const std::string&) { lists(r, "out/Cloth_00003.obj", "out/Cloth_0003.obj"); },
         "its record lists \"out/Cloth_00003.obj\""},
        {"a frame left out",
         [](Json& r, const std::string& out) {
             // Flag_0004.obj goes from the record and from the chunk's folder together. The two
             // then agree with each other, and only the frames the plan gives chunk 2 show that a
             // file is lacking.
             Json& files = r["files"];
             for (size_t i = 0; i < files.size(); ++i)
                 if (files[i]["name"] == "out/Flag_0004.obj") files.erase(i);
             fs::remove(out + "/.farm/chunk-0002/out/Flag_0004.obj");
         },
         "its record lists no out/Flag_0004.obj"},
        {"another chunk's frames", [](Json& r, const std::string&) { r["frames"] = {1, 2}; }, "its record is of chunk 2, frames 1-2"},
        {"a cache of another size",
         [](Json& r, const std::string&) { entry(r, "out/Cloth.pc2")["size"] = 64; }, "is not the size its record lists"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const farmtest::FarmScene scene = farmtest::makeScene("farm-record", 6);
        const farmtest::RemovedOnSuccess cleanup{scene};
        const std::string out = scene.dir + "/out";
        const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 2, {"--cache", "pc2"});
        ASSERT_TRUE(tasksRan(run));
        // A file of the user's where the absolute name leads: out/../escaped.obj is escaped.obj
        // beside scene.json. It must read the same after the merge.
        testsupport::writeFile(scene.dir + "/escaped.obj", "mine\n");
        editRecord(out, [&](Json& r) { c.edit(r, out); });
        const std::string before = farmtest::snapshot(scene.dir);
        const farm::ProcessResult merged = farmtest::runShell(run.commands.back());
        EXPECT_EQ(merged.status, 1);
        EXPECT_TRUE(contains(merged.err, "chunk 2 (frames 3-4): ")) << merged.err;
        EXPECT_TRUE(contains(merged.err, c.message)) << merged.err;
        EXPECT_FALSE(contains(merged.err, "chunk 1 ")) << merged.err;
        EXPECT_EQ(farmtest::snapshot(scene.dir), before);
        EXPECT_EQ(testsupport::readFile(scene.dir + "/escaped.obj"), "mine\n");
    }
}

// The tasks are run out of order with an edit between them: chunk 2 first, then frame 1's mesh
// changes, then chunk 1. Each task succeeds by itself; it is the merge that must see they were
// made from different rest meshes.
TEST(FarmMerge, RefusesARestMeshChangedBetweenChunksWhateverTheFramesLookLike) {
    // Frames written with a decimal point, as the runner takes them: the set-up frame is 1.
    const farmtest::FarmScene scene = farmtest::makeScene("farm-rest-changed", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    fs::create_directories(scene.dir + "/seq");
    for (int f = 1; f <= 4; ++f) fs::copy_file(scene.meshPath, scene.dir + "/seq/cloth_000" + std::to_string(f) + ".obj");
    farmtest::editScene(scene, [](Json& s) {
        s["frames"] = {1.0, 4.0};
        s["objects"][0].erase("mesh");
        s["objects"][0]["meshSequence"] = "seq/cloth_%04d.obj";
    });
    const std::string out = scene.dir + "/out";
    const farm::ProcessResult submitted = farmtest::runFarm(
        {"submit", scene.scenePath, "--out", out, "--chunk", "2", "--plugin", scene.pluginPath, "--scheduler", "print"});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::vector<std::string> commands = lines(submitted.out);
    ASSERT_EQ(commands.size(), 3u);
    ASSERT_EQ(farmtest::runShell(commands[1]).status, 0);  // frames 3-4, from the rest mesh as it was
    // A line starting with # is a comment in an OBJ, so the geometry stays the same and only the
    // file's bytes differ. That has to be enough for a refusal.
    testsupport::writeFile(scene.dir + "/seq/cloth_0001.obj",
                           testsupport::readFile(scene.dir + "/seq/cloth_0001.obj") + "# changed\n");
    ASSERT_EQ(farmtest::runShell(commands[0]).status, 0);
    const farm::ProcessResult merged = farmtest::runShell(commands.back());
    EXPECT_EQ(merged.status, 1);
    // Chunk 2 is named although cloth_0001.obj is the mesh of none of its frames: it is the set-up
    // frame's mesh, which chunk 2 was made from as well.
    EXPECT_TRUE(contains(merged.err, "chunk 2 (frames 3-4): made from another " + scene.dir + "/seq/cloth_0001.obj"))
        << merged.err;
    EXPECT_EQ(farmtest::filesOf(out), std::vector<std::string>{});
}

TEST(FarmSubmit, RefusesFolderNamesThatACommandLineOrARecordCannotHold) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-names", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    // The print scheduler gives one command per line, so a newline in the folder's name would cut
    // a command in two and make "touch INJECTED" the start of a line. The last name fails
    // otherwise: byte e6 opens a three-byte UTF-8 sequence, and the k after it cannot continue
    // one.
    const std::pair<const char*, const char*> names[] = {{"out\ntouch INJECTED", "control character"},
                                                        {"out\rx", "control character"},
                                                        {"out\tx", "control character"},
                                                        {"Terraind\xe6k", "is not UTF-8"}};
    for (const auto& [name, fault] : names) {
        SCOPED_TRACE(name);
        const std::string out = scene.dir + "/" + name;
        const farm::ProcessResult submitted = farmtest::runFarm({"submit", scene.scenePath, "--out", out, "--chunk", "2",
                                                                 "--plugin", scene.pluginPath, "--scheduler", "print"});
        EXPECT_EQ(submitted.status, 1);
        EXPECT_TRUE(contains(submitted.err, "--out: ")) << submitted.err;
        EXPECT_TRUE(contains(submitted.err, fault)) << submitted.err;
        // The message has to stay on one line even for the name that holds a newline, so the name
        // cannot be repeated in it as it is.
        EXPECT_EQ(lines(submitted.err).size(), 1u) << submitted.err;
        EXPECT_EQ(submitted.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
    // '%' is only a character for the print scheduler's lines (Slurm's own use of it is
    // tested with the cluster).
    const std::string out = scene.dir + "/out %x %%";
    const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 2, {});
    ASSERT_TRUE(tasksRan(run));
    EXPECT_EQ(farmtest::runShell(run.commands.back()).status, 0);
    EXPECT_TRUE(fs::exists(out + "/Cloth_0004.obj"));
}

TEST(FarmSubmit, ResumeRunsChunksMadeFromOtherInputsAndARestoredInputMendsThem) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-resume-inputs", 6);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string out = scene.dir + "/out";
    const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 2, {});
    ASSERT_TRUE(tasksRan(run));
    // Each task says in one line what it did.
    EXPECT_TRUE(contains(run.tasks[1].out, "chunk 2 frames 3-4: 6 files (")) << run.tasks[1].out;
    // Two frames of two targets are four OBJs; the copies of flag.mtl and its texture make six.
    EXPECT_EQ(lines(run.tasks[1].out).size(), 1u);
    const std::string mesh = testsupport::readFile(scene.meshPath);
    testsupport::writeFile(scene.meshPath, mesh + "# edited\n");
    // The merge is tried with chunks made from the old mesh, to have it refuse them. Their records
    // have to outlive that refusal for the last part of the test.
    const farm::ProcessResult refused = farmtest::runShell(run.commands.back());
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "chunk 3 (frames 5-6): made from another " + scene.meshPath)) << refused.err;
    auto resume = [&]() {
        const farm::ProcessResult r = farmtest::runFarm({"submit", scene.scenePath, "--out", out, "--chunk", "2",
                                                         "--plugin", scene.pluginPath, "--scheduler", "print", "--resume"});
        EXPECT_EQ(r.status, 0) << r.err;
        return lines(r.out);
    };
    EXPECT_EQ(resume(), run.commands);  // every chunk again, then the merge
    // The mesh put back: the refused records are good again, with nothing run.
    testsupport::writeFile(scene.meshPath, mesh);
    // The file is written anew, so its time is new while its bytes are the old ones: the chunks
    // must be judged by content. With all of them good, only the merge is printed.
    EXPECT_EQ(resume(), std::vector<std::string>{run.commands.back()});
    const farm::ProcessResult merged = farmtest::runShell(run.commands.back());
    EXPECT_EQ(merged.status, 0) << merged.err;
    // 12 OBJs for six frames of two targets, and flag.mtl and its texture once for the whole run,
    // though each of the three chunks has copies of its own: 14.
    EXPECT_EQ(farmtest::filesOf(out).size(), 2 * 6u + 2u);  // the frames' OBJs, the material copies
}

TEST(FarmSubmit, WaitsForAnotherSubmitIntoTheSameFolderThenFindsItsPlan) {
    // Another submit holds DIR/.farm: this one writes nothing until it lets go, then finds
    // that submit's plan, so that two at once never both write one.
    const farmtest::FarmScene a = farmtest::makeScene("farm-lock-a", 4), b = farmtest::makeScene("farm-lock-b", 6);
    const farmtest::RemovedOnSuccess cleanA{a}, cleanB{b};
    const std::string out = a.dir + "/out";
    fs::create_directories(out + "/.farm");
    // A flock lock belongs to the open file, and a child that inherits the descriptor keeps it
    // alive after this process closes its own. O_CLOEXEC keeps the descriptor from the submits
    // started below; otherwise the second one could wait for a lock that it keeps alive itself.
    const int lock = ::open((out + "/.farm/submit.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    farm::ProcessResult waited;
    std::thread second([&]() {
        waited = farmtest::runFarm(
            {"submit", b.scenePath, "--out", out, "--chunk", "2", "--plugin", b.pluginPath, "--scheduler", "print"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(out + "/.farm/plan.json"));
    // The first submit writes its plan, then lets go.
    const farm::ProcessResult first = farmtest::runFarm({"submit", a.scenePath, "--out", a.dir + "/elsewhere", "--chunk",
                                                         "2", "--plugin", a.pluginPath, "--scheduler", "print"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The plan is made in another folder because a submit into out would wait for the lock as
    // well. It is copied in before the descriptor is closed, so the waiting submit finds it as
    // soon as it gets the lock.
    fs::copy_file(a.dir + "/elsewhere/.farm/plan.json", out + "/.farm/plan.json");
    ::close(lock);
    second.join();
    EXPECT_EQ(waited.status, 1);
    EXPECT_TRUE(contains(waited.err, "already holds a farm run")) << waited.err;
    EXPECT_EQ(waited.out, "");
}

TEST(FarmMerge, NamesAsWideAsTheWholeRunsWidestFrame) {
    // Frames 9996 to 10001: one run names every frame with five digits, so must each chunk,
    // also the one of four-digit frames only.
    const farmtest::FarmScene scene = farmtest::makeScene("farm-frame-digits", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    farmtest::editScene(scene, [](Json& s) {
        s["frames"] = {9996, 10001};
        // makeScene keyed the Ball at frames 1 and 4, which lie outside the new range, so the keys
        // move with the frames and the Ball still travels during the run.
        s["objects"][2]["position"] = {{"9996", {0.1, -1.0, 0.05}}, {"10001", {-0.1, 1.0, 0.0}}};
    });
    const std::string out = scene.dir + "/out", one = scene.dir + "/one";
    // Chunks of three: 9996-9998 has four-digit frames only, 9999-10001 has both. Left to its own
    // frames the first would write Cloth_9996.obj, where the single run writes Cloth_09996.obj.
    const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 3, {"--png", "--cache", "pc2"});
    ASSERT_TRUE(tasksRan(run));
    const farm::ProcessResult merged = farmtest::runShell(run.commands.back());
    ASSERT_EQ(merged.status, 0) << merged.err;
    const farm::ProcessResult single =
        farmtest::runRunner({scene.scenePath, "--out", one, "--png", "--cache", "pc2", "--plugin", scene.pluginPath});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(out + "/Cloth_09996.obj") && fs::exists(out + "/Cloth_09996.png"));
}

// Frames 2147483645 to 2147483647 in chunks of two are one full chunk and one of a single frame,
// the largest an int32 can hold. Adding 1 to that frame, to end a loop or to find the next chunk,
// would overflow.
TEST(FarmTask, TheLastFramesOfTheInt32RangeRunAsOneRunsFrames) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-last-frames", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    // A sequence: its files are listed frame by frame for the record.
    for (const char* frame : {"2147483645", "2147483646", "2147483647"})
        fs::copy_file(scene.meshPath, scene.dir + "/cloth." + frame + ".obj");
    farmtest::editScene(scene, [](Json& s) {
        s["frames"] = {2147483645, 2147483647};
        s["objects"][0].erase("mesh");
        s["objects"][0]["meshSequence"] = "cloth.%d.obj";
        s["objects"][2]["position"] = {0.1, -1.0, 0.05};
    });
    const std::string out = scene.dir + "/out", one = scene.dir + "/one";
    const farm::ProcessResult submitted = farmtest::runFarm(
        {"submit", scene.scenePath, "--out", out, "--chunk", "2", "--plugin", scene.pluginPath, "--scheduler", "print"});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::vector<std::string> commands = lines(submitted.out);
    ASSERT_EQ(commands.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        // Bounded: a loop that overflows its counter never ends on its own.
        const farm::ProcessResult task = farmtest::runShell("timeout -s KILL 20 " + commands[i]);
        ASSERT_EQ(task.status, 0) << commands[i] << "\n" << task.err;
    }
    ASSERT_EQ(farmtest::runShell(commands.back()).status, 0);
    ASSERT_EQ(farmtest::runRunner({scene.scenePath, "--out", one, "--plugin", scene.pluginPath}).status, 0);
    EXPECT_EQ(farmtest::folderDifferences(out, one), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(out + "/Cloth_2147483647.obj"));
}

TEST(FarmStatus, TellsStaleChunksAndTheMergeInLinesAndAsJson) {
    const farmtest::FarmScene scene = farmtest::makeScene("farm-status", 4);
    const farmtest::RemovedOnSuccess cleanup{scene};
    const std::string out = scene.dir + "/out";
    const farmtest::PrintedRun run = farmtest::submitAndRunTasks(scene, out, 2, {});
    ASSERT_TRUE(tasksRan(run));
    auto json = [&]() {
        const farm::ProcessResult status = farmtest::runFarm({"status", out, "--json"});
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_EQ(lines(status.out).size(), 1u);
        return Json::parse(status.out);
    };
    Json status = json();
    EXPECT_EQ(status["merge"]["state"], "not run");
    EXPECT_EQ(status["chunks"][1]["state"], "done");
    EXPECT_EQ(status["chunks"][1]["frames"], Json({3, 4}));
    // framesLeft counts the frames whose chunk still has to run: 0 of 4 here, and 4 again below
    // when the changed mesh makes both chunks stale.
    EXPECT_EQ(status["framesLeft"], 0);
    EXPECT_EQ(status["framesTotal"], 4);
    EXPECT_TRUE(status["secondsPerFrame"].is_number());

    const std::string mesh = testsupport::readFile(scene.meshPath);
    testsupport::writeFile(scene.meshPath, mesh + "# edited\n");
    // The refused merge has to leave its reason on disk, as the separate status commands below
    // report it.
    EXPECT_EQ(farmtest::runShell(run.commands.back()).status, 1);
    // From here on lines is this result and hides farmtest::lines; json, defined above, still
    // calls the function.
    const farm::ProcessResult lines = farmtest::runFarm({"status", out});
    EXPECT_TRUE(contains(lines.out, "chunk 1 frames 1-2: stale (made from another " + scene.meshPath)) << lines.out;
    EXPECT_TRUE(contains(lines.out, "\nmerge: refused (2 of 2 chunks cannot be merged (chunk 1: made from another"))
        << lines.out;
    EXPECT_TRUE(contains(lines.out, "frames left: 4 of 4")) << lines.out;
    status = json();
    EXPECT_EQ(status["chunks"][0]["state"], "stale");
    EXPECT_TRUE(contains(status["chunks"][0]["reason"].get<std::string>(), "made from another " + scene.meshPath));
    EXPECT_EQ(status["merge"]["state"], "refused");
    EXPECT_EQ(status["framesLeft"], 4);

    // The mesh restored: the records kept by the refusal are good again (-q: nothing said).
    testsupport::writeFile(scene.meshPath, mesh);
    const farm::ProcessResult merged = farmtest::runFarm({"merge", out, "-q"});
    EXPECT_EQ(merged.status, 0) << merged.err;
    // Joined, so that one comparison shows neither stream got any text.
    EXPECT_EQ(merged.out + merged.err, "");
    status = json();
    EXPECT_EQ(status["chunks"][0]["state"], "done");
    EXPECT_EQ(status["merge"]["state"], "done");
    EXPECT_TRUE(contains(status["merge"]["reason"].get<std::string>(), " files written")) << status.dump();
}

}  // namespace
