// Hostile files: outputs that never replace an input or each other, links written
// through, names that make files of their own on every system, caches refused at the limits
// of their format, numbers that overflow refused or written soundly, and work not done
// never reported as success.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_helpers.h"
#include "runner/files/file_names.h"
#include "runner/files/output_file.h"
#include "runner/files/output_paths.h"
#include "support/test_paths.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

/// A scene of one target T (extra: more of T's keys) relaxed by the effect E.
std::string oneTarget(const std::string& mesh = R"("mesh": "tri.obj")", const std::string& extra = "",
                      const std::string& top = "") {
    return "{" + top + R"("objects": [{"name": "T", "type": "Mesh", )" + mesh + extra +
           R"(}], "effects": [{"name": "E", "targets": ["T"]}]})";
}

/// Two targets named a and b, both of tri.obj.
std::string twoTargets(const std::string& a, const std::string& b) {
    return R"({"objects": [{"name": ")" + a + R"(", "type": "Mesh", "mesh": "tri.obj"}, {"name": ")" + b +
           R"(", "type": "Mesh", "mesh": "tri.obj"}], "effects": [{"name": "E", "targets": [")" + a + R"(", ")" +
           b + R"("]}]})";
}

#ifndef _WIN32
/// A quad grid of n x n points as OBJ text.
std::string gridObj(int n) {
    std::string text;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int a = y * n + x + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 1) + " " +
                    std::to_string(a + n) + "\n";
        }
    return text;
}
#endif

std::string ownPid() {
#ifdef _WIN32
    return std::to_string(::_getpid());
#else
    return std::to_string(::getpid());
#endif
}

bool isTemporaryName(const std::string& name) { return name.size() > 1 && name[0] == '.' && name.find(".tmp") != std::string::npos; }

// ------------------------------------------------------------------ refused before the plug-in loads

struct Refusal {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    const char* message;  ///< in the one line of standard error
    /// Links, FIFOs and the like the case needs (false: this machine cannot make them).
    std::function<bool(const std::string& dir)> prepare = nullptr;
};

