// The bound on the relax iterations that an effect keeps.
#include "plugin/effect/iteration_limit.h"

#include <cstdio>

#include "host/host_codes.h"
#include "plugin/platform/host_table.h"

namespace tenvik {

// Caps an iteration count before onIterations or loadSettings stores it: 10000 or less, negatives
// included, passes unchanged, while 25000 comes back as 10000 after one warning. Without the
// host's message service the cap still applies, silently.
int32_t boundIterations(uint32_t effect, int32_t requested, const char* from) {
    if (requested <= kMaxIterations) return requested;
    if (HOST_HAS(fxMessageSend)) {
        char text[192];
        std::snprintf(text, sizeof text,
                      "%s Iterations %d is more than one evaluation runs; %d is used.", from,
                      static_cast<int>(requested), static_cast<int>(kMaxIterations));
        HOST_FN(fxMessageSend)(effect, "Tenvik.mp", hostcode::kMessageUser, text, "Warning");
    }
    return kMaxIterations;
}

}  // namespace tenvik
