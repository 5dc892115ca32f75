// The host's functions, callbacks and records as Tenvik uses them.
//
// One header serves both sides of the boundary: the plug-in calls these through its bound
// table, and the stand-in host implements them with the same signatures. Everything here is
// plain C so that the records and calls are the same on every compiler and platform.
#ifndef TENVIK_HOST_HOST_API_H
#define TENVIK_HOST_HOST_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Host object ids, point and polygon indices are unsigned 32-bit; counts are signed 32-bit.
typedef uint32_t HostObject;
typedef uint32_t HostControl;

/// The host's name lookup: the function of that name in that group, or null.
typedef void* (*HostLookupFn)(const char* name, uint32_t group);

/// The module callback registered with fxModuleRegister.
typedef int32_t (*ModuleCallbackFn)(void* context, HostObject objectId, uint32_t message,
                                    uint64_t subCode);

/// A panel control's callback: (control, effect object, unused argument, mode).
/// Mode 0: the user changed the control or pressed the button; mode 1: show the value.
typedef int32_t (*PanelCallbackFn)(HostControl control, HostObject effect, void* unused,
                                   int32_t mode);

/// Called by fxEffectTargetScan once per target of the effect.
typedef int32_t (*TargetScanFn)(HostObject effect, void* unused, HostObject target,
                                void* userData);

/// Target-list record callbacks. records: the base of the host's record array; row: index.
typedef void (*TargetSetupFn)(void* records, int32_t row, HostObject target, void* userData);
typedef void (*TargetFreeFn)(void* records, int32_t row, HostObject target, void* userData);
typedef void (*TargetCopyFn)(void* fromRecords, int32_t fromRow, void* toRecords,
                             int32_t toRow);

/// What useful_FetchTargetList returns: the record count at byte 0, the record array at
/// byte 16. Row r lies r record sizes into the array.
typedef struct HostTargetList {
    int32_t count;
    int32_t reserved0;
    void* reserved1;
    void* records;
} HostTargetList;

