// Placeholder until the effect instance is written.
#include "effect/instance.h"
namespace tenvik {
const char* const instanceDataKey = "TenvikDataKey";
RelaxInstance* createInstance(uint32_t) { return nullptr; }
RelaxInstance* fetchInstance(uint32_t) { return nullptr; }
void destroyInstance(uint32_t) {}
int32_t handleEffectMessage(void*, uint32_t, uint64_t) { return 0; }
void saveSettings(RelaxInstance*, void*) {}
void loadSettings(RelaxInstance*, void*) {}
void createPanel() {}
void rebuildColliderNames(RelaxInstance*) {}
// Both popup values start at zero, as namespace-scope variables do.
uint32_t newPopup;
uint32_t currentPopup;
// The null entry ends the list. A colliderNames that points here owns nothing, so
// releaseColliderNames leaves it alone.
const char* noneList[] = {"(none)", nullptr};
const char* colliderTypeFilter[] = {"Null", "Procedural", nullptr};
}  // namespace tenvik