const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> cases = {
        // Outputs over inputs and over each other.
        {"ReportOverTheScene", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}}, {"s.json", "--report", "s.json"},
         "--report: s.json is the same file as the scene (s.json); an output never replaces a file the run reads"},
        {"ReportOverAMaterialFile",
         {{"s.json", oneTarget(R"("mesh": "m/tri.obj")")},
          {"m/tri.obj", std::string("mtllib tri.mtl\n") + kTriangle},
          {"m/tri.mtl", "newmtl red\nKd 1 0 0\n"}},
         {"s.json", "--report", "m/tri.mtl"},
         "--report: m/tri.mtl is the same file as a material file"},
        {"TraceOverAMesh", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}}, {"s.json", "--trace", "tri.obj"},
         "--trace: tri.obj is the same file as the mesh of T (tri.obj)"},
        {"SavedSceneOverAMesh", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--save-scene", "./tri.obj"}, "--save-scene: ./tri.obj is the same file as the mesh of T (tri.obj)"},
        {"ReportAndTraceOneFile", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--report", "r.json", "--trace", "r.json"},
         "--trace: r.json is the same file as --report (r.json); two outputs cannot share a file"},
        {"OutOverTheTargetsOwnSequence",
         {{"s.json", oneTarget(R"("meshSequence": "T_%04d.obj")", "", R"("frames": [1, 2], )")},
          {"T_0001.obj", kTriangle},
          {"T_0002.obj", kTriangle}},
         {"s.json", "--out", "."},
         "T_0001.obj is the same file as frame 1 of T's meshSequence (T_0001.obj)"},
        {"RestMeshOverAnInput",
         {{"s.json", oneTarget(R"("mesh": "T_rest.obj")")}, {"T_rest.obj", kTriangle}},
         {"s.json", "--out", ".", "--cache", "pc2"}, "T_rest.obj is the same file as the mesh of T"},
        {"ReportInTheOutputsNames", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--out", ".", "--report", "T_0001.obj"},
         "T_0001.obj is the same file as --report (T_0001.obj); two outputs cannot share a file"},
        {"TraceOverThePluginsLog", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--trace", "plugin/tenvik.log", "--plugin", "plugin/libTenvik64.so"},
         // The path in brackets is the system's own form (a backslash on Windows).
         "--trace: plugin/tenvik.log is the same file as the plug-in's log (plugin",
         [](const std::string& dir) {
             fs::create_directories(fs::path(dir) / "plugin");
             return true;
         }},
        {"ReportThroughALinkToTheScene",
         {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--report", "link.json"},
         "--report: link.json is the same file as the scene (s.json)",
         [](const std::string& dir) {
             std::error_code ec;
             fs::create_symlink("s.json", fs::path(dir) / "link.json", ec);
             return !ec;
         }},
        {"ReportOverAHardLinkOfAMesh",
         {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--report", "hard.obj"},
         "--report: hard.obj is the same file as the mesh of T (tri.obj)",
         [](const std::string& dir) {
             std::error_code ec;
             fs::create_hard_link(fs::path(dir) / "tri.obj", fs::path(dir) / "hard.obj", ec);
             return !ec;
         }},
        {"ReportThroughALinkToAFifo",
         {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--report", "link.json"},
         "--report: cannot write link.json: it is not a regular file",
         [](const std::string& dir) {
#ifdef _WIN32
             (void)dir;
             return false;
#else
             std::error_code ec;
             fs::create_symlink("fifo", fs::path(dir) / "link.json", ec);
             return !ec && ::mkfifo((fs::path(dir) / "fifo").c_str(), 0600) == 0;
#endif
         }},
        // Outputs in DIR that cannot be written at all, and the viewer's scripts as outputs.
        {"AnOutputInDirThatIsALinkLoop", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}}, {"s.json", "--out", "o"},
         "--out (T_0001.obj): cannot write o/T_0001.obj: it passes through more than 40 links (a loop?)",
         [](const std::string& dir) {
             fs::create_directories(fs::path(dir) / "o");
             std::error_code ec;
             fs::create_symlink("T_0001.obj", fs::path(dir) / "o" / "T_0001.obj", ec);
             return !ec;
         }},
        {"AnOutputInDirThatLinksToAFolder", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--out", "o", "--cache", "glb"}, "--out (scene.glb): cannot write o/scene.glb: it is a link to",
         [](const std::string& dir) {
             fs::create_directories(fs::path(dir) / "o");
             fs::create_directories(fs::path(dir) / "elsewhere");
             std::error_code ec;
             fs::create_symlink("../elsewhere", fs::path(dir) / "o" / "scene.glb", ec);
             return !ec;
         }},
        {"TheViewersScriptOverAnInputTexture",
         {{"s.json", oneTarget()},
          {"tri.obj", std::string("mtllib tri.mtl\n") + kTriangle},
          {"tri.mtl", "newmtl a\nmap_Kd tenvik-run.js\n"},
          {"tenvik-run.js", "a texture of the user's"}},
         {"s.json", "--out", ".", "--viewer"},
#ifdef _WIN32  // the folder and the name joined with the system's own separator
         "--out (tenvik-run.js): .\\tenvik-run.js is the same file as a material file"},
#else
         "--out (tenvik-run.js): ./tenvik-run.js is the same file as a material file"},
#endif
        // Names.
        {"NamesThatBecomeOneFileName", {{"s.json", twoTargets("a_b", "a:b")}, {"tri.obj", kTriangle}}, {"s.json"},
         "\"a:b\" and \"a_b\" would be written to the same files (both are written as \"a_b\": a character that a "
         "file name cannot hold"},
        {"ControlCharactersInAPathAreShownEscaped",
         {{"s.json", oneTarget(R"("mesh": "nope\u001b[2J\r.obj")")}}, {"s.json"},
         "cannot open nope\\x1b[2J\\x0d.obj"},
        {"WindowsDeviceName", {{"s.json", twoTargets("ok", "NUL")}, {"tri.obj", kTriangle}}, {"s.json"},
         "\"NUL\" would name output files after the Windows device NUL"},
        {"WindowsDeviceWithAnExtension", {{"s.json", twoTargets("ok", "aux.pc2")}, {"tri.obj", kTriangle}}, {"s.json"},
         "\"aux.pc2\" would name output files after the Windows device aux"},
        {"WindowsDeviceWithANumber", {{"s.json", twoTargets("ok", "Com7")}, {"tri.obj", kTriangle}}, {"s.json"},
         "the Windows device Com7"},
        {"WindowsDeviceWithTrailingSpaces", {{"s.json", twoTargets("ok", "lpt1 .x")}, {"tri.obj", kTriangle}},
         {"s.json"}, "the Windows device lpt1"},
        {"CaseTwinsBeyondAscii", {{"s.json", twoTargets("\xC3\x84rmel", "\xC3\xA4rmel")}, {"tri.obj", kTriangle}},
         {"s.json"}, "would be written to the same files"},
        {"CaseTwinsWithAFinalSigma",
         {{"s.json", twoTargets("\xCE\xA3\xCE\x91\xCE\x9A\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xB1\xCE\xBA\xCE\xBF\xCF\x82")},
          {"tri.obj", kTriangle}},
         {"s.json"}, "would be written to the same files"},
        {"NfcAndNfdFormsOfOneName", {{"s.json", twoTargets("caf\xC3\xA9", "cafe\xCC\x81")}, {"tri.obj", kTriangle}},
         {"s.json"}, "would be written to the same files"},
        // Numbers at the limits of the caches.
        {"FpsTooSmall", {{"s.json", oneTarget("\"mesh\": \"tri.obj\"", "", R"("fps": 5e-324, )")}, {"tri.obj", kTriangle}},
         {"s.json"}, "s.json: fps: frames per second must be from 0.001 to 1000, found 5e-324"},
        {"FpsTooLarge", {{"s.json", oneTarget("\"mesh\": \"tri.obj\"", "", R"("fps": 1e308, )")}, {"tri.obj", kTriangle}},
         {"s.json"}, "s.json: fps: frames per second must be from 0.001 to 1000"},
        {"Pc2StartFrameBeyondFloat32",
         {{"s.json", oneTarget("\"mesh\": \"tri.obj\"", "", R"("frames": [16777217, 16777217], )")},
          {"tri.obj", kTriangle}},
         {"s.json", "--cache", "pc2"},
         "--cache pc2: T.pc2: the start frame 16777217 cannot be written exactly: the PC2 header's float32 start "
         "frame holds whole numbers from -16777216 to 16777216 exactly"},
        {"Pc2NegativeStartFrameBeyondFloat32",
         {{"s.json", oneTarget("\"mesh\": \"tri.obj\"", "", R"("frames": [-16777217, -16777216], )")},
          {"tri.obj", kTriangle}},
         {"s.json", "--cache", "pc2"}, "the start frame -16777217 cannot be written exactly"},
        // A world point that overflows at the set-up frame.
        {"WorldPointOverflowsAtSetUp",
         {{"s.json", oneTarget("\"mesh\": \"far.obj\"", R"(, "scale": [10, 1, 1])")},
          {"far.obj", "v 0 0 0\nv 1e308 0 0\nv 0 1 0\nf 1 2 3\n"}},
         {"s.json"},
         "point 1 of T at frame 1 is not finite in world space (its position times the world transform overflows)"},
    };
    return cases;
}

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedBeforeLoad : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedBeforeLoad, IsToldBeforeThePluginLoadsAndChangesNothing) {
    const Refusal& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("hostile-outputs-") + c.name);
    for (const auto& [name, text] : c.files) runtest::writeIn(dir, name, text);
    if (c.prepare && !c.prepare(dir)) GTEST_SKIP() << "this machine cannot make the case";
    const std::string plugin = testsupport::freshPluginCopy(std::string("hostile-outputs-plugin-") + c.name);
    std::vector<std::string> args = c.args;
    bool hasOut = false, hasPlugin = false;
    for (const std::string& a : args) {
        hasOut = hasOut || a == "--out";
        hasPlugin = hasPlugin || a == "--plugin";
    }
    if (!hasOut) args.insert(args.end(), {"--out", "out"});
    if (!hasPlugin) args.insert(args.end(), {"--plugin", plugin});

    const runtest::RunResult r = runtest::runTenvik(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("frame "), std::string::npos) << r.out;
    // The plug-in was never loaded (it empties or creates its log at entry).
    EXPECT_FALSE(fs::exists(fs::path(testsupport::directoryOf(plugin)) / "tenvik.log"));
    EXPECT_FALSE(fs::exists(fs::path(dir) / "out"));
    for (const auto& [name, text] : c.files)
        EXPECT_EQ(testsupport::readFile((fs::path(dir) / name).string()), text) << name << " was changed";
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Runner, RefusedBeforeLoad, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& row) { return row.param.name; });

