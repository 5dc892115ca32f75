/*
 * Derives a farm run's chunks, paths and command lines from a few fixed fields, and saves and
 * loads those fields as plan.json. Chunks are not stored but recomputed from the frame range and
 * chunk size, so their numbering depends on both staying the same. Likewise the plan file keeps
 * the run options as argument words, and readPlan parses them again into options. The path methods
 * only build strings; they neither create nor check anything on disk.
 */
#include "farm/plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "farm/farm_error.h"
#include "farm/files.h"
#include "farm/process.h"
#include "runner/files/json_text.h"
#include "runner/files/frame_names.h"

namespace farm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// The run options in one form whatever their order or spelling: "--name=value", sorted.
std::vector<std::string> canonicalRun(const std::vector<std::string>& runArguments) {
    // An option without a value becomes its name alone. Sorting makes two lists with the same
    // options in another order compare equal.
    std::vector<std::string> canonical;
    for (const runner::GivenOption& g : runner::parseRunArguments(runArguments).given)
        canonical.push_back(runner::longName(*g.form) + (g.value.empty() ? std::string() : "=" + g.value));
    std::sort(canonical.begin(), canonical.end());
    return canonical;
}

/// The run options of a plan of version 1, which kept them as a record.
std::vector<std::string> argumentsOfVersion1(const Json& o) {
    // Rebuilds the words so that readPlan can treat both versions alike from there on. Missing
    // keys or wrong types throw a JSON exception, which readPlan reports as a bad plan.
    std::vector<std::string> args;
    if (o.at("cachePc2").get<bool>()) args.emplace_back("--cache=pc2");
    if (o.at("cacheGlb").get<bool>()) args.emplace_back("--cache=glb");
    // Weights count only together with png: both set give the single word --png=weights, and
    // pngWeights alone gives nothing.
    if (o.at("png").get<bool>()) args.emplace_back(o.at("pngWeights").get<bool>() ? "--png=weights" : "--png");
    if (o.at("noObj").get<bool>()) args.emplace_back("--no-obj");
    if (o.at("viewer").get<bool>()) args.emplace_back("--viewer");
    if (!o.at("threads").is_null()) args.push_back("--threads=" + std::to_string(o.at("threads").get<int>()));
    for (const std::string& name : o.at("hostLacks").get<std::vector<std::string>>())
        args.push_back("--host-lacks=" + name);
    if (const std::string report = o.at("report").get<std::string>(); !report.empty())
        args.push_back("--report=" + report);
    return args;
}

// Four digits at least: chunk 7 is chunk-0007 and chunk 12345 is chunk-12345. The buffer has room
// for any int.
std::string chunkName(const Chunk& chunk) {
    char name[32];
    std::snprintf(name, sizeof name, "chunk-%04d", chunk.index);
    return name;
}

}  // namespace

// Frames 1 to 10 in chunks of 4 give 1-4, 5-8 and 9-10, numbered 1 to 3.
std::vector<Chunk> splitFrames(int first, int last, int size) {
    std::vector<Chunk> chunks;
    // A bad size or an empty range gives no chunks; a size of 0 would otherwise loop forever.
    if (size < 1 || last < first) return chunks;
    int index = 1;
    // Counted in long long, because the step past a last frame near the largest int would overflow
    // an int.
    for (long long at = first; at <= last; at += size) {
        Chunk chunk;
        chunk.index = index++;
        chunk.first = static_cast<int>(at);
        chunk.last = static_cast<int>(std::min<long long>(at + size - 1, last));
        chunks.push_back(chunk);
    }
    return chunks;
}

// The run options are compared as words in canonical form, so a different order does not make it
// another run.
bool FarmPlan::sameRun(const FarmPlan& o) const {
    return outDir == o.outDir && scenePath == o.scenePath && firstFrame == o.firstFrame && lastFrame == o.lastFrame &&
           framesGiven == o.framesGiven && chunkSize == o.chunkSize &&
           canonicalRun(runArguments) == canonicalRun(o.runArguments) &&
           runnerPath == o.runnerPath && pluginPath == o.pluginPath;
}

