#include "runner/live/live_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "runner/files/frame_names.h"
#include "runner/files/output_file.h"
#include "runner/outputs/run_output.h"
#include "runner/pictures/picture_render.h"
#include "runner/run/session.h"
#include "runner/scene/scene_writer.h"

namespace runner {
namespace {

using nlohmann::json;

/// The constructor's name without its "fxCC_" prefix.
std::string kindOf(const standin::Control& control) {
    const std::string& name = control.constructor;
    // Searching backwards from position 0 can match only at the start: "fxCC_DragInt" becomes
    // "DragInt", and a name with the prefix further on stays whole.
    return name.rfind("fxCC_", 0) == 0 ? name.substr(5) : name;
}

/// Argument i of the constructor (after the label) as an integer; nullopt when it is none.
std::optional<int64_t> intArg(const standin::Control& control, size_t i) {
    if (i >= control.args.size()) return std::nullopt;
    const std::string& text = control.args[i];
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be a number: "12" gives 12, "12px" gives nullopt. The empty text needs
    // its own test, since the end pointer then stands on the terminator just as after a good
    // parse.
    if (text.empty() || *end != '\0') return std::nullopt;
    return value;
}

/// An integer of int32 range, or a LiveError naming what it is for.
int32_t int32Of(const json& value, const std::string& what) {
    // The type is tested before the value is read, because reading a number from a string would
    // throw the JSON library's own exception instead of a LiveError. A value such as 2.5 fails
    // here too.
    if (!value.is_number_integer() || value.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        value.get<int64_t>() > std::numeric_limits<int32_t>::max())
        throw LiveError(400, what + " must be an integer of 32 bits, not " + value.dump());
    return static_cast<int32_t>(value.get<int64_t>());
}

/// The channel of a ChannelFloat control: its third argument after the callback.
int32_t channelOfName(const std::string& name) {
    // The same numbers stand for the channels in state(), setChannel() and save(), so they must
    // change together.
    if (name == "Pull") return 0;
    if (name == "Push") return 1;
    throw LiveError(400, "\"channel\" must be \"Pull\" or \"Push\", not \"" + name + "\"");
}

// Appends the values' memory behind what out already holds: three floats make it 12 bytes longer.
template <typename T>
void appendLittleEndian(std::string& out, const T* values, size_t count) {
    static_assert(std::numeric_limits<T>::is_iec559 || std::is_integral_v<T>);
    const size_t at = out.size();
    out.resize(at + count * sizeof(T));
    std::memcpy(out.data() + at, values, count * sizeof(T));  // the machines are little-endian
}

// The kinds whose callback showPanel asks for a value. ObjectPopup and ChannelFloat are not among
// them: controlJson reads those from the control's object and from the effect's channel.
bool isValueControl(const std::string& kind) {
    return kind == "DragInt" || kind == "WeightCombo" || kind == "PopupList";
}

}  // namespace

// The two lists of notes get one entry per effect, at the same index as in run_.run.effects. A
// first frame that cannot be evaluated makes the constructor throw. The version stays at 1, since
// evaluate() is called directly and not through changed().
LiveScene::LiveScene(SetUpRun& run)
    : run_(run), frame_(run.scene.desc.firstFrame), channels_(run.run.effects.size()),
      threads_(run.run.effects.size()) {
    evaluate();
}

// ------------------------------------------------------------------ state

json LiveScene::state() {
    const standin::SceneDesc& desc = run_.scene.desc;
    json effects = json::array();
    for (size_t e = 0; e < run_.run.effects.size(); ++e) {
        const HostObject effect = run_.run.effects[e];
        // Must come before panelJson and collidersJson, which read whatever the shared controls
        // hold at that moment. Without it the second effect would be reported with the values of
        // the first.
        showPanel(effect);
        json item;
        item["name"] = desc.effects[e].name;
        item["targets"] = desc.effects[e].targets;
        // One time is kept per evaluation, so the effects all report the same number.
        item["eval_ms"] = evalMs_;
        item["channels"] = {{"Pull", standin::channelValue(effect, 0, frame_)},
                            {"Push", standin::channelValue(effect, 1, frame_)}};
        item["panel"] = panelJson(effect);
        item["colliders"] = collidersJson();
        effects.push_back(std::move(item));
    }
    json targets = json::array();
    for (const OutputTarget& target : run_.run.targets)
        targets.push_back({{"name", target.desc->name}, {"points", target.desc->restPoints.size()}});
    return {{"frame", frame_},
            {"targets", std::move(targets)},
            {"frames", {desc.firstFrame, desc.lastFrame}},
            {"setupFrame", desc.setupFrame},
            {"version", version_},
            {"eval_ms", evalMs_},
            {"effects", std::move(effects)}};
}

/// The host showing the panel for the effect: every value control's callback in mode 1.
void LiveScene::showPanel(HostObject effect) {
    // The ids are gathered first so that no callback runs while the list of controls is being
    // walked.
    std::vector<HostControl> ids;
    for (const standin::Control& control : standin::controls())
        if (control.callback && isValueControl(kindOf(control))) ids.push_back(control.id);
    for (HostControl id : ids) standin::callControl(id, effect, 1);
    run_.session.relayMessages();
}

// Lists every control, with or without a value, in the host's order. The values are right only if
// showPanel has just run for the same effect.
json LiveScene::panelJson(HostObject effect) {
    json panel = json::array();
    for (const standin::Control& control : standin::controls()) panel.push_back(controlJson(control, effect));
    return panel;
}

/// The colliders that the panel's "Current" list names, placed in the world at the current
/// frame, for the view: Null and Procedural objects as ellipsoids (the unit sphere under
/// the matrix), Mesh objects as meshes (which move nothing).
json LiveScene::collidersJson() const {
    json colliders = json::array();
    for (const standin::Control& control : standin::controls()) {
        // This list is a value that the panel shows, so it names the colliders of the effect that
        // showPanel was last called for.
        if (kindOf(control) != "PopupList" || control.label != "Current") continue;
        for (const std::string& name : control.list) {
            const HostObject object = standin::findObject(name);
            const std::optional<standin::ObjectType> type = standin::objectType(object);
            // A listed name for which the host has no object type is left out, so the view gets no
            // entry without a matrix.
            if (!type) continue;
            colliders.push_back({{"name", name},
                                 {"kind", *type == standin::ObjectType::Mesh ? "mesh" : "ellipsoid"},
                                 {"matrix", standin::worldMatrix(object, frame_)}});
        }
    }
    return colliders;
}

/// One control as the page draws it: kind, label, position and width as the plug-in gave
/// them, and the value, range and entries the host shows for the effect.
json LiveScene::controlJson(const standin::Control& control, HostObject effect) const {
    const std::string kind = kindOf(control);
    json item = {{"id", control.id}, {"label", control.label}, {"kind", kind}};
    // An unplaced control has null for both coordinates, which keeps it apart from one placed at
    // 0, 0.
    item["x"] = control.placed ? json(control.x) : json(nullptr);
    item["y"] = control.placed ? json(control.y) : json(nullptr);
    item["width"] = nullptr;
    // The width is null when argument 2 is missing or is not an integer. Height, min and max are
    // instead left out of the item in that case.
    if (kind == "Button" || kind == "WeightCombo" || kind == "PopupList" || kind == "ObjectPopup" || kind == "Area")
        if (const auto width = intArg(control, 2)) item["width"] = *width;
    if (kind == "Area")
        if (const auto height = intArg(control, 3)) item["height"] = *height;
    if (kind == "DragInt") {
        item["value"] = control.intValue;
        if (const auto low = intArg(control, 2)) item["min"] = *low;
        if (const auto high = intArg(control, 3)) item["max"] = *high;
    } else if (kind == "WeightCombo") {
        item["value"] = control.veci3;
        // The entries are the scene's weight maps, not the control's own list. The value is three
        // integers, of which weights() uses the first.
        item["items"] = standin::weightMapNames();
    } else if (kind == "PopupList") {
        item["value"] = control.intValue;
        item["items"] = control.list;
    } else if (kind == "ObjectPopup") {
        // An empty name means that no object is chosen, and the page gets null. Null sent back to
        // setValue clears the choice in the same way.
        const std::string chosen = standin::objectName(control.objectValue);
        item["value"] = chosen.empty() ? json(nullptr) : json(chosen);
        item["items"] = objectsOfTypes(control.list);
    } else if (kind == "ChannelFloat") {
        // Falls back to channel 0 as control() does, so the channel shown is also the one that
        // gets changed.
        const int32_t channel = static_cast<int32_t>(intArg(control, 2).value_or(0));
        item["channel"] = channel;
        item["value"] = standin::channelValue(effect, channel, frame_);
    }
    return item;
}

/// The scene's live objects whose type is one of the names (an object popup's filter).
std::vector<std::string> LiveScene::objectsOfTypes(const std::vector<std::string>& types) {
    std::vector<std::string> names;
    for (HostObject object : standin::objects()) {
        const std::optional<standin::ObjectType> type = standin::objectType(object);
        if (!type) continue;
        // What is neither Mesh nor Null is called Procedural here.
        const char* typeName = *type == standin::ObjectType::Mesh   ? "Mesh"
                               : *type == standin::ObjectType::Null ? "Null"
                                                                    : "Procedural";
        // An empty filter lets every typed object through, while a filter of just "Null" leaves
        // only the Null objects.
        if (types.empty() || std::find(types.begin(), types.end(), typeName) != types.end())
            names.push_back(standin::objectName(object));
    }
    return names;
}

// ------------------------------------------------------------------ changes

size_t LiveScene::effectIndex(const json& request) const {
    if (!request.contains("effect") || !request["effect"].is_string())
        throw LiveError(400, "the request needs \"effect\": the name of an effect");
    const std::string name = request["effect"].get<std::string>();
    const auto& effects = run_.scene.desc.effects;
    // The index is used on both lists, so it has to lie within both. Where two effects share a
    // name, the first is taken.
    for (size_t e = 0; e < effects.size() && e < run_.run.effects.size(); ++e)
        if (effects[e].name == name) return e;
    throw LiveError(400, "unknown effect \"" + name + "\"");
}

void LiveScene::control(const json& request) {
    const size_t e = effectIndex(request);
    if (!request.contains("id")) throw LiveError(400, "the request needs \"id\": a control's id");
    const int32_t id = int32Of(request["id"], "\"id\"");
    // Ids of 0 and below are turned away before the cast to the host's id type.
    standin::Control* control = id > 0 ? standin::findControl(static_cast<HostControl>(id)) : nullptr;
    if (!control) throw LiveError(400, "unknown control " + std::to_string(id));
    const HostObject effect = run_.run.effects[e];
    // A missing value is treated as null: a button needs none, an object popup is cleared by it,
    // and the other kinds refuse it.
    const json value = request.contains("value") ? request["value"] : json(nullptr);
    const std::string kind = kindOf(*control);
    if (kind == "ChannelFloat") {
        // A channel has no callback step here. setChannel evaluates the frame itself, so returning
        // at once avoids doing it twice.
        setChannel(e, static_cast<int32_t>(intArg(*control, 2).value_or(0)), value);
        return;
    }
    // The panel as the host shows it for this effect (one panel serves every effect), then
    // the user's change.
    showPanel(effect);
    // Callbacks have run since the first lookup and may have changed the controls, so the pointer
    // is fetched again instead of being reused.
    control = standin::findControl(static_cast<HostControl>(id));
    if (!control) throw LiveError(400, "unknown control " + std::to_string(id));
    const bool creates = kind == "Button" && (control->label == "Null" || control->label == "Procedural");
    const bool threads = kind == "DragInt" && control->label == "Threads";
    // The objects have to be listed before the callback, as noteCreated finds the new ones by
    // comparing with this list.
    const std::vector<HostObject> before = creates ? standin::objects() : std::vector<HostObject>{};
    // A refused value throws here, before the plug-in's callback is called.
    setValue(*control, value);
    standin::callControl(static_cast<HostControl>(id), effect, 0);
    run_.session.relayMessages();
    if (creates) noteCreated(before);
    if (threads) {  // the count the plug-in took, for the saved scene
        showPanel(effect);
        if (const standin::Control* shown = standin::findControl(static_cast<HostControl>(id)))
            threads_[e] = shown->intValue;
    }
    changed();
}

/// Sets the control's value from the request, as the user sets it in the host's panel.
void LiveScene::setValue(standin::Control& control, const json& value) {
    // The kind decides which field of the control is written and what JSON is accepted. Only the
    // control changes here; the plug-in learns of it when control() calls the callback.
    const std::string kind = kindOf(control);
    const std::string what = "the value of " + kind + " \"" + control.label + "\"";
    if (kind == "DragInt" || kind == "PopupList") {
        control.intValue = int32Of(value, what);
    } else if (kind == "WeightCombo") {
        if (!value.is_array() || value.size() != 3)
            throw LiveError(400, what + " must be three integers, not " + value.dump());
        for (size_t k = 0; k < 3; ++k) control.veci3[k] = int32Of(value[k], what);
    } else if (kind == "ObjectPopup") {
        if (value.is_null()) {
            // Object 0 stands for no choice.
            control.objectValue = 0;
            return;
        }
        if (!value.is_string()) throw LiveError(400, what + " must be an object's name, not " + value.dump());
        // The same filter as in controlJson, so only an object that the popup offers can be
        // chosen, not just one that exists in the scene.
        const std::vector<std::string> names = objectsOfTypes(control.list);
        if (std::find(names.begin(), names.end(), value.get<std::string>()) == names.end())
            throw LiveError(400, "\"" + value.get<std::string>() + "\" is no object that \"" + control.label +
                                     "\" lists");
        control.objectValue = standin::findObject(value.get<std::string>());
    } else if (kind != "Button") {
        // A button passes without a value, and one sent along is ignored. Kinds such as Area end
        // here, so their callbacks are not called from the page.
        throw LiveError(400, kind + " \"" + control.label + "\" takes no value");
    }
}

/// Keeps the objects that a button call made (fxToolCreate), for the saved scene.
void LiveScene::noteCreated(const std::vector<HostObject>& before) {
    for (HostObject object : standin::objects()) {
        // With objects 1 and 2 before the call and 1, 2 and 5 after it, only 5 is noted.
        if (std::find(before.begin(), before.end(), object) != before.end()) continue;
        const std::optional<standin::ObjectType> type = standin::objectType(object);
        if (!type || *type == standin::ObjectType::Mesh) continue;
        created_.emplace_back(standin::objectName(object), *type == standin::ObjectType::Null ? "Null" : "Procedural");
    }
}

// Reaches the same setChannel as a ChannelFloat control does, but by the channel's name, with no
// control id needed. A missing value becomes null, which setChannel refuses.
void LiveScene::channel(const json& request) {
    const size_t e = effectIndex(request);
    if (!request.contains("channel") || !request["channel"].is_string())
        throw LiveError(400, "the request needs \"channel\": \"Pull\" or \"Push\"");
    setChannel(e, channelOfName(request["channel"].get<std::string>()),
               request.contains("value") ? request["value"] : json(nullptr));
}

/// The effect's channel holds the value at every frame.
void LiveScene::setChannel(size_t e, int32_t channel, const json& value) {
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw LiveError(400, "a channel's value must be a finite number, not " + value.dump());
    // channelOfName gives only 0 or 1, but control() passes on a number from the control's
    // arguments, which has to be checked.
    if (channel != 0 && channel != 1) throw LiveError(400, "unknown channel " + std::to_string(channel));
    standin::setEffectChannel(run_.run.effects[e], channel, standin::ScalarTrack::constant(value.get<double>()));
    channels_[e][channel] = value.get<double>();
    changed();
}

void LiveScene::frame(const json& request) {
    if (!request.contains("frame")) throw LiveError(400, "the request needs \"frame\": a frame number");
    const int32_t wanted = int32Of(request["frame"], "\"frame\"");
    const standin::SceneDesc& desc = run_.scene.desc;
    if (wanted < desc.firstFrame || wanted > desc.lastFrame)
        throw LiveError(400, "frame " + std::to_string(wanted) + " is not one of the frames " +
                                 std::to_string(desc.firstFrame) + " to " + std::to_string(desc.lastFrame));
    // evaluate() reads frame_, so the new number must be stored before the evaluation, and the old
    // one kept for a failure.
    const int before = frame_;
    frame_ = wanted;
    try {
        changed();
    } catch (const LiveError&) {
        // A frame that cannot be evaluated (told): the page stays on the frame it had.
        frame_ = before;
        // Brings the evaluated points back in line with frame_. The run is called directly: its
        // result is ignored, so a second failure cannot replace the error being passed on. The
        // time and the version were not touched by the failed attempt.
        run_.evaluate(frame_);
        throw;
    }
}

// The version grows only after a successful evaluation, since evaluate() throws otherwise.
void LiveScene::changed() {
    evaluate();
    ++version_;
}

void LiveScene::evaluate() {
    const std::optional<double> ms = run_.evaluate(frame_);
    // evalMs_ is set after this test and so keeps the time of the last frame that worked.
    if (!ms) throw LiveError(400, "frame " + std::to_string(frame_) + " could not be evaluated (the runner's "
                                  "standard error says why)");
    evalMs_ = *ms;
}

// ------------------------------------------------------------------ points and files

const OutputTarget& LiveScene::targetNamed(const std::string& name) const {
    for (const OutputTarget& target : run_.run.targets)
        if (target.desc && target.desc->name == name) return target;
    throw LiveError(400, "unknown target \"" + name + "\"");
}

std::string LiveScene::points(const std::string& target, bool input, bool float32) {
    const OutputTarget& t = targetNamed(target);
    std::vector<standin::Point> points;
    if (input) standin::copyInputPoints(t.id, points);
    else standin::copyOutputPoints(t.id, points);
    std::string bytes;
    if (float32) {  // for drawing: half the bytes to move
        std::vector<float> values(points.size() * 3);
        // Value i belongs to point i / 3 and axis i % 3: value 7 is the y of point 2.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(points[i / 3][i % 3]);
        appendLittleEndian(bytes, values.data(), values.size());
        return bytes;
    }
    // Copies the points as one run of numbers, which relies on a Point being three coordinates
    // with no padding between them.
    appendLittleEndian(bytes, points.empty() ? nullptr : points.front().data(), points.size() * 3);
    return bytes;
}

std::string LiveScene::triangles(const std::string& target) {
    const OutputTarget& t = targetNamed(target);
    // Faces and point count come from the scene's description, so the answer is the same at every
    // frame. One quad makes two triangles, which are 6 indices or 24 bytes.
    const FanTriangles fans = makeFans(polygonList(t.desc->faces), t.desc->restPoints.size());
    std::string bytes;
    appendLittleEndian(bytes, fans.triangles.data(), fans.triangles.size());
    return bytes;
}

std::string LiveScene::weights(const std::string& target) {
    const OutputTarget& t = targetNamed(target);
    // The map that the Weight control of the first effect deforming the target holds.
    const auto& effects = run_.scene.desc.effects;
    for (size_t e = 0; e < effects.size() && e < run_.run.effects.size(); ++e) {
        if (std::find(effects[e].targets.begin(), effects[e].targets.end(), target) == effects[e].targets.end())
            continue;
        // The chosen map is known only from the panel, which must first be filled for this effect.
        showPanel(run_.run.effects[e]);
        for (const standin::Control& control : standin::controls()) {
            if (kindOf(control) != "WeightCombo") continue;
            const std::vector<float> values = standin::pointWeights(t.id, control.veci3[0]);
            std::string bytes;
            appendLittleEndian(bytes, values.data(), values.size());
            return bytes;
        }
    }
    // Reached when no effect lists the target, or when the panel has no weight control.
    return {};
}

std::string LiveScene::save() {
    const std::string& path = run_.options.saveScenePath;
    if (path.empty()) throw LiveError(409, "the page was not started with --save-scene FILE: nothing to save to");
    // One block per effect, in the order of the run's effects.
    std::vector<standin::StoredBlockDesc> blocks;
    for (HostObject effect : run_.run.effects) blocks.push_back(standin::saveEffect(effect));
    run_.session.relayMessages();
    nlohmann::ordered_json scene = savedSceneJson(run_.scene, blocks, path);
    // Asking for "objects" creates the entry if the scene has none, and the first push makes it an
    // array.
    for (const auto& [name, type] : created_) scene["objects"].push_back({{"name", name}, {"type", type}});
    for (size_t e = 0; e < channels_.size() && scene.contains("effects") && e < scene["effects"].size(); ++e) {
        auto& effect = scene["effects"][e];
        // Only channels set from the page are in the map; the others stay as savedSceneJson wrote
        // them.
        for (const auto& [channel, value] : channels_[e]) effect[channel == 0 ? "pull" : "push"] = value;
        if (threads_[e]) effect["threads"] = *threads_[e];
    }
    try {
        writeSceneJson(scene, path);
    } catch (const std::exception& e) {
        throw LiveError(500, std::string("--save-scene: ") + e.what());
    }
    return path;
}

std::vector<std::string> LiveScene::write() {
    // Starting from default options and copying three fields keeps the session's other settings
    // out of this write.
    RunOptions options;  // the per-frame files only: OBJ, and pictures with --png
    options.outDir = run_.options.outDir;
    options.png = run_.options.png;
    options.pngWeights = run_.options.pngWeights;
    // A copy, so that narrowing it to one frame leaves the session's own run as it was. It points
    // to the local options, which outlive the outputs made below.
    RunInfo info = run_.run;
    info.options = &options;
    info.firstFrame = info.lastFrame = frame_;
    // Named as a run of the scene's frames names it (Cloth_09999.obj in a run up to 10000).
    info.frameDigits = frameDigits(run_.scene.desc.firstFrame, run_.scene.desc.lastFrame, run_.options.frameDigits);
    // Both lists are indexed like info.targets, and the view only points to them, so they must
    // live until the outputs are done.
    std::vector<std::vector<standin::Point>> inputs(info.targets.size()), outputs(info.targets.size());
    for (size_t t = 0; t < info.targets.size(); ++t) {
        standin::copyInputPoints(info.targets[t].id, inputs[t]);
        standin::copyOutputPoints(info.targets[t].id, outputs[t]);
    }
    FrameView view;
    view.frame = frame_;
    view.inputs = &inputs;
    view.outputs = &outputs;
    view.evalMs = evalMs_;
    view.writeStart = std::chrono::steady_clock::now();
    std::vector<std::string> written;
    try {
        auto files = makeRunOutputs(options, false);
        // Each step runs over every output before the next one starts, so a check that throws
        // stops the write before any output has begun.
        for (auto& output : files) output->check(options, run_.scene);
        for (auto& output : files) output->begin(info);
        for (auto& output : files) output->frame(view);
        for (auto& output : files) output->complete(false);
        // The paths are collected after complete(), and a failure in an earlier step returns none
        // of them.
        for (auto& output : files)
            for (const WrittenFile& file : output->summary().files) written.push_back(file.path);
    } catch (const std::exception& e) {
        throw LiveError(500, e.what());
    }
    return written;
}

}  // namespace runner
