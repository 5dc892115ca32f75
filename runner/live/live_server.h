// The live page's server: HTTP on 127.0.0.1 only, every request token-checked, with the
// Host and Origin checks against DNS rebinding and cross-site posts, bodies of at most
// 64 KiB, a bounded number of threads and of open event streams. Requests reach the plug-in
// one at a time (one lock around every call into the live scene), while the page and its
// script are served without it.
#ifndef TENVIK_RUNNER_LIVE_SERVER_H
#define TENVIK_RUNNER_LIVE_SERVER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace runner {

class LiveScene;

/// The server's fixed bounds.
struct LiveLimits {
    size_t maxBody = 64 * 1024;   ///< request bodies above this: 413
    size_t threads = 24;          ///< the threads that answer requests
    size_t maxEventStreams = 8;   ///< open /api/events streams at once (each holds a thread)
};

class LiveServer {
public:
    /// Serves scene (which the server calls only under its lock) and the page's script.
    LiveServer(LiveScene& scene, std::string script, std::string token, LiveLimits limits = {});
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    /// Binds 127.0.0.1:port (0: any free port) and starts answering on threads of its own.
    /// Returns the port; throws std::runtime_error with the system's reason when it cannot.
    int start(int port);
    /// Answers until stopRequested() is true (asked every 50 ms), then stops: the requests
    /// being answered are completed, every event stream is ended and the port is freed.
    void serveUntil(const std::function<bool()>& stopRequested);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// 128 random bits from the system's random source, as 32 hex digits. Throws
/// std::runtime_error with the system's reason when none can be read.
std::string randomToken();

}  // namespace runner

#endif
