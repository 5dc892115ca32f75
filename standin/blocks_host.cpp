// Stored blocks: keyed records that travel with the scene, created on save and found on
// load through the context that accompanies the message.
//
// A context exists only for the duration of one save or load message; context and block
// handles are checked against the ones that exist, so a null or stale handle stores and
// loads nothing. A load of a key that is not stored, or stored with another type, leaves the
// output untouched.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "host/host_codes.h"
#include "standin/scene_state.h"
#include "standin/trace.h"

namespace standin {

namespace {

struct StoredEntry {
    std::string key;
    StoredItem item;
    HostObject object = 0;  ///< Object items: the referenced object's id
};

struct Block {
    std::string name;
    std::vector<StoredEntry> entries;
    /// Where each key is in entries, so that a block of many items is searched in constant
    /// time (a collider list stores one item per collider).
    std::unordered_map<std::string, size_t> indexOf;

    StoredEntry* find(const char* key) {
        auto it = indexOf.find(key);
        return it == indexOf.end() ? nullptr : &entries[it->second];
    }
    // A key saved again keeps its place and takes the new value.
    StoredEntry& put(const char* key) {
        auto [it, added] = indexOf.emplace(key, entries.size());
        if (added) entries.push_back(StoredEntry{key, {}, 0});
        return entries[it->second];
    }
    void clear() {
        entries.clear();
        indexOf.clear();
    }
};

struct Context {
    std::vector<std::unique_ptr<Block>> blocks;
};

std::vector<std::unique_ptr<Context>>& contexts() {
    static std::vector<std::unique_ptr<Context>> all;
    return all;
}

Context* contextOf(const void* handle) {
    if (!handle) return nullptr;
    for (auto& c : contexts())
        if (c.get() == handle) return c.get();
    return nullptr;
}

Block* blockOf(const void* handle) {
    if (!handle) return nullptr;
    for (auto& c : contexts())
        for (auto& b : c->blocks)
            if (b.get() == handle) return b.get();
    return nullptr;
}

Block* findBlock(Context& context, const char* name) {
    for (auto& b : context.blocks)
        if (b->name == name) return b.get();
    return nullptr;
}

// Opens a context for one message and closes it whatever happens.
class ContextScope {
public:
    ContextScope() {
        contexts().push_back(std::make_unique<Context>());
        context_ = contexts().back().get();
    }
    ~ContextScope() {
        auto& all = contexts();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it->get() == context_) {
                all.erase(it);
                break;
            }
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    Context* get() const { return context_; }

private:
    Context* context_;
};

constexpr const char* kBlockName = "TenvikData";

// The entry a save writes: the key's old place, emptied, holding an item of that kind.
StoredEntry* saveEntry(void* block, const char* key, StoredItem::Kind kind, uint32_t flags) {
    Block* b = blockOf(block);
    if (!b || !key) return nullptr;
    StoredEntry& e = b->put(key);
    e.item = StoredItem{};
    e.item.kind = kind;
    e.item.flags = flags;
    e.object = 0;
    return &e;
}

// The entry a load reads: stored under that key with that kind, else null.
const StoredEntry* loadEntry(void* block, const char* key, StoredItem::Kind kind) {
    Block* b = blockOf(block);
    const StoredEntry* e = b && key ? b->find(key) : nullptr;
    return e && e->item.kind == kind ? e : nullptr;
}

}  // namespace

void* fxFormatNew(void* context, const char* name, int32_t flags) {
    try {
        if (recording()) TraceLine("fxFormatNew").ptr(context).s(name).i(flags);
        Context* c = contextOf(context);
        if (!c || !name) return nullptr;
        if (Block* old = findBlock(*c, name)) {
            old->clear();
            return old;
        }
        c->blocks.push_back(std::make_unique<Block>());
        c->blocks.back()->name = name;
        return c->blocks.back().get();
    } catch (...) {
        return nullptr;
    }
}

void* fxFormatGet(void* context, const char* name) {
    if (recording()) TraceLine("fxFormatGet").ptr(context).s(name);
    Context* c = contextOf(context);
    if (!c || !name) return nullptr;
    return findBlock(*c, name);
}

int32_t fxArgSaveInt(void* block, const char* key, int32_t value, uint32_t flags) {
    try {
        if (recording()) TraceLine("fxArgSaveInt").ptr(block).s(key).i(value).u(flags);
        StoredEntry* e = saveEntry(block, key, StoredItem::Kind::Int, flags);
        if (!e) return 0;
        e->item.intValue = value;
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t fxArgSaveWeight(void* block, const char* key, const int32_t* selection, uint32_t flags) {
    try {
        if (recording())
            TraceLine("fxArgSaveWeight")
                .ptr(block)
                .s(key)
                .raw(selection ? bracketInts(selection, 3) : "null")
                .u(flags);
        if (!selection) return 0;
        StoredEntry* e = saveEntry(block, key, StoredItem::Kind::Weight, flags);
        if (!e) return 0;
        e->item.weight = {selection[0], selection[1], selection[2]};
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t fxArgSaveObj(void* block, const char* key, HostObject object, uint32_t flags) {
    try {
        if (recording()) TraceLine("fxArgSaveObj").ptr(block).s(key).u(object).u(flags);
        StoredEntry* e = saveEntry(block, key, StoredItem::Kind::Object, flags);
        if (!e) return 0;
        e->item.objectName = objectName(object);
        e->object = object;
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t fxArgLoadInt(void* block, const char* key, int32_t* outValue) {
    if (recording()) TraceLine("fxArgLoadInt").ptr(block).s(key).out(outValue);
    const StoredEntry* e = loadEntry(block, key, StoredItem::Kind::Int);
    if (!e || !outValue) return 0;
    *outValue = e->item.intValue;
    return 1;
}

int32_t fxArgLoadWeight(void* block, const char* key, int32_t* outSelection) {
    if (recording()) TraceLine("fxArgLoadWeight").ptr(block).s(key).out(outSelection);
    const StoredEntry* e = loadEntry(block, key, StoredItem::Kind::Weight);
    if (!e || !outSelection) return 0;
    std::memcpy(outSelection, e->item.weight.data(), sizeof(int32_t) * 3);
    return 1;
}

// An object reference whose object no longer exists loads as 0.
int32_t fxArgLoadObj(void* block, const char* key, HostObject* outObject) {
    if (recording()) TraceLine("fxArgLoadObj").ptr(block).s(key).out(outObject);
    const StoredEntry* e = loadEntry(block, key, StoredItem::Kind::Object);
    if (!e || !outObject) return 0;
    *outObject = liveObject(e->object) ? e->object : 0;
    return 1;
}

StoredBlockDesc withBlockContext(const StoredBlockDesc* given,
                                 const std::function<void(void* context)>& body) {
    ContextScope scope;
    if (given) {
        auto stored = std::make_unique<Block>();
        stored->name = kBlockName;
        for (const auto& [key, item] : given->items) {
            StoredEntry& e = stored->put(key.c_str());
            e.item = item;
            e.object = item.kind == StoredItem::Kind::Object ? findObject(item.objectName) : 0;
        }
        scope.get()->blocks.push_back(std::move(stored));
    }
    body(scope.get());
    StoredBlockDesc out;
    if (Block* b = findBlock(*scope.get(), kBlockName))
        for (const auto& e : b->entries) {
            StoredItem item = e.item;
            if (item.kind == StoredItem::Kind::Object) item.objectName = objectName(e.object);
            out.items.emplace_back(e.key, item);
        }
    return out;
}

StoredBlockDesc saveEffect(HostObject effect, int32_t* result) {
    int32_t r = -1;
    StoredBlockDesc out =
        withBlockContext(nullptr, [&](void* context) {
            r = sendMessage(context, effect, hostcode::kMsgEffect, hostcode::kEffectSave);
        });
    if (result) *result = r;
    return out;
}

int32_t loadEffect(HostObject effect, const StoredBlockDesc& block) {
    int32_t r = -1;
    withBlockContext(&block, [&](void* context) {
        r = sendMessage(context, effect, hostcode::kMsgEffect, hostcode::kEffectLoad);
    });
    return r;
}

void dropBlocks() { contexts().clear(); }

}  // namespace standin
