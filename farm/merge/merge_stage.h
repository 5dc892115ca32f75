// The merged run's files made whole under DIR/.farm/merging/ (the report beside its final
// name), each file that is not already as it should be; then moved into place, only when
// all are made.
#ifndef TENVIK_FARM_MERGE_STAGE_H
#define TENVIK_FARM_MERGE_STAGE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "farm/merge/pieces.h"
#include "farm/plan.h"
#include "farm/record.h"
#include "runner/files/output_file.h"
#include "runner/outputs/whole_run.h"

namespace farm {

class Staging {
public:
    /// Empties (makes) DIR/.farm/merging/. Throws FarmError.
    explicit Staging(const FarmPlan& plan);
    /// Removes the staging folder and a report not committed.
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    /// Stages the files not already as they should be, their pieces copied side by side.
    /// Throws FarmError (ChunkFileError for a chunk's file that is not as recorded).
    void stageJoined(const std::vector<MergedFile>& files);
    /// Makes the pictures, contact sheet, glb and viewer from every chunk's recorded frames
    /// (each recording checked against its record first) with the runner's own code, as
    /// one run makes them; context gives the glb its materials and takes its warnings and
    /// the viewer's preview. Throws FarmError (ChunkFileError for a recording not as recorded).
    void stageWholeRun(const std::map<int, ChunkRecord>& records, const runner::LoadedScene& scene,
                       runner::WholeRunContext& context);
    /// Moves every staged file into place (a link in DIR written through). Throws FarmError:
    /// the merge is then incomplete.
    void moveIntoPlace();

    size_t written() const { return moves_.size() + (report_ ? 1 : 0); }
    size_t unchanged() const { return unchanged_; }
    /// index.html when the viewer was made, at its final path.
    const std::vector<std::string>& viewerPages() const { return viewerPages_; }

private:
    void addMove(const std::string& staged, const std::string& target);
    const FarmPlan& plan_;
    std::string dir_;
    std::vector<std::pair<std::string, std::string>> moves_;  ///< staged -> final
    std::unique_ptr<runner::AtomicFile> report_;
    std::vector<std::string> viewerPages_;
    size_t unchanged_ = 0;
};

}  // namespace farm

#endif
