// Unloading after parallel work and loading again, many times in one process.
#include <gtest/gtest.h>

#include <atomic>

#include "host/host_codes.h"
#include "plugin_fixture.h"
#include "support/mesh_fixtures.h"

namespace {

using shelltest::PluginTest;

#ifndef _WIN32
// Whether the runtime was in the process before any plug-in was loaded: then its staying
// loaded proves nothing.
const bool runtimeLoadedAtStart = [] {
    void* runtime = shelltest::loadedOpenMpRuntime();
    if (runtime) dlclose(runtime);
    return runtime != nullptr;
}();

std::atomic<int> regionThreads{0};
void countThread(void*) { regionThreads.fetch_add(1); }

// Opens a parallel region in the runtime the plug-in brought in, so that its worker threads
// are left idle inside the runtime's code when the plug-in is unloaded, as after an
// evaluation.
void runParallelRegionInPluginRuntime() {
    void* runtime = shelltest::loadedOpenMpRuntime();
    ASSERT_NE(runtime, nullptr);
    using ParallelFn = void (*)(void (*)(void*), void*, unsigned, unsigned);
    auto parallel = reinterpret_cast<ParallelFn>(dlsym(runtime, "GOMP_parallel"));
    if (parallel) {
        regionThreads = 0;
        parallel(&countThread, nullptr, 4, 0);
        EXPECT_EQ(regionThreads.load(), 4);
    }
    dlclose(runtime);
}
#endif

TEST_F(PluginTest, UnloadsAndReloadsAfterParallelWork) {
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        // A fresh copy now and then: a different path gives fresh globals as well.
        if (cycle % 10 == 0) prepareCopy("reload");
        standin::resetScene();
        ASSERT_EQ(load().entryResult, 0);
        standin::sendStartupMessages();
        HostObject mesh = standin::addObject(
            testsupport::meshObject("Cloth", testsupport::perturbedGrid(24, 24, 0.2)));
        HostObject effect = standin::addEffect("Relax", {mesh});
        standin::setFrame(1);
        EXPECT_EQ(standin::sendMessage(nullptr, effect, hostcode::kMsgEffect,
                                       hostcode::kEffectCreate), 0);
        standin::sendMessage(nullptr, effect, hostcode::kMsgEvaluate, hostcode::kEvaluateEffect);
#ifndef _WIN32
        runParallelRegionInPluginRuntime();
#endif
        standin::sendMessage(nullptr, effect, hostcode::kMsgEffect, hostcode::kEffectDestroy);
        standin::unloadPlugin();
#ifndef _WIN32
        if (!runtimeLoadedAtStart) {
            void* runtime = shelltest::loadedOpenMpRuntime();
            EXPECT_NE(runtime, nullptr) << "the OpenMP runtime went away with the plug-in";
            if (runtime) dlclose(runtime);
        }
#endif
    }
}

}  // namespace
