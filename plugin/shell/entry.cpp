// The three exported entry points and the entry sequence.
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/host_codes.h"
#include "plugin/platform/host_table.h"
#include "plugin/platform/log.h"
#include "plugin/platform/plugin_path.h"
#include "plugin/platform/settings_file.h"
#include "plugin/shell/module_callback.h"

#ifdef _WIN32
#define TENVIK_EXPORT extern "C" __declspec(dllexport)
#else
#define TENVIK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace tenvik {

namespace {

bool openMpPinned = false;

// After a parallel region the OpenMP runtime's idle workers keep running inside its code.
// If the host unloads the plug-in and the runtime went with it, they would run in unmapped
// memory, so the runtime is made to stay loaded for the life of the process.
void pinOpenMpRuntime() {
    if (openMpPinned) return;
#ifdef _WIN32
    // The runtime is linked into this library: pin the library itself.
    HMODULE self = nullptr;
    openMpPinned = GetModuleHandleExW(
                       GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&pinOpenMpRuntime), &self) != 0;
#else
    // The file that holds omp_get_num_threads is the runtime in use (libgomp, or libomp in
    // clang builds); the names are a fallback.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_num_threads), &info) && info.dli_fname &&
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        openMpPinned = true;
        return;
    }
    for (const char* name : {"libgomp.so.1", "libomp.so.5", "libomp.so"}) {
        if (dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) openMpPinned = true;
    }
#endif
}

int32_t enter(char* nameBuffer, HostLookupFn lookup, uint32_t hostFlags, uint32_t hostKind) {
    if ((hostKind & hostcode::kHostKindMask) != hostcode::kHostKindAccepted)
        return hostcode::kEntryBadKind;
    if ((hostFlags & hostcode::kHostFlagsNeeded) == 0) return hostcode::kEntryBadFlags;

    if (nameBuffer) {
        std::snprintf(nameBuffer, kNameBufferSize, "%s", "Tenvik");
        std::snprintf(pluginName, kNameBufferSize, "%s", nameBuffer);
    } else {
        std::snprintf(pluginName, kNameBufferSize, "%s", "Tenvik");
    }
    hostLookup = lookup;

    if (!bindHostTable(hostcode::kBindAllGroups)) return hostcode::kEntryBindFailed;

    buildPluginSiblingPath(logPath, sizeof logPath, "tenvik.log");
    emptyLog();
    logText("start of log\n");

    HOST_FN(fxModuleDescription)("Tenvik", 0);
    HOST_FN(fxModuleAccess)(hostcode::kMsgEffect, hostcode::kEffectMessages, 0);
    HOST_FN(fxModuleAccess)(hostcode::kMsgPanel, hostcode::kPanelCreate, 0);
    HOST_FN(fxModuleAccess)(hostcode::kMsgEvaluate, hostcode::kEvaluateEffect, 0);
    HOST_FN(fxModuleAccess)(hostcode::kMsgServices, hostcode::kServicesRequest, 0);
    HOST_FN(fxModuleRegister)(hostcode::kModuleKind, "Tenvik", &moduleCallback, 1);
    logText("Plugin registered\n");

    buildPluginSiblingPath(settingsPath, sizeof settingsPath, "Tenvik.ini");
    loadSettings();

    applyThreadCount(threadCountSetting);
    pinOpenMpRuntime();

    logText("Ini loaded.\n");
    logText("return FX_PLUGIN_OK;\n");
    return hostcode::kEntryOk;
}

}  // namespace

}  // namespace tenvik

TENVIK_EXPORT uint32_t halcyraAPI(void) { return hostcode::kApiVersion; }

TENVIK_EXPORT int32_t halcyraEntry(char* nameBuffer, HostLookupFn lookup, uint32_t hostFlags,
                                   uint32_t hostKind) {
    try {
        return tenvik::enter(nameBuffer, lookup, hostFlags, hostKind);
    } catch (...) {
        return hostcode::kEntryBindFailed;
    }
}

TENVIK_EXPORT int32_t halcyraExit(void) {
    try {
        tenvik::logText("end of log\n");
    } catch (...) {
    }
    return 0;
}
