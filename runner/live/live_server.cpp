/*
 * Answers a browser page's HTTP requests from a live scene and tells open pages when the scene
 * changes. The constructor configures the library's server and registers the routes; start binds
 * the port, publishes the scene's first version and gives listening to a thread; serveUntil polls,
 * then stops and joins it. A request passes admit and then its route, which enters the scene
 * through locked. A change publishes its version under eventsMutex, which wakes the streams; where
 * both mutexes are held, sceneMutex is taken first.
 */
#include "runner/live/live_server.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "runner/live/live_page.h"
#include "runner/files/json_text.h"
#include "runner/live/live_scene.h"

namespace runner {
namespace {

using nlohmann::json;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

std::string jsonText(const json& value) { return jsonDump(value); }

// Answers are sent as they are: on 127.0.0.1 compressing costs more than it saves (the
// library's brotli took 0.7 s for the page's script). Its compression is chosen by these
// exact types, which the charset parameter keeps them from matching.
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kScript = "application/javascript; charset=utf-8";

// The body also marks the answer as explained: the error handler set in the constructor leaves a
// response alone once it has one.
void answerError(Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(jsonText({{"error", why}}), kJson);
}

/// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& secret) {
    // A wrong length is recorded, not returned at once, so the loop still covers the whole secret.
    // It also refuses a longer text that merely starts with the secret.
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

// Changes only A to Z, whatever the locale: "LocalHost:8080" becomes "localhost:8080".
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

/// What an error answer without a body of its own says.
std::string reasonOf(int status) {
    switch (status) {
        case 400: return "malformed request";
        case 404: return "not found: the live page serves only /, its script and /api/...";
        case 413: return "the request body is larger than 64 KiB";
        case 414: return "the request's address is too long";
        default: return "the request could not be answered (HTTP " + std::to_string(status) + ")";
    }
}

}  // namespace

std::string randomToken() {
    unsigned char bytes[16];
    size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked: after a first result of 10, the next call
        // asks for the remaining 6.
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error(std::string("cannot read the system's random source: ") + std::strerror(errno));
        have += static_cast<size_t>(got);
    }
    static const char* const digits = "0123456789abcdef";
    std::string token;
    // High four bits first: 0x3f becomes "3f". Leading zeros are kept, so the length is fixed.
    for (unsigned char b : bytes) token += digits[b >> 4], token += digits[b & 15];
    return token;
}

// State shared by the caller's thread, the listening thread and the pool's threads. The handlers
// keep this object's address, so it must not move while the server exists, and scene, a reference,
// must outlive it.
struct LiveServer::Impl {
    LiveScene& scene;
    std::string script;
    std::string token;
    LiveLimits limits;
    // Written in start before the thread exists and only read afterwards, so admit needs no lock
    // for it.
    int port = 0;
    httplib::Server server;
    std::thread thread;
    std::mutex sceneMutex;  ///< one call into the plug-in at a time
    // The event streams: the version last published, and whether the server is stopping.
    std::mutex eventsMutex;
    std::condition_variable eventsChanged;
    uint64_t published = 0;
    bool stopping = false;
    std::atomic<size_t> streams{0};
    std::atomic<bool> ended{false};  ///< the server's thread stopped listening

    Impl(LiveScene& s, std::string js, std::string t, LiveLimits l)
        : scene(s), script(std::move(js)), token(std::move(t)), limits(l) {}

    HandlerResponse admit(const Request& req, Response& res) const;
    void routes();
    void apiRoutes();
    void eventStream(Response& res);
    void publish(uint64_t version);
    /// Runs body under the scene's lock; a LiveError becomes its status with a JSON error.
    template <typename Body>
    void locked(Response& res, Body body);
    json bodyJson(const Request& req) const;
};

/// The token, Host and Origin checks that every request passes before it is routed.
HandlerResponse LiveServer::Impl::admit(const Request& req, Response& res) const {
    // A token in the address wins over the header: a correct header does not make up for a wrong
    // ?token=.
    const std::string given = req.has_param("token") ? req.get_param_value("token")
                                                     : req.get_header_value("X-Tenvik-Token");
    if (!sameSecret(given, token)) {
        answerError(res, 403, "this request does not carry the page's token (?token= or X-Tenvik-Token)");
        return HandlerResponse::Handled;
    }
    // The port is part of the match: on port 8080, "localhost:8080" passes and a bare "localhost"
    // is refused.
    const std::string suffix = ":" + std::to_string(port);
    const std::string host = lowered(req.get_header_value("Host"));
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) {
        answerError(res, 403, "the Host header must be 127.0.0.1" + suffix + " or localhost" + suffix);
        return HandlerResponse::Handled;
    }
    // A change without an Origin, as command-line clients send it, passes on its token and Host;
    // an Origin of "null" matches neither name and is refused.
    if (req.method != "GET" && req.has_header("Origin")) {
        const std::string origin = lowered(req.get_header_value("Origin"));
        if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix) {
            answerError(res, 403, "a change is taken only from the live page itself");
            return HandlerResponse::Handled;
        }
    }
    return HandlerResponse::Unhandled;
}

