// The built plug-in through the stand-in host: a relaxed grid with an ellipsoid collider is
// the same bit for bit at every thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>

#include "host/host_codes.h"
#include "standin/standin.h"
#include "support/mesh_fixtures.h"
#include "support/test_paths.h"

namespace {

using standin::Point;

class PluginRelax : public ::testing::Test {
protected:
    void SetUp() override {
        standin::setPrintMessages(false);
        standin::resetScene();
        const standin::LoadResult loaded =
            standin::loadPlugin(testsupport::freshPluginCopy("relax-determinism"));
        ASSERT_TRUE(loaded.opened) << loaded.error;
        ASSERT_EQ(loaded.entryResult, 0);
        standin::sendStartupMessages();
    }
    void TearDown() override {
        standin::unloadPlugin(true);
        standin::resetScene();
    }
};

TEST_F(PluginRelax, SameOutputAtOneTwoAndEightThreads) {
    // Rest: a regular grid; current frame: the same grid crumpled, so that every spring
    // works; a ball in the middle pushes points out.
    const testsupport::MeshFixture rest = testsupport::quadGrid(30, 24);
    const testsupport::MeshFixture crumpled = testsupport::perturbedGrid(30, 24, 0.4, 11);
    standin::SceneDesc scene;
    standin::ObjectDesc cloth = testsupport::meshObject("Cloth", rest);
    cloth.framePoints[1] = crumpled.points;
    cloth.framePoints[2] = crumpled.points;
    scene.objects.push_back(cloth);
    standin::ObjectDesc ball;
    ball.name = "Ball";
    ball.type = standin::ObjectType::Null;
    ball.position = standin::PointTrack::constant({14.5, 0.0, 11.5});
    ball.scale = standin::PointTrack::constant({5.0, 2.0, 4.0});
    scene.objects.push_back(ball);
    standin::EffectDesc effect;
    effect.name = "Relax";
    effect.targets = {"Cloth"};
    effect.pull = standin::ScalarTrack::constant(1.0);
    effect.push = standin::ScalarTrack::constant(0.5);
    scene.effects.push_back(effect);
    standin::buildScene(scene);
    // The panel of the new scene.
    standin::sendMessage(nullptr, 0, hostcode::kMsgPanel, hostcode::kPanelCreate);

    const HostObject relax = standin::findObject("Relax");
    const HostObject target = standin::findObject("Cloth");
    standin::setFrame(1);
    ASSERT_EQ(standin::sendMessage(nullptr, relax, hostcode::kMsgEffect,
                                   hostcode::kEffectCreate), 0);
    standin::setControlInt("Iterations", relax, 9);
    standin::setControlObject("New", standin::findObject("Ball"));
    standin::pressButton("Add", relax);

    std::vector<std::vector<Point>> outputs;
    for (int threads : {1, 2, 8}) {
        standin::setControlInt("Threads", relax, threads);
#ifndef _WIN32
        // The plug-in shares this process's OpenMP runtime: the count reaches it. (The DLL
        // carries its own runtime, linked in statically, out of this test's sight.)
        EXPECT_EQ(omp_get_max_threads(), threads);
#endif
        standin::setFrame(2);
        ASSERT_EQ(standin::sendMessage(nullptr, relax, hostcode::kMsgEvaluate,
                                       hostcode::kEvaluateEffect), 0);
        outputs.push_back(standin::outputPoints(target));
    }
    const std::vector<Point> input = standin::inputPoints(target);
    ASSERT_EQ(outputs[0].size(), input.size());
    size_t moved = 0;
    for (size_t i = 0; i < input.size(); ++i) moved += input[i] != outputs[0][i];
    EXPECT_GT(moved, input.size() / 2);
    for (size_t k = 1; k < outputs.size(); ++k)
        EXPECT_EQ(std::memcmp(outputs[k].data(), outputs[0].data(), outputs[0].size() * sizeof(Point)), 0)
            << "thread count #" << k;
    standin::sendMessage(nullptr, relax, hostcode::kMsgEffect, hostcode::kEffectDestroy);
}

}  // namespace