/// Signatures of the host functions that Tenvik calls. The stand-in host implements these;
/// every other bound name is held as a plain function address and never called.
#define TENVIK_CALLED_HOST_FUNCTIONS(X)                                                        \
    /* messages to the user */                                                                 \
    X(int32_t, fxMessageSend,                                                                  \
      (HostObject object, const char* source, int32_t flags, const char* text,                 \
       const char* title))                                                                     \
    /* objects */                                                                              \
    X(int32_t, fxObjectGetName, (HostObject object, char* buffer, int32_t size, int32_t flags)) \
    X(int32_t, fxObjectIsGeometric, (HostObject object, int32_t flags))                        \
    X(HostObject, fxObjectParent, (HostObject object, int32_t flags))                          \
    X(HostObject, fxToolCreate,                                                                \
      (const char* typeName, const char* objectName, int32_t a, int32_t b))                    \
    /* meshes and displacement */                                                              \
    X(int32_t, fxMeshNumPoints, (HostObject object, int32_t* outCount, int32_t flags))         \
    X(int32_t, fxMeshNumPolys, (HostObject object, int32_t* outCount, int32_t flags))          \
    X(int32_t, fxMeshPoly,                                                                     \
      (HostObject object, uint32_t polygon, uint32_t* outIndices, int32_t capacity,            \
       int32_t* outCount, int32_t* outExtra, int32_t flags))                                   \
    X(int32_t, fxMeshPoint, (HostObject object, uint32_t index, double* outXyz, int32_t mode)) \
    X(int32_t, fxMeshPointWeight,                                                              \
      (HostObject object, uint32_t index, int32_t selection0, int32_t selection1,              \
       float* outWeight, int32_t flags))                                                       \
    X(int32_t, fxDisplaceBegin, (HostObject object, int32_t flags))                            \
    X(int32_t, fxDisplacePoint, (HostObject object, uint32_t index, double x, double y,        \
                                 double z))                                                    \
    X(int32_t, fxDisplaceEnd, (HostObject object, int32_t flags))                              \
    /* channels and matrices */                                                                \
    X(int32_t, fxChannelsGet,                                                                  \
      (HostObject object, int32_t channel, double frame, double* outValues, uint32_t flags))   \
    X(int32_t, fxChannelsSet,                                                                  \
      (HostObject object, int32_t channel, const double* value, uint32_t flags))               \
    X(int32_t, fxChannelSetup,                                                                 \
      (HostObject object, const char* name, int32_t channel, int32_t kind,                     \
       double defaultValue, void* reserved0, void* reserved1, int32_t flags))                  \
    X(int32_t, fxChannelOptionsSet, (HostObject object, int32_t channel, int32_t options))     \
    X(int32_t, fxKeyChannelsSet,                                                               \
      (HostObject object, int32_t a, int32_t channel, const double* value, int32_t flags))     \
    X(int32_t, fxMatrixGet,                                                                    \
      (HostObject object, int32_t selector, double frame, double* outMatrix, int32_t flags))   \
    /* interface */                                                                            \
    X(int32_t, fxInterfaceUpdate, (int32_t what, int32_t flags))                               \
    X(int32_t, fxInterfaceBlockSet,                                                            \
      (const char* name, const char* name2, const char* subName, HostControl block,            \
       int32_t flags))                                                                         \
    X(HostControl, fxCC_Block, (const char* label, int32_t a, int32_t b, int32_t c))           \
    X(HostControl, fxCC_Area,                                                                  \
      (const char* label, int32_t a, int32_t b, int32_t width, int32_t height,                 \
       uint32_t flags))                                                                        \
    X(HostControl, fxCC_Button,                                                                \
      (const char* label, PanelCallbackFn callback, int32_t a, int32_t width))                 \
    X(HostControl, fxCC_DragInt,                                                               \
      (const char* label, PanelCallbackFn callback, int32_t a, int32_t b, int32_t c,           \
       int32_t d, int32_t e))                                                                  \
    X(HostControl, fxCC_ChannelFloat,                                                          \
      (const char* label, PanelCallbackFn callback, int32_t a, int32_t channel, int32_t b))    \
    X(HostControl, fxCC_PopupList,                                                             \
      (const char* label, PanelCallbackFn callback, int32_t a, int32_t width,                  \
       const char* const* list, int32_t b))                                                    \
    X(HostControl, fxCC_WeightCombo,                                                           \
      (const char* label, PanelCallbackFn callback, int32_t a, int32_t width, int32_t b))      \
    X(HostControl, fxCC_ObjectPopup,                                                           \
      (const char* label, PanelCallbackFn callback, int32_t a, int32_t width,                  \
       const char* const* typeFilter, void* reserved0, void* reserved1, uint32_t flags))       \
    X(int32_t, fxCR_PopupList,                                                                 \
      (HostControl control, int32_t a, int32_t width, const char* const* list, int32_t b))     \
    X(int32_t, fxConSetPos, (HostControl control, int32_t x, int32_t y))                       \
    X(int32_t, fxConGetInt, (HostControl control, int32_t* outValue))                          \
    X(int32_t, fxConGetVeci3, (HostControl control, int32_t* outValues))                       \
    X(int32_t, fxConGetObj, (HostControl control, HostObject* outObject))                      \
    X(int32_t, fxConSetInt, (HostControl control, int32_t value))                              \
    X(int32_t, fxConSetVeci3, (HostControl control, const int32_t* values))                    \
    /* effects */                                                                              \
    X(int32_t, fxEffectTargetScan,                                                             \
      (HostObject effect, TargetScanFn callback, void* userData, int32_t flags))               \
    X(int32_t, fxInitEffectManipulator, (const char* name, int32_t flags))                     \
    /* data attached to objects */                                                             \
    X(int32_t, fxDataSet, (HostObject object, const char* key, int32_t flags, void* data))     \
    X(void*, fxDataGet, (HostObject object, const char* key, int32_t flags))                   \
    X(int32_t, fxDataFree, (HostObject object, const char* key, int32_t flags))                \
    /* stored blocks */                                                                        \
    X(void*, fxFormatNew, (void* context, const char* name, int32_t flags))                    \
    X(void*, fxFormatGet, (void* context, const char* name))                                   \
    X(int32_t, fxArgLoadInt, (void* block, const char* key, int32_t* outValue))                \
    X(int32_t, fxArgLoadObj, (void* block, const char* key, HostObject* outObject))            \
    X(int32_t, fxArgLoadWeight, (void* block, const char* key, int32_t* outSelection))         \
    X(int32_t, fxArgSaveInt, (void* block, const char* key, int32_t value, uint32_t flags))    \
    X(int32_t, fxArgSaveObj,                                                                   \
      (void* block, const char* key, HostObject object, uint32_t flags))                       \
    X(int32_t, fxArgSaveWeight,                                                                \
      (void* block, const char* key, const int32_t* selection, uint32_t flags))                \
    /* frames */                                                                               \
    X(double, fxFrameCalcGet, (void))                                                          \
    X(double, fxFrameGet, (void))                                                              \
    /* module registration */                                                                  \
    X(int32_t, fxModuleDescription, (const char* name, int32_t flags))                         \
    X(int32_t, fxModuleAccess, (uint32_t message, uint64_t subCodeMask, int32_t flags))        \
    X(int32_t, fxModuleRegister,                                                               \
      (int32_t kind, const char* name, ModuleCallbackFn callback, int32_t flags))              \
    /* plug-in path */                                                                         \
    X(int32_t, fxPluginPath, (char* buffer, int32_t size, int32_t flags))

/// Signatures of the target-list services that Tenvik calls.
#define TENVIK_CALLED_SERVICES(X)                                                              \
    X(void*, useful_CreateTargetList,                                                          \
      (HostObject effect, int32_t a, int32_t b, TargetSetupFn setup, TargetFreeFn free,        \
       TargetCopyFn copy, int32_t recordSize, void* userData))                                 \
    X(int32_t, useful_DeleteTargetList, (void* list))                                          \
    X(void*, useful_FetchTargetList, (HostObject effect, int32_t flags))                       \
    X(int32_t, useful_FindTargetOrder, (void* list, HostObject target))                        \
    X(int32_t, useful_TargetListEffectUpdate, (void* list))

/// Function pointer types, one per called function: fxMeshPoint_fn and so on.
#define TENVIK_DECLARE_FN_TYPE(ret, name, args) typedef ret(*name##_fn) args;
TENVIK_CALLED_HOST_FUNCTIONS(TENVIK_DECLARE_FN_TYPE)
TENVIK_CALLED_SERVICES(TENVIK_DECLARE_FN_TYPE)
#undef TENVIK_DECLARE_FN_TYPE

/// The plug-in's exported entry points.
typedef uint32_t (*HalcyraApiFn)(void);
typedef int32_t (*HalcyraEntryFn)(char* nameBuffer, HostLookupFn lookup, uint32_t hostFlags,
                                  uint32_t hostKind);
typedef int32_t (*HalcyraExitFn)(void);

/// Group value passed with every services lookup.
#define HOST_SERVICE_GROUP 0x80000000u

#ifdef __cplusplus
}
#endif

#endif
