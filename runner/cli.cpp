/*
 * Turns the arguments of tenvik-run into a CommandLine, with CLI11 doing the parsing and a few
 * checks of its own around it. The options are bound by reference to fields of the result, so
 * app.parse fills them directly. The pair "--png weights" is rewritten before the parse, while the
 * frame range, the cache names and the weight flags are settled after it. A fault prints a message
 * on standard error and returns with outcome Exit and status 1; help returns Exit with status 0.
 */
#include "runner/cli.h"

#include <charconv>
#include <iostream>

#include <CLI/CLI.hpp>

namespace runner {

// The search for the colon starts at the second character, so "-5:10" gives -5 and 10. A single
// number, ":5", "1:2:3" and an empty text all give nullopt.
std::optional<FrameRange> parseFrameRange(const std::string& text) {
    size_t colon = text.find(':', 1);  // a leading '-' belongs to A
    if (colon == std::string::npos) return std::nullopt;
    // from_chars accepts no leading '+' and stops without an error at the first character that
    // does not fit. So the plus is skipped here and ptr must have reached the end: "24x" is
    // refused, and a number too large for int fails through ec.
    auto integer = [](const char* begin, const char* end, int& value) {
        if (begin != end && *begin == '+') ++begin;
        auto result = std::from_chars(begin, end, value);
        return result.ec == std::errc() && result.ptr == end && begin != end;
    };
    FrameRange range;
    const char* s = text.data();
    if (!integer(s, s + colon, range.first) || !integer(s + colon + 1, s + text.size(), range.second))
        return std::nullopt;
    if (range.first > range.second) return std::nullopt;
    return range;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    // CLI11 keeps references to these fields and to the locals frames, recordingWeights and
    // caches, and writes to them during app.parse, so all of them must still exist at that point.
    RunOptions& o = result.options;
    std::string frames;

    CLI::App app{"tenvik-run: loads the Tenvik plug-in into the stand-in host, evaluates a scene "
                 "frame by frame and writes the deformed meshes.\nWithout a scene it runs the "
                 "first bundled example (with pictures).",
                 "tenvik-run"};
    // Options are --name only, on every platform: a scene path may start with '/'.
    app.allow_windows_style_options(false);
    app.add_option("scene", o.scenePath, "The scene to run; default: the bundled example scene")
        ->type_name("SCENE.json");
    // capture_default_str reads outDir at this moment, so --help shows the default that RunOptions
    // sets and no second copy of it is needed here.
    app.add_option("--out", o.outDir, "Where output meshes go (created if missing)")
        ->capture_default_str()
        ->type_name("DIR");
    app.add_option("--frames", frames, "Evaluate and write frames A to B (inclusive), overriding the scene; set-up stays at the scene's setupFrame")
        ->type_name("A:B");
    app.add_option("--plugin", o.pluginPath, "The plug-in library to load; default: the one built beside the runner")
        ->type_name("PATH");
    app.add_option("--save-scene", o.saveScenePath,
                   "After the run, write the scene back with each effect's stored block in \"data\"")
        ->type_name("FILE");
    // A vector option in CLI11 would go on taking the words that follow its value. With extra args
    // off, each --host-lacks takes one name, and a scene path after it stays the scene.
    app.add_option("--host-lacks", o.hostLacks,
                   "The host answers null for this name, as a host without it would (repeatable)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    app.add_flag("--png", o.png,
                 "Also write a picture of every output mesh (T_0001.png beside T_0001.obj); "
                 "\"--png weights\" colours the output by its weight map instead of by how far it moved");
    // The empty group keeps an option out of --help while it can still be parsed.
    app.add_flag("--png-weights", o.pngWeights)->group("");  // what "--png weights" becomes
    // tenvik-farm's chunks: the run's recording kept in FILE (with each frame's weights for
    // pictures coloured by weight), for the whole-run outputs that its merge makes.
    bool recordingWeights = false;
    app.add_option("--recording", o.recordingPath)->group("")->type_name("FILE");
    app.add_flag("--recording-weights", recordingWeights)->group("");
    std::vector<std::string> caches;
    app.add_option("--cache", caches,
                   "Also write a point cache (repeatable): pc2 (T.pc2 and T_rest.obj per target) "
                   "or glb (scene.glb with one morph target per frame)")
        ->check(CLI::IsMember({"pc2", "glb"}))
        ->allow_extra_args(false)
        ->type_name("pc2|glb");
    app.add_flag("--no-obj", o.noObj, "Write no per-frame OBJ files (use with --cache)");
    app.add_option("--report", o.reportPath, "Write per-frame, per-target figures to FILE.json")
        ->type_name("FILE.json");
    app.add_flag("--viewer", o.viewer, "Also write DIR/index.html, a page that plays the run in a web browser");
    app.add_option("--trace", o.tracePath, "Write every call that the plug-in makes into the host to FILE")
        ->type_name("FILE");
    app.add_flag("--quiet", o.quiet, "No per-frame progress lines (the summary line is still printed)");
    app.add_flag("--version", o.version, "Print the runner's version and the plug-in's, and exit");
    app.footer(
        "Progress: one line per frame on standard output (frame F/LAST with its evaluation and write\n"
        "times, elapsed and remaining time), flushed as written; a live bar on standard error when it\n"
        "is a terminal. The last line is always the summary. Warnings go to standard error.\n"
        "Scene keys: frames [first, last], setupFrame (where effects are set up; default the first\n"
        "of frames), fps (for caches; default 24), objects, effects.\n"
        "Output paths are checked before the plug-in loads: --out is created if missing; the folders of\n"
        "--save-scene, --trace and --report must exist. Every file is written whole or not at all.\n"
        "Exit status: 0 done, 1 bad command line, scene or output, 2 plug-in not loaded, 130 interrupted.");

    // "--png weights" is the one option with an optional word after it; it becomes
    // --png-weights before parsing so that "--png scene.json" keeps its scene.
    std::vector<std::string> args;
    // CLI11's parse of a vector expects the arguments last first, so they are stored backwards:
    // the word typed after args[i] is args[i - 1].
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
    for (size_t i = args.size(); i-- > 0;)
        if (args[i] == "--png" && i > 0 && args[i - 1] == "weights") {
            // For "--png weights s.json" args is {"s.json", "weights", "--png"}. At i = 2 the flag
            // is renamed and args[1] is erased, which leaves {"s.json", "--png-weights"}. Going
            // down from the end keeps i in bounds after the erase.
            args[i] = "--png-weights";
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }

    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        result.outcome = CommandLine::Outcome::Exit;
        if (e.get_exit_code() == 0) {  // --help
            // app.exit prints the help text; its return value can be dropped because the exit code
            // is already known to be 0.
            app.exit(e);
            result.exitStatus = 0;
        } else {
            std::cerr << "tenvik-run: " << e.what() << "\n"
                      << "Run with --help for the options.\n";
            result.exitStatus = 1;
        }
        return result;
    }
    // The IsMember check has let only the two names through, so whatever is not pc2 is glb. Naming
    // the same cache twice changes nothing.
    for (const std::string& cache : caches) (cache == "pc2" ? o.cachePc2 : o.cacheGlb) = true;
    // This must come before the next line: --png-weights asks for pictures, but
    // --recording-weights sets pngWeights alone and would switch pictures on if the two lines
    // changed places.
    if (o.pngWeights) o.png = true;
    if (recordingWeights) o.pngWeights = true;  // recorded, with no pictures of this run
    // The count catches --frames given with an empty value, which would otherwise look the same as
    // no --frames and be passed over in silence.
    if (!frames.empty() || app.count("--frames")) {
        o.frames = parseFrameRange(frames);
        if (!o.frames) {
            std::cerr << "tenvik-run: --frames: \"" << frames
                      << "\" is not A:B with integers A <= B (e.g. 1:24)\n";
            result.outcome = CommandLine::Outcome::Exit;
            result.exitStatus = 1;
            return result;
        }
    }
    const std::pair<const char*, const std::string*> paths[] = {
        {"--out", &o.outDir}, {"--plugin", &o.pluginPath}, {"--save-scene", &o.saveScenePath},
        {"--trace", &o.tracePath}, {"--report", &o.reportPath}, {"--recording", &o.recordingPath}};
    // An option that was left out is not counted, so its field may stay empty; only an empty path
    // that was really given is refused. The first one in this list's order is reported.
    for (const auto& [name, value] : paths)
        if (app.count(name) && value->empty()) {
            std::cerr << "tenvik-run: " << name << ": the path is empty\n";
            result.outcome = CommandLine::Outcome::Exit;
            result.exitStatus = 1;
            return result;
        }
    return result;
}

}  // namespace runner