std::string FarmPlan::farmDir() const { return (fs::path(outDir) / ".farm").string(); }
// The other paths of a chunk go through this one, so its folder name is decided in one place.
std::string FarmPlan::chunkDir(const Chunk& c) const { return (fs::path(farmDir()) / chunkName(c)).string(); }
std::string FarmPlan::chunkOutDir(const Chunk& c) const { return (fs::path(chunkDir(c)) / "out").string(); }
std::string FarmPlan::recordPath(const Chunk& c) const { return (fs::path(chunkDir(c)) / "record.json").string(); }
std::string FarmPlan::statePath(const Chunk& c) const { return (fs::path(chunkDir(c)) / "state.json").string(); }
std::string FarmPlan::logPath(const Chunk& c) const { return (fs::path(chunkDir(c)) / "run.log").string(); }
std::string FarmPlan::chunkReportPath(const Chunk& c) const { return (fs::path(chunkDir(c)) / "report.json").string(); }
std::string FarmPlan::chunkRecordingPath(const Chunk& c) const {
    return (fs::path(chunkDir(c)) / "frames.rec").string();
}

// Options fall into three groups: those rewritten to point into the chunk's own folder, those that
// turn into a frame recording for the merge, and those passed on word for word. Each word is its
// own element, with no shell quoting.
std::vector<std::string> FarmPlan::runnerArguments(const Chunk& chunk) const {
    std::vector<std::string> args = {
        runnerPath, scenePath,          "--frames", std::to_string(chunk.first) + ":" + std::to_string(chunk.last),
        "--out",    chunkOutDir(chunk), "--plugin", pluginPath};
    if (options.cachePc2) args.insert(args.end(), {"--cache", "pc2"});
    // The chunk reports into its own folder; with the run's report path, chunks running side by
    // side would write over each other.
    if (!options.reportPath.empty()) args.insert(args.end(), {"--report", chunkReportPath(chunk)});
    // Pictures, glb and viewer are made by the merge, from every chunk's recorded frames.
    if (recordsFrames()) args.insert(args.end(), {"--recording", chunkRecordingPath(chunk)});
    // Needs the recording as well: pngWeights without a recorded output adds nothing.
    if (recordsFrames() && options.pngWeights) args.push_back("--recording-weights");
    // A chunk's frame names are as wide as the whole run's.
    if (const int digits = runner::frameDigits(firstFrame, lastFrame); digits > runner::kFrameDigits)
        args.insert(args.end(), {"--frame-digits", std::to_string(digits)});
    // The rest as given: --no-obj, --threads, --strict, --host-lacks.
    for (const runner::GivenOption& g : runner::parseRunArguments(runArguments).given)
        if (runner::farmUse(*g.form) == runner::FarmUse::PassedOn) args.insert(args.end(), g.words.begin(), g.words.end());
    return args;
}

// Chunk 3 gives: farmPath task outDir 3. Its frames are not on the command line.
std::vector<std::string> FarmPlan::taskCommand(const Chunk& chunk) const {
    return {farmPath, "task", outDir, std::to_string(chunk.index)};
}

std::vector<std::string> FarmPlan::mergeCommand() const { return {farmPath, "merge", outDir}; }

std::string FarmPlan::resumeLine() const {
    std::vector<std::string> args = {farmPath};
    // Tracks whether the given arguments already hold --resume, so that resuming a resumed submit
    // does not add it twice.
    bool resume = false;
    for (const std::string& a : submitArguments) {
        args.push_back(a);
        resume = resume || a == "--resume";
    }
    if (!resume) args.push_back("--resume");
    // The arguments are as given, so their relative paths hold only in submit's folder.
    std::error_code ec;
    // A plan without a submit folder gets no cd. If the folders cannot be compared, equivalent
    // returns false and the cd is written, which is right from anywhere.
    if (submitFolder.empty() || fs::equivalent(submitFolder, fs::current_path(ec), ec)) return shellLine(args);
    return shellLine({"cd", submitFolder}) + " && " + shellLine(args);
}

// Takes a folder, not a plan, because readPlan needs the path before it has one. It must name the
// same .farm folder as farmDir.
std::string planPath(const std::string& outDir) { return (fs::path(outDir) / ".farm" / "plan.json").string(); }

