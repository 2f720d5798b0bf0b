/*
 * Decides from the stored configuration whether a server or an object type must be scanned for the
 * client in m_client. getClientPolicies finds the records that match the client, gathers their
 * groups and then the policies that belong to those groups. serverMustBeScanned and
 * typeMustBeScanned read the lists of these policies and look for the server or type in them: a
 * match means no scan. A failed read is answered with a scan, which is also what happens while
 * there is no manager from Init. Each query reads the configuration anew, so nothing is kept
 * between calls.
 */
#include "Configuration/Configuration/CConfig.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Common/Codes/ResultCodes.h"
#include "Configuration/Configuration/ConfigTrace.h"

using namespace configclient;

namespace {

constexpr ULONG kTypeSwitchedOff = 0x80000000u;

// Byte order differs from the order of printed GUIDs, but the map only needs an order that is
// consistent.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

bool ClientMatches(const ClientRecord& record, const std::u16string& name, ULONG address)
{
    switch (record.type) {
    case clientUser: return platform::WideCompareNoCase(record.name, name) == 0;
    case clientAddress: return address == record.address1;
    // address2 is the mask and address1 the network: address 0x0A010203 with mask 0xFFFF0000 gives
    // 0x0A010000. A record whose address1 has bits outside its mask can never match.
    case clientSubnet: return (address & record.address2) == record.address1;
    // Both ends belong to the range.
    case clientRange: return record.address1 <= address && address <= record.address2;
    default: return false;
    }
}

bool ServerMatches(const ServerRecord& record, const std::u16string& name, ULONG address)
{
    switch (record.type) {
    case serverDomain: return platform::WideCompareNoCase(record.domainName, name) == 0;
    case serverAddress: return address == record.address1;
    case serverSubnet: return (address & record.address2) == record.address1;
    case serverRange: return record.address1 <= address && address <= record.address2;
    default: return false;
    }
}

}  // namespace

CConfig::~CConfig() = default;

bool CConfig::mustScanType(ObjectTypeT) { return true; }

HRESULT CConfig::Init(ICfgMgr* cfgMgr, BSTR client, BSTR server)
{
    m_cfgMgr = cfgMgr;
    // Copying by the BSTR's own length keeps embedded zeros, and Attach hands the new string to
    // the member, so the caller keeps its own. A null stays null here, whereas SetTexts turns it
    // into an empty string.
    m_client.Attach(client ? SysAllocStringLen(client, SysStringLen(client)) : nullptr);
    m_server.Attach(server ? SysAllocStringLen(server, SysStringLen(server)) : nullptr);
    return S_OK;
}

void CConfig::SetTexts(LPCOLESTR client, LPCOLESTR server)
{
    m_client = client ? client : u"";
    m_server = server ? server : u"";
}

void CConfig::Release()
{
    // From here on ReadSubset answers E_FAIL, so both list queries answer true until Init supplies
    // a manager again.
    m_cfgMgr.Release();
    m_client = u"";
    m_server = u"";
}

template <class I>
HRESULT CConfig::ReadSubset(ULONG subsetID, I** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!m_cfgMgr) return E_FAIL;
    CComPtr<IUnknown> object;
    HRESULT hr = m_cfgMgr->requestObject(subsetID, requestRead, &object);
    // An absent subset is no failure: the caller gets S_OK with a null interface, so success alone
    // does not prove that *out is set.
    if (hr == CFG_E_NOOBJECT) return S_OK;
    if (FAILED(hr)) return hr;
    if (!object) return E_UNEXPECTED;
    // The subset object goes when this returns; the interface keeps what it needs.
    return object->QueryInterface(UUIDOF(I), reinterpret_cast<void**>(out));
}

HRESULT CConfig::GetIGroupsRead(IGroups** out) { return ReadSubset(PSS_GroupsPolicies, out); }
// Groups and policies live in the same subset; only the interface asked for differs.
HRESULT CConfig::GetIPoliciesRead(IPolicies** out) { return ReadSubset(PSS_GroupsPolicies, out); }
HRESULT CConfig::GetIRulvanePropertyRead(IRulvaneProperty** out) { return ReadSubset(PSS_Rulvane, out); }
HRESULT CConfig::GetIRulvanePropertyExRead(IRulvanePropertyEx** out) { return ReadSubset(PSS_RulvaneEx, out); }

