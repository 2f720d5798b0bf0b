/*
 * A scripted configuration server that runs inside the test process and answers reads from a model
 * the test fills. The manager is the entry point: each request for a subset creates a new object,
 * which looks up its answers in the model at the time of the call, so a test can change them
 * between calls. Reading methods first ask the model whether they should fail. Returned strings
 * and arrays belong to the caller, who frees them with SysFreeString and CoTaskMemFree. The model
 * is only referenced and has to outlive all these objects.
 */
#include "FakeCfgMgr.h"

#include <atomic>
#include <cstdio>

namespace fakecfg {

namespace {

// Uses the COM task allocator because the caller frees the array with CoTaskMemFree. An empty list
// still gets room for one element, so a count of 0 comes with a real block that has to be freed.
// The memory is not initialised; callers fill each element they count.
template <class T>
T* Block(size_t count)
{
    return static_cast<T*>(CoTaskMemAlloc((count ? count : 1) * sizeof(T)));
}

// The length is passed on, so empty text gives an empty string to be freed, not null.
BSTR Text(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Reference counting for the fakes: deleted with the last reference.
class Counted {
public:
    // Virtual because release() deletes through this base, and the derived object has to be
    // destroyed.
    virtual ~Counted() = default;
    ULONG addRef() { return ++refs_; }
    ULONG release()
    {
        // The count is kept in a local because refs_ is gone after the delete. The atomic
        // decrement lets only one thread see 0.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    // Starts at 1 for the creator, so a new object can be handed out without another addRef.
    std::atomic<ULONG> refs_{1};
};

// Overrides the pair for all interfaces of a class at once, so they share a single count whichever
// pointer is used.
#define FAKE_UNKNOWN                                                  \
    ULONG AddRef() override { return addRef(); }                      \
    ULONG Release() override { return release(); }

// One object serves groups and policies, so a client that holds one interface gets the other
// through QueryInterface.
class GroupsPolicies final : public Counted, public IGroups, public IPolicies {
public:
    explicit GroupsPolicies(Model& model) : m_(model) {}
    FAKE_UNKNOWN
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both bases lead to an IUnknown of their own. COM tells objects apart by that pointer, so
        // it has to be the same each time; the way through IGroups is the one requestObject takes
        // too.
        if (iid == IID_IUnknown || iid == IID_IGroups) *out = static_cast<IGroups*>(this);
        else if (iid == IID_IPolicies) *out = static_cast<IPolicies*>(this);
        else return E_NOINTERFACE;
        // The pointer handed out is a new reference, which the caller has to release.
        addRef();
        return S_OK;
    }

    HRESULT getClients(LONG* count, ClientInfoT** clients) override
    {
        // A scripted failure returns before the out parameters are touched, so they keep what the
        // caller put there. The other reading methods do the same.
        if (HRESULT hr = m_.Fails("getClients"); FAILED(hr)) return hr;
        *count = static_cast<LONG>(m_.clients.size());
        *clients = Block<ClientInfoT>(m_.clients.size());
        // Each element gets strings of its own, so the caller frees those of each element and then
        // the array.
        for (size_t i = 0; i < m_.clients.size(); ++i) {
            const Client& c = m_.clients[i];
            (*clients)[i] = {c.id, c.type, Text(c.name), c.address1, c.address2, Text(u"client")};
        }
        return S_OK;
    }
    HRESULT getClientGroups(GUID clientID, LONG* count, GroupInfoT** groups) override
    {
        if (HRESULT hr = m_.Fails("getClientGroups"); FAILED(hr)) return hr;
        // Looking up an unknown id adds an empty list, so a client without groups reads as success
        // with a count of 0.
        const std::vector<GUID>& ids = m_.clientGroups[clientID];
        *count = static_cast<LONG>(ids.size());
        *groups = Block<GroupInfoT>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) (*groups)[i] = {ids[i], Text(u"group"), Text(u"")};
        return S_OK;
    }
    HRESULT getPolicies(LONG* count, PolicyInfoT** policies) override
    {
        if (HRESULT hr = m_.Fails("getPolicies"); FAILED(hr)) return hr;
        *count = static_cast<LONG>(m_.policies.size());
        *policies = Block<PolicyInfoT>(m_.policies.size());
        for (size_t i = 0; i < m_.policies.size(); ++i) (*policies)[i] = {m_.policies[i], Text(u"p"), Text(u"d")};
        return S_OK;
    }
    HRESULT getPolicyGroups(GUID policyID, LONG* count, GUID** groupIDs) override
    {
        if (HRESULT hr = m_.Fails("getPolicyGroups"); FAILED(hr)) return hr;
        const std::vector<GUID>& ids = m_.policyGroups[policyID];
        *count = static_cast<LONG>(ids.size());
        *groupIDs = Block<GUID>(ids.size());
        // Plain ids own no strings, so the array is all there is to free here.
        for (size_t i = 0; i < ids.size(); ++i) (*groupIDs)[i] = ids[i];
        return S_OK;
    }
    HRESULT getFtpServers(GUID policyID, LONG* count, ServerInfoT** servers) override
    {
        // The list is looked up before the helper checks for a scripted failure, so an unknown
        // policy gets an empty entry in either case.
        return Servers("getFtpServers", m_.ftpServers[policyID], count, servers);
    }
    HRESULT getHttpServers(GUID policyID, LONG* count, ServerInfoT** servers) override
    {
        return Servers("getHttpServers", m_.httpServers[policyID], count, servers);
    }
    HRESULT getHttpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types) override
    {
        return Types("getHttpObjectTypes", m_.httpTypes[policyID], count, types);
    }
    HRESULT getFtpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types) override
    {
        return Types("getFtpObjectTypes", m_.ftpTypes[policyID], count, types);
    }

