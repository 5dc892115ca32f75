// Placeholder until the shell is written.
#include <cstdint>
#include <cstddef>
#include "shell/plugin.h"
#include "shell/host_table.h"

// C linkage keeps the exported names unmangled; default visibility exports them even when the
// build hides symbols by default.
#define TENVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace tenvik {
char pluginName[kNameBufferSize];
HostLookupFn hostLookup;
char logPath[kPathBufferSize];
char settingsPath[kPathBufferSize];
int32_t threadCountSetting;
void logLine(const char*, size_t) {}
void logText(const char*) {}
// False for every count, so a caller learns that nothing was saved.
bool writeThreadSetting(int32_t) { return false; }
int32_t moduleCallback(void*, uint32_t, uint32_t, uint64_t) { return 0; }
HostTable hostTable;
uint32_t boundGroups;
uint32_t currentGroup;
int bindHostTable(uint32_t) { return 0; }
void lookupServices() {}
const char* hostSlotName(int) { return ""; }
}  // namespace tenvik

TENVIK_EXPORT uint32_t halcyraAPI(void) { return 0x103000; }
// Returns 5 on every call, without reading its arguments or setting hostLookup.
TENVIK_EXPORT int32_t halcyraEntry(char*, HostLookupFn, uint32_t, uint32_t) { return 5; }
TENVIK_EXPORT int32_t halcyraExit(void) { return 0; }
