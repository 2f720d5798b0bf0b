/*
 * Answers COM calls about groups, clients and policies from one GroupsPoliciesData. Reads of
 * stored data run a lambda through Read, which looks up a named entry with the gp::Find functions
 * and copies it into the caller's record with a Fill function; the matching Clear function frees
 * the strings of a record that was filled halfway. Changes first turn the caller's BSTRs into
 * std::u16string, then go through Change102 to Apply as a closure that owns copies of its
 * arguments. The server and type lists share two readers and two changers, steered by a list
 * number and an operation number.
 */
#include "Outside/Settings/GroupsPoliciesSubset.h"

#include "Outside/Settings/GroupsPoliciesEditor.h"

namespace settings {
namespace {

// Unscoped on purpose of use: the values convert to the plain int that ServerChange and TypeChange
// take, since the class header declares no such type.
enum Operation { kAdd, kRemove, kUpdate };

// The Fill functions return false when a string came back null, and they don't free what they did
// allocate. Whoever gets false must call the matching Clear. Both strings are attempted before the
// test, so either one may be the null one.
bool FillGroup(GroupInfoT& r, const GroupEntry& g)
{
    r.id = g.id;
    r.name = NewBstr(g.name);
    r.description = NewBstr(g.description);
    return r.name && r.description;
}
// Works on a record with one string set and the other null, because SysFreeString ignores null.
// Nulling the pointers afterwards keeps the caller from freeing them a second time. The id stays
// as it was.
void ClearGroup(GroupInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.description);
    r.name = r.description = nullptr;
}

// Same contract as FillGroup: false leaves the record half filled for ClearPolicy.
bool FillPolicy(PolicyInfoT& r, const PolicyEntry& p)
{
    r.id = p.id;
    r.name = NewBstr(p.name);
    r.description = NewBstr(p.description);
    return r.name && r.description;
}
void ClearPolicy(PolicyInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.description);
    r.name = r.description = nullptr;
}

// The stored type is a plain number, so it is cast to the interface's enum without a range check;
// a number outside the enum reaches the caller unchanged.
bool FillClient(ClientInfoT& r, const ClientEntry& c)
{
    r.id = c.id;
    r.type = static_cast<ClientTypeT>(c.type);
    r.address1 = c.address1;
    r.address2 = c.address2;
    r.name = NewBstr(c.name);
    r.description = NewBstr(c.description);
    return r.name && r.description;
}
void ClearClient(ClientInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.description);
    r.name = r.description = nullptr;
}

// The numeric fields are set before the two allocations, so a false result concerns the strings
// alone and ClearServer has nothing else to undo.
bool FillServer(ServerInfoT& r, const ServerEntry& s)
{
    r.type = static_cast<ServerTypeT>(s.type);
    r.address1 = s.address1;
    r.address2 = s.address2;
    r.reserved = s.reserved;
    r.name = NewBstr(s.name);
    r.domainName = NewBstr(s.domainName);
    return r.name && r.domainName;
}
void ClearServer(ServerInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.domainName);
    r.name = r.domainName = nullptr;
}

// The one string is the sole resource here; type is copied as it is.
bool FillType(ObjectTypeInfoT& r, const ObjectTypeEntry& t)
{
    r.type = t.type;
    r.name = NewBstr(t.name);
    return r.name != nullptr;
}
void ClearType(ObjectTypeInfoT& r)
{
    SysFreeString(r.name);
    r.name = nullptr;
}

// Gives GUID lists the same shape as the record lists, so that ArrayOut can serve both. It can't
// fail, as nothing is allocated.
bool FillId(GUID& r, const GUID& id)
{
    r = id;
    return true;
}
// Empty because a GUID owns nothing; it exists to pair with FillId in calls to ArrayOut.
void ClearId(GUID&) {}

// A record's strings may be null (empty) BSTRs.
bool ServerIn(const ServerInfoT& in, ServerEntry& out)
{
    // The numbers are taken as given. The conversion of the two strings alone decides the result,
    // and on false the entry may be partly written, so ServerChange drops it.
    out.type = in.type;
    out.address1 = in.address1;
    out.address2 = in.address2;
    out.reserved = in.reserved;
    return TextIn(in.name, out.name) && TextIn(in.domainName, out.domainName);
}

}  // namespace

