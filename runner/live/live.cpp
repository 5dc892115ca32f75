#include "runner/live/live.h"

#include <iostream>

#include "runner/run/driver.h"
#include "runner/run/session.h"

#ifdef _WIN32

namespace runner {

int runLive(const RunOptions&, const LoadedScene&, std::ostream&, Progress*) {
    std::cerr << "tenvik-run: --live is not available in the Windows build; run it on Linux\n";
    return 1;
}

}  // namespace runner

#else

#include <csignal>

#include "runner/live/live_page.h"
#include "runner/live/live_scene.h"
#include "runner/live/live_server.h"

namespace runner {
namespace {

/// The options of a run that a live session has no use for: named, or empty.
std::string unusedOption(const RunOptions& options) {
    if (options.cachePc2 || options.cacheGlb) return "--cache";
    if (options.noObj) return "--no-obj";
    if (!options.reportPath.empty()) return "--report";
    if (options.viewer) return "--viewer";
    if (options.clean) return "--clean";
    if (!options.recordingPath.empty()) return "--recording";
    return {};
}

/// The set-up run served until a stop signal.
int serve(SetUpRun& run, const std::string& script, const std::string& token, std::ostream& out) {
    // A page that goes away while it is answered must not stop the session: the sockets'
    // broken pipes are errors of their writes, not signals.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        LiveScene scene(run);
        LiveServer server(scene, script, token);
        const int port = server.start(run.options.port);
        out << "live: http://127.0.0.1:" << port << "/?token=" << token << std::endl;
        server.serveUntil([&] { return run.session.stopRequested(); });
    } catch (const std::exception& e) {
        run.log.fault(std::string("--live: ") + e.what());
        return 1;
    }
    const int signal = run.session.stopSignal();
    return signal ? 128 + signal : 0;
}

}  // namespace

int runLive(const RunOptions& options, const LoadedScene& scene, std::ostream& out, Progress* progress) {
    if (const std::string unused = unusedOption(options); !unused.empty()) {
        std::cerr << "tenvik-run: " << unused << " is for runs: --live writes only what the page asks for "
                  << "(the frame's OBJ files, pictures with --png, the scene with --save-scene)\n";
        return 1;
    }
    std::string script, token;
    try {
        script = readLiveScript();
        token = randomToken();
    } catch (const std::exception& e) {
        std::cerr << "tenvik-run: --live: " << e.what() << "\n";
        return 1;
    }
    const ServeSetUpRun serveRun = [&](SetUpRun& run) { return serve(run, script, token, out); };
    return runScene(options, scene, false, out, progress, &serveRun);
}

}  // namespace runner

#endif
