// The built plug-in driven through the stand-in host as the host does, for the robustness
// tests: a small normal scene, effect and collider helpers, and the checks that every case
// shares (finite output, heap in use).
#ifndef TENVIK_TESTS_HOSTILE_HOST_SESSION_H
#define TENVIK_TESTS_HOSTILE_HOST_SESSION_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_codes.h"
#include "standin/standin.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TENVIK_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TENVIK_TEST_SANITIZER_HEAP 1
#endif

#ifdef TENVIK_TEST_SANITIZER_HEAP
// The sanitizer runtimes' own count of live heap bytes (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace hostile {

/// An n × n grid of quads in the XY plane, one unit apart, with a crumpled Z so that the
/// springs have work to do. Point k of row r is r * n + k.
inline standin::ObjectDesc gridMesh(const std::string& name, int n);
inline standin::ObjectDesc nullObject(const std::string& name, const standin::Point& position,
                                      const standin::Point& scale);

/// The normal scene: "Cloth" (a 6 × 6 grid), "Ball" (a Null collider inside the cloth),
/// "Block" (a Mesh, a geometric collider) and "Other" (a Mesh that no effect deforms).
inline standin::SceneDesc normalScene();

/// Empties the scene and has the plug-in create its panel again (emptying the scene forgets
/// the panel's controls).
inline void freshScene();

/// Effect messages and panel commands, as the host sends them.
inline HostObject createEffect(const std::string& name, const std::vector<HostObject>& targets);
inline int32_t destroyEffect(HostObject effect);
inline int32_t evaluate(HostObject effect, double frame);
/// Chooses the object in "New" and presses "Add".
inline void addCollider(HostObject effect, HostObject collider);

/// Every message and command an effect can be sent, once each, evaluating at frames 1 and
/// 2: target update, Update Objects, the Current popup shown, save, presence query.
inline void exercise(HostObject effect);

/// The target's points at the current frame as the plug-in reads them when evaluating: the
/// host's input points with the hostile point answers in force applied.
inline std::vector<standin::Point> pluginInput(HostObject target);
/// Every output point of the target whose input point (as the plug-in read it) is finite is
/// finite too.
inline ::testing::AssertionResult finiteWhereInputFinite(HostObject target);
/// Whether every coordinate of the points is finite.
inline bool allFinite(const std::vector<standin::Point>& points);

/// The normal road on the normal scene: a fresh scene, one effect on "Cloth" with "Ball"
/// and "Block" as colliders, frames 1 and 2 evaluated; the output at frame 2; the effect is
/// destroyed and the scene emptied afterwards.
inline std::vector<standin::Point> normalRun();

/// Bytes of heap in use, as the allocator counts them (the sanitizer's allocator when the
/// test runs under one).
inline size_t heapInUse();
/// Resident set size in bytes (from /proc/self/statm); 0 where it cannot be read.
inline size_t residentBytes();
/// Whether a sanitizer's allocator is in use (RSS then says little about leaks).
inline bool underSanitizer();

// ---------------------------------------------------------------- definitions

inline standin::ObjectDesc gridMesh(const std::string& name, int n) {
    standin::ObjectDesc d;
    d.name = name;
    d.type = standin::ObjectType::Mesh;
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < n; ++k) {
            // A fixed crumple: small, different at every point, no randomness.
            const double z = 0.15 * double((r * 7 + k * 3) % 5) - 0.3;
            d.restPoints.push_back({double(k), double(r), z});
        }
    for (int r = 0; r + 1 < n; ++r)
        for (int k = 0; k + 1 < n; ++k) {
            const uint32_t a = uint32_t(r * n + k);
            d.faces.push_back({a, a + 1, a + 1 + uint32_t(n), a + uint32_t(n)});
        }
    return d;
}

inline standin::ObjectDesc nullObject(const std::string& name, const standin::Point& position,
                                      const standin::Point& scale) {
    standin::ObjectDesc d;
    d.name = name;
    d.type = standin::ObjectType::Null;
    d.position = standin::PointTrack::constant(position);
    d.scale = standin::PointTrack::constant(scale);
    return d;
}

