/*
 * Edits the clients, groups and policies of a GroupsPoliciesData passed in by the caller and
 * answers with an HRESULT. Policies refer to groups, and groups to clients, through lists of
 * GUIDs, so adding a link checks that both ends exist and deleting an entry also removes the links
 * to it. Servers and object types belong to a policy, are found by name and share three templates.
 * The checks come before the change, so a refused edit leaves the data as it was. There is no
 * locking here; the caller must keep other threads off the data.
 */
#include "Outside/Settings/GroupsPoliciesEditor.h"

#include <algorithm>

#include "Platform/Base/Errors.h"

namespace settings::gp {
namespace {

// Returns a pointer into the vector, or null. Adding to or erasing from that vector can invalidate
// it, so use it before the next such change. The front() in the return type is not evaluated, so
// an empty list is fine.
template <class List, class Id>
auto FindById(List& list, const Id& id) -> decltype(&list.front())
{
    for (auto& entry : list)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Gives an iterator, which erase needs, and end() when nothing matches. The comparison is exact:
// "Mail" and "mail" are different names.
template <class List>
auto FindByName(List& list, const std::u16string& name)
{
    return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == name; });
}

// Removes the first match, which is enough because the add functions refuse duplicates. False
// means the ID was not in the list; the delete functions ignore that, the remove functions report
// it.
bool Erase(std::vector<GUID>& ids, const GUID& id)
{
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return false;
    ids.erase(it);
    return true;
}

bool Contains(const std::vector<GUID>& ids, const GUID& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

HRESULT NotFound() { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
HRESULT AlreadyExists() { return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS); }
HRESULT BuiltIn() { return E_ACCESSDENIED; }

GroupEntry* FindGroup(GroupsPoliciesData& d, const GUID& id) { return FindById(d.groups, id); }
ClientEntry* FindClient(GroupsPoliciesData& d, const GUID& id) { return FindById(d.clients, id); }
PolicyEntry* FindPolicy(GroupsPoliciesData& d, const GUID& id) { return FindById(d.policies, id); }

HRESULT CreateGroup(GroupsPoliciesData& d, const GUID& id)
{
    if (FindGroup(d, id)) return AlreadyExists();
    d.groups.push_back(EntryWithId<GroupEntry>(id));
    return S_OK;
}

HRESULT DeleteGroup(GroupsPoliciesData& d, const GUID& id)
{
    // Checked before the search, so the default group is refused even when the data does not
    // contain it.
    if (id == kDefaultGroupID) return BuiltIn();
    const auto it = std::find_if(d.groups.begin(), d.groups.end(), [&](const GroupEntry& g) { return g.id == id; });
    if (it == d.groups.end()) return NotFound();
    // The id is read again below, so it must not be a reference to the erased entry's own field.
    d.groups.erase(it);
    // A deleted group no longer belongs to any policy.
    for (PolicyEntry& p : d.policies) Erase(p.groups, id);
    return S_OK;
}

HRESULT SetGroupInfo(GroupsPoliciesData& d, const GUID& id, const std::u16string& name, const std::u16string& description)
{
    GroupEntry* g = FindGroup(d, id);
    if (!g) return NotFound();
    // Sets two fields instead of replacing the entry, which would lose the group's client list.
    // Names need not be unique here, since groups are found by ID.
    g->name = name;
    g->description = description;
    return S_OK;
}

HRESULT CreateClient(GroupsPoliciesData& d, const GUID& id)
{
    if (FindClient(d, id)) return AlreadyExists();
    d.clients.push_back(EntryWithId<ClientEntry>(id));
    return S_OK;
}

HRESULT DeleteClient(GroupsPoliciesData& d, const GUID& id)
{
    if (id == DefaultClient()) return BuiltIn();
    const auto it = std::find_if(d.clients.begin(), d.clients.end(), [&](const ClientEntry& c) { return c.id == id; });
    if (it == d.clients.end()) return NotFound();
    d.clients.erase(it);
    // Without this, groups would keep the ID of a client that no longer exists. Policies need no
    // pass because they list groups, not clients.
    for (GroupEntry& g : d.groups) Erase(g.clients, id);
    return S_OK;
}

// Replaces the whole entry, unlike SetGroupInfo, so the caller must fill in every field, including
// those it does not mean to change.
HRESULT SetClientInfo(GroupsPoliciesData& d, const ClientEntry& client)
{
    ClientEntry* c = FindClient(d, client.id);
    if (!c) return NotFound();
    *c = client;
    return S_OK;
}

HRESULT AddClientToGroup(GroupsPoliciesData& d, const GUID& group, const GUID& client)
{
    GroupEntry* g = FindGroup(d, group);
    if (!g || !FindClient(d, client)) return NotFound();
    // S_FALSE still passes SUCCEEDED: adding the same client twice gives S_OK, then S_FALSE, and
    // one list entry.
    if (Contains(g->clients, client)) return S_FALSE;
    g->clients.push_back(client);
    return S_OK;
}

HRESULT RemoveClientFromGroup(GroupsPoliciesData& d, const GUID& group, const GUID& client)
{
    GroupEntry* g = FindGroup(d, group);
    // One code covers both an unknown group and a client that is not in it.
    if (!g || !Erase(g->clients, client)) return NotFound();
    return S_OK;
}

HRESULT CreatePolicy(GroupsPoliciesData& d, const GUID& id)
{
    if (FindPolicy(d, id)) return AlreadyExists();
    d.policies.push_back(EntryWithId<PolicyEntry>(id));
    return S_OK;
}

HRESULT DeletePolicy(GroupsPoliciesData& d, const GUID& id)
{
    if (id == kDefaultPolicyID) return BuiltIn();
    const auto it = std::find_if(d.policies.begin(), d.policies.end(), [&](const PolicyEntry& p) { return p.id == id; });
    if (it == d.policies.end()) return NotFound();
    // No links to clean up: groups and clients do not refer to policies, and the policy's server
    // and type lists go with it.
    d.policies.erase(it);
    return S_OK;
}

HRESULT SetPolicyInfo(GroupsPoliciesData& d, const GUID& id, const std::u16string& name, const std::u16string& description)
{
    PolicyEntry* p = FindPolicy(d, id);
    if (!p) return NotFound();
    p->name = name;
    p->description = description;
    return S_OK;
}

HRESULT AddGroupToPolicy(GroupsPoliciesData& d, const GUID& policy, const GUID& group)
{
    PolicyEntry* p = FindPolicy(d, policy);
    if (!p || !FindGroup(d, group)) return NotFound();
    if (Contains(p->groups, group)) return S_FALSE;
    p->groups.push_back(group);
    return S_OK;
}

HRESULT RemoveGroupFromPolicy(GroupsPoliciesData& d, const GUID& policy, const GUID& group)
{
    PolicyEntry* p = FindPolicy(d, policy);
    if (!p || !Erase(p->groups, group)) return NotFound();
    return S_OK;
}

std::vector<ServerEntry>* Servers(PolicyEntry& p, ServerList list)
{
    // Any value but Ftp means the HTTP list, while Types below falls back to FTP; a new enumerator
    // needs a branch in both.
    return list == ServerList::Ftp ? &p.ftpServers : &p.httpServers;
}

std::vector<ObjectTypeEntry>* Types(PolicyEntry& p, TypeList list)
{
    return list == TypeList::Http ? &p.httpTypes : &p.ftpTypes;
}

namespace {

// Add, remove and update by name, alike for servers and object types.
template <class Entry>
HRESULT AddNamed(std::vector<Entry>* list, const Entry& entry)
{
    // A null list is how ServersOf and TypesOf report an unknown policy, so the public wrappers
    // need no check of their own.
    if (!list) return NotFound();
    // Keeps names unique within one list, so the first match in RemoveNamed and UpdateNamed is the
    // only one.
    if (FindByName(*list, entry.name) != list->end()) return AlreadyExists();
    list->push_back(entry);
    return S_OK;
}

template <class Entry>
HRESULT RemoveNamed(std::vector<Entry>* list, const std::u16string& name)
{
    if (!list) return NotFound();
    const auto it = FindByName(*list, name);
    if (it == list->end()) return NotFound();
    list->erase(it);
    return S_OK;
}

template <class Entry>
HRESULT UpdateNamed(std::vector<Entry>* list, const Entry& entry)
{
    if (!list) return NotFound();
    // The new entry's name is also the search key, so an update cannot rename: passing "b" to
    // change "a" looks for "b". A rename takes a remove and an add.
    const auto it = FindByName(*list, entry.name);
    if (it == list->end()) return NotFound();
    *it = entry;
    return S_OK;
}

std::vector<ServerEntry>* ServersOf(GroupsPoliciesData& d, const GUID& policy, ServerList list)
{
    PolicyEntry* p = FindPolicy(d, policy);
    return p ? Servers(*p, list) : nullptr;
}

std::vector<ObjectTypeEntry>* TypesOf(GroupsPoliciesData& d, const GUID& policy, TypeList list)
{
    PolicyEntry* p = FindPolicy(d, policy);
    return p ? Types(*p, list) : nullptr;
}

}  // namespace

// Uniqueness holds per policy and per list, so one name may stand in both the FTP and the HTTP
// list.
HRESULT AddServer(GroupsPoliciesData& d, const GUID& policy, ServerList list, const ServerEntry& server)
{
    return AddNamed(ServersOf(d, policy, list), server);
}
HRESULT RemoveServer(GroupsPoliciesData& d, const GUID& policy, ServerList list, const std::u16string& name)
{
    return RemoveNamed(ServersOf(d, policy, list), name);
}
HRESULT UpdateServer(GroupsPoliciesData& d, const GUID& policy, ServerList list, const ServerEntry& server)
{
    return UpdateNamed(ServersOf(d, policy, list), server);
}
HRESULT AddType(GroupsPoliciesData& d, const GUID& policy, TypeList list, const ObjectTypeEntry& type)
{
    return AddNamed(TypesOf(d, policy, list), type);
}
HRESULT RemoveType(GroupsPoliciesData& d, const GUID& policy, TypeList list, const std::u16string& name)
{
    return RemoveNamed(TypesOf(d, policy, list), name);
}
// The stored type is overwritten whole but keeps its place in the list.
HRESULT UpdateType(GroupsPoliciesData& d, const GUID& policy, TypeList list, const ObjectTypeEntry& type)
{
    return UpdateNamed(TypesOf(d, policy, list), type);
}

}  // namespace settings::gp
