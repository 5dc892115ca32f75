// The module callback: routes each host message to the shell or to the effect.
#include "plugin/shell/module_callback.h"

#include "plugin/effect/evaluate.h"
#include "plugin/effect/instance.h"
#include "plugin/effect/panel.h"
#include "host/host_codes.h"
#include "plugin/platform/host_table.h"
#include "plugin/platform/log.h"

namespace tenvik {

namespace {

void initialiseModule() {
    logText("S_MODULE_INIT\n");
    if (HOST_HAS(fxInitEffectManipulator)) HOST_FN(fxInitEffectManipulator)("EditSlider", 0);
    logText("fxInitEffectManipulator\n");
}

int32_t route(void* context, uint32_t objectId, uint32_t message, uint64_t subCode) {
    switch (message) {
        case hostcode::kMsgEvaluate:
            return subCode == hostcode::kEvaluateEffect ? processEffect(objectId) : 0;
        case hostcode::kMsgEffect:
            return handleEffectMessage(context, objectId, subCode);
        case hostcode::kMsgPanel:
            if (subCode == hostcode::kPanelCreate) createPanel();
            return 0;
        case hostcode::kMsgModuleInit:
            if (subCode == hostcode::kModuleInitRequest) initialiseModule();
            return 0;
        case hostcode::kMsgServices:
            if (subCode == hostcode::kServicesRequest) lookupServices();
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
