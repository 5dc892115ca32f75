// A run split into parts of frames (tenvik-farm's chunks): each part is a run of the same
// scene and options over some frames into a folder of its own, and its files are joined
// into one run's by the output that wrote them (pc2_join.h, report_join.h, whole_run.h;
// the per-frame files are one run's already). This names the files a part writes, so that
// a list of them (a chunk's record) can be checked against the run before it is trusted.
#ifndef TENVIK_RUNNER_RUN_PARTS_H
#define TENVIK_RUNNER_RUN_PARTS_H

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/cli/cli.h"
#include "runner/scene/scene_loader.h"

namespace runner {

/// A part's file that does not fit the run: its message names the file and why.
class PartError : public std::runtime_error {
public:
    explicit PartError(const std::string& what) : std::runtime_error(what) {}
};

/// What a file in a part's output folder is.
enum class PartFileKind {
    PerFrame,   ///< T_FFFF.obj of a frame of the part
    Cache,      ///< T.pc2
    RestMesh,   ///< T_rest.obj
    Other,      ///< any other plain name (a copy of a material file, or no file of the run)
    Foreign,    ///< not a plain name (a folder in it, "..", absolute), or a per-frame name of
                ///< another frame or of another width than the run's frame names
};

/// The per-frame, cache and rest-mesh files that a run of the scene with these options
/// writes into its output folder for frames first..last (pictures, the glb and the viewer
/// are made from the whole run, not by a part).
class PartFiles {
public:
    PartFiles(const RunOptions& options, const LoadedScene& scene);
    PartFileKind kindOf(const std::string& name, int first, int last) const;
    /// The files of frames first..last that names lacks, in order ("Cloth_0007.obj", as
    /// wide as the run's frame names). Names of other kinds are ignored.
    std::vector<std::string> missing(const std::set<std::string>& names, int first, int last) const;

private:
    bool perFrame_ = true, caches_ = false;
    int digits_ = 4;  ///< the width of the run's frame names, for the names told missing
    std::set<std::string> stems_;
};

}  // namespace runner

#endif
