// Paths of the files placed beside the plug-in.
#include "plugin/platform/plugin_path.h"

#include <cstring>

#include "plugin/platform/host_table.h"

namespace tenvik {

void buildPluginSiblingPath(char* out, size_t outSize, const char* fileName) {
    if (!out || outSize == 0) return;
    out[0] = '\0';
    if (!HOST_HAS(fxPluginPath)) return;

    char path[kPathBufferSize] = {};
    HOST_FN(fxPluginPath)(path, static_cast<int32_t>(sizeof path), 0);
    path[sizeof path - 1] = '\0';
    const size_t length = std::strlen(path);
    // A path that fills the buffer may have been cut by the host: its directory is unknown.
    if (length == 0 || length >= sizeof path - 1) return;

    size_t directoryLength = 0;
    for (size_t k = 0; k < length; ++k) {
        if (path[k] == '/' || path[k] == '\\') directoryLength = k + 1;
    }
    const size_t nameLength = std::strlen(fileName);
    if (directoryLength + nameLength + 1 > outSize) return;
    std::memcpy(out, path, directoryLength);
    std::memcpy(out + directoryLength, fileName, nameLength + 1);
}

}  // namespace tenvik
