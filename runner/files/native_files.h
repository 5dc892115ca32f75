// Files opened, removed and stat'ed by name as the system's own functions take names. On
// Linux these are the C functions themselves. On Windows the narrow C functions stop at
// MAX_PATH (260 characters, the full path counted): these go through the wide functions,
// with the `\\?\` form for a long path, so that an output named after a long target, or a
// file in a deep folder, is read and written as on Linux. Names are in the ANSI code page,
// as the narrow functions take them.
#ifndef TENVIK_RUNNER_NATIVE_FILES_H
#define TENVIK_RUNNER_NATIVE_FILES_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace runner {

/// std::fopen(path, mode).
std::FILE* openFile(const std::string& path, const char* mode);
/// std::remove(path): 0, else -1 with errno set.
int removeFile(const std::string& path);

#ifdef _WIN32
using FileStatus = struct _stat64;
#else
using FileStatus = struct stat;
#endif
/// ::stat(path, status) (links followed): 0, else -1 with errno set.
int fileStatus(const std::string& path, FileStatus& status);

/// path as a std::filesystem::path that reaches the file also beyond MAX_PATH on Windows (for
/// streams and the std::filesystem functions); the path itself elsewhere.
std::filesystem::path nativePath(const std::string& path);
std::filesystem::path nativePath(const std::filesystem::path& path);

#ifdef _WIN32
/// path in UTF-16 as the wide functions take it: converted from the ANSI code page, and,
/// when its full form reaches MAX_PATH less 12 (the limit of a folder's name), that full form
/// with the `\\?\` prefix (`\\?\UNC\` for a share). A shorter path is returned as written, so
/// that device names and relative paths keep their usual meaning.
std::wstring widePath(const std::string& path);
/// A path already in UTF-16 in that long form where it needs it.
std::wstring longForm(std::wstring path);
/// A full path without the `\\?\` prefix where it is short enough to do without.
std::wstring usualForm(std::wstring path);
/// The full form of path, as the system completes it (in its usual form).
std::wstring fullPathOf(const std::wstring& path);
/// The path the system reached through an open file handle (a HANDLE), links resolved (Wine
/// shows the links of its Unix file system as plain files: only this reveals them), in its
/// usual form; empty when unknown.
std::wstring finalPathOfHandle(void* handle);
/// The same for the file or folder at path; empty when nothing is there.
std::wstring finalPathOf(const std::wstring& path);
/// text in UTF-16 back to the ANSI code page; false when a character has no byte form there.
bool narrowPath(const std::wstring& text, std::string& out);
/// The system's message for a Windows error code, without its final full stop.
std::string windowsErrorText(unsigned long code);
/// errno for a Windows error code of a failed open, rename or removal.
int errnoFromWindows(unsigned long code);
#endif

}  // namespace runner

#endif
