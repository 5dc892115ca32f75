// File access of the plug-in's own files (the log and settings files beside it): whole-file
// reads and writes, log appends and the system's reason for a failure.
#ifndef TENVIK_HOST_FILE_IO_H
#define TENVIK_HOST_FILE_IO_H

#include <cstddef>
#include <string>

namespace tenvik {

enum class ReadOutcome {
    Read,     ///< a regular file, read (up to the limit)
    Missing,  ///< nothing has that name, not even a link
    Refused,  ///< something has that name but it is not a readable regular file
};

/// Reads at most maxBytes of the file at path (UTF-8) into *text. Only a regular file is
/// read, a link to one included; a FIFO, device or directory is refused without waiting on
/// it. On Refused, *reason names the file and says why.
ReadOutcome readRegularFile(const char* path, size_t maxBytes, std::string* text,
                            std::string* reason);

enum class WriteMode {
    Replace,     ///< whatever has the name (a file, or a link: never written through) is replaced
    CreateOnly,  ///< the name must still be free when the file is complete
};

/// Writes length bytes as the whole file at path (UTF-8): into a new file in the same folder,
/// flushed and closed with checks, then renamed onto the name, so a reader sees the old file
/// or the new one and never part of one. False on failure, with *reason naming the file and
/// giving the system's reason; *nameTaken is set when CreateOnly found the name in use.
/// Nothing is left behind by a failure and the old file, if any, is untouched.
bool writeWholeFile(const char* path, const char* data, size_t length, WriteMode mode,
                    std::string* reason, bool* nameTaken = nullptr);

/// Appends length bytes to the log file at path (UTF-8), creating it when missing; with
/// emptyFirst the file is emptied before. The name is never followed: a symbolic link (a
/// reparse point on Windows), a FIFO, a device or a directory there is left alone and the
/// bytes are dropped, as is everything when the file cannot be opened.
void writeLogFile(const char* path, const char* data, size_t length, bool emptyFirst);

/// The system's text for the error of the last failed file call on this thread (errno, or
/// GetLastError on Windows), e.g. "No such file or directory".
std::string lastSystemError();

#ifdef _WIN32
/// The UTF-8 path as Windows' wide characters; empty when it is not valid UTF-8.
std::wstring widenPath(const char* path);
#endif

}  // namespace tenvik

#endif