template <typename Body>
void LiveServer::Impl::locked(Response& res, Body body) {
    try {
        // Held inside the try block, so it is released before a catch clause writes the answer.
        std::lock_guard<std::mutex> lock(sceneMutex);
        body();
    } catch (const LiveError& e) {
        answerError(res, e.status(), e.what());
    } catch (const std::bad_alloc&) {
        // This clause must stand before the one for std::exception, its base class, which would
        // otherwise take the exception.
        answerError(res, 500, "out of memory");
    } catch (const std::exception& e) {
        answerError(res, 500, e.what());
    }
}

json LiveServer::Impl::bodyJson(const Request& req) const {
    // With exceptions turned off, a parse failure, also of an empty body, comes back as a
    // discarded value. The LiveErrors thrown below become answers only because the callers run
    // inside locked.
    json value = json::parse(req.body, nullptr, false);
    if (value.is_discarded()) throw LiveError(400, "the request body is not valid JSON");
    if (!value.is_object()) throw LiveError(400, "the request body must be a JSON object");
    return value;
}

void LiveServer::Impl::publish(uint64_t version) {
    {
        // The streams test published under this mutex, so none can see the old version and then
        // sleep through the notification.
        std::lock_guard<std::mutex> lock(eventsMutex);
        published = version;
    }
    eventsChanged.notify_all();
}

void LiveServer::Impl::routes() {
    server.Get("/", [this](const Request&, Response& res) { res.set_content(livePageHtml(token), "text/html"); });
    server.Get("/tenvik-live.js", [this](const Request&, Response& res) {
        res.set_content(script, kScript);
    });
    // Runs without the scene's lock, which a long-lived stream would otherwise keep from the other
    // requests.
    server.Get("/api/events", [this](const Request&, Response& res) { eventStream(res); });
    apiRoutes();
}

void LiveServer::Impl::apiRoutes() {
    server.Get("/api/state", [this](const Request&, Response& res) {
        locked(res, [&] { res.set_content(jsonText(scene.state()), kJson); });
    });
    using Change = void (LiveScene::*)(const json&);
    for (const auto& [path, change] : {std::pair<const char*, Change>{"/api/control", &LiveScene::control},
                                       std::pair<const char*, Change>{"/api/channel", &LiveScene::channel},
                                       std::pair<const char*, Change>{"/api/frame", &LiveScene::frame}}) {
        // The init-capture copies the member pointer into the handler, which outlives this loop
        // and its temporary list.
        server.Post(path, [this, change = change](const Request& req, Response& res) {
            locked(res, [&] {
                (scene.*change)(bodyJson(req));
                // Still under the lock of the change, so the answer shows the state this request
                // left, not one altered by another in between.
                res.set_content(jsonText(scene.state()), kJson);
                // Not reached when the change throws. Publishing before the lock is released keeps
                // versions in the order of the changes.
                publish(scene.version());
            });
        });
    }
    using Binary = std::string (LiveScene::*)(const std::string&);
    for (const auto& [path, read] : {std::pair<const char*, Binary>{"/api/mesh", &LiveScene::triangles},
                                     std::pair<const char*, Binary>{"/api/weights", &LiveScene::weights}}) {
        server.Get(path, [this, read = read](const Request& req, Response& res) {
            locked(res, [&] { res.set_content((scene.*read)(req.get_param_value("target")), "application/octet-stream"); });
        });
    }
    server.Get("/api/points", [this](const Request& req, Response& res) {
        // Only the exact value 1 switches a flag on; a missing parameter or "true" leaves it off.
        const bool input = req.get_param_value("input") == "1", float32 = req.get_param_value("float32") == "1";
        locked(res, [&] {
            res.set_content(scene.points(req.get_param_value("target"), input, float32), "application/octet-stream");
        });
    });
    server.Post("/api/save", [this](const Request&, Response& res) {
        // Neither saving nor writing publishes a version, so open pages get no event for them.
        locked(res, [&] { res.set_content(jsonText({{"saved", scene.save()}}), kJson); });
    });
    server.Post("/api/write", [this](const Request&, Response& res) {
        locked(res, [&] { res.set_content(jsonText({{"written", scene.write()}}), kJson); });
    });
}

