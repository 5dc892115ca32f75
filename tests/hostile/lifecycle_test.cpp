// Resources over many cycles in one process: loading and unloading the plug-in, creating
// and destroying effects, and a long run of frames. Leaks show in the asan build's leak
// check at exit; here the heap in use must stay flat after a warm-up.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "host/host_codes.h"
#include "hostile/host_session.h"
#include "standin/standin.h"
#include "support/test_paths.h"

namespace {

using hostile::addCollider;
using hostile::createEffect;
using hostile::destroyEffect;
using hostile::evaluate;

// Heap that may come and go between two measurements without a leak: allocator caches,
// the stand-in host's per-frame vectors changing capacity.
constexpr size_t kHeapSlack = 64 * 1024;

// Whether a library of that path is still mapped into the process.
bool stillLoaded(const std::string& path) {
#ifndef _WIN32
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
#else
    (void)path;
    return false;
#endif
}

// One whole life of the plug-in: load, entry, start-up messages, an effect with a Null and
// a Mesh collider and a new collision object, two frames, destroy, exit, unload. The output
// of the second frame.
std::vector<standin::Point> oneLife(const std::string& plugin) {
    standin::setPrintMessages(false);
    standin::LoadResult loaded = standin::loadPlugin(plugin);
    EXPECT_EQ(loaded.entryResult, 0) << loaded.error;
    standin::sendStartupMessages();
    hostile::freshScene();
    standin::buildScene(hostile::normalScene());
    standin::setFrame(1.0);
    const HostObject cloth = standin::findObject("Cloth");
    const HostObject effect = createEffect("Relax", {cloth});
    addCollider(effect, standin::findObject("Ball"));
    addCollider(effect, standin::findObject("Block"));
    standin::pressButton("Null", effect);
    evaluate(effect, 1.0);
    EXPECT_EQ(evaluate(effect, 2.0), 0);
    std::vector<standin::Point> out = standin::outputPoints(cloth);
    EXPECT_EQ(destroyEffect(effect), 0);
    standin::resetScene();
    standin::unloadPlugin();
    return out;
}

TEST(Lifecycle, HundredLoadsAndUnloadsInOneProcess) {
    const std::string plugin = testsupport::freshPluginCopy("lifecycle-load");
    const std::vector<standin::Point> first = oneLife(plugin);
    ASSERT_EQ(first.size(), 36u);
    ASSERT_TRUE(hostile::allFinite(first));
    EXPECT_FALSE(stillLoaded(plugin)) << "the library stays mapped after it was closed";

    const size_t heapAfterWarmUp = hostile::heapInUse();
    for (int cycle = 1; cycle < 100; ++cycle) {
        const std::vector<standin::Point> out = oneLife(plugin);
        ASSERT_EQ(out, first) << "cycle " << cycle;
        ASSERT_FALSE(HasFailure()) << "cycle " << cycle;
    }
    EXPECT_FALSE(stillLoaded(plugin));
    EXPECT_LE(hostile::heapInUse(), heapAfterWarmUp + kHeapSlack);
    // The log is emptied at every entry and ends with the exit's line.
    const std::string log = testsupport::readFile(testsupport::directoryOf(plugin) + "/tenvik.log");
    EXPECT_EQ(log.rfind("start of log\n", 0), 0u);
    EXPECT_EQ(log.find("start of log\n", 1), std::string::npos);
    EXPECT_NE(log.find("end of log\n"), std::string::npos);
}

class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        standin::setPrintMessages(false);
        standin::LoadResult loaded = standin::loadPlugin(testsupport::freshPluginCopy("lifecycle"));
        ASSERT_EQ(loaded.entryResult, 0) << loaded.error;
        standin::sendStartupMessages();
        hostile::freshScene();
        standin::buildScene(hostile::normalScene());
        standin::setFrame(1.0);
        cloth_ = standin::findObject("Cloth");
    }
    void TearDown() override {
        standin::resetScene();
        standin::unloadPlugin();
    }
    HostObject cloth_ = 0;
};

TEST_F(LoadedPlugin, ThousandCreatesAndDestroysLeaveNoMemoryBehind) {
    const HostObject effect = standin::addEffect("Relax", {cloth_});
    const HostObject ball = standin::findObject("Ball");
    const HostObject block = standin::findObject("Block");
    auto cycle = [&] {
        standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectCreate);
        addCollider(effect, ball);
        addCollider(effect, block);
        standin::showControl("Current", effect);  // builds the collider names
        standin::sendMessage(nullptr, effect, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
        return standin::sendMessage(nullptr, effect, hostcode::kMsgEffect,
                                    hostcode::kEffectDestroy);
    };
    for (int i = 0; i < 10; ++i) ASSERT_EQ(cycle(), 0);
    const size_t heapAfterWarmUp = hostile::heapInUse();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(cycle(), 0) << "cycle " << i;
    EXPECT_LE(hostile::heapInUse(), heapAfterWarmUp + kHeapSlack);
    // Nothing is left attached to the effect object.
    EXPECT_EQ(standin::attachedData(effect, "TenvikDataKey"), nullptr);
}

TEST_F(LoadedPlugin, ThousandFramesKeepMemoryFlat) {
    // A larger cloth, animated, so that every frame does real work.
    standin::ObjectDesc cloth = hostile::gridMesh("Sheet", 40);
    cloth.position.keys = {{1.0, {0, 0, 0}}, {1000.0, {5, 0, 0}}};
    const HostObject sheet = standin::addObject(cloth);
    const HostObject effect = createEffect("Relax", {sheet});
    addCollider(effect, standin::findObject("Ball"));
    addCollider(effect, standin::findObject("Block"));

    for (int frame = 1; frame <= 50; ++frame) ASSERT_EQ(evaluate(effect, frame), 0);
    const size_t heapAfterWarmUp = hostile::heapInUse();
    const size_t residentAfterWarmUp = hostile::residentBytes();
    for (int frame = 51; frame <= 1000; ++frame) ASSERT_EQ(evaluate(effect, frame), 0);
    EXPECT_TRUE(hostile::allFinite(standin::outputPoints(sheet)));
    EXPECT_LE(hostile::heapInUse(), heapAfterWarmUp + kHeapSlack);
    // The resident size says little under a sanitizer, whose allocator keeps freed memory
    // in quarantine; elsewhere it must stay within a few pages of the warm-up.
    if (!hostile::underSanitizer() && residentAfterWarmUp > 0) {
        EXPECT_LE(hostile::residentBytes(), residentAfterWarmUp + 4 * 1024 * 1024);
    }
    EXPECT_EQ(destroyEffect(effect), 0);
}

}  // namespace
