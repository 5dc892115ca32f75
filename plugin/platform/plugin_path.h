// Paths of the files placed beside the plug-in, from the host's fxPluginPath.
#ifndef TENVIK_HOST_PLUGIN_PATH_H
#define TENVIK_HOST_PLUGIN_PATH_H

#include <cstddef>

namespace tenvik {

constexpr size_t kPathBufferSize = 2048;

/// Builds "<directory of the plug-in><fileName>" into out (outSize bytes) from fxPluginPath.
/// The directory is everything up to the last '/' or '\\', whichever comes later. out is
/// left empty when the host gives no path, or when the path or the result does not fit:
/// then no file is placed.
void buildPluginSiblingPath(char* out, size_t outSize, const char* fileName);

}  // namespace tenvik

#endif
