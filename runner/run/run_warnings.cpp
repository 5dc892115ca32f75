/*
 * Composes the texts of warnings about a whole run and returns them; printing is left to the
 * caller. sceneWarnings() and frameRangeWarnings() need only the loaded scene.
 * StillnessWatch::warning() speaks after the frames, from what saw() and frameDone() gathered, and
 * asks stillReason() about each effect to explain why nothing moved. That answer has three forms:
 * a reason, an empty text when the settings explain nothing, and nullopt when an earlier warning
 * covered it.
 */
#include "runner/run/run_warnings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace runner {
namespace {

std::string range(int first, int last) {
    return first == last ? "frame " + std::to_string(first)
                         : "frames " + std::to_string(first) + " to " + std::to_string(last);
}

// A track without keys counts as zero too.
bool allZero(const standin::ScalarTrack& track) {
    for (const auto& key : track.keys)
        if (key.second != 0) return false;
    return true;
}

/// The colliders an effect gets: its own list and those of its stored block.
bool hasColliders(const standin::EffectDesc& effect) {
    // The effect's own list settles it when it has entries; only otherwise is the stored block's
    // count asked, and a count that is not an Int means no colliders.
    if (!effect.colliders.empty()) return true;
    if (effect.data)
        if (const standin::StoredItem* item = effect.data->find("CollisionItemsNum"))
            return item->kind == standin::StoredItem::Kind::Int && item->intValue > 0;
    return false;
}

/// Why an effect cannot move a point, from its settings alone (empty: nothing says so;
/// nullopt: a warning before the run said it already).
std::optional<std::string> stillReason(const standin::EffectDesc& effect, const standin::SceneDesc& scene) {
    // Looks for the named map on every target of the effect. One weight other than 0 on any of
    // them drops this reason, and so does a map that no target holds, since found then stays
    // false. This comes before the collider test because pinned points explain the stillness even
    // where there are colliders.
    if (effect.weightMap) {
        bool everyZero = true, found = false;
        for (const std::string& target : effect.targets)
            for (const standin::ObjectDesc& object : scene.objects)
                if (object.name == target)
                    for (const standin::WeightMapDesc& map : object.weights)
                        if (map.name == *effect.weightMap) {
                            found = true;
                            for (const auto& key : map.values.keys)
                                for (double w : key.second)
                                    if (w != 0) everyZero = false;
                        }
        if (found && everyZero)
            return effect.name + "'s weight map \"" + *effect.weightMap +
                   "\" is 0 at every point, and a weight of 0 pins a point (1 frees it)";
    }
    // Colliders can push points whatever the iterations, Pull and Push are, so the reasons below
    // hold only without them.
    if (hasColliders(effect)) return std::string();
    // The effect's own count goes before the stored block's; with neither given, no claim is made
    // about iterations.
    std::optional<int32_t> iterations = effect.iterations;
    if (!iterations && effect.data)
        if (const standin::StoredItem* item = effect.data->find("Iterations"))
            if (item->kind == standin::StoredItem::Kind::Int) iterations = item->intValue;
    // A negative count has its own warning, which says that nothing is relaxed.
    if (iterations && *iterations < 0) return std::nullopt;
    if (iterations && *iterations == 0) return effect.name + " runs 0 iterations and has no collider";
    // Both tracks must be present and zero at every key; an absent one says nothing about the
    // value in use.
    if (effect.pull && effect.push && allZero(*effect.pull) && allZero(*effect.push))
        return effect.name + "'s Pull and Push are 0 and it has no collider";
    return std::string();
}

/// The shortest text that reads back as the value (up to 17 significant digits).
std::string shortest(double value) {
    char text[40];
    // 0.1 already reads back at 6 digits and gives "0.1"; 17 digits are enough for any finite
    // double.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string degreesText(double radians) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", radians * (180 / 3.14159265358979323846));
    return text;
}

// A single key holds for the whole run, so naming its frame would mislead.
std::string atFrame(double key, bool keyed) {
    return keyed ? "at frame " + shortest(key) : std::string("at every frame");
}

/// An object's angles that look like degrees: the first such value and how many more.
std::string degreesWarning(const standin::ObjectDesc& object) {
    constexpr double kTurn = 2 * 3.14159265358979323846;
    std::string first;
    size_t more = 0;
    const bool keyed = object.angles.keys.size() > 1;
    for (const auto& [key, angles] : object.angles.keys)
        for (double angle : angles) {
            // Only whole numbers beyond one turn (about 6.283) in magnitude are suspected: 90 and
            // -45 are, 6 and 45.5 are not. The negated comparison skips NaN as well.
            if (!(std::fabs(angle) > kTurn) || angle != std::floor(angle)) continue;
            // Only the first value is spelled out. Keys of (90, 0, 0) and (90, 45, 0) name the
            // first 90 and end with "and 2 more such values".
            if (!first.empty()) {
                ++more;
                continue;
            }
            first = object.name + ": the angle " + shortest(angle) + " " + atFrame(key, keyed) + " looks like degrees but is " +
                    shortest(angle) + " radians (" + degreesText(angle) + " degrees)";
        }
    if (first.empty()) return first;
    return first + (more ? " and " + std::to_string(more) + (more == 1 ? " more such value" : " more such values") : "") +
           "; angles are radians unless the scene gives \"angleUnit\": \"degrees\"";
}

}  // namespace

