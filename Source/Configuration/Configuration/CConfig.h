// The configuration client of one connection: the connection's client and
// server texts and the configuration server, and the walk from the client
// over its groups to its policies. Policies, trusted servers and skipped
// types are read afresh on every test, so that a change made in the console
// reaches the next test at once. No lock of its own: the owner calls it under
// its own lock.
#pragma once

#include <vector>

#include "Configuration/Configuration/SubsetRecords.h"
#include "Interfaces/Common.h"
#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

class CConfig {
public:
    CConfig() = default;
    virtual ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // False when the type passes unscanned for the connection's client.
    virtual bool mustScanType(ObjectTypeT type);
    // A narrow address text as a host-order IPv4 number; 0 when it is none.
    virtual ULONG ConvertAddress(const char* text) = 0;

    // Keeps the server (with a reference) and copies of both texts.
    HRESULT Init(ICfgMgr* cfgMgr, BSTR client, BSTR server);
    // Replaces both texts, for a connection that carries one request after
    // another (the web filter sets them for every request). Null is empty.
    void SetTexts(LPCOLESTR client, LPCOLESTR server);
    // Drops the configuration server and empties both texts.
    void Release();

    // Each clears *out; E_FAIL without a configuration server; S_OK with
    // *out null when the subset has no object (an empty subset).
    HRESULT GetIGroupsRead(IGroups** out);
    HRESULT GetIPoliciesRead(IPolicies** out);
    HRESULT GetIRulvanePropertyRead(IRulvaneProperty** out);
    HRESULT GetIRulvanePropertyExRead(IRulvanePropertyEx** out);

    // The policies that apply to `client`, in group order then policy order;
    // a policy reached through two groups is listed twice. E_FAIL when a
    // read fails.
    HRESULT getClientPolicies(const char* client, std::vector<GUID>& policies);

    BSTR clientText() const { return m_client; }
    BSTR serverText() const { return m_server; }

protected:
    // The trusted-server and skipped-type tests of both protocols; they
    // differ only in the list of each policy that they read.
    bool serverMustBeScanned(configclient::ServerListRead read);
    bool typeMustBeScanned(configclient::TypeListRead read, ObjectTypeT type);

private:
    template <class I>
    HRESULT ReadSubset(ULONG subsetID, I** out);
    // The address of a text, with the warning for a text that is not one.
    ULONG AddressOf(const char* text);

    CComBSTR m_client;
    CComBSTR m_server;
    CComPtr<ICfgMgr> m_cfgMgr;
};