    // Nothing else is read by the configuration client.
    HRESULT createGroup(GUID*) override { return E_NOTIMPL; }
    HRESULT deleteGroup(GUID) override { return E_NOTIMPL; }
    HRESULT setGroupInfo(GroupInfoT) override { return E_NOTIMPL; }
    HRESULT getGroupInfo(GUID, GroupInfoT*) override { return E_NOTIMPL; }
    HRESULT getDefaultGroupID(GUID*) override { return E_NOTIMPL; }
    HRESULT createClient(GUID*) override { return E_NOTIMPL; }
    HRESULT deleteClient(GUID) override { return E_NOTIMPL; }
    HRESULT setClientInfo(ClientInfoT) override { return E_NOTIMPL; }
    HRESULT getDefaultClientID(GUID*) override { return E_NOTIMPL; }
    HRESULT removeClientFromGroup(GUID, GUID) override { return E_NOTIMPL; }
    HRESULT addClientToGroup(GUID, GUID) override { return E_NOTIMPL; }
    HRESULT getGroups(LONG*, GroupInfoT**) override { return E_NOTIMPL; }
    HRESULT getGroupClients(GUID, LONG*, ClientInfoT**) override { return E_NOTIMPL; }
    HRESULT createPolicy(GUID*) override { return E_NOTIMPL; }
    HRESULT deletePolicy(GUID) override { return E_NOTIMPL; }
    HRESULT setPolicyInfo(PolicyInfoT) override { return E_NOTIMPL; }
    HRESULT getDefaultPolicyID(GUID*) override { return E_NOTIMPL; }
    HRESULT getPolicyInfo(GUID, PolicyInfoT*) override { return E_NOTIMPL; }
    HRESULT addGroupToPolicy(GUID, GUID) override { return E_NOTIMPL; }
    HRESULT removeGroupFromPolicy(GUID, GUID) override { return E_NOTIMPL; }
    HRESULT addFtpServer(GUID, ServerInfoT) override { return E_NOTIMPL; }
    HRESULT removeFtpServer(GUID, ServerInfoT) override { return E_NOTIMPL; }
    HRESULT updateFtpServer(GUID, ServerInfoT) override { return E_NOTIMPL; }
    HRESULT addHttpServer(GUID, ServerInfoT) override { return E_NOTIMPL; }
    HRESULT removeHttpServer(GUID, ServerInfoT) override { return E_NOTIMPL; }
    HRESULT updateHttpServer(GUID, ServerInfoT) override { return E_NOTIMPL; }
    HRESULT addHttpObjectType(GUID, ObjectTypeInfoT) override { return E_NOTIMPL; }
    HRESULT removeHttpObjectType(GUID, ObjectTypeInfoT) override { return E_NOTIMPL; }
    HRESULT updateHttpObjectType(GUID, ObjectTypeInfoT) override { return E_NOTIMPL; }
    HRESULT addFtpObjectType(GUID, ObjectTypeInfoT) override { return E_NOTIMPL; }
    HRESULT removeFtpObjectType(GUID, ObjectTypeInfoT) override { return E_NOTIMPL; }
    HRESULT updateFtpObjectType(GUID, ObjectTypeInfoT) override { return E_NOTIMPL; }
    HRESULT getPolicyIDs(LONG*, GUID**) override { return E_NOTIMPL; }

private:
    // Common to the FTP and HTTP lists. The method name is the key under which a failure is
    // scripted, so it has to match the public method.
    HRESULT Servers(const char* method, const std::vector<Server>& list, LONG* count, ServerInfoT** servers)
    {
        if (HRESULT hr = m_.Fails(method); FAILED(hr)) return hr;
        *count = static_cast<LONG>(list.size());
        *servers = Block<ServerInfoT>(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const Server& s = list[i];
            (*servers)[i] = {Text(u"server"), s.type, Text(s.domainName), s.address1, s.address2, 0};
        }
        return S_OK;
    }
    // Only the number differs between entries; the name is the same fixed text for each of them.
    HRESULT Types(const char* method, const std::vector<LONG>& list, LONG* count, ObjectTypeInfoT** types)
    {
        if (HRESULT hr = m_.Fails(method); FAILED(hr)) return hr;
        *count = static_cast<LONG>(list.size());
        *types = Block<ObjectTypeInfoT>(list.size());
        for (size_t i = 0; i < list.size(); ++i) (*types)[i] = {Text(u"type"), list[i]};
        return S_OK;
    }

