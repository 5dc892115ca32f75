// The stand-in host: an in-memory scene behind every host function the plug-in binds, and
// the means for the runner and the tests to act as the host and as its user.
//
// The host is process-wide, as the real one is: the plug-in's host functions are plain C
// functions without a context argument, so they all work on the one scene here.
// Everything here runs on the calling thread except the per-point functions
// (fxMeshPoint, fxMeshPointWeight, fxDisplacePoint), which many threads may call at once.
#ifndef TENVIK_STANDIN_STANDIN_H
#define TENVIK_STANDIN_STANDIN_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "standin/scene_desc.h"

namespace standin {

// ---------------------------------------------------------------- names and lookup

/// One group of the bound names, in binding order.
struct NameGroup {
    uint32_t bit;
    std::vector<const char*> names;
};
const std::vector<NameGroup>& nameGroups();
/// The 25 services: sixteen general ones, then nine target-list ones.
const std::vector<const char*>& serviceNames();

/// The lookup handed to the plug-in's entry: every known name answers with a function,
/// unless it is marked lacking (then null). Unknown names answer null.
void* lookup(const char* name, uint32_t group);
/// Replaces the set of lacking names.
void setLacking(const std::vector<std::string>& names);
void clearLacking();

/// Every lookup made, in order (name, group), while recording is on.
struct LookupRecord {
    std::string name;
    uint32_t group;
};
const std::vector<LookupRecord>& lookups();
void clearLookups();

// ---------------------------------------------------------------- the plug-in

struct LoadResult {
    bool opened = false;        ///< the library was found and has the three entry points
    std::string error;          ///< why it could not be opened
    uint32_t apiVersion = 0;    ///< what halcyraAPI reported
    int32_t entryResult = -1;   ///< what halcyraEntry returned
    std::string pluginName;     ///< what the entry wrote into the name buffer
};

/// Opens the library the way the host does and calls halcyraAPI, then
/// halcyraEntry(name buffer, lookup, hostFlags, hostKind). The library stays open whatever
/// the entry returns; unloadPlugin closes it.
LoadResult loadPlugin(const std::string& path, uint32_t hostFlags = 0x100000u,
                      uint32_t hostKind = 2u);
/// Calls halcyraExit (when callExit and the entry succeeded) and closes the library.
void unloadPlugin(bool callExit = true);
/// The full path of the loaded library (what fxPluginPath answers).
const std::string& pluginPath();

/// Sends a message through the registered module callback; -1 when none is registered.
/// Exceptions never come back from the plug-in; the host catches nothing.
int32_t sendMessage(void* context, HostObject object, uint32_t message, uint64_t subCode);

/// The host's usual start-up after a successful entry: the services message (31, 2),
/// module initialisation (30, 256) and panel creation (29, 1).
void sendStartupMessages();

// ---------------------------------------------------------------- what the plug-in told us

struct UserMessage {
    HostObject object = 0;
    std::string source;
    int32_t flags = 0;
    std::string text;
    std::optional<std::string> title;
};
/// Every fxMessageSend, in order. Each is also printed to standard error as
/// "[source] text" with " (title)" after it when a title is given.
const std::vector<UserMessage>& messages();
void clearMessages();
/// When false, messages are kept but not printed (tests that expect many).
void setPrintMessages(bool print);

struct ModuleRegistration {
    std::string description;
    struct Access {
        uint32_t message;
        uint64_t subCodeMask;
        int32_t flags;
    };
    std::vector<Access> access;
    ModuleCallbackFn callback = nullptr;
    std::string name;
    int32_t kind = 0;
    int32_t flags = 0;
    int32_t effectManipulatorInits = 0;
};
const ModuleRegistration& module();

// ---------------------------------------------------------------- call trace

/// While on, every host call of the plug-in is kept as one trace line
/// ("NAME arg1 arg2 ...", the runner's --trace format), per-point calls counted and written
/// as "# per-point calls: fxMeshPoint=N fxMeshPointWeight=N fxDisplacePoint=N" at the end
/// of every message or callback into the plug-in that made any. Off, it costs nothing.
void setRecording(bool on);
const std::vector<std::string>& recordedCalls();
void clearRecordedCalls();
/// Also write each line to this sink as it is made (the runner's --trace file).
void setTraceSink(std::function<void(const std::string&)> sink);

// ---------------------------------------------------------------- the scene
//
// What the host functions answer about the scene (scene-format.md, "Host behaviour"):
// - An object id that is 0, unknown or deleted answers as no object: 0 points and polygons,
//   not geometric, no parent, name "", default transform channels, identity matrix, channel
//   value 0, no data; fxMeshPoint writes zeros, fxMeshPointWeight 0.0, and fxDisplacePoint
//   writes nothing. A point or polygon index out of range is answered the same way.
// - fxMeshPoint mode 0: the rest point in object space; any other mode: the point at the
//   current frame in world space. fxMatrixGet selector 50: the world transform (computed
//   with the plug-in's formulas in the same order, so both agree bit for bit); other
//   selectors the identity.
// - fxChannelsGet channel 40: the twelve transform channels; other indices one value: what
//   the scene, fxChannelsSet or fxKeyChannelsSet (a key at the current frame) gave, else
//   the fxChannelSetup default, else 0.
// - Every host function catches what it might throw and answers 0 or null instead.

/// Empties the scene: no objects, frame 1, no controls, no stored blocks, no target lists,
/// no messages, nothing lacking, no hostile answers. The loaded plug-in stays loaded.
void resetScene();
/// Adds every object of the description (ids from 1 in file order on an empty scene), then
/// one effect object per effect (ids after the objects), with the effects' pull and push
/// tracks; the current frame becomes the first frame. findObject gives the ids.
void buildScene(const SceneDesc& scene);
HostObject addObject(const ObjectDesc& object);
/// An effect object that deforms the given targets (Mesh objects, by id). The target-list
/// service and the target scan take them in scene order (by id), each once.
HostObject addEffect(const std::string& name, const std::vector<HostObject>& targets);
/// Pull and Push keyed or constant values of an effect (its channels 0 and 1).
void setEffectChannel(HostObject effect, int32_t channel, const ScalarTrack& values);
void deleteObject(HostObject object);  ///< later calls about it answer as for no object
/// Changes the targets of an effect (the target-list service sees it on its next update).
void setEffectTargets(HostObject effect, const std::vector<HostObject>& targets);
/// Gives an object new rest points and faces (object space), e.g. a mesh that has more or
/// fewer points at evaluation than at set-up. Weight maps are cut or padded with 0.
void replaceMesh(HostObject object, const std::vector<Point>& restPoints, const FaceList& faces);

HostObject findObject(const std::string& name);  ///< 0 when there is none
std::string objectName(HostObject object);
std::vector<HostObject> objects();               ///< every live object, in id order
/// The type of a live object that is no effect (a Mesh, Null or Procedural); nullopt else.
std::optional<ObjectType> objectType(HostObject object);
/// Every weight map name of the scene, in order of first appearance (the Weight control's
/// selection element 0 is 1 + the index here).
const std::vector<std::string>& weightMapNames();

/// Sets the current frame; the world positions of a mesh at it are computed once, when first
/// asked for, so the per-point functions are plain array reads and writes.
void setFrame(double frame);
double frame();

/// Weight selection that the Weight control reports for a map name, as the format fixes it
/// (element 0: 1 + index of the name in the scene's map names; element 1: 2 animated, else
/// 1; element 2: 0). {0, 0, 0} for an unknown name.
std::array<int32_t, 3> weightSelectionFor(const std::string& mapName, bool animated);

/// World transform of an object at a frame in the plug-in's sixteen-double layout.
std::array<double, 16> worldMatrix(HostObject object, double frame);
/// Why the mesh cannot be placed in the world at the current frame: its world transform,
/// or one of its points in world space, is not a finite number ("the world
/// transform of Cloth at frame 5 is not finite (a channel or a parent's overflows)");
/// empty when all are finite, and for anything but a live mesh. Throws std::bad_alloc when
/// the points cannot be made.
std::string worldFault(HostObject object);
/// Value of an object's channel at a frame, as fxChannelsGet answers it for that index
/// (effect channels 0 and 1, channels set or keyed by the plug-in).
double channelValue(HostObject object, int32_t channel, double frame);
/// The twelve transform channels at a frame, as fxChannelsGet answers channel 40: position,
/// angles (heading, pitch, bank), scale, childOffset.
std::array<double, 12> transformChannels(HostObject object, double frame);

struct ChannelInfo {
    std::string name;
    int32_t kind = 0;
    double defaultValue = 0;
    int32_t options = 0;
    bool setUp = false;
};
/// Channels set up or given options by the plug-in, by index.
std::map<int32_t, ChannelInfo> channelInfo(HostObject object);
/// Keys set by fxKeyChannelsSet: (channel, value) in call order.
std::vector<std::pair<int32_t, double>> channelKeys(HostObject object);

/// The points of a target as output at the current frame, world space: what the plug-in
/// gave fxDisplacePoint, or the input position where it gave nothing.
std::vector<Point> outputPoints(HostObject target);
/// The target's input points at the current frame, world space: what fxMeshPoint(..., 1)
/// answers, hostile answers included.
std::vector<Point> inputPoints(HostObject target);
/// The same into a vector the caller keeps from frame to frame (its memory is reused).
void copyOutputPoints(HostObject target, std::vector<Point>& into);
void copyInputPoints(HostObject target, std::vector<Point>& into);

/// Runs body(begin, end) over consecutive ranges that cover [0, count), on several threads
/// at once when count is large (the calling thread among them), and returns when all are
/// done; each thread takes at least minPerThread items. For per-point work whose result does
/// not depend on the split; body must not throw.
void forEachRange(size_t count, const std::function<void(size_t begin, size_t end)>& body,
                  size_t minPerThread = size_t{1} << 15);

/// A mesh's weight map at the current frame, as fxMeshPointWeight answers it for selection
/// element 0 (1 + the map's index in the scene's map names); empty when it has no such map.
std::vector<float> pointWeights(HostObject mesh, int32_t selection0);

/// Data attached with fxDataSet (null when none).
void* attachedData(HostObject object, const std::string& key);

/// The target list of an effect (what useful_FetchTargetList answers), or null.
HostTargetList* targetList(HostObject effect);
/// Asks the target-list service to bring the list up to date, as
/// useful_TargetListEffectUpdate does: records of targets that stay move to their new rows
/// through the copy callback, records of targets that left (or were deleted) are freed, and
/// every record is then set up again (a kept one freed first). A new list sets up one record
/// per live target in scene order; deleting the list frees every record. resetScene
/// drops lists without calling into the plug-in (it may be unloaded by then).
void updateTargetList(HostObject effect);
/// Wall-clock milliseconds spent in the plug-in's target set-up callbacks since resetScene.
double setupMilliseconds();

// ---------------------------------------------------------------- the panel

struct Control {
    HostControl id = 0;
    std::string constructor;  ///< "fxCC_DragInt", ...
    std::string label;
    std::vector<std::string> args;  ///< further arguments as trace text
    PanelCallbackFn callback = nullptr;
    int32_t x = 0, y = 0;
    bool placed = false;
    int32_t intValue = 0;
    std::array<int32_t, 3> veci3{0, 0, 0};
    HostObject objectValue = 0;
    std::vector<std::string> list;  ///< popup list entries last given
};
const std::vector<Control>& controls();
Control* findControl(const std::string& label);  ///< the last created with that label
Control* findControl(HostControl id);            ///< null when no control has that id
/// Calls the control's callback as the host does (mode 0: changed, 1: shown) for the
/// effect: 0 when it has none, -1 when no control has that id. Set its value first.
int32_t callControl(HostControl id, HostObject effect, int32_t mode);

/// Acts as the user: set the control's value, then call its callback in mode 0 for the
/// effect. Returns the callback's result (0 when it has none, -1 when no control has that
/// label). The same holds for pressButton and showControl.
int32_t setControlInt(const std::string& label, HostObject effect, int32_t value);
int32_t setControlVeci3(const std::string& label, HostObject effect,
                        const std::array<int32_t, 3>& value);
/// Chooses an object in an object popup (no callback: "New" has none).
void setControlObject(const std::string& label, HostObject object);
int32_t pressButton(const std::string& label, HostObject effect);
/// Acts as the host showing the panel: the callback in mode 1.
int32_t showControl(const std::string& label, HostObject effect);

struct BlockSetCall {
    std::string name, name2;
    std::optional<std::string> subName;
    HostControl block;
    int32_t flags;
};
const std::vector<BlockSetCall>& interfaceBlockSets();
int32_t interfaceUpdateCount();

// ---------------------------------------------------------------- stored blocks

/// Sends the save message (11, 0x1000) for the effect and returns what it stored in
/// "TenvikData" (object references by name); the message's result in result.
StoredBlockDesc saveEffect(HostObject effect, int32_t* result = nullptr);
/// Sends the load message (11, 0x800) with a context holding the given block.
int32_t loadEffect(HostObject effect, const StoredBlockDesc& block);
/// The context that a save or load message carries, for callers that act as the plug-in:
/// runs body with a fresh context (holding `given` as its "TenvikData" block when not null)
/// and returns what that block holds afterwards (object references by name). The context
/// and its block handles are valid only while body runs.
StoredBlockDesc withBlockContext(const StoredBlockDesc* given,
                                 const std::function<void(void* context)>& body);

// ---------------------------------------------------------------- hostile answers

/// Ways the host can be told to answer badly, for robustness tests. Per object where it
/// matters; all off after resetScene.
struct HostileAnswers {
    std::optional<int32_t> numPoints;  ///< fxMeshNumPoints answers this for every mesh
    std::optional<int32_t> numPolys;   ///< fxMeshNumPolys answers this
    /// fxMeshPoly: polygon index -> vertex count to report / indices to write.
    std::map<uint32_t, int32_t> polyCount;
    std::map<uint32_t, std::vector<uint32_t>> polyIndices;
    std::optional<Point> pointValue;   ///< every fxMeshPoint answer (NaN, infinity)
    std::map<uint32_t, Point> pointOverrides;  ///< fxMeshPoint of these indices answers this
    /// When set, pointValue and pointOverrides apply only to fxMeshPoint calls of this mode
    /// (0: rest points at set-up, 1: points at evaluation).
    std::optional<int32_t> pointMode;
    std::optional<float> weightValue;  ///< every fxMeshPointWeight answer
    bool nullTargetList = false;       ///< useful_FetchTargetList answers null
    bool dropTargetRecords = false;    ///< the list has no records (count 0)
    bool findTargetOrderMissing = false;  ///< useful_FindTargetOrder answers -1
    /// When set, the mesh answers above (numPoints to weightValue) apply to this object only.
    std::optional<HostObject> object;
    bool toolCreateFails = false;  ///< fxToolCreate answers 0 and creates nothing
    /// fxEffectTargetScan also reports these objects (after the effect's own targets), e.g.
    /// an object that has no record in the target list.
    std::vector<HostObject> extraScanObjects;
};
HostileAnswers& hostile();

}  // namespace standin

#endif