// The path need not exist. Dots are removed by text alone, without following links: /a/link/../b
// becomes /a/b. If the current folder cannot be found, the path comes back as given.
std::string absolutePath(const std::string& path) {
    std::error_code ec;
    fs::path where = fs::absolute(path, ec);
    return ec ? path : where.lexically_normal().string();
}

// Pads to four digits and never cuts: 12345 stays 12345.
std::string frameText(int frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d", frame);
    return text;
}

void writePlan(const FarmPlan& p) {
    // Starts as an array, so a plan without submissions holds [] and not null.
    Json slurm = Json::array();
    for (const SlurmSubmission& s : p.slurm)
        slurm.push_back({{"arrayJob", s.arrayJob}, {"chunks", s.chunks}, {"mergeJob", s.mergeJob}});
    Json json;
    // Raise this when the layout changes, and teach readPlan the new number, since it refuses
    // those it does not know.
    json["version"] = 2;
    json["out"] = p.outDir;
    json["scene"] = p.scenePath;
    json["frames"] = {p.firstFrame, p.lastFrame};
    json["framesGiven"] = p.framesGiven;
    json["chunk"] = p.chunkSize;
    json["run"] = p.runArguments;
    json["runner"] = p.runnerPath;
    json["plugin"] = p.pluginPath;
    json["farm"] = p.farmPath;
    json["submit"] = p.submitArguments;
    // Left out when empty; readPlan accepts a plan without it.
    if (!p.submitFolder.empty()) json["submitFolder"] = p.submitFolder;
    json["slurm"] = slurm;
    writeWholeFile(planPath(p.outDir), runner::jsonDump(json, 2) + "\n");
}

// A missing file gets its own message; broken JSON, missing keys and bad run options become
// FarmErrors that name the plan.
FarmPlan readPlan(const std::string& outDir) {
    const std::string path = planPath(absolutePath(outDir));
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw FarmError(path + " does not exist: " + absolutePath(outDir) +
                        " holds no farm run (start one with tenvik-farm submit)");
    const std::string text = readWholeFile(path);
    FarmPlan p;
    try {
        const Json json = Json::parse(text);
        const int version = json.at("version").get<int>();
        if (version != 1 && version != 2) throw FarmError(path + ": a farm plan of another version");
        // Taken from the file, not from the argument, so the later paths follow the folder stored
        // at submit.
        p.outDir = json.at("out").get<std::string>();
        p.scenePath = json.at("scene").get<std::string>();
        p.firstFrame = json.at("frames").at(0).get<int>();
        p.lastFrame = json.at("frames").at(1).get<int>();
        p.framesGiven = json.at("framesGiven").get<bool>();
        p.chunkSize = json.at("chunk").get<int>();
        p.runArguments = version == 1 ? argumentsOfVersion1(json.at("options"))
                                      : json.at("run").get<std::vector<std::string>>();
        // Must come after runArguments is set, whichever version supplied it.
        p.options = runner::parseRunArguments(p.runArguments).options;
        p.runnerPath = json.at("runner").get<std::string>();
        p.pluginPath = json.at("plugin").get<std::string>();
        p.farmPath = json.at("farm").get<std::string>();
        p.submitArguments = json.at("submit").get<std::vector<std::string>>();
        if (json.contains("submitFolder")) p.submitFolder = json.at("submitFolder").get<std::string>();
        for (const Json& s : json.at("slurm")) {
            SlurmSubmission submission;
            submission.arrayJob = s.at("arrayJob").get<std::string>();
            submission.chunks = s.at("chunks").get<std::vector<int>>();
            submission.mergeJob = s.at("mergeJob").get<std::string>();
            p.slurm.push_back(submission);
        }
    } catch (const nlohmann::json::exception& e) {
        throw FarmError(path + ": not a farm plan: " + e.what());
    } catch (const runner::LineFault& fault) {
        throw FarmError(path + ": the run options: " + fault.text);
    }
    // Guarantees that chunks() of a plan read here is not empty. A single frame, with first equal
    // to last, is valid.
    if (p.chunkSize < 1 || p.lastFrame < p.firstFrame) throw FarmError(path + ": not a farm plan: bad frames or chunk");
    return p;
}

}  // namespace farm
