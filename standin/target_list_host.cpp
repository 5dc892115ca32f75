// The target-list service: per effect, one record per target in scene order, stored by value
// in an array owned here, filled, freed and moved only through the plug-in's callbacks.
//
// The handle the service hands out (and takes back) is the HostTargetList header: the
// record count at byte 0 and the record array at byte 16. Handles are checked against the
// lists that exist, so a stale or foreign pointer is refused instead of followed.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "standin/scene_state.h"
#include "standin/trace.h"

namespace standin {

namespace {

// Records larger than this are refused (a size the plug-in cannot mean).
constexpr int32_t kMaxRecordSize = 1 << 20;

struct RecordArray {
    std::unique_ptr<std::max_align_t[]> storage;
    void* base() const { return storage.get(); }
};

RecordArray makeRecords(size_t count, int32_t recordSize) {
    RecordArray array;
    size_t bytes = count * static_cast<size_t>(recordSize);
    size_t units = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    // Value-initialised: zero-filled. Always at least one unit so the base is never null.
    array.storage.reset(new std::max_align_t[std::max<size_t>(units, 1)]());
    return array;
}

struct TargetList {
    HostTargetList header{};
    HostTargetList emptyHeader{};  ///< what a hostile fetch answers: no records
    HostObject effect = 0;
    TargetSetupFn setup = nullptr;
    TargetFreeFn free = nullptr;
    TargetCopyFn copy = nullptr;
    int32_t recordSize = 0;
    void* userData = nullptr;
    std::vector<HostObject> rows;
    /// The row of each target in rows, for lookups that do not walk the list.
    std::unordered_map<HostObject, int32_t> rowOf;
    RecordArray records;

    void publish() {
        rowOf.clear();
        rowOf.reserve(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) rowOf.emplace(rows[r], static_cast<int32_t>(r));
        header.count = static_cast<int32_t>(rows.size());
        header.records = records.base();
        emptyHeader.count = 0;
        emptyHeader.records = nullptr;
    }
};

std::vector<std::unique_ptr<TargetList>>& lists() {
    static std::vector<std::unique_ptr<TargetList>> all;
    return all;
}

TargetList* listOfHandle(const void* handle) {
    if (!handle) return nullptr;
    for (auto& list : lists())
        if (&list->header == handle || &list->emptyHeader == handle) return list.get();
    return nullptr;
}

TargetList* listOfEffect(HostObject effect) {
    for (auto& list : lists())
        if (list->effect == effect) return list.get();
    return nullptr;
}

// The effect's live targets in scene order (object ids follow the scene), each once,
// whatever order the effect names them in.
std::vector<HostObject> currentTargets(HostObject effect) {
    std::vector<HostObject> out;
    if (SceneObject* e = liveObject(effect))
        for (HostObject t : e->targets)
            if (liveObject(t)) out.push_back(t);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void callSetup(TargetList& list, int32_t row) {
    if (!list.setup) return;
    auto start = std::chrono::steady_clock::now();
    {
        PluginCallScope scope;
        list.setup(list.records.base(), row, list.rows[static_cast<size_t>(row)], list.userData);
    }
    auto end = std::chrono::steady_clock::now();
    scene().setupMilliseconds += std::chrono::duration<double, std::milli>(end - start).count();
}

void callFree(TargetList& list, void* records, int32_t row, HostObject target) {
    if (!list.free) return;
    PluginCallScope scope;
    list.free(records, row, target, list.userData);
}

void freeAll(TargetList& list) {
    for (size_t r = 0; r < list.rows.size(); ++r)
        callFree(list, list.records.base(), static_cast<int32_t>(r), list.rows[r]);
    list.rows.clear();
    list.publish();
}

void removeList(TargetList* list) {
    auto& all = lists();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [list](const std::unique_ptr<TargetList>& l) { return l.get() == list; }),
              all.end());
}

// Brings the list to the effect's current targets: kept records move to their new rows
// through the copy callback, records of targets that left are freed, and then every record
// is set up afresh (a kept one freed first, so nothing it owned is lost).
void update(TargetList& list) {
    std::vector<HostObject> targets = currentTargets(list.effect);
    RecordArray fresh = makeRecords(targets.size(), list.recordSize);
    std::vector<bool> oldUsed(list.rows.size(), false);
    std::vector<bool> kept(targets.size(), false);
    // Without a copy callback nothing can move: every old record is freed in place. Rows
    // hold each target once, so its old row is the one rowOf names.
    for (size_t r = 0; r < targets.size() && list.copy; ++r) {
        auto old = list.rowOf.find(targets[r]);
        if (old == list.rowOf.end()) continue;
        const size_t o = static_cast<size_t>(old->second);
        if (o >= list.rows.size() || oldUsed[o] || list.rows[o] != targets[r]) continue;
        oldUsed[o] = kept[r] = true;
        PluginCallScope scope;
        list.copy(list.records.base(), static_cast<int32_t>(o), fresh.base(), static_cast<int32_t>(r));
    }
    for (size_t o = 0; o < list.rows.size(); ++o)
        if (!oldUsed[o]) callFree(list, list.records.base(), static_cast<int32_t>(o), list.rows[o]);
    list.rows = targets;
    list.records = std::move(fresh);
    list.publish();
    for (size_t r = 0; r < targets.size(); ++r) {
        if (kept[r])
            callFree(list, list.records.base(), static_cast<int32_t>(r), targets[r]);
        callSetup(list, static_cast<int32_t>(r));
    }
}

}  // namespace

