// The host functions over the scene, by name, for the stand-in host's lookup.
#include "standin/registry.h"
#include "standin/scene_state.h"

namespace standin {

// Builds the table that pairs the name of each host function listed here with its address, so that
// a lookup by string can find the function. The entries refer to functions declared through
// scene_state.h, so a name without a declaration does not compile, while a declared function left
// off the list goes unnoticed here. An address is held as void* without its signature, so whoever
// calls through it must first cast it back to the function's exact type.
const std::vector<HostFunction>& sceneFunctions() {
// Text and address come from one token and so cannot drift apart: fxFrameGet becomes the pair
// "fxFrameGet" and &fxFrameGet. The name must not be overloaded, since the cast could not choose
// between the addresses.
#define TENVIK_SCENE_FN(name) HostFunction{#name, reinterpret_cast<void*>(&name)}
    // Filled once, on the first call; the language makes other threads calling at that moment wait
    // until it is complete.
    static const std::vector<HostFunction> functions = {
        // objects, channels, matrices, frames, data
        TENVIK_SCENE_FN(fxObjectGetName),
        TENVIK_SCENE_FN(fxObjectIsGeometric),
        TENVIK_SCENE_FN(fxObjectParent),
        TENVIK_SCENE_FN(fxToolCreate),
        TENVIK_SCENE_FN(fxChannelsGet),
        TENVIK_SCENE_FN(fxChannelsSet),
        TENVIK_SCENE_FN(fxChannelSetup),
        TENVIK_SCENE_FN(fxChannelOptionsSet),
        TENVIK_SCENE_FN(fxKeyChannelsSet),
        TENVIK_SCENE_FN(fxMatrixGet),
        TENVIK_SCENE_FN(fxFrameCalcGet),
        TENVIK_SCENE_FN(fxFrameGet),
        TENVIK_SCENE_FN(fxDataSet),
        TENVIK_SCENE_FN(fxDataGet),
        TENVIK_SCENE_FN(fxDataFree),
        // meshes and displacement
        TENVIK_SCENE_FN(fxMeshNumPoints),
        TENVIK_SCENE_FN(fxMeshNumPolys),
        TENVIK_SCENE_FN(fxMeshPoly),
        TENVIK_SCENE_FN(fxMeshPoint),
        TENVIK_SCENE_FN(fxMeshPointWeight),
        TENVIK_SCENE_FN(fxDisplaceBegin),
        TENVIK_SCENE_FN(fxDisplacePoint),
        TENVIK_SCENE_FN(fxDisplaceEnd),
        TENVIK_SCENE_FN(fxEffectTargetScan),
        // panel
        TENVIK_SCENE_FN(fxInterfaceUpdate),
        TENVIK_SCENE_FN(fxInterfaceBlockSet),
        TENVIK_SCENE_FN(fxCC_Block),
        TENVIK_SCENE_FN(fxCC_Area),
        TENVIK_SCENE_FN(fxCC_Button),
        TENVIK_SCENE_FN(fxCC_DragInt),
        TENVIK_SCENE_FN(fxCC_ChannelFloat),
        TENVIK_SCENE_FN(fxCC_PopupList),
        TENVIK_SCENE_FN(fxCC_WeightCombo),
        TENVIK_SCENE_FN(fxCC_ObjectPopup),
        TENVIK_SCENE_FN(fxCR_PopupList),
        TENVIK_SCENE_FN(fxConSetPos),
        TENVIK_SCENE_FN(fxConGetInt),
        TENVIK_SCENE_FN(fxConGetVeci3),
        TENVIK_SCENE_FN(fxConGetObj),
        TENVIK_SCENE_FN(fxConSetInt),
        TENVIK_SCENE_FN(fxConSetVeci3),
        // stored blocks
        TENVIK_SCENE_FN(fxFormatNew),
        TENVIK_SCENE_FN(fxFormatGet),
        TENVIK_SCENE_FN(fxArgLoadInt),
        TENVIK_SCENE_FN(fxArgLoadObj),
        TENVIK_SCENE_FN(fxArgLoadWeight),
        TENVIK_SCENE_FN(fxArgSaveInt),
        TENVIK_SCENE_FN(fxArgSaveObj),
        TENVIK_SCENE_FN(fxArgSaveWeight),
        // target-list service
        TENVIK_SCENE_FN(useful_CreateTargetList),
        TENVIK_SCENE_FN(useful_DeleteTargetList),
        TENVIK_SCENE_FN(useful_FetchTargetList),
        TENVIK_SCENE_FN(useful_FindTargetOrder),
        TENVIK_SCENE_FN(useful_TargetListEffectUpdate),
    };
#undef TENVIK_SCENE_FN
    // Refers to the one static table, so callers may keep the reference until static objects are
    // destroyed at exit.
    return functions;
}

}  // namespace standin