inline standin::SceneDesc normalScene() {
    standin::SceneDesc scene;
    scene.firstFrame = 1;
    scene.lastFrame = 2;
    scene.objects.push_back(gridMesh("Cloth", 6));
    scene.objects.push_back(nullObject("Ball", {2.5, 2.5, 0.0}, {1.2, 1.2, 1.2}));
    standin::ObjectDesc block = gridMesh("Block", 2);
    block.position = standin::PointTrack::constant({10.0, 0.0, 0.0});
    scene.objects.push_back(block);
    standin::ObjectDesc other = gridMesh("Other", 3);
    other.position = standin::PointTrack::constant({0.0, 10.0, 0.0});
    scene.objects.push_back(other);
    return scene;
}

inline void freshScene() {
    standin::resetScene();
    standin::setPrintMessages(false);
    standin::sendMessage(nullptr, 0, hostcode::kMsgPanel, hostcode::kPanelCreate);
}

inline HostObject createEffect(const std::string& name, const std::vector<HostObject>& targets) {
    HostObject effect = standin::addEffect(name, targets);
    standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectCreate);
    return effect;
}

inline int32_t destroyEffect(HostObject effect) {
    return standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectDestroy);
}

inline int32_t evaluate(HostObject effect, double frame) {
    standin::setFrame(frame);
    return standin::sendMessage(nullptr, effect, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
}

inline void addCollider(HostObject effect, HostObject collider) {
    standin::setControlObject("New", collider);
    EXPECT_NE(standin::pressButton("Add", effect), -1) << "the panel has no Add button";
}

inline void exercise(HostObject effect) {
    standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectTargetUpdate);
    standin::pressButton("Update Objects", effect);
    standin::showControl("Current", effect);
    for (double frame : {1.0, 2.0}) evaluate(effect, frame);
    standin::saveEffect(effect);
    standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectPresence);
}

inline bool allFinite(const std::vector<standin::Point>& points) {
    for (const auto& p : points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    return true;
}

inline std::vector<standin::Point> pluginInput(HostObject target) {
    std::vector<standin::Point> in = standin::inputPoints(target);
    const standin::HostileAnswers& h = standin::hostile();
    if ((h.object && *h.object != target) || (h.pointMode && *h.pointMode != 1)) return in;
    for (size_t i = 0; i < in.size(); ++i) {
        if (h.pointValue) in[i] = *h.pointValue;
        auto given = h.pointOverrides.find(uint32_t(i));
        if (given != h.pointOverrides.end()) in[i] = given->second;
    }
    return in;
}

inline ::testing::AssertionResult finiteWhereInputFinite(HostObject target) {
    const std::vector<standin::Point> in = pluginInput(target);
    const std::vector<standin::Point> out = standin::outputPoints(target);
    if (in.size() != out.size())
        return ::testing::AssertionFailure()
               << in.size() << " input points but " << out.size() << " output points";
    for (size_t i = 0; i < in.size(); ++i) {
        if (!allFinite({in[i]})) continue;
        if (!allFinite({out[i]}))
            return ::testing::AssertionFailure()
                   << "point " << i << " of " << standin::objectName(target) << " is (" << in[i][0]
                   << ", " << in[i][1] << ", " << in[i][2] << ") on input and (" << out[i][0]
                   << ", " << out[i][1] << ", " << out[i][2] << ") on output";
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<standin::Point> normalRun() {
    freshScene();
    standin::buildScene(normalScene());
    const HostObject cloth = standin::findObject("Cloth");
    standin::setFrame(1.0);
    const HostObject effect = createEffect("Relax", {cloth});
    addCollider(effect, standin::findObject("Ball"));
    addCollider(effect, standin::findObject("Block"));
    evaluate(effect, 1.0);
    evaluate(effect, 2.0);
    std::vector<standin::Point> out = standin::outputPoints(cloth);
    destroyEffect(effect);
    standin::resetScene();
    return out;
}

inline bool underSanitizer() {
#ifdef TENVIK_TEST_SANITIZER_HEAP
    return true;
#else
    return false;
#endif
}

inline size_t heapInUse() {
#ifdef TENVIK_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

inline size_t residentBytes() {
#ifndef _WIN32
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    if (read != 2) return 0;
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
#else
    return 0;
#endif
}

}  // namespace hostile

#endif
