// A scripted configuration server: the groups-and-policies subset, the FTP
// and HTTP rules subsets and their failures, held in one model that each test
// fills. It hands out arrays and strings as the real server does (task
// memory and BSTRs that the receiver frees) and counts the calls made.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace fakecfg {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
template <class V>
using GuidMap = std::map<GUID, V, GuidLess>;

// A GUID of its own for each small number, easy to read in a failure.
GUID Id(unsigned n);
// "a.b.c.d" as the 32-bit number of the records, first octet most significant.
LONG Ip(const char* dotted);

struct Client {
    GUID id;
    ClientTypeT type;
    std::u16string name;
    LONG address1 = 0;
    LONG address2 = 0;
};

struct Server {
    ServerTypeT type;
    std::u16string domainName;
    LONG address1 = 0;
    LONG address2 = 0;
};

struct Model {
    // PSS_GroupsPolicies
    HRESULT groupsPoliciesRequest = S_OK;  // CFG_E_NOOBJECT: the subset is missing
    std::vector<Client> clients;
    GuidMap<std::vector<GUID>> clientGroups;
    std::vector<GUID> policies;
    GuidMap<std::vector<GUID>> policyGroups;
    GuidMap<std::vector<Server>> ftpServers, httpServers;
    GuidMap<std::vector<LONG>> ftpTypes, httpTypes;
    // Method name ("getClients", "getClientGroups", ...) -> its failure.
    std::map<std::string, HRESULT> failures;

    // PSS_Rulvane
    HRESULT rulvaneRequest = S_OK;
    LONG ftpThreshold = 8;

    // PSS_RulvaneEx
    HRESULT rulvaneExRequest = S_OK;
    LONG trickleDelay = 300, keepAliveInterval = 60, holdBackPercent = 10;
    std::u16string errorPage, infectedPage;

    // Calls by method name, "requestObject:<id>" for the requests.
    std::map<std::string, int> calls;

    HRESULT Fails(const std::string& method)
    {
        ++calls[method];
        const auto found = failures.find(method);
        return found == failures.end() ? S_OK : found->second;
    }
};

// A new configuration server over the model (one reference, owned by the
// caller). The model must outlive it.
ICfgMgr* MakeCfgMgr(Model& model);

}  // namespace fakecfg