// Narrows an operation on subset 102 to the whole-settings form that Apply takes. The change is
// captured by value because a write object runs it again at commit, long after this call has
// returned. For the same reason the closures passed in here must not hold references to locals or
// the caller's BSTRs.
HRESULT CGroupsPoliciesSubset::Change102(std::function<HRESULT(GroupsPoliciesData&)> change)
{
    return Apply([change](SettingsData& d) { return change(d.groupsPolicies); });
}

// Shared by createGroup, createClient and createPolicy, which differ in the gp function they pass
// as create.
HRESULT CGroupsPoliciesSubset::NewId(GUID* out, HRESULT (*create)(GroupsPoliciesData&, const GUID&))
{
    if (!out) return E_POINTER;
    // The id is made once, outside the operation. Were it made inside, the second run at commit
    // would create an entry under a different id from the one the caller was given.
    GUID id{};
    HRESULT hr = CoCreateGuid(&id);
    if (FAILED(hr)) return hr;
    hr = Change102([id, create](GroupsPoliciesData& d) { return create(d, id); });
    // Written on success alone, so after a failure the caller's variable still has its old value.
    if (SUCCEEDED(hr)) *out = id;
    return hr;
}

// ---- IGroups --------------------------------------------------------------

HRESULT CGroupsPoliciesSubset::createGroup(GUID* groupID) { return NewId(groupID, gp::CreateGroup); }

HRESULT CGroupsPoliciesSubset::deleteGroup(GUID groupID)
{
    return Change102([groupID](GroupsPoliciesData& d) { return gp::DeleteGroup(d, groupID); });
}

// Name and description are replaced together; to change one, the caller must send the other's
// present text as well.
HRESULT CGroupsPoliciesSubset::setGroupInfo(GroupInfoT info)
{
    std::u16string name, description;
    if (!TextIn(info.name, name) || !TextIn(info.description, description)) return E_INVALIDARG;
    // Copied out so that the closure captures the id and the two converted strings, and not info,
    // whose BSTR pointers belong to the caller.
    const GUID id = info.id;
    return Change102([=](GroupsPoliciesData& d) { return gp::SetGroupInfo(d, id, name, description); });
}

// Zeroing the record first means that a caller who gets NotFound sees null strings, not leftovers
// that it might free.
HRESULT CGroupsPoliciesSubset::getGroupInfo(GUID groupID, GroupInfoT* info)
{
    if (!info) return E_POINTER;
    *info = {};
    return Read([&](const SettingsData& d) {
        // The cast is needed because FindGroup takes non-const data; the lambda uses the pointer
        // for reading only.
        GroupEntry* g = gp::FindGroup(const_cast<GroupsPoliciesData&>(d.groupsPolicies), groupID);
        if (!g) return gp::NotFound();
        if (FillGroup(*info, *g)) return S_OK;
        // Frees whichever string was allocated, so the caller has nothing to free after
        // E_OUTOFMEMORY.
        ClearGroup(*info);
        return E_OUTOFMEMORY;
    });
}

// The id is a constant, so this answers without Read and doesn't depend on the stored data.
HRESULT CGroupsPoliciesSubset::getDefaultGroupID(GUID* groupID)
{
    if (!groupID) return E_POINTER;
    *groupID = kDefaultGroupID;
    return S_OK;
}

HRESULT CGroupsPoliciesSubset::createClient(GUID* clientID) { return NewId(clientID, gp::CreateClient); }

HRESULT CGroupsPoliciesSubset::deleteClient(GUID clientID)
{
    return Change102([clientID](GroupsPoliciesData& d) { return gp::DeleteClient(d, clientID); });
}

// Fills a ClientEntry up front and captures it whole; a string that can't be converted ends the
// call before any change is applied.
HRESULT CGroupsPoliciesSubset::setClientInfo(ClientInfoT info)
{
    ClientEntry client;
    client.id = info.id;
    client.type = info.type;
    client.address1 = info.address1;
    client.address2 = info.address2;
    if (!TextIn(info.name, client.name) || !TextIn(info.description, client.description)) return E_INVALIDARG;
    return Change102([client](GroupsPoliciesData& d) { return gp::SetClientInfo(d, client); });
}

HRESULT CGroupsPoliciesSubset::getDefaultClientID(GUID* clientID)
{
    if (!clientID) return E_POINTER;
    *clientID = DefaultClient();
    return S_OK;
}

