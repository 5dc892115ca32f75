// Whole-file reads and writes of the farm's own files (plan, records, state, scripts).
#ifndef TENVIK_FARM_FILES_H
#define TENVIK_FARM_FILES_H

#include <string>

namespace farm {

/// The file's bytes. Throws FarmError naming the file and the OS reason.
std::string readWholeFile(const std::string& path);

/// Its first n bytes (fewer when it is shorter). Throws FarmError naming the file and the OS
/// reason.
std::string readFilePrefix(const std::string& path, size_t n);

/// Writes the file whole or not at all (temporary name, checked close, rename). Throws
/// FarmError naming the file and the OS reason.
void writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace farm

#endif
