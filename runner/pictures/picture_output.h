// The run's pictures: DIR/T_FFFF.png for every frame and target (the input of that frame
// and the relaxed output side by side, one camera for the run) and DIR/contact.png.
#ifndef TENVIK_RUNNER_PICTURE_OUTPUT_H
#define TENVIK_RUNNER_PICTURE_OUTPUT_H

#include <string>
#include <vector>

#include "runner/pictures/picture_render.h"
#include "runner/outputs/run_record.h"

namespace runner {

/// Where things are in a frame's picture (pixels): a title strip, the two panels (input
/// left, output right), a legend strip.
struct PictureLayout {
    int width = 960, height = 540;
    int header = 32, footer = 44;
    int panelWidth() const { return width / 2; }
    int panelHeight() const { return height - header - footer; }
};

/// The camera of every panel of a frame's picture for a run with these bounds. A point's
/// pixel in the output panel is (panelWidth + x, header + y) of camera.project.
Camera pictureCamera(const ViewBounds& bounds, const PictureLayout& layout = {});

/// Writes every frame's pictures and the contact sheet. byWeight: colour the output by
/// the weight map instead of by displacement. Uses several threads. Returns the paths
/// written: the pictures in frame and target order, then the contact sheet (none for a
/// run without frames or targets). Throws OutputError.
std::vector<std::string> writePictures(const RunRecord& record, const std::string& outDir, bool byWeight);

/// The frames (indices into the record) that the contact sheet shows: all up to 36,
/// else 36 spread evenly from the first to the last.
std::vector<size_t> contactFrames(size_t frameCount);

}  // namespace runner

#endif
