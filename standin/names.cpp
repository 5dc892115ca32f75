// The host's bound names and services, built once from the shared name lists.
#include "standin/standin.h"

namespace standin {

// Expands the shared name lists into two tables, each built on first use and kept from then on.
const std::vector<NameGroup>& nameGroups() {
    static const std::vector<NameGroup> groups = [] {
        std::vector<NameGroup> list;
// Opens a group that the HOST_NAME lines after it fill, so the list has to begin with a group.
#define HOST_GROUP(bit, count) \
    list.push_back(NameGroup{bit, {}}); \
    list.back().names.reserve(count);
#define HOST_NAME(name) list.back().names.push_back(#name);
#include "host/host_names.inc"
#undef HOST_NAME
#undef HOST_GROUP
        return list;
    }();
    return groups;
}

const std::vector<const char*>& serviceNames() {
    // Both kinds of service expand alike, so the table keeps their order but not their kind.
    static const std::vector<const char*> names = {
#define SERVICE_GENERAL(name) #name,
#define SERVICE_TARGET(name) #name,
#include "host/service_names.inc"
#undef SERVICE_GENERAL
#undef SERVICE_TARGET
    };
    return names;
}

}  // namespace standin
