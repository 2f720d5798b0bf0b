// The changes that IGroups and IPolicies make to subset 102, as operations on
// its data. A write object applies each one to its working copy at once and
// again, at commit, to what is stored by then, so that two objects open at
// the same time add their changes up instead of undoing each other's.
#pragma once

#include "Outside/Settings/SettingsData.h"

namespace settings::gp {

// What an operation answers when the group, client, policy or entry it names
// does not exist, and when it would remove a built-in.
HRESULT NotFound();
HRESULT AlreadyExists();
HRESULT BuiltIn();

GroupEntry* FindGroup(GroupsPoliciesData& d, const GUID& id);
ClientEntry* FindClient(GroupsPoliciesData& d, const GUID& id);
PolicyEntry* FindPolicy(GroupsPoliciesData& d, const GUID& id);

HRESULT CreateGroup(GroupsPoliciesData& d, const GUID& id);
HRESULT DeleteGroup(GroupsPoliciesData& d, const GUID& id);
HRESULT SetGroupInfo(GroupsPoliciesData& d, const GUID& id, const std::u16string& name, const std::u16string& description);
HRESULT CreateClient(GroupsPoliciesData& d, const GUID& id);
HRESULT DeleteClient(GroupsPoliciesData& d, const GUID& id);
HRESULT SetClientInfo(GroupsPoliciesData& d, const ClientEntry& client);
HRESULT AddClientToGroup(GroupsPoliciesData& d, const GUID& group, const GUID& client);
HRESULT RemoveClientFromGroup(GroupsPoliciesData& d, const GUID& group, const GUID& client);

HRESULT CreatePolicy(GroupsPoliciesData& d, const GUID& id);
HRESULT DeletePolicy(GroupsPoliciesData& d, const GUID& id);
HRESULT SetPolicyInfo(GroupsPoliciesData& d, const GUID& id, const std::u16string& name, const std::u16string& description);
HRESULT AddGroupToPolicy(GroupsPoliciesData& d, const GUID& policy, const GUID& group);
HRESULT RemoveGroupFromPolicy(GroupsPoliciesData& d, const GUID& policy, const GUID& group);

// The four lists of a policy. Entries are told apart by their names.
enum class ServerList { Ftp, Http };
enum class TypeList { Http, Ftp };
std::vector<ServerEntry>* Servers(PolicyEntry& p, ServerList list);
std::vector<ObjectTypeEntry>* Types(PolicyEntry& p, TypeList list);

HRESULT AddServer(GroupsPoliciesData& d, const GUID& policy, ServerList list, const ServerEntry& server);
HRESULT RemoveServer(GroupsPoliciesData& d, const GUID& policy, ServerList list, const std::u16string& name);
HRESULT UpdateServer(GroupsPoliciesData& d, const GUID& policy, ServerList list, const ServerEntry& server);
HRESULT AddType(GroupsPoliciesData& d, const GUID& policy, TypeList list, const ObjectTypeEntry& type);
HRESULT RemoveType(GroupsPoliciesData& d, const GUID& policy, TypeList list, const std::u16string& name);
HRESULT UpdateType(GroupsPoliciesData& d, const GUID& policy, TypeList list, const ObjectTypeEntry& type);

}  // namespace settings::gp
