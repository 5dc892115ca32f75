// The one error that scene loading reports: a message that names the file and the JSON path
// or OBJ line at fault, shown to the user as it stands.
#ifndef TENVIK_RUNNER_SCENE_ERROR_H
#define TENVIK_RUNNER_SCENE_ERROR_H

#include <stdexcept>
#include <string>

namespace runner {

class SceneError : public std::runtime_error {
public:
    explicit SceneError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace runner

#endif
