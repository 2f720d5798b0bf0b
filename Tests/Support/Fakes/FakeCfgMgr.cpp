/*
 * Answers configuration reads from a scripted model in memory. A request is counted, checked
 * against the model's scripted result and answered with a new subset object that shares the model.
 * The subset's getters read the model when they are called, so a test may change it between two
 * calls. In a getter the model's lock is held while Called counts the call and gives the scripted
 * failure, and the out parameters are filled only after that, so a failed getter leaves them as
 * they were. The editing methods answer E_NOTIMPL.
 */
#include "FakeCfgMgr.h"

#include <cstdio>

#include "Common/Codes/ResultCodes.h"

namespace fakes {
namespace {

template <class T>
T* Block(size_t count)
{
    // A count of zero still allocates room for one element, so an empty list comes with a valid
    // pointer that the receiver can free like any other. The memory is not initialised, so the
    // callers must assign every element they count.
    return static_cast<T*>(CoTaskMemAlloc((count ? count : 1) * sizeof(T)));
}

// The length is passed explicitly, so characters after an embedded null are kept and an empty
// string becomes an empty BSTR, not a null pointer. Each call makes a new string that the receiver
// has to free.
BSTR Text(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

using Guard = std::lock_guard<std::mutex>;

// Groups and policies are one object with two interfaces, so a caller that was handed IGroups can
// query it for IPolicies.
class GroupsPolicies final : public FakeObject<IGroups, IPolicies> {
public:
    explicit GroupsPolicies(std::shared_ptr<CfgModel> model) : m_(std::move(model)) {}

    HRESULT getClients(LONG* count, ClientInfoT** clients) override
    {
        // The lock is held to the end of the getter, so the count and the array describe the same
        // state even when another thread changes the model under the same lock.
        Guard guard(m_->lock);
        // The name given here is the key a test uses in failures and calls, so it must stay equal
        // to the method's name.
        if (HRESULT hr = m_->Called("getClients"); FAILED(hr)) return hr;
        *count = static_cast<LONG>(m_->clients.size());
        *clients = Block<ClientInfoT>(m_->clients.size());
        for (size_t i = 0; i < m_->clients.size(); ++i) {
            const CfgClient& c = m_->clients[i];
            (*clients)[i] = {c.id, c.type, Text(c.name), c.address1, c.address2, Text(u"client")};
        }
        return S_OK;
    }
    HRESULT getClientGroups(GUID clientID, LONG* count, GroupInfoT** groups) override
    {
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called("getClientGroups"); FAILED(hr)) return hr;
        // An id without an entry gets an empty list here, so an unknown client answers S_OK with a
        // count of 0 and not an error. The lookup may insert into the map, which is one more
        // reason to hold the lock.
        const std::vector<GUID>& ids = m_->clientGroups[clientID];
        *count = static_cast<LONG>(ids.size());
        *groups = Block<GroupInfoT>(ids.size());
        // Only the ids come from the model. The name is a fixed text and is not looked up in the
        // model's groups, so a test can't expect the names that getGroups gives.
        for (size_t i = 0; i < ids.size(); ++i) (*groups)[i] = {ids[i], Text(u"group"), Text(u"")};
        return S_OK;
    }
    HRESULT getGroups(LONG* count, GroupInfoT** groups) override
    {
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called("getGroups"); FAILED(hr)) return hr;
        *count = static_cast<LONG>(m_->groups.size());
        *groups = Block<GroupInfoT>(m_->groups.size());
        for (size_t i = 0; i < m_->groups.size(); ++i) {
            const CfgGroup& g = m_->groups[i];
            (*groups)[i] = {g.id, Text(g.name), Text(g.description)};
        }
        return S_OK;
    }
    HRESULT getPolicies(LONG* count, PolicyInfoT** policies) override
    {
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called("getPolicies"); FAILED(hr)) return hr;
        *count = static_cast<LONG>(m_->policies.size());
        *policies = Block<PolicyInfoT>(m_->policies.size());
        // Policies are plain ids in the model; name and description are placeholders, allocated
        // anew for each item because the receiver frees them one by one.
        for (size_t i = 0; i < m_->policies.size(); ++i) (*policies)[i] = {m_->policies[i], Text(u"p"), Text(u"d")};
        return S_OK;
    }
    HRESULT getPolicyGroups(GUID policyID, LONG* count, GUID** groupIDs) override
    {
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called("getPolicyGroups"); FAILED(hr)) return hr;
        // As with the clients, a policy without an entry answers an empty list and S_OK.
        const std::vector<GUID>& ids = m_->policyGroups[policyID];
        *count = static_cast<LONG>(ids.size());
        *groupIDs = Block<GUID>(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) (*groupIDs)[i] = ids[i];
        return S_OK;
    }
    HRESULT getFtpServers(GUID policyID, LONG* count, ServerInfoT** servers) override
    {
        // The FTP and HTTP getters differ only in the map they read and the name they count under,
        // so both are passed to one helper, the map as a pointer to member.
        return Servers("getFtpServers", &CfgModel::ftpServers, policyID, count, servers);
    }
    HRESULT getHttpServers(GUID policyID, LONG* count, ServerInfoT** servers) override
    {
        return Servers("getHttpServers", &CfgModel::httpServers, policyID, count, servers);
    }
    HRESULT getHttpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types) override
    {
        return Types("getHttpObjectTypes", &CfgModel::httpTypes, policyID, count, types);
    }
    HRESULT getFtpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types) override
    {
        return Types("getFtpObjectTypes", &CfgModel::ftpTypes, policyID, count, types);
    }

    // The editing side belongs to the console: not scripted.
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
    HRESULT Servers(const char* method, GuidMap<std::vector<CfgServer>> CfgModel::*lists, GUID policyID, LONG* count,
                    ServerInfoT** servers)
    {
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called(method); FAILED(hr)) return hr;
        // The outer parentheses are needed because the index operator binds tighter than the
        // pointer-to-member operator. A policy without servers gets an empty list here.
        const std::vector<CfgServer>& list = ((*m_).*lists)[policyID];
        *count = static_cast<LONG>(list.size());
        *servers = Block<ServerInfoT>(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            // The domain name and both addresses are handed out together whatever the server's
            // type is; it is up to the test to fill the ones that fit.
            const CfgServer& s = list[i];
            (*servers)[i] = {Text(u"server"), s.type, Text(s.domainName), s.address1, s.address2, 0};
        }
        return S_OK;
    }
    HRESULT Types(const char* method, GuidMap<std::vector<LONG>> CfgModel::*lists, GUID policyID, LONG* count,
                  ObjectTypeInfoT** types)
    {
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called(method); FAILED(hr)) return hr;
        const std::vector<LONG>& list = ((*m_).*lists)[policyID];
        *count = static_cast<LONG>(list.size());
        *types = Block<ObjectTypeInfoT>(list.size());
        // The number comes from the model, the description is the same fixed text for each type.
        for (size_t i = 0; i < list.size(); ++i) (*types)[i] = {Text(u"type"), list[i]};
        return S_OK;
    }

    std::shared_ptr<CfgModel> m_;
};