HRESULT CGroupsPoliciesSubset::removeClientFromGroup(GUID groupID, GUID clientID)
{
    return Change102([=](GroupsPoliciesData& d) { return gp::RemoveClientFromGroup(d, groupID, clientID); });
}

HRESULT CGroupsPoliciesSubset::addClientToGroup(GUID groupID, GUID clientID)
{
    return Change102([=](GroupsPoliciesData& d) { return gp::AddClientToGroup(d, groupID, clientID); });
}

HRESULT CGroupsPoliciesSubset::getGroups(LONG* count, GroupInfoT** groups)
{
    return Read([&](const SettingsData& d) { return ArrayOut(d.groupsPolicies.groups, count, groups, FillGroup, ClearGroup); });
}

// Resolves the group's member ids to client records, in the order in which the group lists them.
HRESULT CGroupsPoliciesSubset::getGroupClients(GUID groupID, LONG* count, ClientInfoT** clients)
{
    // The outputs are cleared here because the NotFound path returns before ArrayOut is reached.
    if (!count || !clients) return E_POINTER;
    *count = 0;
    *clients = nullptr;
    return Read([&](const SettingsData& d) {
        auto& data = const_cast<GroupsPoliciesData&>(d.groupsPolicies);
        GroupEntry* g = gp::FindGroup(data, groupID);
        if (!g) return gp::NotFound();
        std::vector<ClientEntry> members;
        // An id without a client entry is skipped. If the group lists three ids and one has no
        // entry, ArrayOut receives two records and no error is raised.
        for (const GUID& id : g->clients)
            if (ClientEntry* c = gp::FindClient(data, id)) members.push_back(*c);
        return ArrayOut(members, count, clients, FillClient, ClearClient);
    });
}

HRESULT CGroupsPoliciesSubset::getClients(LONG* count, ClientInfoT** clients)
{
    return Read([&](const SettingsData& d) { return ArrayOut(d.groupsPolicies.clients, count, clients, FillClient, ClearClient); });
}

// Membership is stored in the groups, so finding a client's groups takes a scan of every group's
// member list. An unknown clientID is not an error here: nothing matches and ArrayOut gets an
// empty list, whereas getGroupClients answers NotFound for an unknown group.
HRESULT CGroupsPoliciesSubset::getClientGroups(GUID clientID, LONG* count, GroupInfoT** groups)
{
    return Read([&](const SettingsData& d) {
        std::vector<GroupEntry> found;
        for (const GroupEntry& g : d.groupsPolicies.groups)
            for (const GUID& member : g.clients)
                if (member == clientID) found.push_back(g);
        return ArrayOut(found, count, groups, FillGroup, ClearGroup);
    });
}

// ---- IPolicies ------------------------------------------------------------

HRESULT CGroupsPoliciesSubset::createPolicy(GUID* policyID) { return NewId(policyID, gp::CreatePolicy); }

HRESULT CGroupsPoliciesSubset::deletePolicy(GUID policyID)
{
    return Change102([policyID](GroupsPoliciesData& d) { return gp::DeletePolicy(d, policyID); });
}

// Follows setGroupInfo: convert both texts, then capture copies for the later run at commit.
HRESULT CGroupsPoliciesSubset::setPolicyInfo(PolicyInfoT info)
{
    std::u16string name, description;
    if (!TextIn(info.name, name) || !TextIn(info.description, description)) return E_INVALIDARG;
    const GUID id = info.id;
    return Change102([=](GroupsPoliciesData& d) { return gp::SetPolicyInfo(d, id, name, description); });
}

HRESULT CGroupsPoliciesSubset::getDefaultPolicyID(GUID* policyID)
{
    if (!policyID) return E_POINTER;
    *policyID = kDefaultPolicyID;
    return S_OK;
}

HRESULT CGroupsPoliciesSubset::getPolicies(LONG* count, PolicyInfoT** policies)
{
    return Read([&](const SettingsData& d) {
        return ArrayOut(d.groupsPolicies.policies, count, policies, FillPolicy, ClearPolicy);
    });
}

// Same order as getGroupInfo: zero the record, look the policy up, and clear again if a string
// could not be allocated.
HRESULT CGroupsPoliciesSubset::getPolicyInfo(GUID policyID, PolicyInfoT* info)
{
    if (!info) return E_POINTER;
    *info = {};
    return Read([&](const SettingsData& d) {
        PolicyEntry* p = gp::FindPolicy(const_cast<GroupsPoliciesData&>(d.groupsPolicies), policyID);
        if (!p) return gp::NotFound();
        if (FillPolicy(*info, *p)) return S_OK;
        ClearPolicy(*info);
        return E_OUTOFMEMORY;
    });
}

