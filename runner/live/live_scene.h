// The set-up run as the live page changes it: the host's side of the plug-in's panel.
//
// Every change is made as the host's user makes it: the control's value set, its callback
// called in mode 0, then every value control asked for the value to show (mode 1) and the
// current frame evaluated again. Nothing here is safe to call from two threads at once:
// the server holds one lock around every call (runner/live/live_server.h), as the host
// makes one call into an effect at a time.
#ifndef TENVIK_RUNNER_LIVE_SCENE_H
#define TENVIK_RUNNER_LIVE_SCENE_H

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runner/outputs/run_output.h"
#include "runner/run/driver.h"
#include "standin/standin.h"

namespace runner {

/// A request the live session refuses: the HTTP status (4xx) and why.
class LiveError : public std::runtime_error {
public:
    LiveError(int status, const std::string& why) : std::runtime_error(why), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class LiveScene {
public:
    /// The run as set up by the driver; evaluates the first frame.
    explicit LiveScene(SetUpRun& run);

    /// GET /api/state.
    nlohmann::json state();
    /// POST /api/control {"effect": E, "id": N, "value": V}. Throws LiveError.
    void control(const nlohmann::json& request);
    /// POST /api/channel {"effect": E, "channel": "Pull" | "Push", "value": X}.
    void channel(const nlohmann::json& request);
    /// POST /api/frame {"frame": F}.
    void frame(const nlohmann::json& request);
    /// GET /api/points: the target's output (or input) points at the current frame, as
    /// little-endian float64 x, y, z per point (float32, rounded to nearest, for drawing).
    std::string points(const std::string& target, bool input, bool float32 = false);
    /// GET /api/mesh: the target's polygons as triangle fans, little-endian uint32 indices.
    std::string triangles(const std::string& target);
    /// GET /api/weights: the target's values of its effect's chosen weight map at the
    /// current frame, little-endian float32 per point (empty: no map chosen).
    std::string weights(const std::string& target);
    /// POST /api/save: the scene with the live values to --save-scene; its path. Throws
    /// LiveError 409 without --save-scene, 500 when it cannot be written.
    std::string save();
    /// POST /api/write: the current frame's outputs as a run writes them; their paths.
    std::vector<std::string> write();

    /// Grows with every change.
    uint64_t version() const { return version_; }

private:
    size_t effectIndex(const nlohmann::json& request) const;
    const OutputTarget& targetNamed(const std::string& name) const;
    void setValue(standin::Control& control, const nlohmann::json& value);
    void setChannel(size_t effect, int32_t channel, const nlohmann::json& value);
    void noteCreated(const std::vector<HostObject>& before);
    void showPanel(HostObject effect);
    nlohmann::json panelJson(HostObject effect);
    nlohmann::json collidersJson() const;
    nlohmann::json controlJson(const standin::Control& control, HostObject effect) const;
    static std::vector<std::string> objectsOfTypes(const std::vector<std::string>& types);
    void evaluate();
    void changed();

    SetUpRun& run_;
    int frame_;
    double evalMs_ = 0;
    uint64_t version_ = 1;
    /// Pull and Push as set from the page, per effect (channel index -> value).
    std::vector<std::map<int32_t, double>> channels_;
    /// Threads as set from the page, per effect.
    std::vector<std::optional<int32_t>> threads_;
    /// Objects the panel's "Null" and "Procedural" buttons made, in order (name, type).
    std::vector<std::pair<std::string, std::string>> created_;
};

}  // namespace runner

#endif