// The scalar subsets: each getter answers its field of the model.
class Scalars final : public FakeObject<IRulvaneProperty, IRulvanePropertyEx, IObjectStoreCfg, IScanMgrCfg> {
public:
    // One class serves four interfaces; the id given here decides which of them an instance admits
    // to, as Answers applies it.
    Scalars(std::shared_ptr<CfgModel> model, REFIID only) : m_(std::move(model)), only_(only) {}

    // The field is passed by reference, so its value is read inside Get under the lock. Passed by
    // value it would be copied before the lock is taken.
    HRESULT getFTPTreshold(LONG* kilobytes) override { return Get("getFTPTreshold", m_->ftpThreshold, kilobytes); }
    HRESULT getTrickleDelay(LONG* v) override { return Get("getTrickleDelay", m_->trickleDelay, v); }
    HRESULT getKeepAliveInterval(LONG* v) override { return Get("getKeepAliveInterval", m_->keepAliveInterval, v); }
    HRESULT getHoldBackPercent(LONG* v) override { return Get("getHoldBackPercent", m_->holdBackPercent, v); }
    // The field is a u16string and the out parameter a BSTR pointer, so the template can't match
    // and the overload that allocates a BSTR is chosen.
    HRESULT getErrorPage(BSTR* page) override { return Get("getErrorPage", m_->errorPage, page); }
    HRESULT getInfectedPage(BSTR* page) override { return Get("getInfectedPage", m_->infectedPage, page); }
    HRESULT getStoreFolder(BSTR* folder) override { return Get("getStoreFolder", m_->storeFolder, folder); }
    HRESULT getBasesFolder(BSTR* folder) override { return Get("getBasesFolder", m_->basesFolder, folder); }
    HRESULT getTempFolder(BSTR* folder) override { return Get("getTempFolder", m_->tempFolder, folder); }
    HRESULT getQueueSize(ULONG* size) override { return Get("getQueueSize", m_->queueSize, size); }
    HRESULT getThreadCount(ULONG* count) override { return Get("getThreadCount", m_->threadCount, count); }
    HRESULT getScanOptions(ULONG* options) override { return Get("getScanOptions", m_->scanOptions, options); }

