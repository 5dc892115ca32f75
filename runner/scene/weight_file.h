// Weight maps from a text file: one number per point, in point order, separated by white
// space (spaces, tabs, line ends); '#' starts a comment that runs to the end of its line.
#ifndef TENVIK_RUNNER_WEIGHT_FILE_H
#define TENVIK_RUNNER_WEIGHT_FILE_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/scene/scene_error.h"

namespace runner {

/// "1st", "2nd", "3rd", "4th", ..., "11th", "21st": for messages that count lines or values.
std::string ordinal(size_t n);

/// Reads the weights of a mesh of pointCount points from text. displayName names the file
/// in messages. Throws SceneError naming the file and line: a word that is no finite number
/// ("pin.txt:3: \"0.5x\" is not a number"), one weight more than the mesh has points, or
/// fewer weights than points.
std::vector<double> parseWeightFile(std::string_view text, const std::string& displayName, size_t pointCount);

/// The same for the file at path; only a regular file is read. Throws SceneError
/// ("cannot open pin.txt: No such file or directory") when it cannot be opened or read.
std::vector<double> readWeightFile(const std::string& path, const std::string& displayName, size_t pointCount);

/// The step at which a file could not be read whole: its status, a folder or something other
/// than a regular file in its place, opening it, or reading it.
enum class ReadFault { Status, Folder, NotRegular, Open, Read };
/// The whole text of the regular file at path (a FIFO or a device would block or never end,
/// and is refused). Throws SceneError(message(fault, error)) with the errno of the step.
std::string readRegularFile(const std::string& path, const std::function<std::string(ReadFault, int)>& message);

}  // namespace runner

#endif