// ------------------------------------------------------------------ runs

struct RunCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    int status;
    const char* message;  ///< in standard error (empty: anything)
    std::function<bool(const std::string& dir)> prepare = nullptr;
    std::function<void(const std::string& dir, const runtest::RunResult& r)> check = nullptr;
    const char* shellPrefix = "";
};

std::string path(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

/// The float32 values of a PC2 file after its header.
std::vector<float> pc2Floats(const std::string& file) {
    const std::string bytes = testsupport::readFile(file);
    std::vector<float> values;
    for (size_t at = 32; at + 4 <= bytes.size(); at += 4) {
        float v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        values.push_back(v);
    }
    return values;
}

#ifndef _WIN32
/// n one-triangle targets T0..T(n-1) of tri.obj, one effect.
std::string crowd(int n) {
    std::string objects, targets;
    for (int i = 0; i < n; ++i) {
        objects += std::string(i ? ", " : "") + R"({"name": "T)" + std::to_string(i) +
                   R"(", "type": "Mesh", "mesh": "tri.obj"})";
        targets += std::string(i ? ", " : "") + "\"T" + std::to_string(i) + "\"";
    }
    return R"({"objects": [)" + objects + R"(], "effects": [{"name": "E", "targets": [)" + targets + "]}]}";
}
#endif

