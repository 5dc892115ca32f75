/*
 * Turns narrow path names into the UTF-16 form that the Windows wide functions take, and opens,
 * removes and stats files through them; elsewhere the same entry points call the C functions
 * directly. On Windows a name runs through widen() and then longForm(), which adds the long prefix
 * when the full path needs it. usualForm() takes the prefix off again for paths that are compared
 * or handed back. Nothing is kept between calls.
 */
#include "runner/files/native_files.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace runner {

#ifdef _WIN32

namespace {

/// Where the usual form of a path stops working: MAX_PATH less the 12 characters that
/// CreateDirectory keeps for an 8.3 name inside the folder.
constexpr size_t kShortPathLimit = MAX_PATH - 12;

// Follows the process-wide setting that the narrow Windows file functions obey, so that a name
// means the same file by either route.
unsigned codePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    // This call just measures. The length is passed instead of relying on a terminator, so n
    // counts no closing zero and out holds exactly the converted characters.
    const int n = MultiByteToWideChar(codePage(), 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage(), 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(path.size() + MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return path;
        // On success n leaves out the closing zero and so is below the buffer size; when the
        // buffer is too small, n is the size needed. The loop asks again because the current
        // folder may change between two calls.
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n + 1);
    }
    return path;
}

}  // namespace

std::wstring longForm(std::wstring wide) {
    if (wide.empty() || startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\")) return wide;
    // A relative path that looks short may still be long once the current folder is before
    // it; one that is short even then needs no full form.
    if (wide.size() + GetCurrentDirectoryW(0, nullptr) < kShortPathLimit) return wide;
    // The prefix switches off the system's own tidying of a path, so relative parts, dot-dot and
    // forward slashes must be resolved before it is added.
    std::wstring full = fullPath(wide);
    if (full.size() < kShortPathLimit) return wide;
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
    // \\server\share\x becomes \\?\UNC\server\share\x: substr(2) drops the two leading
    // backslashes, which the new prefix stands for.
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring widePath(const std::string& path) { return longForm(widen(path)); }

std::wstring usualForm(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    // A drive path loses the 4 characters of its prefix when fewer than 248 (260 - 12) remain; a
    // longer one keeps it, since it could not be opened without.
    if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() - 4 < kShortPathLimit) return path.substr(4);
    return path;
}

std::wstring fullPathOf(const std::wstring& path) { return usualForm(fullPath(path)); }

std::wstring finalPathOfHandle(void* handle) {
    std::wstring final(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(static_cast<HANDLE>(handle), final.data(),
                                                  static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        // Same size rule as in fullPath(): n below the buffer size means the path fitted. The
        // system returns it with the long prefix, which usualForm() then removes.
        if (n < final.size()) {
            final.resize(n);
            return usualForm(final);
        }
        final.resize(n + 1);
    }
    return {};
}

std::wstring finalPathOf(const std::wstring& path) {
    // Access 0 asks for no right to the contents, just enough to query the file, and the backup
    // flag is what lets a folder be opened too. Links are followed, so the handle stands for their
    // target.
    HANDLE file = CreateFileW(longForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::wstring final = finalPathOfHandle(file);
    CloseHandle(file);
    return final;
}

bool narrowPath(const std::wstring& text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    BOOL lossy = FALSE;
    const UINT page = codePage();
    // The code pages that take no "used default" flag (UTF-7, UTF-8) lose nothing.
    BOOL* flag = (page == CP_UTF7 || page == CP_UTF8) ? nullptr : &lossy;
    const int n = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, flag);
    if (n <= 0 || lossy) return false;
    out.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, flag);
    return !lossy;
}

std::string windowsErrorText(unsigned long code) {
    char text[512];
    // Without the ignore-inserts flag a message with placeholders would look for arguments, and
    // none are passed here.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' ')) --n;
    // "Access is denied." with its line break has become "Access is denied", ready to stand inside
    // a longer sentence. A code without a system text gives, for example, "error 12345".
    return n ? std::string(text, n) : "error " + std::to_string(code);
}

// openNew() in output_file.cpp stores the result in errno, and AtomicFile's constructor tries
// another name on EEXIST alone, so both "exists" codes must keep that value. A code with no case
// of its own becomes EIO.
int errnoFromWindows(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        default: return EIO;
    }
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return ::_wfopen(widePath(path).c_str(), widen(mode).c_str());
}

int removeFile(const std::string& path) { return ::_wremove(widePath(path).c_str()); }

int fileStatus(const std::string& path, FileStatus& status) { return ::_wstat64(widePath(path).c_str(), &status); }

std::filesystem::path nativePath(const std::string& path) { return std::filesystem::path(widePath(path)); }

// Starts from the wide text, so characters that the code page lacks are kept.
std::filesystem::path nativePath(const std::filesystem::path& path) { return longForm(path.wstring()); }

#else

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

int removeFile(const std::string& path) { return std::remove(path.c_str()); }

int fileStatus(const std::string& path, FileStatus& status) { return ::stat(path.c_str(), &status); }

std::filesystem::path nativePath(const std::string& path) { return std::filesystem::path(path); }

std::filesystem::path nativePath(const std::filesystem::path& path) { return path; }

#endif

}  // namespace runner