// Returns the group ids as the policy stores them, without checking that such groups exist;
// getGroupInfo on an id tells that.
HRESULT CGroupsPoliciesSubset::getPolicyGroups(GUID policyID, LONG* count, GUID** groupIDs)
{
    if (!count || !groupIDs) return E_POINTER;
    *count = 0;
    *groupIDs = nullptr;
    return Read([&](const SettingsData& d) {
        PolicyEntry* p = gp::FindPolicy(const_cast<GroupsPoliciesData&>(d.groupsPolicies), policyID);
        if (!p) return gp::NotFound();
        return ArrayOut(p->groups, count, groupIDs, FillId, ClearId);
    });
}

// Serves both server lists. The number must be one of the ServerList values, since the pointer
// from gp::Servers is dereferenced without a test.
HRESULT CGroupsPoliciesSubset::ServersOut(GUID policyID, int list, LONG* count, ServerInfoT** servers)
{
    if (!count || !servers) return E_POINTER;
    *count = 0;
    *servers = nullptr;
    return Read([&](const SettingsData& d) {
        PolicyEntry* p = gp::FindPolicy(const_cast<GroupsPoliciesData&>(d.groupsPolicies), policyID);
        if (!p) return gp::NotFound();
        return ArrayOut(*gp::Servers(*p, static_cast<gp::ServerList>(list)), count, servers, FillServer, ClearServer);
    });
}

// Counterpart of ServersOut for object types. Its number is a TypeList value, which counts the
// other way round: 0 is FTP in ServerList but HTTP in TypeList.
HRESULT CGroupsPoliciesSubset::TypesOut(GUID policyID, int list, LONG* count, ObjectTypeInfoT** types)
{
    if (!count || !types) return E_POINTER;
    *count = 0;
    *types = nullptr;
    return Read([&](const SettingsData& d) {
        PolicyEntry* p = gp::FindPolicy(const_cast<GroupsPoliciesData&>(d.groupsPolicies), policyID);
        if (!p) return gp::NotFound();
        return ArrayOut(*gp::Types(*p, static_cast<gp::TypeList>(list)), count, types, FillType, ClearType);
    });
}

HRESULT CGroupsPoliciesSubset::getFtpServers(GUID policyID, LONG* count, ServerInfoT** servers)
{
    return ServersOut(policyID, static_cast<int>(gp::ServerList::Ftp), count, servers);
}
HRESULT CGroupsPoliciesSubset::getHttpServers(GUID policyID, LONG* count, ServerInfoT** servers)
{
    return ServersOut(policyID, static_cast<int>(gp::ServerList::Http), count, servers);
}
HRESULT CGroupsPoliciesSubset::getHttpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types)
{
    return TypesOut(policyID, static_cast<int>(gp::TypeList::Http), count, types);
}
HRESULT CGroupsPoliciesSubset::getFtpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types)
{
    return TypesOut(policyID, static_cast<int>(gp::TypeList::Ftp), count, types);
}

HRESULT CGroupsPoliciesSubset::addGroupToPolicy(GUID policyID, GUID groupID)
{
    return Change102([=](GroupsPoliciesData& d) { return gp::AddGroupToPolicy(d, policyID, groupID); });
}

HRESULT CGroupsPoliciesSubset::removeGroupFromPolicy(GUID policyID, GUID groupID)
{
    return Change102([=](GroupsPoliciesData& d) { return gp::RemoveGroupFromPolicy(d, policyID, groupID); });
}

// Converts the whole record before looking at the operation, so even a removal fails with
// E_INVALIDARG if the domain name can't be converted.
HRESULT CGroupsPoliciesSubset::ServerChange(GUID policyID, int list, const ServerInfoT& server, int operation)
{
    ServerEntry entry;
    if (!ServerIn(server, entry)) return E_INVALIDARG;
    const auto which = static_cast<gp::ServerList>(list);
    return Change102([=](GroupsPoliciesData& d) {
        switch (operation) {
        case kAdd: return gp::AddServer(d, policyID, which, entry);
        // Entries are told apart by name, so the other fields of the caller's record have no
        // effect on a removal.
        case kRemove: return gp::RemoveServer(d, policyID, which, entry.name);
        // Takes kUpdate and also any number that is neither kAdd nor kRemove; a new operation
        // needs its own case above.
        default: return gp::UpdateServer(d, policyID, which, entry);
        }
    });
}

