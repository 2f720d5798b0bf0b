// The records of the groups-and-policies subset as the configuration client
// keeps them: copies of the server's records, read in one call each. The
// server's task-memory blocks and their strings are freed as soon as they are
// copied, whatever happens.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace configclient {

struct ClientRecord {
    GUID id;
    LONG type;
    std::u16string name;
    ULONG address1;
    ULONG address2;
};

struct ServerRecord {
    LONG type;
    std::u16string domainName;
    ULONG address1;
    ULONG address2;
};

// A null subset interface reads as an empty list. A count below 0, or a
// count without a block, is a failure (E_UNEXPECTED).
HRESULT ReadClients(IGroups* groups, std::vector<ClientRecord>& clients);
// Appends the ids of the client's groups, in the server's order.
HRESULT AppendClientGroups(IGroups* groups, const GUID& clientID, std::vector<GUID>& groupIDs);
HRESULT ReadPolicyIDs(IPolicies* policies, std::vector<GUID>& policyIDs);
HRESULT ReadPolicyGroups(IPolicies* policies, const GUID& policyID, std::vector<GUID>& groupIDs);

using ServerListRead = HRESULT (IPolicies::*)(GUID, LONG*, ServerInfoT**);
using TypeListRead = HRESULT (IPolicies::*)(GUID, LONG*, ObjectTypeInfoT**);
// Append the policy's trusted servers or skipped types.
HRESULT AppendServers(IPolicies* policies, ServerListRead read, const GUID& policyID,
                      std::vector<ServerRecord>& servers);
HRESULT AppendTypes(IPolicies* policies, TypeListRead read, const GUID& policyID, std::vector<LONG>& types);

}  // namespace configclient
