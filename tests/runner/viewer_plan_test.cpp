// What the viewer's page holds of a run too large to open quickly: fewer frames spread over
// the run (its first and last kept), and fewer points only when even a few frames would not
// fit, the simplified mesh's triangles referring to the points kept.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_recording.h"
#include "runner/outputs/run_record.h"
#include "runner/outputs/viewer.h"
#include "standin/standin.h"
#include "support/test_paths.h"

namespace {

TEST(ViewerPlan, PreviewOfFewerFramesThenFewerPoints) {
    const std::string dir = testsupport::makeTempDir("viewer-plan");
    const int n = 30;  // 31 x 31 points
    standin::ObjectDesc grid;
    grid.name = "Grid";
    grid.type = standin::ObjectType::Mesh;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c) grid.restPoints.push_back({double(c) / n, 0, double(r) / n});
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const uint32_t a = uint32_t(r * (n + 1) + c);
            grid.faces.push_back({a, a + 1, a + uint32_t(n) + 2, a + uint32_t(n) + 1});
        }
    runtest::MeshRecording rec(runtest::relaxedMeshScene(grid), dir);
    const size_t frames = 40;
    for (size_t k = 0; k < frames; ++k) {
        rec.view.frame = int(k) + 1;
        rec.view.index = int(k);
        rec.record.record(rec.view);
    }
    const runner::RecordedFrame first = rec.record.read(0);
    standin::resetScene();
    const double perFrame = 961.0 * 24;

    const runner::ViewerPlan whole = runner::planViewer(rec.record, first, perFrame * 40);
    EXPECT_EQ(whole.frames.size(), frames);
    EXPECT_TRUE(whole.keep[0].empty());
    EXPECT_EQ(whole.preview, "");

    const runner::ViewerPlan fewerFrames = runner::planViewer(rec.record, first, perFrame * 12);
    ASSERT_EQ(fewerFrames.frames.size(), 12u);
    EXPECT_EQ(fewerFrames.frames.front(), 0u);
    EXPECT_EQ(fewerFrames.frames.back(), frames - 1);
    EXPECT_TRUE(fewerFrames.keep[0].empty()) << "every point while ten frames fit";
    EXPECT_EQ(fewerFrames.preview, "a preview: 12 of 40 frames");

    const runner::ViewerPlan fewerPoints = runner::planViewer(rec.record, first, perFrame * 2.5);
    const size_t kept = fewerPoints.keep[0].size();
    EXPECT_GT(kept, 30u);
    EXPECT_LT(kept, 961u / 2);
    EXPECT_FALSE(fewerPoints.triangles[0].empty());
    for (uint32_t i : fewerPoints.triangles[0]) EXPECT_LT(i, kept);
    EXPECT_NE(fewerPoints.preview.find(" of 961 points"), std::string::npos) << fewerPoints.preview;
    EXPECT_LE(double(kept) * 24 * double(fewerPoints.frames.size()), perFrame * 2.5 * 1.25);
}

}  // namespace
