// The module callback registered at entry: routes each host message to the shell or to the
// effect.
#ifndef TENVIK_SHELL_MODULE_CALLBACK_H
#define TENVIK_SHELL_MODULE_CALLBACK_H

#include <cstdint>

namespace tenvik {

/// Module messages: evaluation (10), effect messages (11), panel creation (29), module
/// initialisation (30) and the services (31); any other is answered 0. Nothing thrown below
/// crosses into the host: a failure answers 1.
int32_t moduleCallback(void* context, uint32_t objectId, uint32_t message, uint64_t subCode);

}  // namespace tenvik

#endif