const std::vector<RunCase>& runCases() {
    static const std::vector<RunCase> cases = {
        {"ALinkedReportIsWrittenThrough", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}, {"real/r.json", "old"}},
         {"s.json", "--report", "r.json"}, 0, "",
         [](const std::string& dir) {
             std::error_code ec;
             fs::create_symlink("real/r.json", fs::path(dir) / "r.json", ec);
             return !ec;
         },
         [](const std::string& dir, const runtest::RunResult&) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(dir, "r.json"))));
             EXPECT_EQ(testsupport::readFile(path(dir, "real/r.json")).rfind("{\"frames\": [", 0), 0u);
         }},
        {"ADanglingLinkMakesTheFileItNames", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--trace", "t.txt"}, 0, "",
         [](const std::string& dir) {
             fs::create_directories(fs::path(dir) / "real");
             std::error_code ec;
             fs::create_symlink("real/new.txt", fs::path(dir) / "t.txt", ec);
             return !ec;
         },
         [](const std::string& dir, const runtest::RunResult&) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(dir, "t.txt"))));
             EXPECT_NE(testsupport::readFile(path(dir, "real/new.txt")).find("fxModuleAccess"), std::string::npos);
         }},
        {"LongNamesGetTemporaryNamesThatFit",
         {{"s.json", oneTarget("\"mesh\": \"tri.obj\"")}, {"tri.obj", kTriangle}},
         {"long.json", "--cache", "pc2"}, 0, "",
         [](const std::string& dir) {
             const std::string name(245, 'n');
             std::string scene = oneTarget();
             scene.replace(scene.find("\"T\""), 3, "\"" + name + "\"");
             scene.replace(scene.find("[\"T\"]"), 5, "[\"" + name + "\"]");
             runtest::writeIn(dir, "long.json", scene);
             return true;
         },
         [](const std::string& dir, const runtest::RunResult&) {
             EXPECT_TRUE(fs::exists(path(dir, "out/" + std::string(245, 'n') + "_0001.obj")));
             EXPECT_TRUE(fs::exists(path(dir, "out/" + std::string(245, 'n') + "_rest.obj")));
         }},
        // Only what certainly ended writers left: of this machine, boot and process-id space
        // (the tag) and a process that is gone, in DIR and beside --report and --trace.
        {"StaleTemporariesOfEndedRunsAreRemoved", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--report", "elsewhere/r.json", "--trace", "elsewhere/t.txt"}, 0, "",
         [](const std::string& dir) {
             // No process has an id beyond the kernel's largest (4194304).
             const std::string mine = "." + runner::writerTag() + "-";
             runtest::writeIn(dir, "out/.T_0001.obj.tmp4194399" + mine + "0", "stale");
             runtest::writeIn(dir, "out/.other.txt.tmp4194399" + mine + "12", "stale");
             runtest::writeIn(dir, "elsewhere/.r.json.tmp4194399" + mine + "3", "stale");
             runtest::writeIn(dir, "elsewhere/.t.txt.tmp4194399" + mine + "4", "stale");
             runtest::writeIn(dir, "out/.mine.tmp" + ownPid() + mine + "0", "in use");
             fs::create_directories(fs::path(dir) / "out" / (".folder.tmp4194399" + mine + "1"));
             runtest::writeIn(dir, "out/notes.tmp4194399" + mine + "0", "not hidden: not ours");
             // Another machine's or container's run on a shared folder may be live.
             runtest::writeIn(dir, "out/.T_0002.obj.tmp4194399.0badcafe-0", "another machine's");
             runtest::writeIn(dir, "out/.T_0003.obj.tmp4194399-0", "a writer of unknown place");
             return runner::writerTag() != "0badcafe";
         },
         [](const std::string& dir, const runtest::RunResult&) {
             const std::string mine = "." + runner::writerTag() + "-";
             EXPECT_FALSE(fs::exists(path(dir, "out/.T_0001.obj.tmp4194399" + mine + "0")));
             EXPECT_FALSE(fs::exists(path(dir, "out/.other.txt.tmp4194399" + mine + "12")));
             EXPECT_FALSE(fs::exists(path(dir, "elsewhere/.r.json.tmp4194399" + mine + "3")));
             EXPECT_FALSE(fs::exists(path(dir, "elsewhere/.t.txt.tmp4194399" + mine + "4")));
             EXPECT_TRUE(fs::exists(path(dir, "out/.mine.tmp" + ownPid() + mine + "0")));
             EXPECT_TRUE(fs::is_directory(path(dir, "out/.folder.tmp4194399" + mine + "1")));
             EXPECT_TRUE(fs::exists(path(dir, "out/notes.tmp4194399" + mine + "0")));
             EXPECT_TRUE(fs::exists(path(dir, "out/.T_0002.obj.tmp4194399.0badcafe-0")));
             EXPECT_TRUE(fs::exists(path(dir, "out/.T_0003.obj.tmp4194399-0")));
             for (const char* kept : {".T_0002.obj.tmp4194399.0badcafe-0", ".T_0003.obj.tmp4194399-0"})
                 fs::remove(path(dir, std::string("out/") + kept));
             fs::remove(path(dir, "out/.mine.tmp" + ownPid() + mine + "0"));
             fs::remove(path(dir, "out/.folder.tmp4194399" + mine + "1"));
         }},
        {"FramesFromTheSmallestInteger",
         {{"s.json", oneTarget("\"mesh\": \"tri.obj\"", "", R"("frames": [-2147483648, -2147483647], )")},
          {"tri.obj", kTriangle}},
         {"s.json"}, 0, "",
         nullptr,
         [](const std::string& dir, const runtest::RunResult& r) {
             EXPECT_NE(r.out.find("summary: frames=2 "), std::string::npos) << r.out;
             EXPECT_TRUE(fs::exists(path(dir, "out/T_-2147483648.obj")));
         }},
        {"KeysFromTheLargestToTheSmallestNumber",
         {{"s.json", oneTarget("\"mesh\": \"tri.obj\"", R"(, "position": {"1": [1e308, 0, 0], "3": [-1e308, 0, 0]})",
                               R"("frames": [2, 2], )")},
          {"tri.obj", kTriangle}},
         {"s.json"}, 0, "",
         nullptr,
         [](const std::string& dir, const runtest::RunResult& r) {
             // Halfway between the keys the position is 0: the mesh where it was made, so
             // nothing overflows (the one warning is that a mesh at rest has nothing to relax).
             EXPECT_EQ(r.err.find("not finite"), std::string::npos) << r.err;
             EXPECT_EQ(r.err.find("Pull"), std::string::npos) << r.err;
             EXPECT_NE(r.err.find("warning: no point moved"), std::string::npos) << r.err;
             const auto points = runtest::readObjPoints(path(dir, "out/T_0002.obj"));
             ASSERT_EQ(points.size(), 3u);
             EXPECT_EQ(points[1][0], 1.0);
         }},
        {"APullNearTheLargestNumberHasFiniteMoves",
         {{"s.json", R"({"objects": [{"name": "T", "type": "Mesh", "mesh": "grid.obj"}],
                         "effects": [{"name": "E", "targets": ["T"], "pull": 1e308, "iterations": 1}]})"},
          {"grid.obj", "v 0 0 0\nv 1 0 0\nv 3 0 0\nf 1 2 3\n"}},
         {"s.json", "--report", "r.json"}, 0, "",
         nullptr,
         [](const std::string& dir, const runtest::RunResult& r) {
             const std::string report = testsupport::readFile(path(dir, "r.json"));
             EXPECT_EQ(report.find("null"), std::string::npos) << report;
             EXPECT_EQ(r.err.find("not a finite number"), std::string::npos) << r.err;
         }},
        {"WorldPointOverflowsAtALaterFrame",
         {{"s.json", oneTarget("\"mesh\": \"far.obj\"", R"(, "scale": {"1": [1, 1, 1], "2": [10, 1, 1]})",
                               R"("frames": [1, 2], )")},
          {"far.obj", "v 0 0 0\nv 1e308 0 0\nv 0 1 0\nf 1 2 3\n"}},
         {"s.json"}, 1, "point 1 of T at frame 2 is not finite in world space"},
        {"AnEffectThatCannotBeCreated", {{"s.json", oneTarget()}, {"tri.obj", kTriangle}},
         {"s.json", "--host-lacks", "useful_CreateTargetList"}, 1,
         "E: the effect could not be created: the create message returned 1",
         nullptr,
         [](const std::string& dir, const runtest::RunResult& r) {
             EXPECT_NE(r.err.find("E: T could not be deformed at frame 1 (3 points)"), std::string::npos) << r.err;
             EXPECT_TRUE(fs::exists(path(dir, "out/T_0001.obj")));  // its input, as the host had it
         }},
        {"APointBeyondFloat32IsCachedAsAtSetUp",
         {{"s.json", oneTarget(R"("meshSequence": "f_%d.obj")", "", R"("frames": [1, 2], )")},
          {"f_1.obj", "v 0.5 0.25 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
          {"f_2.obj", "v 1e300 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}},
         {"s.json", "--cache", "pc2", "--no-obj"}, 0,
         "warning: T: frame 2: 3 points are not finite or beyond float32 (the first: point 0); out",
         nullptr,
         [](const std::string& dir, const runtest::RunResult&) {
             const std::vector<float> values = pc2Floats(path(dir, "out/T.pc2"));
             ASSERT_EQ(values.size(), 18u);
             for (float v : values) EXPECT_TRUE(std::isfinite(v));
             EXPECT_EQ(values[9], 0.5f);  // frame 2, point 0: the set-up frame's
             EXPECT_EQ(values[10], 0.25f);
         }},
#ifndef _WIN32
        {"ACrowdOfCachesUnderAFewOpenFiles", {{"s.json", crowd(300)}, {"tri.obj", kTriangle}},
         {"s.json", "--cache", "pc2", "--no-obj", "--quiet"}, 0, "",
         nullptr,
         [](const std::string& dir, const runtest::RunResult& r) {
             EXPECT_NE(r.out.find("summary: frames=1 targets=300 "), std::string::npos) << r.out << r.err;
             EXPECT_EQ(testsupport::readFile(path(dir, "out/T299.pc2")).size(), 32u + 36u);
             EXPECT_TRUE(fs::exists(path(dir, "out/T299_rest.obj")));
         },
         "ulimit -n 128; "},
        // Lookups by name that walked their lists took a minute for half this crowd; hashed,
        // the run takes seconds (ctest's timeout catches the first).
        {"ACrowdOfOneTriangleTargets", {{"s.json", crowd(160000)}, {"tri.obj", kTriangle}},
         {"s.json", "--no-obj", "--quiet"}, 0, "",
         nullptr,
         [](const std::string&, const runtest::RunResult& r) {
             EXPECT_NE(r.out.find("summary: frames=1 targets=160000 points=480000 "), std::string::npos) << r.out;
         }},
        {"ACacheThatFailsAtItsStartLeavesNothing",
         {{"s.json", R"({"objects": [{"name": "Small", "type": "Mesh", "mesh": "tri.obj"},
                                     {"name": "Big", "type": "Mesh", "mesh": "grid.obj"}],
                         "effects": [{"name": "E", "targets": ["Small", "Big"]}]})"},
          {"tri.obj", kTriangle},
          {"grid.obj", gridObj(12)}},
         {"s.json", "--cache", "pc2", "--no-obj"}, 1, "Big_rest.obj: File too large",
         nullptr,
         [](const std::string& dir, const runtest::RunResult&) {
             EXPECT_TRUE(fs::is_empty(path(dir, "out"))) << "files left in out";
         },
         "trap '' XFSZ; prlimit --fsize=1500 "},
#endif
        // A material name in Latin-1, as older exporters write it: read as Latin-1 in every
        // JSON file, with a warning naming the file and line, never the JSON library's words.
        {"ANameThatIsNotUtf8IsReadAsLatin1",
         {{"s.json", oneTarget(R"("mesh": "m.obj")")},
          {"m.obj", std::string("mtllib m.mtl\n") + "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Terraind\xe6k\nf 1 2 3\n"},
          {"m.mtl", "newmtl Terraind\xe6k\nKd 1 0 0\n"}},
         {"s.json", "--cache", "glb", "--report", "r.json", "--save-scene", "saved.json"}, 0,
         "warning: m.obj line 5 (usemtl): \"Terraind\\xe6k\" is not UTF-8; the JSON files read it as Latin-1, "
         "\"Terraind\xc3\xa6k\"",
         nullptr,
         [](const std::string& dir, const runtest::RunResult& r) {
             EXPECT_NE(r.err.find("m.mtl line 1 (newmtl): \"Terraind\\xe6k\" is not UTF-8"), std::string::npos) << r.err;
             EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
             const std::string glb = testsupport::readFile(path(dir, "out/scene.glb"));
             EXPECT_NE(glb.find("\"name\":\"Terraind\xc3\xa6k\""), std::string::npos);
             EXPECT_NE(glb.find("\"baseColorFactor\":[1.0,0.0,0.0,1.0]"), std::string::npos) << "the .mtl's colour";
         }},
        {"ASequenceInAFolderWithAPercentIsSavedToLoadBack",
         {{"a%b/s.json", oneTarget(R"("meshSequence": "seq/c_%d.obj")", "", R"("frames": [1, 2], )")},
          {"a%b/seq/c_1.obj", kTriangle},
          {"a%b/seq/c_2.obj", kTriangle}},
         {"a%b/s.json", "--save-scene", "saved.json"}, 0, "",
         nullptr,
         [](const std::string& dir, const runtest::RunResult&) {
             EXPECT_NE(testsupport::readFile(path(dir, "saved.json")).find("\"a%%b/seq/c_%d.obj\""), std::string::npos);
             const runtest::RunResult again = runtest::runTenvik(dir, {"saved.json", "--out", "again", "--quiet"});
             EXPECT_EQ(again.status, 0) << again.err;
             EXPECT_TRUE(fs::exists(path(dir, "again/T_0002.obj")));
         }},
    };
    return cases;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class HostileOutputRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(HostileOutputRun, EndsAsItShouldWithEveryFileWhole) {
    const RunCase& c = GetParam();
    const std::string dir = testsupport::makeTempDir(std::string("hostile-outputs-run-") + c.name);
    for (const auto& [name, text] : c.files) runtest::writeIn(dir, name, text);
    if (c.prepare && !c.prepare(dir)) GTEST_SKIP() << "this machine cannot make the case";
    const std::string plugin = testsupport::freshPluginCopy(std::string("hostile-outputs-run-plugin-") + c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", "out", "--plugin", plugin});
    const runtest::RunResult r = runtest::runTenvik(dir, args, c.shellPrefix);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (c.check) c.check(dir, r);
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Runner, HostileOutputRun, ::testing::ValuesIn(runCases()),
                         [](const ::testing::TestParamInfo<RunCase>& row) { return row.param.name; });

// ------------------------------------------------------------------ the pieces

TEST(OutputNames, KeysFoldCaseAndNormalisation) {
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    const Pair pairs[] = {
        {"Cloth", "cloth", true},
        {"\xC3\x84rmel_\xC3\xBC", "\xC3\xA4rmel_\xC3\x9C", true},  // Ärmel_ü, ärmel_Ü
        {"caf\xC3\xA9", "cafe\xCC\x81", true},                    // NFC and NFD
        {"\xCE\xA3\xCE\x91\xCE\x9A\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xB1\xCE\xBA\xCE\xBF\xCF\x82", true},  // final sigma
        {"Stra\xC3\x9F" "e", "Strasse", false},  // one character to one: ß is not "ss"
        {"a", "b", false},
        {"\xFF\xFE", "\xFF\xFE", true},  // not UTF-8: compared as bytes, ASCII folded
        {"\xFF" "A", "\xFF" "a", true},
    };
    for (const Pair& p : pairs)
        EXPECT_EQ(runner::fileNameKey(p.a) == runner::fileNameKey(p.b), p.same)
            << p.a << " / " << p.b << ": " << runner::fileNameKey(p.a) << " / " << runner::fileNameKey(p.b);
}

TEST(OutputNames, WindowsDevicesInAnyCaseAndWithAnyExtension) {
    for (const char* device : {"CON", "prn", "Aux", "nul", "NUL.pc2", "nul.tar.gz", "COM1", "com9", "LPT5.obj",
                               "CON ", "COM\xC2\xB9", "conin$"})
        EXPECT_NE(runner::windowsDeviceName(device), "") << device;
    for (const char* file : {"CONSOLE", "COM0", "COM10", "LPT", "NUL_0001", "xNUL", "AUX_rest", "", "."})
        EXPECT_EQ(runner::windowsDeviceName(file), "") << file;
}

TEST(OutputNames, TemporaryNamesFitWhereTheirFilesFit) {
    const std::string pid = "4194303";
    for (size_t length : {1u, 200u, 236u, 245u, 255u}) {
        const std::string name = std::string(length, 'n');
        const std::string temp = runner::temporaryNameFor("dir/" + name, 4194303, 123456);
        ASSERT_EQ(temp.rfind("dir/.", 0), 0u);
        const std::string base = temp.substr(4);
        EXPECT_LE(base.size(), 255u) << length;
        EXPECT_NE(base.find(".tmp" + pid + "." + runner::writerTag() + "-123456"), std::string::npos);
    }
    // Cut at a character, never inside one: 'é' is two bytes.
    std::string accents;
    for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
    const std::string temp = runner::temporaryNameFor(accents, 1, 0);
    const size_t end = temp.find(".tmp1." + runner::writerTag() + "-0");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ((end - 1) % 2, 0u) << temp;
}

TEST(OutputPathPairs, PairsClashWhenTheyLeadToOneFile) {
    const std::string dir = testsupport::makeTempDir("hostile-outputs-pairs");
    runtest::writeIn(dir, "in.obj", kTriangle);
    std::error_code ec;
    fs::create_symlink("in.obj", fs::path(dir) / "link.obj", ec);
    const std::string in = path(dir, "in.obj");
    using runner::pathClash;
    EXPECT_EQ(pathClash({{"the mesh", in}}, {{"--report", path(dir, "r.json")}, {"--trace", path(dir, "t.txt")}}), "");
    EXPECT_NE(pathClash({{"the mesh", in}}, {{"--report", path(dir, "sub/../in.obj")}}), "");
    if (!ec) {
        EXPECT_NE(pathClash({{"the mesh", in}}, {{"--report", path(dir, "link.obj")}}), "");
    }
    // Two outputs not yet there: the same path, however written.
    EXPECT_NE(pathClash({}, {{"--report", path(dir, "new.json")}, {"--trace", path(dir, "./new.json")}}), "");
    // An input named twice is no clash.
    EXPECT_EQ(pathClash({{"a", in}, {"b", in}}, {}), "");
    // A family of outputs: another output among its names, or a file there that is an input.
    runner::RunPaths paths;
    paths.addInput("the mesh", in);
    paths.addOutput("--report", path(dir, "out/A_0001.obj"));
    runner::OutputFamily family;
    family.folder = path(dir, "out");
    family.matches = [](const std::string& name) { return name.rfind("A_", 0) == 0; };
    family.role = [](const std::string& name) { return "--out (" + name + ")"; };
    paths.addOutputFamily(family);
    EXPECT_NE(paths.clash().find("two outputs cannot share a file"), std::string::npos) << paths.clash();
}

}  // namespace
