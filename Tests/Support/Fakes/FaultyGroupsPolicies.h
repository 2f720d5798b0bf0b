// The groups and policies of a real configuration server, with failures a
// test asks for: every IGroups and IPolicies call goes to a real subset
// object, but a method the test names answers E_FAIL (from its n-th call on)
// without reaching it. FaultyCfgMgr hands out such objects for subset 102
// and commits the real object behind one, so that it stands in for the
// configuration server of whoever is tested.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/Settings.h"
#include "Platform/Com/Com.h"

namespace fakes {

// The fault script and call counts, keyed by bare method name. One instance serves a FaultyCfgMgr
// and all the wrappers it hands out, so the n-th call is counted across all those objects, not per
// object.
struct SubsetFaults {
    // The calls of `method` fail from the `from`-th (1: every call).
    void Fail(const std::string& method, int from = 1)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Replaces an earlier setting but keeps the count, so calls already made matter: after 2
        // calls of getPolicies, both from = 1 and from = 3 make the very next one fail.
        failFrom[method] = from;
    }
    // Counts the call; true when it is to fail.
    bool Fails(const char* method)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Counted before the comparison, so numbering starts at 1: with from = 3, calls 1 and 2
        // pass and call 3 and later ones fail. Failing calls are counted as well.
        const int call = ++calls[method];
        const auto it = failFrom.find(method);
        return it != failFrom.end() && call >= it->second;
    }
    int Calls(const std::string& method)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Includes the calls that were made to fail; a name not seen yet reads as 0.
        return calls[method];
    }

    // Guards both maps, since wrappers used on different threads share them.
    std::mutex lock;
    std::map<std::string, int> failFrom;
    std::map<std::string, int> calls;
};

