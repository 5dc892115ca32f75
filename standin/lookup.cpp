// The lookup handed to the plug-in: names to function addresses.
//
// Functions the stand-in host implements come first (module side, then scene side); every
// other known name answers with a stub of its own that reports the call, so each name
// still has a distinct, callable address as on the real host.
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "standin/registry.h"
#include "standin/standin.h"
#include "standin/trace.h"

namespace standin {

// Its arguments are unknown here: the trace line holds the name alone.
void reportNotProvided(const char* name) {
    if (recording()) TraceLine{name};
    std::fprintf(stderr, "%s not provided by the stand-in host\n", name);
}

namespace {

using AddressMap = std::unordered_map<std::string, void*>;

const AddressMap& addresses() {
    static const AddressMap map = [] {
        AddressMap known;
        // One stub per name (each lambda is a function of its own). It returns 0 in the
        // integer return register, which every caller that reads an integer or pointer
        // result then sees as "nothing".
#define HOST_GROUP(bit, count)
#define HOST_NAME(name)                                           \
    known[#name] = reinterpret_cast<void*>(+[]() -> intptr_t {    \
        reportNotProvided(#name);                                 \
        return 0;                                                 \
    });
#define SERVICE_GENERAL(name) HOST_NAME(name)
#define SERVICE_TARGET(name) HOST_NAME(name)
#include "host/host_names.inc"
#include "host/service_names.inc"
#undef SERVICE_TARGET
#undef SERVICE_GENERAL
#undef HOST_NAME
#undef HOST_GROUP
        // Scene functions first, module functions last: the module side wins a clash.
        for (const HostFunction& f : sceneFunctions()) {
            auto it = known.find(f.name);
            if (it != known.end() && f.address) it->second = f.address;
        }
        for (const HostFunction& f : moduleFunctions()) {
            auto it = known.find(f.name);
            if (it != known.end() && f.address) it->second = f.address;
        }
        return known;
    }();
    return map;
}

std::mutex lookupMutex;
std::set<std::string> lackingNames;
std::vector<LookupRecord> lookupRecords;

}  // namespace

void* lookup(const char* name, uint32_t group) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(lookupMutex);
    if (recording()) lookupRecords.push_back(LookupRecord{name, group});
    if (lackingNames.count(name)) return nullptr;
    const AddressMap& map = addresses();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

void setLacking(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(lookupMutex);
    lackingNames = std::set<std::string>(names.begin(), names.end());
}

void clearLacking() {
    std::lock_guard<std::mutex> lock(lookupMutex);
    lackingNames.clear();
}

const std::vector<LookupRecord>& lookups() { return lookupRecords; }

void clearLookups() {
    std::lock_guard<std::mutex> lock(lookupMutex);
    lookupRecords.clear();
}

}  // namespace standin
