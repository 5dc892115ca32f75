// Checks of output paths before the plug-in loads: folders made for the outputs (and
// removed again when the run ends before writing anything), files that can be written.
#ifndef TENVIK_RUNNER_OUTPUT_CHECK_H
#define TENVIK_RUNNER_OUTPUT_CHECK_H

#include <filesystem>
#include <string>
#include <vector>

namespace runner {

/// Folders made for the outputs before the plug-in loaded.
class MadeFolders {
public:
    /// Makes dir and its missing parents, remembering what was made. Throws OutputError.
    void make(const std::filesystem::path& dir);
    /// Removes them again, deepest first, where still empty.
    void removeAll();

private:
    std::vector<std::filesystem::path> made_;
};

/// Checks that a file can be written at path (its folder exists and takes a new file, and
/// path is no folder), leaving nothing behind. Throws OutputError.
void checkWritableFile(const std::string& path);

}  // namespace runner

#endif