    // The editing side belongs to the console: not scripted.
    HRESULT setFTPTreshold(LONG) override { return E_NOTIMPL; }
    HRESULT setTrickleDelay(LONG) override { return E_NOTIMPL; }
    HRESULT setKeepAliveInterval(LONG) override { return E_NOTIMPL; }
    HRESULT setHoldBackPercent(LONG) override { return E_NOTIMPL; }
    HRESULT setErrorPage(BSTR) override { return E_NOTIMPL; }
    HRESULT setInfectedPage(BSTR) override { return E_NOTIMPL; }
    HRESULT setStoreFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT setBasesFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT setTempFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT setQueueSize(ULONG) override { return E_NOTIMPL; }
    HRESULT setThreadCount(ULONG) override { return E_NOTIMPL; }
    HRESULT setScanOptions(ULONG) override { return E_NOTIMPL; }

protected:
    // Each subset answers its own interface only, as the real server's do
    // (the scanner's and the store's are one object there too).
    bool Answers(REFIID iid) const override
    {
        if (iid == IID_IUnknown || iid == only_) return true;
        // This goes one way only: the scanner manager's object also answers the store's interface,
        // but an object requested as the store refuses the scanner's.
        return only_ == IID_IScanMgrCfg && iid == IID_IObjectStoreCfg;
    }

private:
    template <class V>
    HRESULT Get(const char* method, const V& value, V* out)
    {
        // A null pointer is refused before Called, so such a call is neither counted nor given the
        // scripted failure.
        if (!out) return E_POINTER;
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called(method); FAILED(hr)) return hr;
        *out = value;
        return S_OK;
    }
    HRESULT Get(const char* method, const std::u16string& value, BSTR* out)
    {
        if (!out) return E_POINTER;
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called(method); FAILED(hr)) return hr;
        *out = Text(value);
        // Text gives an empty string a valid BSTR, so null can only mean that the allocation
        // failed.
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    std::shared_ptr<CfgModel> m_;
    // A copy of the id and not a reference, so it does not depend on the lifetime of the
    // constructor's argument.
    const IID only_;
};

class Schedule final : public FakeObject<IScheduleCfg> {
public:
    explicit Schedule(std::shared_ptr<CfgModel> model) : m_(std::move(model)) {}
    HRESULT getSchedule(LONG* count, ScheduleItemT** items) override
    {
        // Checked before the count, as in Scalars, so a call with a null pointer leaves no trace
        // in the model.
        if (!count || !items) return E_POINTER;
        Guard guard(m_->lock);
        if (HRESULT hr = m_->Called("getSchedule"); FAILED(hr)) return hr;
        *count = static_cast<LONG>(m_->schedule.size());
        *items = Block<ScheduleItemT>(m_->schedule.size());
        for (size_t i = 0; i < m_->schedule.size(); ++i) (*items)[i] = m_->schedule[i];
        return S_OK;
    }
    HRESULT setSchedule(LONG, ScheduleItemT*) override { return E_NOTIMPL; }

private:
    std::shared_ptr<CfgModel> m_;
};

// The subset object: its own interface as the object's identity.
template <class I>
HRESULT Hand(I* subset, IUnknown** object)
{
    *object = static_cast<I*>(subset);
    return S_OK;
}

}  // namespace

HRESULT FakeCfgMgr::requestObject(ULONG subsetID, RequestTypeT type, IUnknown** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT request = S_OK;
    {
        // The lock covers the counter and the reading of the scripted result; the subset object is
        // made after it is released.
        Guard guard(model_->lock);
        // Counted before the request is judged, so refused and unknown requests count too. A
        // request for subset 104 is found under "requestObject:104".
        ++model_->calls["requestObject:" + std::to_string(subsetID)];
        switch (subsetID) {
        case PSS_Rulvane: request = model_->rulvaneRequest; break;
        case PSS_RulvaneEx: request = model_->rulvaneExRequest; break;
        case PSS_GroupsPolicies: request = model_->groupsPoliciesRequest; break;
        case PSS_Store: request = model_->storeRequest; break;
        case PSS_ScannerMgr: request = model_->scannerRequest; break;
        case PSS_Schedule: request = model_->scheduleRequest; break;
        default: return CFG_E_NOOBJECT;
        }
    }
    // Only reading is offered. An unknown subset has already answered CFG_E_NOOBJECT by now, and a
    // wrong request type wins over a scripted failure.
    if (type != requestRead) return E_INVALIDARG;
    if (FAILED(request)) return request;
    switch (subsetID) {
    case PSS_GroupsPolicies: return Hand<IGroups>(new GroupsPolicies(model_), object);
    case PSS_Rulvane: return Hand<IRulvaneProperty>(new Scalars(model_, IID_IRulvaneProperty), object);
    case PSS_RulvaneEx: return Hand<IRulvanePropertyEx>(new Scalars(model_, IID_IRulvanePropertyEx), object);
    case PSS_Store: return Hand<IObjectStoreCfg>(new Scalars(model_, IID_IObjectStoreCfg), object);
    case PSS_Schedule: return Hand<IScheduleCfg>(new Schedule(model_), object);
    // Only PSS_ScannerMgr gets here, because the first switch has returned for every id it does
    // not list. A new subset must be added to both switches, or it would be served as the scanner
    // manager.
    default: return Hand<IScanMgrCfg>(new Scalars(model_, IID_IScanMgrCfg), object);
    }
}

GUID Id(unsigned n)
{
    GUID id{};
    // Id(3) starts with 5EED0003 and ends in 03. The last byte wraps at 256, but Data1 still
    // differs, so the ids stay distinct.
    id.Data1 = 0x5EED0000u + n;
    id.Data4[7] = static_cast<BYTE>(n);
    return id;
}

LONG Ip(const char* dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return static_cast<LONG>((a << 24) | (b << 16) | (c << 8) | d);
}

}  // namespace fakes
