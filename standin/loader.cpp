// Opens the plug-in library as the host does and calls its entry points.
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "runner/files/native_files.h"
#else
#include <dlfcn.h>
#endif

#include "host/host_codes.h"
#include "standin/module_state.h"
#include "standin/standin.h"
#include "standin/trace.h"

namespace standin {

namespace {

#ifdef _WIN32
using LibraryHandle = HMODULE;
#else
using LibraryHandle = void*;
#endif

// These four variables describe the one loaded plug-in. loadPlugin fills them once all three entry
// points are found and unloadPlugin clears them together; a null library means nothing is loaded.
LibraryHandle library = nullptr;
HalcyraExitFn exitEntry = nullptr;
bool entrySucceeded = false;
std::string loadedPath;

#ifdef _WIN32
// Converts to UTF-8 in two passes: the first call only measures, the second fills a string of that
// length. The size is passed explicitly, so no terminator is counted or written.
std::string narrow(const wchar_t* text, size_t size) {
    if (size == 0) return std::string();
    int length = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                     nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), &out[0], length, nullptr,
                        nullptr);
    return out;
}

std::string lastErrorText() { return runner::windowsErrorText(GetLastError()); }

// The path comes in the ANSI code page, as every other path of the run, and takes the `\\?\`
// form beyond MAX_PATH.
LibraryHandle openLibrary(const std::string& path, std::string& error) {
    HMODULE handle = LoadLibraryExW(runner::widePath(path).c_str(), nullptr, 0);
    if (!handle) error = "cannot load " + path + ": " + lastErrorText();
    return handle;
}

void* findSymbol(LibraryHandle handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
}

void closeLibrary(LibraryHandle handle) { FreeLibrary(handle); }

// The path the system loaded the library from, as the real host reports it (backslashes).
std::string modulePath(LibraryHandle handle, const std::string& fallback) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(handle, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) return fallback;
        // A result shorter than the buffer is a complete path. A truncated one fills the buffer,
        // so the size doubles (260, 520, 1040 and so on) until the path fits or a buffer of 32768
        // or more was still too small.
        if (length < buffer.size()) return narrow(buffer.data(), length);
        if (buffer.size() >= 32768) return fallback;
        buffer.resize(buffer.size() * 2);
    }
}
#else
LibraryHandle openLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load
    // instead of a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason ? reason : "unknown error");
    }
    return handle;
}

void* findSymbol(LibraryHandle handle, const char* name) { return dlsym(handle, name); }

void closeLibrary(LibraryHandle handle) { dlclose(handle); }

std::string modulePath(LibraryHandle, const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}
#endif

}  // namespace

// Replaces any plug-in already loaded. When the library cannot be opened or lacks an entry point,
// opened keeps its default, error holds the reason and no library stays loaded.
LoadResult loadPlugin(const std::string& path, uint32_t hostFlags, uint32_t hostKind) {
    if (library) unloadPlugin(true);
    resetModule();

    LoadResult result;
    LibraryHandle handle = openLibrary(path, result.error);
    if (!handle) return result;

    auto api = reinterpret_cast<HalcyraApiFn>(findSymbol(handle, "halcyraAPI"));
    auto entry = reinterpret_cast<HalcyraEntryFn>(findSymbol(handle, "halcyraEntry"));
    auto exitFn = reinterpret_cast<HalcyraExitFn>(findSymbol(handle, "halcyraExit"));
    if (!api || !entry || !exitFn) {
        result.error = path + " lacks an entry point (halcyraAPI, halcyraEntry, halcyraExit)";
        closeLibrary(handle);
        return result;
    }

    // The state is set before any plug-in code runs. If the entry then returns nonzero, the
    // library stays open and unloadPlugin still has to close it.
    library = handle;
    exitEntry = exitFn;
    entrySucceeded = false;
    loadedPath = modulePath(handle, path);
    result.opened = true;

    char nameBuffer[256] = {};
    {
        PluginCallScope scope;
        result.apiVersion = api();
    }
    {
        PluginCallScope scope;
        result.entryResult = entry(nameBuffer, &lookup, hostFlags, hostKind);
    }
    // An entry that fills all 256 bytes leaves no terminator; this cuts such a name to 255
    // characters.
    nameBuffer[sizeof nameBuffer - 1] = '\0';
    result.pluginName = nameBuffer;
    entrySucceeded = result.entryResult == 0;
    return result;
}

void unloadPlugin(bool callExit) {
    if (!library) return;
    // The exit entry runs only after an entry that returned 0, and while its code is still mapped.
    if (callExit && entrySucceeded && exitEntry) {
        PluginCallScope scope;
        exitEntry();
    }
    resetModule();
    closeLibrary(library);
    library = nullptr;
    exitEntry = nullptr;
    entrySucceeded = false;
    loadedPath.clear();
}

// The reference follows the loader's state: unloading empties the string, so copy it to keep the
// path.
const std::string& pluginPath() { return loadedPath; }

// Answers -1 when no callback is registered, which looks the same as a callback that returns -1.
int32_t sendMessage(void* context, HostObject object, uint32_t message, uint64_t subCode) {
    ModuleCallbackFn callback = module().callback;
    if (!callback) return -1;
    PluginCallScope scope;
    return callback(context, object, message, subCode);
}

// Sent in this order with no context and no object; the answers are ignored, so a failed message
// does not stop the next.
void sendStartupMessages() {
    sendMessage(nullptr, 0, hostcode::kMsgServices, hostcode::kServicesRequest);
    sendMessage(nullptr, 0, hostcode::kMsgModuleInit, hostcode::kModuleInitRequest);
    sendMessage(nullptr, 0, hostcode::kMsgPanel, hostcode::kPanelCreate);
}

}  // namespace standin
