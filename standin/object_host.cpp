// Objects, channels, matrices, frames and data attached to objects.
//
// A call about an object that does not exist (0, unknown, deleted) answers as for no object:
// no parent, not geometric, name "", default transform channels, identity matrix, channel
// value 0, no data.
#include <algorithm>
#include <cstring>

#include "standin/scene_state.h"
#include "standin/trace.h"

namespace standin {

// Answers a plug-in's calls about objects and changes them on its behalf: names, parents,
// matrices, channel values and keys, the frame, and pointers attached by key. A call is traced
// first when recording, so refused calls show up too; then its object is looked up with
// liveObject. The channel setters write a channel's track, which fxChannelsGet later reads through
// channelValue. Functions that change the scene catch every exception and return 0, so that none
// of theirs crosses into the plug-in.
HostObject fxObjectParent(HostObject object, int32_t flags) {
    if (recording()) TraceLine("fxObjectParent").u(object).i(flags);
    SceneObject* o = liveObject(object);
    return o ? liveParent(*o) : 0;
}

int32_t fxObjectIsGeometric(HostObject object, int32_t flags) {
    if (recording()) TraceLine("fxObjectIsGeometric").u(object).i(flags);
    SceneObject* o = liveObject(object);
    return o && o->isMesh() ? 1 : 0;
}

// A missing object still gets an empty string written, so the buffer is readable even if the
// result is ignored. A name that had to be cut returns 1 all the same.
int32_t fxObjectGetName(HostObject object, char* buffer, int32_t size, int32_t flags) {
    if (recording()) TraceLine("fxObjectGetName").u(object).out(buffer).i(size).i(flags);
    if (!buffer || size <= 0) return 0;
    SceneObject* o = liveObject(object);
    const std::string empty;
    const std::string& name = o ? o->desc.name : empty;
    size_t n = std::min(name.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return o ? 1 : 0;
}

// A new Null or Procedural object with default channels; a name in use gets " (2)", " (3)"...
HostObject fxToolCreate(const char* typeName, const char* objectName, int32_t a, int32_t b) {
    try {
        if (recording()) TraceLine("fxToolCreate").s(typeName).s(objectName).i(a).i(b);
        if (!typeName || scene().hostile.toolCreateFails) return 0;
        ObjectDesc desc;
        if (std::strcmp(typeName, "Null") == 0) {
            desc.type = ObjectType::Null;
        } else if (std::strcmp(typeName, "Procedural") == 0) {
            desc.type = ObjectType::Procedural;
        } else {
            return 0;
        }
        // A null or empty object name falls back to the type name, so a nameless tool of type
        // "Null" is called "Null".
        std::string base = objectName && *objectName ? objectName : typeName;
        desc.name = base;
        if (findObject(desc.name) != 0) {
            // Remembers per base name which suffix to try next, so that many tools of one name do
            // not each search from 2. With "Null" in use and nothing remembered, k starts at 2,
            // the name becomes "Null (2)" and 3 is stored.
            int& next = scene().nextToolSuffix[base];
            int k = std::max(next, 2);
            // The remembered suffix may itself be in use, by an object that was given that full
            // name directly, so each candidate is looked up.
            do desc.name = base + " (" + std::to_string(k++) + ")";
            while (findObject(desc.name) != 0);
            next = k;
        }
        return addObject(desc);
    } catch (...) {
        return 0;
    }
}

// Selector 50: the world transform at that frame; any other selector the identity.
int32_t fxMatrixGet(HostObject object, int32_t selector, double frame, double* outMatrix,
                    int32_t flags) {
    if (recording()) TraceLine("fxMatrixGet").u(object).i(selector).d(frame).out(outMatrix).i(flags);
    if (!outMatrix) return 0;
    // For a missing object worldMatrix gives the identity, so the output is always filled once the
    // pointer is known not to be null; the return value tells the cases apart.
    Matrix m = selector == 50 ? worldMatrix(object, frame) : identityMatrix();
    std::memcpy(outMatrix, m.data(), sizeof(double) * 16);
    return liveObject(object) && selector == 50 ? 1 : 0;
}

// Channel 40: the twelve transform channels; any other index: that one channel's value.
int32_t fxChannelsGet(HostObject object, int32_t channel, double frame, double* outValues,
                      uint32_t flags) {
    if (recording())
        TraceLine("fxChannelsGet").u(object).i(channel).d(frame).out(outValues).u(flags);
    if (!outValues) return 0;
    // The caller's array needs room for twelve doubles with channel 40, and for one with any other
    // channel.
    if (channel == 40) {
        std::array<double, 12> c = transformChannelsAt(object, frame);
        std::memcpy(outValues, c.data(), sizeof(double) * 12);
    } else {
        *outValues = channelValue(object, channel, frame);
    }
    return liveObject(object) ? 1 : 0;
}

// Makes the channel a constant: the earlier track is dropped, and with keyed false the next
// fxKeyChannelsSet starts afresh. Channel 40 is refused because it stands for twelve values, not
// one.
int32_t fxChannelsSet(HostObject object, int32_t channel, const double* value, uint32_t flags) {
    try {
        if (recording())
            TraceLine("fxChannelsSet")
                .u(object)
                .i(channel)
                .raw(value ? bracketDoubles(value, 1) : "null")
                .u(flags);
        SceneObject* o = liveObject(object);
        if (!o || !value || channel == 40) return 0;
        // The entry is created on first use, so a value can be set without a call to
        // fxChannelSetup before it.
        ChannelState& state = o->channels[channel];
        state.hasTrack = true;
        state.keyed = false;
        state.track = ScalarTrack::constant(*value);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Sets a key at the current frame; the first key replaces a constant value.
int32_t fxKeyChannelsSet(HostObject object, int32_t a, int32_t channel, const double* value,
                         int32_t flags) {
    try {
        if (recording())
            TraceLine("fxKeyChannelsSet")
                .u(object)
                .i(a)
                .i(channel)
                .raw(value ? bracketDoubles(value, 1) : "null")
                .i(flags);
        SceneObject* o = liveObject(object);
        if (!o || !value || channel == 40) return 0;
        // A log of the keys in call order, repeats included, which channelKeys returns. The track
        // below holds one value per frame instead.
        o->keys.emplace_back(channel, *value);
        ChannelState& state = o->channels[channel];
        // A track that did not come from keys is dropped once. After a constant 9, setting 2 at
        // frame 1 removes the 9, and setting 4 at frame 5 then keeps both keys.
        if (!state.keyed) state.track.keys.clear();
        state.keyed = true;
        state.hasTrack = true;
        state.track.keys[scene().frame] = *value;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Describes the channel and leaves its track alone. While there is no track, channelValue answers
// defaultValue, because setUp is now true.
int32_t fxChannelSetup(HostObject object, const char* name, int32_t channel, int32_t kind,
                       double defaultValue, void* reserved0, void* reserved1, int32_t flags) {
    try {
        if (recording())
            TraceLine("fxChannelSetup")
                .u(object)
                .s(name)
                .i(channel)
                .i(kind)
                .d(defaultValue)
                .ptr(reserved0)
                .ptr(reserved1)
                .i(flags);
        SceneObject* o = liveObject(object);
        if (!o) return 0;
        ChannelInfo& info = o->channels[channel].info;
        info.name = name ? name : "";
        info.kind = kind;
        info.defaultValue = defaultValue;
        info.setUp = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Does not mark the channel as set up, so its default value still does not count; channelInfo
// lists it as soon as the options are not 0.
int32_t fxChannelOptionsSet(HostObject object, int32_t channel, int32_t options) {
    try {
        if (recording()) TraceLine("fxChannelOptionsSet").u(object).i(channel).i(options);
        SceneObject* o = liveObject(object);
        if (!o) return 0;
        o->channels[channel].info.options = options;
        return 1;
    } catch (...) {
        return 0;
    }
}

double fxFrameGet(void) {
    if (recording()) TraceLine("fxFrameGet");
    return scene().frame;
}

// Gives the same frame as fxFrameGet; only the trace line tells the two apart.
double fxFrameCalcGet(void) {
    if (recording()) TraceLine("fxFrameCalcGet");
    return scene().frame;
}

// Attaching null detaches. Data lives as long as the object; deleting it drops the pointer
// (the owner frees the memory).
int32_t fxDataSet(HostObject object, const char* key, int32_t flags, void* data) {
    try {
        if (recording()) TraceLine("fxDataSet").u(object).s(key).i(flags).ptr(data);
        SceneObject* o = liveObject(object);
        if (!o || !key) return 0;
        if (data)
            o->data[key] = data;
        else
            o->data.erase(key);
        // Detaching a key that was never attached also counts as success, unlike in fxDataFree.
        return 1;
    } catch (...) {
        return 0;
    }
}

// fxDataSet erases instead of storing null, so a null answer means that nothing is attached under
// the key or that the call could not be served.
void* fxDataGet(HostObject object, const char* key, int32_t flags) {
    try {
        if (recording()) TraceLine("fxDataGet").u(object).s(key).i(flags);
        SceneObject* o = liveObject(object);
        if (!o || !key) return nullptr;
        auto it = o->data.find(key);
        return it == o->data.end() ? nullptr : it->second;
    } catch (...) {
        return nullptr;
    }
}

// Removes the entry only; the memory behind the pointer stays with its owner. A second call with
// the same key returns 0.
int32_t fxDataFree(HostObject object, const char* key, int32_t flags) {
    try {
        if (recording()) TraceLine("fxDataFree").u(object).s(key).i(flags);
        SceneObject* o = liveObject(object);
        if (!o || !key) return 0;
        return o->data.erase(key) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace standin
