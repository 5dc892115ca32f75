// Binding of the host function table by name, group by group, and the services lookup.
#include "plugin/platform/host_table.h"

#include <cstdio>

#include "host/host_codes.h"
#include "plugin/platform/log.h"

namespace tenvik {

// Expands the host's name lists into one array whose index is also the slot index in hostTable,
// then asks hostLookup for an address per name. bindHostTable fills the leading slots by group and
// stops at the first failure, while lookupServices fills the rest and accepts nulls. hostLookup
// must be set before either runs, or they store only nulls.
char pluginName[kNameBufferSize];
HostLookupFn hostLookup;
HostTable hostTable;
uint32_t boundGroups;
uint32_t currentGroup;

namespace {

struct GroupSpan {
    uint32_t bit;
    int count;
};

// The groups in binding order; their names are consecutive slots from slot 0 on.
constexpr GroupSpan kGroups[] = {
#define HOST_GROUP(bit, count) {bit, count},
#define HOST_NAME(name)
#include "host/host_names.inc"
#undef HOST_NAME
#undef HOST_GROUP
};

// Must expand the lists in the same order as HostSlot, since HOST_FN casts a slot's address by
// name.
constexpr const char* kSlotNames[kHostSlotCount] = {
#define HOST_GROUP(bit, count)
#define HOST_NAME(name) #name,
#include "host/host_names.inc"
#undef HOST_NAME
#undef HOST_GROUP
#define SERVICE_GENERAL(name) #name,
#define SERVICE_TARGET(name) #name,
#include "host/service_names.inc"
#undef SERVICE_GENERAL
#undef SERVICE_TARGET
};

constexpr int groupNameTotal() {
    int total = 0;
    for (const GroupSpan& group : kGroups) total += group.count;
    return total;
}
static_assert(groupNameTotal() == kBoundNameCount, "group counts and name list disagree");

constexpr int kGeneralServiceCount = 16;

void reportMissing(const char* name) {
    if (!HOST_HAS(fxMessageSend)) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s could not be found!", name);
    HOST_FN(fxMessageSend)(0, pluginName, hostcode::kMessageNotFound, text, nullptr);
}

}  // namespace

int bindHostTable(uint32_t mask) {
    int slot = 0;
    for (const GroupSpan& group : kGroups) {
        const int first = slot;
        // Advances for skipped groups too: with counts 3 and 5, the second group starts at slot 3
        // either way.
        slot += group.count;
        if (!(mask & group.bit) || (boundGroups & group.bit)) continue;
        boundGroups |= group.bit;
        currentGroup = group.bit;
        for (int k = first; k < first + group.count; ++k) {
            void* address = hostLookup ? hostLookup(kSlotNames[k], currentGroup) : nullptr;
            // Stored before the test, so a missing fxMessageSend reads as absent in reportMissing
            // and is not called.
            hostTable.slots[k] = address;
            if (!address) {
                reportMissing(kSlotNames[k]);
                return 0;
            }
        }
    }
    return 1;
}

void lookupServices() {
    logText("GEN_GET_GLOBALS\n");
    for (int k = kBoundNameCount; k < kHostSlotCount; ++k) {
        hostTable.slots[k] = hostLookup ? hostLookup(kSlotNames[k], HOST_SERVICE_GROUP) : nullptr;
        // 728 + 16 - 1 = 743 is the last general slot; slots 744 to 752 follow this log line.
        if (k == kBoundNameCount + kGeneralServiceCount - 1) logText("_USEFUL_GEN\n");
    }
    logText("_USEFUL_TARGET\n");
}

const char* hostSlotName(int slot) {
    return slot >= 0 && slot < kHostSlotCount ? kSlotNames[slot] : "";
}

}  // namespace tenvik
