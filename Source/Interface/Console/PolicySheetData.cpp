/*
 * Keeps the working state of one policy's sheet or create-policy wizard: the record, its edited
 * texts and cached lists of groups, trusted servers and skipped object types. The constructor
 * requests one write object and hands its two interfaces over; unmarshal must take them before a
 * list can be loaded or apply can run. For a stored policy an edit goes to the write object first
 * and to the cache only when that succeeded. A new policy, whose id is still GUID_NULL, exists
 * only in the caches until apply creates it and copies them over. Nothing is committed before the
 * end of apply.
 */
#include "PolicySheetData.h"

#include <algorithm>

#include "SubsetRequest.h"

namespace ubraconsole {
namespace {

template <class Record, class Test>
auto FindRecord(std::vector<Held<Record>>& records, Test test)
{
    return std::find_if(records.begin(), records.end(), test);
}

bool SameValue(const ServerInfoT& a, const ServerInfoT& b)
{
    if (a.type != b.type) return false;
    switch (a.type) {
    case serverDomain: return BstrText(a.domainName) == BstrText(b.domainName);
    case serverAddress: return a.address1 == b.address1;
    case serverSubnet:
    case serverRange: return a.address1 == b.address1 && a.address2 == b.address2;
    default: return false;
    }
}

}  // namespace

PolicySheetData::PolicySheetData(const PolicyInfoT& policy, SnapinNode* owner)
    : PolicySheetData(policy, owner, ConnectionConfig(owner))
{
}

PolicySheetData::PolicySheetData(const PolicyInfoT& policy, SnapinNode* owner, ConfigSource config)
    : SheetData(owner, std::move(config)), policy_(policy)
{
    // A new policy skips this, so its texts start empty.
    if (IsStored()) texts_.Open(policy_.Name(), policy_.Text(&PolicyInfoT::description));
    CComPtr<IGroups> groups;
    // A constructor has no result to return: each early return here leaves ready_ false, and only
    // the complete handover sets it.
    if (FAILED(RequestGroupsPolicies(ConfigManager(), requestWrite, groups))) return;
    // Both interfaces of the one object, so that group and policy changes
    // commit together.
    CComQIPtr<IPolicies> policies(groups);
    if (!policies || FAILED(groups_.Put(groups)) || FAILED(policies_.Put(policies))) return;
    ready_ = true;
}

HRESULT PolicySheetData::unmarshal()
{
    // Takes what the constructor put. The first failure stops the chain and is the result, so the
    // console is not unmarshalled without both interfaces.
    HRESULT hr = groups_.Take();
    if (SUCCEEDED(hr)) hr = policies_.Take();
    if (SUCCEEDED(hr)) hr = UnmarshalConsole();
    return hr;
}

// The null id is the only mark of a new policy. Apply fills in the id, and from that moment the
// other methods treat the policy as stored.
bool PolicySheetData::IsStored() const { return policy_->id != GUID_NULL; }

bool PolicySheetData::isDefaultPolicy()
{
    GUID id{};
    // A missing interface or a failed query answers false, so apply then goes on to write the
    // texts.
    return Policies() && SUCCEEDED(Policies()->getDefaultPolicyID(&id)) && id == policy_->id;
}

// ---- Loading ----

HRESULT PolicySheetData::LoadAllGroups()
{
    // The list is read once and kept while the sheet data lives. A failed read leaves the flag
    // false, so the next call tries again.
    if (allGroupsLoaded_) return S_OK;
    if (!Groups()) return E_UNEXPECTED;
    LONG count = 0;
    GroupInfoT* block = nullptr;
    const HRESULT hr = Groups()->getGroups(&count, &block);
    if (FAILED(hr)) return hr;
    allGroups_ = TakeRecords(block, count);
    allGroupsLoaded_ = true;
    return S_OK;
}

HRESULT PolicySheetData::LoadMemberGroups()
{
    // A new policy has nothing to read: S_OK leaves the cache as the edits made it.
    if (membersLoaded_ || !IsStored()) return S_OK;
    if (!Policies()) return E_UNEXPECTED;
    // The policy lists only group ids; names and the rest come from the full group list, which
    // must therefore be there first.
    HRESULT hr = LoadAllGroups();
    if (FAILED(hr)) return hr;
    LONG count = 0;
    GUID* block = nullptr;
    hr = Policies()->getPolicyGroups(policy_->id, &count, &block);
    if (FAILED(hr)) return hr;
    // An id without a record among all groups is left out. Records are added only after the last
    // call that can fail, so a retry after a failure does not add them twice.
    for (const GUID& id : TakeIds(block, count)) {
        const auto group = FindRecord(allGroups_, [&](const Held<GroupInfoT>& g) { return g->id == id; });
        if (group != allGroups_.end()) memberGroups_.push_back(*group);
    }
    membersLoaded_ = true;
    return S_OK;
}

HRESULT PolicySheetData::LoadServers()
{
    if (serversLoaded_ || !IsStored()) return S_OK;
    if (!Policies()) return E_UNEXPECTED;
    LONG count = 0;
    ServerInfoT* block = nullptr;
    // Only the HTTP list is read. It stands for the FTP list too, because adding and removing a
    // server change both.
    const HRESULT hr = Policies()->getHttpServers(policy_->id, &count, &block);
    if (FAILED(hr)) return hr;
    servers_ = TakeRecords(block, count);
    serversLoaded_ = true;
    return S_OK;
}

HRESULT PolicySheetData::LoadObjectTypes()
{
    if (typesLoaded_ || !IsStored()) return S_OK;
    if (!Policies()) return E_UNEXPECTED;
    LONG count = 0;
    ObjectTypeInfoT* block = nullptr;
    // As with the servers, the HTTP list is read for both protocols.
    const HRESULT hr = Policies()->getHttpObjectTypes(policy_->id, &count, &block);
    if (FAILED(hr)) return hr;
    objectTypes_ = TakeRecords(block, count);
    typesLoaded_ = true;
    return S_OK;
}

// ---- Walks ----

HRESULT PolicySheetData::nextGroup(LONG* position, GroupInfoT* group)
{
    // A failed load is returned as such, so that a caller does not take it for an empty list. The
    // other walks do the same.
    const HRESULT hr = LoadAllGroups();
    return FAILED(hr) ? hr : WalkRecords(allGroups_, position, group);
}

HRESULT PolicySheetData::nextMemberGroup(LONG* position, GroupInfoT* group)
{
    const HRESULT hr = LoadMemberGroups();
    return FAILED(hr) ? hr : WalkRecords(memberGroups_, position, group);
}

HRESULT PolicySheetData::nextServer(LONG* position, ServerInfoT* server)
{
    const HRESULT hr = LoadServers();
    return FAILED(hr) ? hr : WalkRecords(servers_, position, server);
}

HRESULT PolicySheetData::nextObjectType(LONG* position, ObjectTypeInfoT* type)
{
    const HRESULT hr = LoadObjectTypes();
    return FAILED(hr) ? hr : WalkRecords(objectTypes_, position, type);
}

HRESULT PolicySheetData::findGroup(const GUID& id, GroupInfoT* group)
{
    if (!group) return E_POINTER;
    // A failed load and an unknown id both give E_FAIL; the caller cannot tell them apart.
    if (FAILED(LoadAllGroups())) return E_FAIL;
    const auto found = FindRecord(allGroups_, [&](const Held<GroupInfoT>& g) { return g->id == id; });
    if (found == allGroups_.end()) return E_FAIL;
    *group = found->get();
    return S_OK;
}

// ---- Groups ----

bool PolicySheetData::addGroup(const GUID& id)
{
    if (FAILED(LoadMemberGroups())) return false;
    if (FindRecord(memberGroups_, [&](const Held<GroupInfoT>& g) { return g->id == id; }) != memberGroups_.end())
        return false;
    GroupInfoT group{};
    if (FAILED(findGroup(id, &group))) return false;
    // Policies() needs no null check here: for a stored policy the load above succeeds only after
    // Policies() was found present. The other add and remove methods rely on the same.
    if (IsStored() && FAILED(Policies()->addGroupToPolicy(policy_->id, id))) return false;
    memberGroups_.emplace_back(group);
    return true;
}

bool PolicySheetData::removeGroup(const GUID& id)
{
    if (FAILED(LoadMemberGroups())) return false;
    const auto found = FindRecord(memberGroups_, [&](const Held<GroupInfoT>& g) { return g->id == id; });
    if (found == memberGroups_.end()) return false;
    // The write object changes before the cache, so a refusal leaves the group in the list the
    // page shows.
    if (IsStored() && FAILED(Policies()->removeGroupFromPolicy(policy_->id, id))) return false;
    memberGroups_.erase(found);
    return true;
}

// ---- Trusted servers: always in both the FTP and the HTTP list ----

bool PolicySheetData::Duplicates(const ServerInfoT& server) const
{
    return std::any_of(servers_.begin(), servers_.end(), [&](const Held<ServerInfoT>& present) {
        return present.Name() == BstrText(server.name) || SameValue(present.get(), server);
    });
}

bool PolicySheetData::addServer(const ServerInfoT& server)
{
    if (FAILED(LoadServers()) || Duplicates(server)) return false;
    if (IsStored()) {
        if (FAILED(Policies()->addFtpServer(policy_->id, server))) return false;
        if (FAILED(Policies()->addHttpServer(policy_->id, server))) {
            // Takes back the first half, so that a server refused by the HTTP list does not stay
            // in the FTP list alone.
            Policies()->removeFtpServer(policy_->id, server);
            return false;
        }
    }
    servers_.emplace_back(server);
    return true;
}

bool PolicySheetData::removeServer(const ServerInfoT& server)
{
    if (FAILED(LoadServers())) return false;
    // The name alone identifies the server, since addServer lets no name in twice. The calls below
    // pass the cached record, so the caller's other fields do not matter.
    const auto found =
        FindRecord(servers_, [&](const Held<ServerInfoT>& s) { return s.Name() == BstrText(server.name); });
    if (found == servers_.end()) return false;
    if (IsStored()) {
        if (FAILED(Policies()->removeFtpServer(policy_->id, found->get()))) return false;
        if (FAILED(Policies()->removeHttpServer(policy_->id, found->get()))) {
            // The FTP list gets its entry back: both lists keep the same servers.
            Policies()->addFtpServer(policy_->id, found->get());
            return false;
        }
    }
    servers_.erase(found);
    return true;
}

// ---- Skipped object types: always in both the HTTP and the FTP list ----

bool PolicySheetData::addObjectType(const ObjectTypeInfoT& type)
{
    if (FAILED(LoadObjectTypes())) return false;
    // Only names are compared, not codes: code 5 under a second name would be accepted.
    if (FindRecord(objectTypes_, [&](const Held<ObjectTypeInfoT>& t) { return t.Name() == BstrText(type.name); }) !=
        objectTypes_.end())
        return false;
    if (IsStored()) {
        // HTTP comes first here, the reverse of the servers, so the undo step removes the HTTP
        // entry.
        if (FAILED(Policies()->addHttpObjectType(policy_->id, type))) return false;
        if (FAILED(Policies()->addFtpObjectType(policy_->id, type))) {
            Policies()->removeHttpObjectType(policy_->id, type);
            return false;
        }
    }
    objectTypes_.emplace_back(type);
    return true;
}

bool PolicySheetData::removeObjectType(std::u16string_view name)
{
    if (FAILED(LoadObjectTypes())) return false;
    const auto found = FindRecord(objectTypes_, [&](const Held<ObjectTypeInfoT>& t) { return t.Name() == name; });
    if (found == objectTypes_.end()) return false;
    if (IsStored()) {
        if (FAILED(Policies()->removeHttpObjectType(policy_->id, found->get()))) return false;
        if (FAILED(Policies()->removeFtpObjectType(policy_->id, found->get()))) {
            // The HTTP list gets its entry back: both lists keep the same types.
            Policies()->addHttpObjectType(policy_->id, found->get());
            return false;
        }
    }
    objectTypes_.erase(found);
    return true;
}

// ---- Apply ----

HRESULT PolicySheetData::FillNewPolicy(const GUID& id)
{
    // Copies the wizard's choices under the new id, with servers and types going into both
    // protocol lists. The first failure ends the copying, and apply then returns before its
    // commit.
    for (const Held<GroupInfoT>& group : memberGroups_) {
        const HRESULT hr = Policies()->addGroupToPolicy(id, group->id);
        if (FAILED(hr)) return hr;
    }
    for (const Held<ServerInfoT>& server : servers_) {
        HRESULT hr = Policies()->addFtpServer(id, server.get());
        if (SUCCEEDED(hr)) hr = Policies()->addHttpServer(id, server.get());
        if (FAILED(hr)) return hr;
    }
    for (const Held<ObjectTypeInfoT>& type : objectTypes_) {
        HRESULT hr = Policies()->addHttpObjectType(id, type.get());
        if (SUCCEEDED(hr)) hr = Policies()->addFtpObjectType(id, type.get());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT PolicySheetData::WritePolicyInfo(bool created)
{
    std::pair<std::u16string, std::u16string> texts{texts_.Name(), texts_.Description()};
    if (!created) {
        // An unchanged stored policy is not written at all, whereas a newly created one gets its
        // texts in any case.
        if (!texts_.Changed()) return S_OK;
        CComPtr<IPolicies> stored;
        PolicyInfoT current{};
        // Reads the texts as stored now, apart from the write object. If the sheet opened with A
        // and x, the user renamed A to B, and another console has since stored y as description, B
        // and y are written. When the read fails, the sheet's own two texts are used.
        if (SUCCEEDED(RequestGroupsPolicies(ConfigManager(), requestRead, stored)) &&
            SUCCEEDED(stored->getPolicyInfo(policy_->id, &current))) {
            const Held<PolicyInfoT> now = Held<PolicyInfoT>::Adopt(current);
            texts = texts_.Over(now.Name(), now.Text(&PolicyInfoT::description));
        }
    }
    // The whole record is sent, so the id and the remaining fields go out as policy_ holds them.
    Held<PolicyInfoT> record = policy_;
    record.SetText(&PolicyInfoT::name, texts.first);
    record.SetText(&PolicyInfoT::description, texts.second);
    return Policies()->setPolicyInfo(record.get());
}

HRESULT PolicySheetData::apply()
{
    if (!Policies()) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // Taken before the id is filled in, because IsStored() answers true after that.
    const bool created = !IsStored();
    if (created) {
        GUID id{};
        hr = Policies()->createPolicy(&id);
        if (FAILED(hr)) return hr;
        policy_.fields().id = id;
        hr = FillNewPolicy(id);
        if (FAILED(hr)) return hr;
    }
    // The default policy's name and description are not written, but changes to its groups,
    // servers and types are still committed below.
    if (!isDefaultPolicy()) {
        hr = WritePolicyInfo(created);
        if (FAILED(hr)) return hr;
    }
    policy_.SetText(&PolicyInfoT::name, texts_.Name());
    policy_.SetText(&PolicyInfoT::description, texts_.Description());
    const CComPtr<ICfgMgr> cfg = ConfigManager();
    if (!cfg) return E_FAIL;
    // Committing through this one interface also covers the group side, as both belong to the same
    // write object.
    hr = cfg->commitObject(Policies());
    if (SUCCEEDED(hr)) {
        texts_.Committed();
        membersLoaded_ = serversLoaded_ = typesLoaded_ = true;
    }
    return hr;
}

}  // namespace ubraconsole