std::vector<std::string> sceneWarnings(const LoadedScene& scene) {
    const standin::SceneDesc& desc = scene.desc;
    std::map<std::string, const standin::ObjectDesc*> byName;
    // Where two objects share a name, the later one is kept.
    for (const standin::ObjectDesc& object : desc.objects) byName[object.name] = &object;
    std::vector<std::string> warnings;
    for (const standin::EffectDesc& effect : desc.effects) {
        // A copy, so that the stored block's colliders can join it; a Mesh named in both places is
        // warned about twice.
        std::vector<std::string> colliders = effect.colliders;
        if (effect.data)
            for (const auto& [key, item] : effect.data->items)
                if (key.rfind("CollisionItem_", 0) == 0 && item.kind == standin::StoredItem::Kind::Object)
                    colliders.push_back(item.objectName);
        for (const std::string& name : colliders) {
            // A name that matches no object is passed over here.
            const auto it = byName.find(name);
            if (it != byName.end() && it->second->type == standin::ObjectType::Mesh)
                warnings.push_back(effect.name + ": the collider " + name +
                                   " is a Mesh, which moves nothing (only Null and Procedural objects push points out)");
        }
    }
    // Angles given in degrees may well be large whole numbers, so the check would mean nothing
    // there.
    if (!scene.anglesInDegrees)
        for (const standin::ObjectDesc& object : desc.objects)
            if (std::string warning = degreesWarning(object); !warning.empty()) warnings.push_back(std::move(warning));
    return warnings;
}

std::vector<std::string> frameRangeWarnings(const LoadedScene& scene) {
    const standin::SceneDesc& desc = scene.desc;
    const FrameRange own = scene.sceneFrames;
    std::vector<std::string> warnings;
    if (desc.firstFrame == own.first && desc.lastFrame == own.second) return warnings;
    const std::string asked = "--frames " + std::to_string(desc.firstFrame) + ":" + std::to_string(desc.lastFrame);
    // With scene frames 1 to 50, --frames 0:60 gives "frame 0 is outside them, and frames 51 to 60
    // are outside them".
    if (desc.firstFrame < own.first || desc.lastFrame > own.second) {
        auto part = [](int first, int last) {
            return range(first, last) + (first == last ? " is" : " are") + " outside them";
        };
        std::string outside;
        if (desc.lastFrame < own.first || desc.firstFrame > own.second) outside = "every frame is outside them";
        else if (desc.firstFrame < own.first) outside = part(desc.firstFrame, own.first - 1);
        // The second condition keeps a range wholly after the scene, such as 60:70 against 1 to
        // 50, from adding to "every frame is outside them".
        if (desc.lastFrame > own.second && desc.firstFrame <= own.second)
            outside += (outside.empty() ? "" : ", and ") + part(own.second + 1, desc.lastFrame);
        warnings.push_back(asked + " reaches outside the scene's frames " + std::to_string(own.first) + " to " +
                           std::to_string(own.second) + ": " + outside +
                           " (keyed values there hold their first or last key)");
    }
    // Tested apart from the range above, so one --frames can bring both warnings.
    if (desc.firstFrame < desc.setupFrame)
        warnings.push_back(asked + " starts before the set-up frame " + std::to_string(desc.setupFrame) +
                           ": the effects are still set up there (rest lengths measured at frame " +
                           std::to_string(desc.setupFrame) + "), whatever frames run");
    return warnings;
}

std::string StillnessWatch::warning(const standin::SceneDesc& scene) const {
    // A run without frames or without effects could not have moved a point, so its stillness is no
    // news.
    if (moved_ || frames_ == 0 || scene.effects.empty()) return {};
    std::string reason;
    bool toldAlready = true;  // every effect's reason was told before the run
    for (const standin::EffectDesc& effect : scene.effects) {
        // An effect already warned about adds nothing here, but the others are still asked.
        const std::optional<std::string> why = stillReason(effect, scene);
        if (!why) continue;
        toldAlready = false;
        // One effect that its settings do not explain makes the reasons of the others incomplete,
        // so they are dropped for the general text below.
        if (why->empty()) {
            reason.clear();
            break;
        }
        reason += (reason.empty() ? "" : "; ") + *why;
    }
    // Still true only when every effect gave nullopt; a further warning would repeat the earlier
    // ones.
    if (toldAlready) return {};
    bool colliders = false;
    for (const standin::EffectDesc& effect : scene.effects) colliders = colliders || hasColliders(effect);
    // The advice depends on whether any effect has colliders: with some, they did not reach the
    // points and should be moved; with none, one should be added.
    if (reason.empty())
        reason = "the input equals its rest shape (as set up at frame " + std::to_string(scene.setupFrame) + ")" +
                 (colliders ? " and no collider reaches it" : "") +
                 ", so there is nothing to relax; animate it (a meshSequence, or keyed scale or parents) or " +
                 (colliders ? "move a collider into it" : "add a collider");
    return "no point moved in any frame: " + reason;
}

}  // namespace runner
