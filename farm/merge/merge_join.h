// The merged run's files from the chunks' files, each output kind joined by its own rules
// (runner/outputs/run_parts.h): the per-frame OBJs and the rest meshes as they are (a rest
// mesh the same in every chunk), one PC2 per target (pc2_join.h), the report
// (report_join.h). Every chunk file is a piece checked against its record when it is read.
#ifndef TENVIK_FARM_MERGE_JOIN_H
#define TENVIK_FARM_MERGE_JOIN_H

#include <map>
#include <vector>

#include "farm/merge/chunk_check.h"
#include "farm/merge/pieces.h"
#include "runner/outputs/run_parts.h"

namespace farm {

/// The chunks' files of out/ that are one run's as they are: the per-frame files and the
/// rest meshes. Faults for a chunk whose rest mesh differs from an earlier chunk's.
std::vector<MergedFile> joinPerFrameFiles(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                                          const runner::PartFiles& parts, std::vector<ChunkFault>& faults);

/// One PC2 per target from every chunk's. Throws ChunkFileError for a chunk's cache that is
/// not one of its frames.
std::vector<MergedFile> joinPc2Caches(const FarmPlan& plan, const std::map<int, ChunkRecord>& records,
                                      const runner::PartFiles& parts);

/// The report at its path from the run options, from every chunk's (each checked against
/// its record first). Throws ChunkFileError.
MergedFile joinReports(const FarmPlan& plan, const std::map<int, ChunkRecord>& records);

}  // namespace farm

#endif
