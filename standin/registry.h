// How the stand-in host's lookup finds its functions.
#ifndef TENVIK_STANDIN_REGISTRY_H
#define TENVIK_STANDIN_REGISTRY_H

#include <vector>

namespace standin {

/// A host function implemented by the stand-in host, by name.
struct HostFunction {
    const char* name;
    void* address;
};

/// The functions of the module side (messages, module registration, plug-in path).
const std::vector<HostFunction>& moduleFunctions();
/// The functions over the scene (objects, channels, meshes, panel, blocks, services...).
const std::vector<HostFunction>& sceneFunctions();

/// Called by every bound name that the stand-in host does not implement: reports
/// "NAME not provided by the stand-in host" on standard error.
void reportNotProvided(const char* name);

}  // namespace standin

#endif
