/*
 * Prepares and tests output locations before there is anything to write. MadeFolders creates a
 * chain of folders from the top down and keeps the list, so that a later removeAll() can walk it
 * backwards; checkWritableFile() tries a path by creating and dropping an AtomicFile.
 */
#include "runner/files/output_check.h"

#include <system_error>

#include "runner/files/native_files.h"
#include "runner/files/output_file.h"

namespace runner {

namespace fs = std::filesystem;

void MadeFolders::make(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    // For a missing out/a/b this collects out/a/b, out/a, out and stops at the empty parent. A
    // root is its own parent, hence the break below.
    for (fs::path at = dir; !at.empty() && !fs::exists(nativePath(at), ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(nativePath(*it), ec) && !fs::is_directory(nativePath(*it), ec)) {
            throw OutputError(dir.string(), "cannot create the folder " + it->string() + ": " +
                                                (ec ? ec.message() : std::string("a file of that name is in the way")));
        }
        made_.push_back(*it);
    }
    if (!fs::is_directory(nativePath(dir), ec)) throw OutputError(dir.string(), "it is not a folder");
}

void MadeFolders::removeAll() {
    std::error_code ec;
    // Children were added after their parents, so the reverse order empties a folder before its
    // own turn. Errors are ignored: a folder with contents stays.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ec);
    made_.clear();
}

void checkWritableFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw OutputError(path, "it is a folder");
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
        throw OutputError(path, fs::exists(parent, ec) ? parent.string() + " is not a folder"
                                                       : "the folder " + parent.string() + " does not exist");
    AtomicFile probe(path);  // removed again when it goes out of scope
}

}  // namespace runner
