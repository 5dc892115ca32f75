// Small scenes made in code for the stand-in host's tests.
#ifndef TENVIK_TESTS_STANDIN_SCENE_FIXTURES_H
#define TENVIK_TESTS_STANDIN_SCENE_FIXTURES_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "standin/scene_state.h"
#include "standin/standin.h"
#include "standin/trace.h"
#include "support/test_paths.h"

namespace scenefixtures {

/// A mesh of two triangles sharing an edge: (0,0,0) (1,0,0) (1,1,0) (0,1,0).
inline standin::ObjectDesc twoTriangles(const std::string& name) {
    standin::ObjectDesc d;
    d.name = name;
    d.type = standin::ObjectType::Mesh;
    d.restPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    d.faces = {{0, 1, 2}, {0, 2, 3}};
    return d;
}

inline standin::ObjectDesc null(const std::string& name, const std::string& parent = "") {
    standin::ObjectDesc d;
    d.name = name;
    d.type = standin::ObjectType::Null;
    d.parent = parent;
    return d;
}

/// Every test starts and ends on an empty scene, recording off.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::setRecording(false);
        standin::clearRecordedCalls();
        standin::resetScene();
        standin::setPrintMessages(false);
    }
    void TearDown() override {
        standin::setRecording(false);
        standin::clearRecordedCalls();
        standin::resetScene();
    }
    /// Recorded trace lines made while running body.
    template <typename Body>
    std::vector<std::string> traced(Body body) {
        standin::clearRecordedCalls();
        standin::setRecording(true);
        body();
        standin::setRecording(false);
        return standin::recordedCalls();
    }
};

/// StandinTest with a fresh copy of the built plug-in (named copyName) loaded and sent the
/// host's start-up messages; unloaded at the end.
class PluginTest : public StandinTest {
protected:
    explicit PluginTest(std::string copyName) : copyName_(std::move(copyName)) {}
    void SetUp() override {
        StandinTest::SetUp();
        standin::unloadPlugin();
        standin::LoadResult r = standin::loadPlugin(testsupport::freshPluginCopy(copyName_));
        ASSERT_TRUE(r.opened) << r.error;
        ASSERT_EQ(r.entryResult, 0);
        standin::sendStartupMessages();
    }
    void TearDown() override {
        standin::unloadPlugin();
        StandinTest::TearDown();
    }

private:
    std::string copyName_;
};

}  // namespace scenefixtures

#endif
