// The process-wide table of host function addresses, bound by name, and the host's name
// lookup it is bound through. The shell binds it at entry; the shell and the effect call the
// host through it.
#ifndef TENVIK_HOST_HOST_TABLE_H
#define TENVIK_HOST_HOST_TABLE_H

#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

namespace tenvik {

/// One slot per host name: the 728 bound names in binding order, then the 25 services.
enum class HostSlot : int {
#define HOST_GROUP(bit, count)
#define HOST_NAME(name) name,
#include "host/host_names.inc"
#undef HOST_NAME
#undef HOST_GROUP
#define SERVICE_GENERAL(name) name,
#define SERVICE_TARGET(name) name,
#include "host/service_names.inc"
#undef SERVICE_GENERAL
#undef SERVICE_TARGET
    Count
};

constexpr int kBoundNameCount = 728;
constexpr int kServiceNameCount = 25;
constexpr int kHostSlotCount = static_cast<int>(HostSlot::Count);
static_assert(kHostSlotCount == kBoundNameCount + kServiceNameCount, "host name lists");

constexpr size_t kNameBufferSize = 255;

/// The name the plug-in registered under (the source of the binder's messages).
extern char pluginName[kNameBufferSize];
/// The host's name lookup handed to the entry; null before it.
extern HostLookupFn hostLookup;

struct HostTable {
    void* slots[kHostSlotCount];
};

/// Starts all null; written only by bindHostTable and the services lookup.
extern HostTable hostTable;
/// Group bits whose binding has begun; only grows.
extern uint32_t boundGroups;
/// The group being bound: the second argument of every binder lookup.
extern uint32_t currentGroup;

/// Binds every group of mask not bound yet, in table order. 1 when all are bound, 0 at the
/// first name the host cannot supply (reported through fxMessageSend when that is bound).
int bindHostTable(uint32_t mask);

/// Looks up the 25 services (group 0x80000000), writing the three log lines.
void lookupServices();

/// Name of a slot, for tests and messages.
const char* hostSlotName(int slot);

}  // namespace tenvik

/// The typed address in a slot: HOST_FN(fxMeshPoint)(object, i, xyz, 1).
#define HOST_FN(name)                                                                        \
    (reinterpret_cast<name##_fn>(::tenvik::hostTable.slots[static_cast<int>(::tenvik::HostSlot::name)]))
/// Whether a slot holds an address.
#define HOST_HAS(name)                                                                       \
    (::tenvik::hostTable.slots[static_cast<int>(::tenvik::HostSlot::name)] != nullptr)

#endif
