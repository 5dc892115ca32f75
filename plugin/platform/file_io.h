// File access of the plug-in's own files (the log and settings files beside it): whole-file
// reads and writes, log appends and the system's reason for a failure.
#ifndef TENVIK_HOST_FILE_IO_H
#define TENVIK_HOST_FILE_IO_H

#include <cstddef>
#include <string>

namespace tenvik {

enum class ReadOutcome {
    Read,     ///< a regular file, read to its end
    Missing,  ///< nothing has that name (or a link there names nothing)
    Refused,  ///< something has that name but it is not a readable regular file
};

/// Receives the bytes of a file in order, a piece at a time.
using ReadSink = void (*)(const char* data, size_t length, void* context);

/// Reads the file at path (UTF-8) from start to end, handing each piece to sink, so that a
/// file of any size is read in constant memory. Only a regular file is read, through any
/// links; a FIFO, device or directory is refused without opening or waiting on it. On
/// Refused, *reason names the file and says why (sink may have had part of the file when
/// the read failed midway).
ReadOutcome readRegularFile(const char* path, ReadSink sink, void* context,
                            std::string* reason);

enum class WriteMode {
    Replace,     ///< the file at the name (through links) is replaced
    CreateOnly,  ///< the name (through links) must still be free when the file is complete
};

/// Writes length bytes as the whole file at path (UTF-8): into a new file in the same folder,
/// flushed and closed with checks, then renamed onto the name, so a reader sees the old file
/// or the new one and never part of one. A symbolic link at the name is written through: the
/// file at the end of its chain is replaced (or created) and the links stay; a link whose
/// chain ends at something that is no regular file (a FIFO, a device, a folder) is itself
/// replaced, so that nothing but a regular file is ever written. False on failure, with
/// *reason naming the file and giving the system's reason; *nameTaken is set when CreateOnly
/// found the name in use. Nothing is left behind by a failure and the old file, if any, is
/// untouched.
bool writeWholeFile(const char* path, const char* data, size_t length, WriteMode mode,
                    std::string* reason, bool* nameTaken = nullptr);

/// Appends length bytes to the log file at path (UTF-8), creating it when missing; with
/// emptyFirst the file is emptied before. Links are followed to the file they name; a FIFO,
/// a device or a directory there is left alone (never opened on Linux) and the bytes are
/// dropped, as is everything when the file cannot be opened.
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