/// Server-sent events: "state" with the version now and after every change; a comment
/// every few seconds finds a page that has gone. At most limits.maxEventStreams at once.
void LiveServer::Impl::eventStream(Response& res) {
    // Takes a place first and looks afterwards, so two requests cannot both get the last one.
    // fetch_add returns the count before the addition: with a limit of 8, the eighth stream sees 7
    // and enters, the ninth sees 8 and gives its place back.
    if (streams.fetch_add(1) >= limits.maxEventStreams) {
        streams.fetch_sub(1);
        answerError(res, 503, "too many open pages (at most " + std::to_string(limits.maxEventStreams) + ")");
        return;
    }
    // The version this page was last sent. It is shared because the provider outlives this
    // function and is stored as a std::function, whose copies must agree on it.
    auto sent = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sent](size_t, httplib::DataSink& sink) {
            std::unique_lock<std::mutex> lock(eventsMutex);
            // Only the latest version counts: if 5 and 6 are published while a page is being
            // written to, it is sent 6 alone.
            eventsChanged.wait_for(lock, std::chrono::seconds(3), [&] { return stopping || published != *sent; });
            if (stopping) {
                sink.done();
                return true;
            }
            std::string text = ": still here\n\n";
            if (published != *sent) {
                *sent = published;
                text = "event: state\ndata: {\"version\": " + std::to_string(published) + "}\n\n";
            }
            // Writing with the lock held would let one slow page block publish and the other
            // streams.
            lock.unlock();
            return sink.write(text.data(), text.size());
        },
        [this](bool) { streams.fetch_sub(1); });
}

LiveServer::LiveServer(LiveScene& scene, std::string script, std::string token, LiveLimits limits)
    : impl_(std::make_unique<Impl>(scene, std::move(script), std::move(token), limits)) {
    Impl& impl = *impl_;
    const size_t threads = limits.threads;
    // The library calls this when listening begins, after the constructor's parameters are gone,
    // hence the copied count. It takes ownership of the pool.
    impl.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    impl.server.set_payload_max_length(limits.maxBody);
    impl.server.set_read_timeout(5, 0);
    impl.server.set_write_timeout(5, 0);
    // A kept-alive connection occupies its pool thread even while idle, so idle ones are dropped
    // after 2 seconds.
    impl.server.set_keep_alive_timeout(2);
    impl.server.set_keep_alive_max_count(1000);
    impl.server.set_default_headers({{"Cache-Control", "no-store"},
                                     {"X-Content-Type-Options", "nosniff"},
                                     {"Referrer-Policy", "no-referrer"},
                                     {"X-Frame-Options", "DENY"},
                                     {"Content-Security-Policy",
                                      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:"}});
    // SO_REUSEADDR alone: a new session takes a port whose last connections wait out
    // TIME_WAIT, but never one that another server listens on (the library's default,
    // SO_REUSEPORT, would let two sessions share a port and split its requests).
    impl.server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // impl refers to the heap object behind impl_, so the capture stays valid after the
    // constructor returns.
    impl.server.set_pre_routing_handler([&impl](const Request& req, Response& res) { return impl.admit(req, res); });
    impl.server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request& req, Response& res) {
        // Errors from admit, locked and eventStream already carry a JSON body and pass unchanged;
        // the rest serves errors the library raises itself, such as an unknown path.
        if (!res.body.empty()) return HandlerResponse::Handled;
        // The library reads the body of a POST that gives no length until the client
        // closes or the read times out, and then refuses it: say what the client lacks.
        if (res.status == 400 && req.method == "POST" && !req.has_header("Content-Length") &&
            !req.has_header("Transfer-Encoding"))
            answerError(res, 411, "a POST must give its body's length (Content-Length), also for an empty body");
        else
            answerError(res, res.status, reasonOf(res.status));
        return HandlerResponse::Handled;
    }));
    // Takes what escapes a handler outside locked, for instance while the page's HTML is built.
    impl.server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        answerError(res, 500, "the request could not be answered");
    });
    impl.routes();
}

// Covers a started server that serveUntil has not already joined; destroying a joinable
// std::thread would end the program.
LiveServer::~LiveServer() {
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

int LiveServer::start(int port) {
    Impl& impl = *impl_;
    // Cleared so that a failure which sets no errno is not explained by an older error.
    errno = 0;
    const int bound = port == 0 ? impl.server.bind_to_any_port("127.0.0.1") : impl.server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound < 0) {
        const int error = errno;
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 (error ? std::strerror(error) : "the port cannot be bound"));
    }
    impl.port = bound;
    // No other thread answers requests yet, so the scene can be asked without its lock.
    impl.publish(impl.scene.version());
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        // Also reached when listening fails at once, which ends the wait below.
        impl.ended = true;
    });
    // Answering before the address is told, and so that a stop that comes at once finds a
    // server to stop.
    while (!impl.server.is_running() && !impl.ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (impl.ended) throw std::runtime_error("the server on 127.0.0.1:" + std::to_string(bound) + " stopped at once");
    return bound;
}

void LiveServer::serveUntil(const std::function<bool()>& stopRequested) {
    Impl& impl = *impl_;
    while (!stopRequested() && !impl.ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        // Set before the server stops, so waiting streams end now and not at their next 3-second
        // wake-up; the join below has to wait for the threads they occupy.
        std::lock_guard<std::mutex> lock(impl.eventsMutex);
        impl.stopping = true;
    }
    impl.eventsChanged.notify_all();
    impl.server.stop();
    if (impl.thread.joinable()) impl.thread.join();
}

}  // namespace runner