// Works like ServerChange on the object type lists, with TypeList numbers for list.
HRESULT CGroupsPoliciesSubset::TypeChange(GUID policyID, int list, const ObjectTypeInfoT& type, int operation)
{
    ObjectTypeEntry entry;
    entry.type = type.type;
    if (!TextIn(type.name, entry.name)) return E_INVALIDARG;
    const auto which = static_cast<gp::TypeList>(list);
    return Change102([=](GroupsPoliciesData& d) {
        switch (operation) {
        case kAdd: return gp::AddType(d, policyID, which, entry);
        case kRemove: return gp::RemoveType(d, policyID, which, entry.name);
        default: return gp::UpdateType(d, policyID, which, entry);
        }
    });
}

// The two enums order their members differently: kFtpServers is 0 and kHttpServers is 1, while
// kHttpTypes is 0 and kFtpTypes is 1. Server numbers must go to server methods and type numbers to
// type methods, as the compiler sees plain ints and would accept a mix-up.
constexpr int kFtpServers = static_cast<int>(gp::ServerList::Ftp);
constexpr int kHttpServers = static_cast<int>(gp::ServerList::Http);
constexpr int kHttpTypes = static_cast<int>(gp::TypeList::Http);
constexpr int kFtpTypes = static_cast<int>(gp::TypeList::Ftp);

// For example, addFtpServer passes list 0 and operation 0, which ServerChange turns into
// gp::AddServer with ServerList::Ftp.
HRESULT CGroupsPoliciesSubset::addFtpServer(GUID p, ServerInfoT s) { return ServerChange(p, kFtpServers, s, kAdd); }
HRESULT CGroupsPoliciesSubset::removeFtpServer(GUID p, ServerInfoT s) { return ServerChange(p, kFtpServers, s, kRemove); }
HRESULT CGroupsPoliciesSubset::updateFtpServer(GUID p, ServerInfoT s) { return ServerChange(p, kFtpServers, s, kUpdate); }
HRESULT CGroupsPoliciesSubset::addHttpServer(GUID p, ServerInfoT s) { return ServerChange(p, kHttpServers, s, kAdd); }
HRESULT CGroupsPoliciesSubset::removeHttpServer(GUID p, ServerInfoT s) { return ServerChange(p, kHttpServers, s, kRemove); }
HRESULT CGroupsPoliciesSubset::updateHttpServer(GUID p, ServerInfoT s) { return ServerChange(p, kHttpServers, s, kUpdate); }
// Here list 0 means HTTP, because TypeChange reads it as a TypeList.
HRESULT CGroupsPoliciesSubset::addHttpObjectType(GUID p, ObjectTypeInfoT t) { return TypeChange(p, kHttpTypes, t, kAdd); }
HRESULT CGroupsPoliciesSubset::removeHttpObjectType(GUID p, ObjectTypeInfoT t) { return TypeChange(p, kHttpTypes, t, kRemove); }
HRESULT CGroupsPoliciesSubset::updateHttpObjectType(GUID p, ObjectTypeInfoT t) { return TypeChange(p, kHttpTypes, t, kUpdate); }
HRESULT CGroupsPoliciesSubset::addFtpObjectType(GUID p, ObjectTypeInfoT t) { return TypeChange(p, kFtpTypes, t, kAdd); }
HRESULT CGroupsPoliciesSubset::removeFtpObjectType(GUID p, ObjectTypeInfoT t) { return TypeChange(p, kFtpTypes, t, kRemove); }
HRESULT CGroupsPoliciesSubset::updateFtpObjectType(GUID p, ObjectTypeInfoT t) { return TypeChange(p, kFtpTypes, t, kUpdate); }

// Gathers the ids in the stored order of the policies, the same order in which getPolicies hands
// out its records, and allocates no strings.
HRESULT CGroupsPoliciesSubset::getPolicyIDs(LONG* count, GUID** policyIDs)
{
    return Read([&](const SettingsData& d) {
        std::vector<GUID> ids;
        for (const PolicyEntry& p : d.groupsPolicies.policies) ids.push_back(p.id);
        return ArrayOut(ids, count, policyIDs, FillId, ClearId);
    });
}

}  // namespace settings