// Defines one forwarding override. params and args carry their own parentheses, so they paste in
// as the parameter list and the argument list. #method makes the key, so a test must spell the
// method exactly as the interface does. A call made to fail returns before the target is touched
// and leaves the out parameters unwritten.
#define FAKES_FORWARD(target, method, params, args)            \
    HRESULT method params override                             \
    {                                                          \
        if (faults->Fails(#method)) return E_FAIL;             \
        return target->method args;                            \
    }

// Carries both interfaces on one object, so a client that queries from IGroups to IPolicies stays
// on the wrapper and its calls remain subject to the script. FaultyCfgMgr::requestObject fills in
// the members before anyone can call it.
class FaultyGroupsPolicies : public CComObjectRootEx<CComMultiThreadModel>, public IGroups, public IPolicies {
public:
    BEGIN_COM_MAP(FaultyGroupsPolicies)
    COM_INTERFACE_ENTRY(IGroups)
    COM_INTERFACE_ENTRY(IPolicies)
    END_COM_MAP()

    CComPtr<IUnknown> real;
    // Each is the real object's own interface pointer with its own reference, the target of the
    // forwards below.
    CComPtr<IGroups> groups;
    CComPtr<IPolicies> policies;
    // Borrowed from the FaultyCfgMgr that made the wrapper and not counted, so that server must
    // outlive every call on the wrapper.
    SubsetFaults* faults = nullptr;

    // A method added to either interface needs a line here, or the class stays abstract and
    // CreateInstance no longer compiles; override catches a signature that differs.
    FAKES_FORWARD(groups, createGroup, (GUID * id), (id))
    FAKES_FORWARD(groups, deleteGroup, (GUID id), (id))
    FAKES_FORWARD(groups, setGroupInfo, (GroupInfoT info), (info))
    FAKES_FORWARD(groups, getGroupInfo, (GUID id, GroupInfoT* info), (id, info))
    FAKES_FORWARD(groups, getDefaultGroupID, (GUID * id), (id))
    FAKES_FORWARD(groups, createClient, (GUID * id), (id))
    FAKES_FORWARD(groups, deleteClient, (GUID id), (id))
    FAKES_FORWARD(groups, setClientInfo, (ClientInfoT info), (info))
    FAKES_FORWARD(groups, getDefaultClientID, (GUID * id), (id))
    FAKES_FORWARD(groups, removeClientFromGroup, (GUID group, GUID client), (group, client))
    FAKES_FORWARD(groups, addClientToGroup, (GUID group, GUID client), (group, client))
    FAKES_FORWARD(groups, getGroups, (LONG * count, GroupInfoT** out), (count, out))
    FAKES_FORWARD(groups, getGroupClients, (GUID id, LONG* count, ClientInfoT** out), (id, count, out))
    FAKES_FORWARD(groups, getClients, (LONG * count, ClientInfoT** out), (count, out))
    FAKES_FORWARD(groups, getClientGroups, (GUID id, LONG* count, GroupInfoT** out), (id, count, out))

    FAKES_FORWARD(policies, createPolicy, (GUID * id), (id))
    FAKES_FORWARD(policies, deletePolicy, (GUID id), (id))
    FAKES_FORWARD(policies, setPolicyInfo, (PolicyInfoT info), (info))
    FAKES_FORWARD(policies, getDefaultPolicyID, (GUID * id), (id))
    FAKES_FORWARD(policies, getPolicies, (LONG * count, PolicyInfoT** out), (count, out))
    FAKES_FORWARD(policies, getPolicyInfo, (GUID id, PolicyInfoT* info), (id, info))
    FAKES_FORWARD(policies, getPolicyGroups, (GUID id, LONG* count, GUID** out), (id, count, out))
    FAKES_FORWARD(policies, getFtpServers, (GUID id, LONG* count, ServerInfoT** out), (id, count, out))
    FAKES_FORWARD(policies, getHttpServers, (GUID id, LONG* count, ServerInfoT** out), (id, count, out))
    FAKES_FORWARD(policies, getHttpObjectTypes, (GUID id, LONG* count, ObjectTypeInfoT** out), (id, count, out))
    FAKES_FORWARD(policies, getFtpObjectTypes, (GUID id, LONG* count, ObjectTypeInfoT** out), (id, count, out))
    FAKES_FORWARD(policies, addGroupToPolicy, (GUID policy, GUID group), (policy, group))
    FAKES_FORWARD(policies, removeGroupFromPolicy, (GUID policy, GUID group), (policy, group))
    FAKES_FORWARD(policies, addFtpServer, (GUID policy, ServerInfoT server), (policy, server))
    FAKES_FORWARD(policies, removeFtpServer, (GUID policy, ServerInfoT server), (policy, server))
    FAKES_FORWARD(policies, updateFtpServer, (GUID policy, ServerInfoT server), (policy, server))
    FAKES_FORWARD(policies, addHttpServer, (GUID policy, ServerInfoT server), (policy, server))
    FAKES_FORWARD(policies, removeHttpServer, (GUID policy, ServerInfoT server), (policy, server))
    FAKES_FORWARD(policies, updateHttpServer, (GUID policy, ServerInfoT server), (policy, server))
    FAKES_FORWARD(policies, addHttpObjectType, (GUID policy, ObjectTypeInfoT type), (policy, type))
    FAKES_FORWARD(policies, removeHttpObjectType, (GUID policy, ObjectTypeInfoT type), (policy, type))
    FAKES_FORWARD(policies, updateHttpObjectType, (GUID policy, ObjectTypeInfoT type), (policy, type))
    FAKES_FORWARD(policies, addFtpObjectType, (GUID policy, ObjectTypeInfoT type), (policy, type))
    FAKES_FORWARD(policies, removeFtpObjectType, (GUID policy, ObjectTypeInfoT type), (policy, type))
    FAKES_FORWARD(policies, updateFtpObjectType, (GUID policy, ObjectTypeInfoT type), (policy, type))
    FAKES_FORWARD(policies, getPolicyIDs, (LONG * count, GUID** out), (count, out))
};

#undef FAKES_FORWARD

// Wraps on the way out and unwraps on the way in: requestObject records which real object stands
// behind each wrapper, and RealOf looks it up when the client passes the wrapper back. The member
// real must be set before the first call.
class FaultyCfgMgr : public CComObjectRootEx<CComMultiThreadModel>, public ICfgMgr {
public:
    BEGIN_COM_MAP(FaultyCfgMgr)
    COM_INTERFACE_ENTRY(ICfgMgr)
    END_COM_MAP()

    CComPtr<ICfgMgr> real;
    SubsetFaults faults;

    HRESULT requestObject(ULONG subset, RequestTypeT type, IUnknown** object) override
    {
        // Counts requests for every subset, not just the wrapped one, so a request for another
        // subset also moves the count towards the scripted failure.
        if (faults.Fails("requestObject")) return E_FAIL;
        HRESULT hr = real->requestObject(subset, type, object);
        // Objects of other subsets go out unwrapped, which is why RealOf must also accept objects
        // it does not know.
        if (FAILED(hr) || subset != PSS_GroupsPolicies) return hr;
        CComObject<FaultyGroupsPolicies>* wrapper = nullptr;
        hr = CComObject<FaultyGroupsPolicies>::CreateInstance(&wrapper);
        if (FAILED(hr)) return hr;
        // CreateInstance gives an object with a reference count of zero; this first reference
        // keeps it alive until Detach passes it to the caller.
        CComPtr<IUnknown> held(wrapper->GetUnknown());
        // Attach takes over the reference that the real server gave the caller, without adding
        // one, so the out pointer is cleared next and the wrapper becomes the owner.
        wrapper->real.Attach(*object);
        *object = nullptr;
        wrapper->real.QueryInterface(&wrapper->groups);
        wrapper->real.QueryInterface(&wrapper->policies);
        wrapper->faults = &faults;
        {
            // A wrapper's address comes back only after it died: an entry
            // left at this address is a dead wrapper's, whose real object a
            // commit must not take for this one's.
            std::lock_guard<std::mutex> guard(lock_);
            std::erase_if(wrappers_, [&](const auto& entry) { return entry.first == held.p; });
            // Stores the IUnknown identity, the pointer RealOf compares with. The entry's
            // reference keeps the real object alive even after its wrapper died, until the address
            // is used again or this server goes away.
            wrappers_.emplace_back(held.p, wrapper->real);
        }
        *object = held.Detach();
        return S_OK;
    }
    HRESULT commitObject(IUnknown* object) override
    {
        if (faults.Fails("commitObject")) return E_FAIL;
        // The real server is given its own object, never the wrapper, whose type it did not make.
        return real->commitObject(RealOf(object));
    }
    // Translated like a commit, but neither this nor restoreDefaults consults the fault script.
    HRESULT loadDefaultsToObject(IUnknown* object) override { return real->loadDefaultsToObject(RealOf(object)); }
    HRESULT restoreDefaults(ULONG subset) override { return real->restoreDefaults(subset); }

private:
    // The real object behind one of the wrappers (the object itself otherwise).
    IUnknown* RealOf(IUnknown* object)
    {
        // The wrapper's IGroups and IPolicies pointers differ in value, but COM gives the same
        // IUnknown for both, so the lookup works whichever one the client passes. A null object
        // leaves the identity null, matches no entry and is returned as null.
        CComPtr<IUnknown> identity;
        if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        std::lock_guard<std::mutex> guard(lock_);
        // The pointer returned is not counted; the table entry holds the reference that keeps it
        // valid during the caller's use.
        for (const auto& [wrapper, inner] : wrappers_)
            if (wrapper == identity.p) return inner;
        return object;
    }

    // Guards the table alone. It is released before RealOf's caller goes on to the real server.
    std::mutex lock_;
    // Uncounted wrapper identities, each with its real object (counted).
    std::vector<std::pair<IUnknown*, CComPtr<IUnknown>>> wrappers_;
};

}  // namespace fakes