void* useful_CreateTargetList(HostObject effect, int32_t a, int32_t b, TargetSetupFn setup,
                              TargetFreeFn free, TargetCopyFn copy, int32_t recordSize,
                              void* userData) {
    try {
        if (recording())
            TraceLine("useful_CreateTargetList")
                .u(effect)
                .i(a)
                .i(b)
                .ptr(reinterpret_cast<const void*>(setup))
                .ptr(reinterpret_cast<const void*>(free))
                .ptr(reinterpret_cast<const void*>(copy))
                .i(recordSize)
                .ptr(userData);
        if (!liveObject(effect) || recordSize <= 0 || recordSize > kMaxRecordSize) return nullptr;
        // One list per effect: a second registration replaces the first.
        if (TargetList* old = listOfEffect(effect)) {
            freeAll(*old);
            removeList(old);
        }
        auto list = std::make_unique<TargetList>();
        list->effect = effect;
        list->setup = setup;
        list->free = free;
        list->copy = copy;
        list->recordSize = recordSize;
        list->userData = userData;
        list->rows = currentTargets(effect);
        list->records = makeRecords(list->rows.size(), recordSize);
        list->publish();
        TargetList* raw = list.get();
        lists().push_back(std::move(list));
        for (size_t r = 0; r < raw->rows.size(); ++r) callSetup(*raw, static_cast<int32_t>(r));
        return &raw->header;
    } catch (...) {
        return nullptr;
    }
}

int32_t useful_DeleteTargetList(void* handle) {
    try {
        if (recording()) TraceLine("useful_DeleteTargetList").ptr(handle);
        TargetList* list = listOfHandle(handle);
        if (!list) return 0;
        freeAll(*list);
        removeList(list);
        return 1;
    } catch (...) {
        return 0;
    }
}

void* useful_FetchTargetList(HostObject effect, int32_t flags) {
    if (recording()) TraceLine("useful_FetchTargetList").u(effect).i(flags);
    const HostileAnswers& h = scene().hostile;
    if (h.nullTargetList) return nullptr;
    TargetList* list = listOfEffect(effect);
    if (!list) return nullptr;
    return h.dropTargetRecords ? &list->emptyHeader : &list->header;
}

int32_t useful_FindTargetOrder(void* handle, HostObject target) {
    if (recording()) TraceLine("useful_FindTargetOrder").ptr(handle).u(target);
    if (scene().hostile.findTargetOrderMissing) return -1;
    TargetList* list = listOfHandle(handle);
    if (!list || handle == &list->emptyHeader) return -1;
    auto found = list->rowOf.find(target);
    return found == list->rowOf.end() ? -1 : found->second;
}

int32_t useful_TargetListEffectUpdate(void* handle) {
    try {
        if (recording()) TraceLine("useful_TargetListEffectUpdate").ptr(handle);
        TargetList* list = listOfHandle(handle);
        if (!list) return 0;
        update(*list);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Calls back once per live target of the effect, in scene order (then any hostile extras).
int32_t fxEffectTargetScan(HostObject effect, TargetScanFn callback, void* userData,
                           int32_t flags) {
    try {
        if (recording())
            TraceLine("fxEffectTargetScan")
                .u(effect)
                .ptr(reinterpret_cast<const void*>(callback))
                .ptr(userData)
                .i(flags);
        if (!callback || !liveObject(effect)) return 0;
        std::vector<HostObject> targets = currentTargets(effect);
        for (HostObject extra : scene().hostile.extraScanObjects) targets.push_back(extra);
        for (HostObject target : targets) {
            PluginCallScope scope;
            callback(effect, nullptr, target, userData);
        }
        return static_cast<int32_t>(targets.size());
    } catch (...) {
        return 0;
    }
}

HostTargetList* targetList(HostObject effect) {
    TargetList* list = listOfEffect(effect);
    return list ? &list->header : nullptr;
}

void updateTargetList(HostObject effect) {
    if (TargetList* list = listOfEffect(effect)) update(*list);
}

void dropTargetLists() { lists().clear(); }

}  // namespace standin