    // A reference and not a copy, so changes the test makes show up in the next read.
    Model& m_;
};

class RulvaneProperty final : public Counted, public IRulvaneProperty {
public:
    explicit RulvaneProperty(Model& model) : m_(model) {}
    FAKE_UNKNOWN
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        // The out pointer is already null here, as COM asks for when an interface is refused.
        if (iid != IID_IUnknown && iid != IID_IRulvaneProperty) return E_NOINTERFACE;
        *out = static_cast<IRulvaneProperty*>(this);
        addRef();
        return S_OK;
    }
    HRESULT getFTPTreshold(LONG* kilobytes) override
    {
        // The key is spelled like the interface method, so a test has to script the failure under
        // "getFTPTreshold".
        if (HRESULT hr = m_.Fails("getFTPTreshold"); FAILED(hr)) return hr;
        *kilobytes = m_.ftpThreshold;
        return S_OK;
    }
    HRESULT setFTPTreshold(LONG) override { return E_NOTIMPL; }

private:
    Model& m_;
};

// The reads differ only in key and value, so they share one helper for numbers and one for pages.
class RulvanePropertyEx final : public Counted, public IRulvanePropertyEx {
public:
    explicit RulvanePropertyEx(Model& model) : m_(model) {}
    FAKE_UNKNOWN
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IRulvanePropertyEx) return E_NOINTERFACE;
        *out = static_cast<IRulvanePropertyEx*>(this);
        addRef();
        return S_OK;
    }
    HRESULT getTrickleDelay(LONG* v) override { return Number("getTrickleDelay", m_.trickleDelay, v); }
    HRESULT getKeepAliveInterval(LONG* v) override { return Number("getKeepAliveInterval", m_.keepAliveInterval, v); }
    HRESULT getHoldBackPercent(LONG* v) override { return Number("getHoldBackPercent", m_.holdBackPercent, v); }
    HRESULT getErrorPage(BSTR* page) override { return Page("getErrorPage", m_.errorPage, page); }
    HRESULT getInfectedPage(BSTR* page) override { return Page("getInfectedPage", m_.infectedPage, page); }
    HRESULT setTrickleDelay(LONG) override { return E_NOTIMPL; }
    HRESULT setKeepAliveInterval(LONG) override { return E_NOTIMPL; }
    HRESULT setHoldBackPercent(LONG) override { return E_NOTIMPL; }
    HRESULT setErrorPage(BSTR) override { return E_NOTIMPL; }
    HRESULT setInfectedPage(BSTR) override { return E_NOTIMPL; }

