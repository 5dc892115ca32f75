// The numbers of the host interface: entry results, module messages and their sub-codes,
// effect message codes, channel and matrix selectors, and the flags that Tenvik passes.
// Both sides of the boundary take them from here: the plug-in and the stand-in host.
#ifndef TENVIK_HOST_HOST_CODES_H
#define TENVIK_HOST_HOST_CODES_H

#include <stdint.h>

#ifdef __cplusplus
namespace hostcode {

/// The interface version that halcyraAPI reports.
constexpr uint32_t kApiVersion = 0x103000;

/// halcyraEntry results.
constexpr int32_t kEntryOk = 0;
constexpr int32_t kEntryBadFlags = 1;
constexpr int32_t kEntryBindFailed = 4;
constexpr int32_t kEntryBadKind = 5;
/// The host kind (low four bits) that the entry accepts, and the flag bits it needs one of.
constexpr uint32_t kHostKindMask = 0xF;
constexpr uint32_t kHostKindAccepted = 2;
constexpr uint32_t kHostFlagsNeeded = 0xF00000;
/// The group mask that binds every group of the host table.
constexpr uint32_t kBindAllGroups = 0x7FFFFFFF;

/// Module messages and the sub-codes that Tenvik answers.
constexpr uint32_t kMsgEvaluate = 10;
constexpr uint32_t kMsgEffect = 11;
constexpr uint32_t kMsgPanel = 29;
constexpr uint32_t kMsgModuleInit = 30;
constexpr uint32_t kMsgServices = 31;
constexpr uint64_t kEvaluateEffect = 0x1000;
constexpr uint64_t kPanelCreate = 1;
constexpr uint64_t kModuleInitRequest = 0x100;
constexpr uint64_t kServicesRequest = 2;

/// Effect message codes (message kMsgEffect), and their union as subscribed.
constexpr uint64_t kEffectCreate = 0x1;
constexpr uint64_t kEffectDestroy = 0x4;
constexpr uint64_t kEffectLoad = 0x800;
constexpr uint64_t kEffectSave = 0x1000;
constexpr uint64_t kEffectPresence = 0x8000000;
constexpr uint64_t kEffectTargetUpdate = 0x10000000;
constexpr uint64_t kEffectMessages = kEffectCreate | kEffectDestroy | kEffectLoad | kEffectSave |
                                     kEffectPresence | kEffectTargetUpdate;
static_assert(kEffectMessages == 0x18001805, "the subscribed effect codes");

/// fxModuleRegister: the module kind.
constexpr int32_t kModuleKind = 1;

/// fxChannelsGet selector of the twelve transform channels, and the flag word of the
/// world-transform reads.
constexpr int32_t kTransformChannels = 40;
constexpr uint32_t kWorldTransformFlags = 0x80000000u;
/// fxMatrixGet selector of an object's transform, and its last argument.
constexpr int32_t kObjectMatrix = 50;
constexpr int32_t kObjectMatrixMode = 1;
/// fxMeshPoint modes: the points at set-up, and the current points that are deformed.
constexpr int32_t kPointsAtSetup = 0;
constexpr int32_t kPointsCurrent = 1;

/// fxArgSaveObj: the flag of an object reference.
constexpr uint32_t kObjectReferenceFlag = 0x10000000;
/// fxInterfaceUpdate: redraw the panel.
constexpr int32_t kRefreshPanel = 38;
/// fxChannelsSet flags of the collision objects' channels.
constexpr uint32_t kSetChannelFlags = 0x80000000u;
/// fxCC_Area flags of the panel's two areas, and fxCC_ObjectPopup flags of "New".
constexpr uint32_t kAreaFlags = 0x400;
constexpr uint32_t kObjectPopupFlags = 0x40100;
/// fxMessageSend flags of the effect's messages to the user (errors and warnings), and of
/// the binder's "could not be found!" message.
constexpr int32_t kMessageUser = 256;
constexpr int32_t kMessageNotFound = 0x500;

/// The effect's channels: Pull and Push, of the channel kind fxChannelSetup is given, and
/// the channels 2 to 8 with the option value fxChannelOptionsSet gives them.
constexpr int32_t kPullChannel = 0;
constexpr int32_t kPushChannel = 1;
constexpr int32_t kEffectChannelKind = 4;
constexpr int32_t kFirstOptionChannel = 2;
constexpr int32_t kLastOptionChannel = 8;
constexpr int32_t kChannelOption = 2;
/// The scale channels (X, Y, Z) that "Procedural" sets to 1.0 on a new collision object.
constexpr int32_t kFirstScaleChannel = 12;
constexpr int32_t kLastScaleChannel = 14;

/// The most threads the plug-in starts for its Threads control (a runtime asked for far
/// more than it can start ends the whole process); a host that sets the control, as the
/// runner's --threads does, offers no more.
constexpr int32_t kMaxThreads = 1024;

}  // namespace hostcode
#endif

#endif
