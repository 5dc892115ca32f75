// The module callback: routes each host message to the shell or to the effect.
#include "effect/instance.h"
#include "relax/solver.h"
#include "shell/host_table.h"
#include "shell/plugin.h"

namespace tenvik {

namespace {

enum HostMessage : uint32_t {
    kEvaluate = 10,
    kEffect = 11,
    kPanel = 29,
    kModuleInit = 30,
    kServices = 31,
};

constexpr uint64_t kEvaluateRequest = 0x1000;
constexpr uint64_t kPanelCreate = 1;
constexpr uint64_t kModuleInitRequest = 0x100;
constexpr uint64_t kServicesRequest = 2;

void initialiseModule() {
    logText("S_MODULE_INIT\n");
    if (HOST_HAS(fxInitEffectManipulator)) HOST_FN(fxInitEffectManipulator)("EditSlider", 0);
    logText("fxInitEffectManipulator\n");
}

int32_t route(void* context, uint32_t objectId, uint32_t message, uint64_t subCode) {
    switch (message) {
        case kEvaluate:
            return subCode == kEvaluateRequest ? processEffect(objectId) : 0;
        case kEffect:
            return handleEffectMessage(context, objectId, subCode);
        case kPanel:
            if (subCode == kPanelCreate) createPanel();
            return 0;
        case kModuleInit:
            if (subCode == kModuleInitRequest) initialiseModule();
            return 0;
        case kServices:
            if (subCode == kServicesRequest) lookupServices();
            return 0;
        default:
            return 0;
    }
}

}  // namespace

int32_t moduleCallback(void* context, uint32_t objectId, uint32_t message, uint64_t subCode) {
    try {
        return route(context, objectId, message, subCode);
    } catch (...) {
        // Nothing crosses into the host: a failed effect message or evaluation reports 1,
        // as for an effect without an instance.
        return 1;
    }
}

}  // namespace tenvik