private:
    // The value is stored only after the failure check, so on failure the caller's variable stays
    // as it was.
    HRESULT Number(const char* method, LONG value, LONG* out)
    {
        if (HRESULT hr = m_.Fails(method); FAILED(hr)) return hr;
        *out = value;
        return S_OK;
    }
    // Each call makes a new string that the caller frees, even when the page is empty.
    HRESULT Page(const char* method, const std::u16string& value, BSTR* out)
    {
        if (HRESULT hr = m_.Fails(method); FAILED(hr)) return hr;
        *out = Text(value);
        return S_OK;
    }
    Model& m_;
};

// Hands out the subset objects. Each starts with one reference, which passes to the caller of
// requestObject.
class CfgMgr final : public Counted, public ICfgMgr {
public:
    explicit CfgMgr(Model& model) : m_(model) {}
    FAKE_UNKNOWN
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ICfgMgr) return E_NOINTERFACE;
        *out = static_cast<ICfgMgr*>(this);
        addRef();
        return S_OK;
    }
    HRESULT requestObject(ULONG subsetID, RequestTypeT type, IUnknown** object) override
    {
        *object = nullptr;
        // Counted before any check, so refused and failing requests are included. The key ends
        // with the subset's number, which lets a test count the requests for each subset
        // separately.
        ++m_.calls["requestObject:" + std::to_string(subsetID)];
        // Only reading is served; any other request type is refused with the object left null.
        if (type != requestRead) return E_INVALIDARG;
        switch (subsetID) {
        case PSS_GroupsPolicies:
            // Each subset has its own result, so a test can make one unavailable while the others
            // still work. This is separate from the failures scripted by method name.
            if (FAILED(m_.groupsPoliciesRequest)) return m_.groupsPoliciesRequest;
            *object = static_cast<IGroups*>(new GroupsPolicies(m_));
            return S_OK;
        case PSS_Rulvane:
            if (FAILED(m_.rulvaneRequest)) return m_.rulvaneRequest;
            *object = new RulvaneProperty(m_);
            return S_OK;
        case PSS_RulvaneEx:
            if (FAILED(m_.rulvaneExRequest)) return m_.rulvaneExRequest;
            *object = new RulvanePropertyEx(m_);
            return S_OK;
        default: return E_INVALIDARG;
        }
    }
    HRESULT commitObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT loadDefaultsToObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT restoreDefaults(ULONG) override { return E_NOTIMPL; }

private:
    Model& m_;
};

}  // namespace

// The same number gives the same id, so a test can name an object again without keeping its GUID.
// Id(3) has Data1 0x5EED0003 and 3 as its last byte. That byte wraps above 255, but Data1 still
// keeps the ids apart.
GUID Id(unsigned n)
{
    GUID id{};
    id.Data1 = 0x5EED0000u + n;
    id.Data4[7] = static_cast<BYTE>(n);
    return id;
}

// The first octet becomes the highest byte: octets 1, 2, 3 and 4 give 0x01020304. A first octet of
// 128 or more makes the LONG negative. Octets that cannot be read stay 0.
LONG Ip(const char* dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return static_cast<LONG>((a << 24) | (b << 16) | (c << 8) | d);
}

// The object comes with one reference that the caller owns. A smart pointer should take it over
// without adding its own, or the object is never deleted.
ICfgMgr* MakeCfgMgr(Model& model) { return new CfgMgr(model); }

}  // namespace fakecfg
