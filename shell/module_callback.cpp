// The module callback: routes each host message to the shell or to the effect.
#include "effect/evaluate.h"
#include "effect/instance.h"
#include "host/host_codes.h"
#include "shell/host_table.h"
#include "shell/plugin.h"

namespace tenvik {

namespace {

using namespace hostcode;

void initialiseModule() {
    logText("S_MODULE_INIT\n");
    if (HOST_HAS(fxInitEffectManipulator)) HOST_FN(fxInitEffectManipulator)("EditSlider", 0);
    logText("fxInitEffectManipulator\n");
}

int32_t route(void* context, uint32_t objectId, uint32_t message, uint64_t subCode) {
    switch (message) {
        case kMsgEvaluate:
            return subCode == kEvaluateEffect ? processEffect(objectId) : 0;
        case kMsgEffect:
            return handleEffectMessage(context, objectId, subCode);
        case kMsgPanel:
            if (subCode == kPanelCreate) createPanel();
            return 0;
        case kMsgModuleInit:
            if (subCode == kModuleInitRequest) initialiseModule();
            return 0;
        case kMsgServices:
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