ULONG CConfig::AddressOf(const char* text)
{
    const ULONG address = ConvertAddress(text);
    if (address == 0) CONFIG_WARNING(S_OK, u"inet_addr of " + platform::Widen(text ? text : "") + u" FAILED");
    return address;
}

// The result follows the order of the groups and names a policy twice when it belongs to two of
// them; the callers only look for one match, so repeats do not change their answer. After a
// failure the list may be partly filled and must not be used.
HRESULT CConfig::getClientPolicies(const char* client, std::vector<GUID>& policies)
{
    policies.clear();
    CComPtr<IGroups> groups;
    std::vector<ClientRecord> clients;
    if (FAILED(GetIGroupsRead(&groups)) || FAILED(ReadClients(groups, clients))) return E_FAIL;

    // A client given by a name converts to 0 and still matches by name; the
    // walk goes on with 0.
    const ULONG address = AddressOf(client);
    const std::u16string name = platform::Widen(client ? client : "");
    std::vector<GUID> groupIDs;
    bool matched = false;
    for (const ClientRecord& record : clients) {
        if (!ClientMatches(record, name, address)) continue;
        // Set before the identifier is looked at: a matching record with a null identifier adds no
        // groups, yet still keeps the default client from being used.
        matched = true;
        if (record.id != GUID_NULL && FAILED(AppendClientGroups(groups, record.id, groupIDs))) return E_FAIL;
    }
    // The default client's groups apply only when no record matched, never in addition to a match.
    if (!matched && FAILED(AppendClientGroups(groups, DefaultClientID, groupIDs))) return E_FAIL;

    CComPtr<IPolicies> policySubset;
    std::vector<GUID> policyIDs;
    if (FAILED(GetIPoliciesRead(&policySubset)) || FAILED(ReadPolicyIDs(policySubset, policyIDs))) return E_FAIL;
    // Each policy's groups are read once, when a group first asks for them.
    std::map<GUID, std::vector<GUID>, GuidLess> policyGroups;
    for (const GUID& group : groupIDs) {
        for (const GUID& policy : policyIDs) {
            auto known = policyGroups.find(policy);
            if (known == policyGroups.end()) {
                std::vector<GUID> ids;
                if (FAILED(ReadPolicyGroups(policySubset, policy, ids))) return E_FAIL;
                known = policyGroups.emplace(policy, std::move(ids)).first;
            }
            if (std::find(known->second.begin(), known->second.end(), group) != known->second.end())
                policies.push_back(policy);
        }
    }
    return S_OK;
}

bool CConfig::serverMustBeScanned(ServerListRead read)
{
    std::vector<GUID> policies;
    if (FAILED(getClientPolicies(platform::Narrow(m_client.view()).c_str(), policies))) return true;
    CComPtr<IPolicies> policySubset;
    // Without policies the subset is not needed: the server list stays empty and the answer is
    // true.
    if (!policies.empty() && FAILED(GetIPoliciesRead(&policySubset))) return true;
    std::vector<ServerRecord> servers;
    for (const GUID& policy : policies)
        if (FAILED(AppendServers(policySubset, read, policy, servers))) return true;

    const std::string server = platform::Narrow(m_server.view());
    const ULONG address = AddressOf(server.c_str());
    const std::u16string name(m_server.view());
    // One matching record from any of the policies is enough to skip the scan, whatever the other
    // policies list.
    for (const ServerRecord& record : servers)
        if (ServerMatches(record, name, address)) return false;
    return true;
}

bool CConfig::typeMustBeScanned(TypeListRead read, ObjectTypeT type)
{
    std::vector<GUID> policies;
    if (FAILED(getClientPolicies(platform::Narrow(m_client.view()).c_str(), policies))) return true;
    CComPtr<IPolicies> policySubset;
    if (!policies.empty() && FAILED(GetIPoliciesRead(&policySubset))) return true;
    std::vector<LONG> types;
    for (const GUID& policy : policies)
        if (FAILED(AppendTypes(policySubset, read, policy, types))) return true;

    // A switched-off entry never matches, whatever its code.
    const ULONG wanted = static_cast<ULONG>(type);
    for (LONG entry : types) {
        const ULONG code = static_cast<ULONG>(entry);
        // An entry 0x80000005 matches neither type 5 nor type 0x80000005, because its top bit
        // rules it out before the codes are compared.
        if ((code & kTypeSwitchedOff) == 0 && code == wanted) return false;
    }
    return true;
}
