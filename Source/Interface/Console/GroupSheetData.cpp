/*
 * Keeps the state behind a group's sheet or the create-group wizard and turns page actions into
 * calls on one IGroups write object. The constructor requests that object and puts it into a
 * handoff; unmarshal takes it out before any other call that needs it. The client caches are
 * filled on first use and then follow each successful change, so the pages see uncommitted edits.
 * A null group id marks a new group, whose members live only in the cache until apply creates it.
 * Everything becomes permanent with the commitObject call at the end of apply.
 */
#include "GroupSheetData.h"

#include <algorithm>

#include "SubsetRequest.h"

namespace ubraconsole {

ClientListEntry EntryOf(const ClientInfoT& client)
{
    ClientListEntry entry;
    entry.name = CComBSTR(BstrText(client.name));
    entry.id = client.id;
    entry.type = client.type;
    return entry;
}

GroupSheetData::GroupSheetData(const GroupInfoT& group, SnapinNode* node)
    : GroupSheetData(group, node, ConnectionConfig(node))
{
}

// A request or handoff that fails leaves usable_ false, which the opener must check before it
// shows any page. The texts are opened only for a stored group; a new one starts without any.
GroupSheetData::GroupSheetData(const GroupInfoT& group, SnapinNode* node, ConfigSource config)
    : SheetData(node, std::move(config)), group_(group)
{
    if (IsStored()) texts_.Open(group_.Name(), group_.Text(&GroupInfoT::description));
    CComPtr<IGroups> groups;
    if (FAILED(RequestGroupsPolicies(ConfigManager(), requestWrite, groups))) return;
    usable_ = SUCCEEDED(groups_.Put(groups));
}

HRESULT GroupSheetData::unmarshal()
{
    HRESULT hr = groups_.Take();
    if (SUCCEEDED(hr)) hr = UnmarshalConsole();
    return hr;
}

// A new group carries the null id until createGroup returns a real one in apply; this test decides
// whether membership changes go to the write object or only to the cache.
bool GroupSheetData::IsStored() const { return group_->id != GUID_NULL; }

bool GroupSheetData::isDefaultGroup()
{
    // When the default id cannot be read the answer is false, and the group is treated as an
    // ordinary one.
    GUID id{};
    return groups_.get() && SUCCEEDED(groups_.get()->getDefaultGroupID(&id)) && id == group_->id;
}

// ---- The caches ----

HRESULT GroupSheetData::LoadAllClients()
{
    // A flag, not the cache's size, tells that loading is done, so a configuration without clients
    // is not asked again. It is set only after success, so a failed load is tried again on the
    // next call.
    if (allLoaded_) return S_OK;
    if (!groups_.get()) return E_UNEXPECTED;
    LONG count = 0;
    ClientInfoT* block = nullptr;
    const HRESULT hr = groups_.get()->getClients(&count, &block);
    if (FAILED(hr)) return hr;
    allClients_ = TakeRecords(block, count);
    allLoaded_ = true;
    return S_OK;
}

HRESULT GroupSheetData::LoadGroupClients()
{
    // A new group's members are only what the wizard added.
    if (groupLoaded_ || !IsStored()) return S_OK;
    if (!groups_.get()) return E_UNEXPECTED;
    LONG count = 0;
    ClientInfoT* block = nullptr;
    const HRESULT hr = groups_.get()->getGroupClients(group_->id, &count, &block);
    if (FAILED(hr)) return hr;
    groupClients_ = TakeRecords(block, count);
    groupLoaded_ = true;
    return S_OK;
}

HRESULT GroupSheetData::nextGroupClient(LONG* index, ClientInfoT* record)
{
    const HRESULT hr = LoadGroupClients();
    return FAILED(hr) ? hr : WalkRecords(groupClients_, index, record);
}

HRESULT GroupSheetData::nextClient(LONG* index, ClientInfoT* record)
{
    const HRESULT hr = LoadAllClients();
    return FAILED(hr) ? hr : WalkRecords(allClients_, index, record);
}

// The pointer leads into the vector and holds only until that vector is changed.
const Held<ClientInfoT>* GroupSheetData::FindIn(const std::vector<Held<ClientInfoT>>& cache, const GUID& id) const
{
    const auto it = std::find_if(cache.begin(), cache.end(), [&](const Held<ClientInfoT>& c) { return c->id == id; });
    return it == cache.end() ? nullptr : &*it;
}

HRESULT GroupSheetData::findClient(const GUID& id, ClientInfoT* record)
{
    if (!record) return E_POINTER;
    // A cache that cannot be loaded and an unknown id both give E_FAIL; the caller cannot tell
    // them apart.
    if (FAILED(LoadAllClients())) return E_FAIL;
    const Held<ClientInfoT>* found = FindIn(allClients_, id);
    if (!found) return E_FAIL;
    *record = found->get();
    return S_OK;
}

// ---- Membership ----

bool GroupSheetData::addClient(const GUID& id)
{
    // Both caches are read before they are judged, so that a member is
    // never added twice nor the stored members hidden behind a new one.
    if (FAILED(LoadGroupClients()) || FAILED(LoadAllClients())) return false;
    if (FindIn(groupClients_, id)) return false;
    const Held<ClientInfoT>* client = FindIn(allClients_, id);
    if (!client) return false;
    // The write object is changed before the cache, so a refused call leaves the cache as it was.
    // For a new group there is nothing to call yet: apply adds the cached members once the group
    // has an id.
    if (IsStored() && FAILED(groups_.get()->addClientToGroup(group_->id, id))) return false;
    // The pointer found above stays good here because it leads into allClients_, and the other
    // vector is the one that grows.
    groupClients_.push_back(*client);
    return true;
}

bool GroupSheetData::removeClient(const GUID& id)
{
    if (FAILED(LoadGroupClients())) return false;
    const auto it = std::find_if(groupClients_.begin(), groupClients_.end(),
                                 [&](const Held<ClientInfoT>& c) { return c->id == id; });
    if (it == groupClients_.end()) return false;
    // As in addClient, the cache follows only after the write object has accepted the change; a
    // new group's member is simply dropped from the cache.
    if (IsStored() && FAILED(groups_.get()->removeClientFromGroup(group_->id, id))) return false;
    groupClients_.erase(it);
    return true;
}

// ---- Clients ----

HRESULT GroupSheetData::createClient(ClientTypeT type, std::u16string_view name, std::u16string_view description,
                                     LONG first, LONG second, GUID* id)
{
    if (!id) return E_POINTER;
    if (!groups_.get()) return E_UNEXPECTED;
    // Needed for the name check, and also because a client appended to a cache not yet loaded
    // would be lost when the load replaces its contents.
    HRESULT hr = LoadAllClients();
    if (FAILED(hr)) return hr;
    for (const Held<ClientInfoT>& client : allClients_)
        if (client.Name() == name) return S_FALSE;
    GUID created{};
    hr = groups_.get()->createClient(&created);
    if (FAILED(hr)) return hr;
    Held<ClientInfoT> record;
    record.fields().id = created;
    record.fields().type = type;
    record.fields().address1 = first;
    record.fields().address2 = second;
    record.SetText(&ClientInfoT::name, name);
    record.SetText(&ClientInfoT::description, description);
    hr = groups_.get()->setClientInfo(record.get());
    if (FAILED(hr)) {
        // A client that could not be described is not left nameless.
        groups_.get()->deleteClient(created);
        return hr;
    }
    // The client is now known to the configuration but is no member of the group; that takes a
    // separate addClient.
    allClients_.push_back(std::move(record));
    *id = created;
    return hr;
}

HRESULT GroupSheetData::createAddressClient(std::u16string_view name, std::u16string_view description, LONG address,
                                            GUID* id)
{
    // An address client needs one number only, so the second field is set to 0.
    return createClient(clientAddress, name, description, address, 0, id);
}

HRESULT GroupSheetData::createSubnetClient(std::u16string_view name, std::u16string_view description, LONG subnet,
                                           LONG mask, GUID* id)
{
    return createClient(clientSubnet, name, description, subnet, mask, id);
}

HRESULT GroupSheetData::createRangeClient(std::u16string_view name, std::u16string_view description, LONG first,
                                          LONG last, GUID* id)
{
    return createClient(clientRange, name, description, first, last, id);
}

HRESULT GroupSheetData::updateClient(const ClientInfoT& record)
{
    if (!groups_.get()) return E_UNEXPECTED;
    const HRESULT hr = groups_.get()->setClientInfo(record);
    if (FAILED(hr)) return hr;
    // The group's cache holds its own records and not references into the other one, so both are
    // brought up to date. A cache not yet loaded is empty and is passed over.
    for (auto* cache : {&allClients_, &groupClients_})
        for (Held<ClientInfoT>& client : *cache)
            if (client->id == record.id) client = Held<ClientInfoT>(record);
    return S_OK;
}

HRESULT GroupSheetData::deleteClient(const GUID& id)
{
    if (!groups_.get()) return E_UNEXPECTED;
    // Membership goes first, and the result is kept so that a refused deletion can restore it; the
    // restored member then stands at the end of the cache.
    const bool wasMember = removeClient(id);
    const HRESULT hr = groups_.get()->deleteClient(id);
    if (FAILED(hr)) {
        // A client that stays (the built-in default client) stays a member.
        if (wasMember) addClient(id);
        return hr;
    }
    allClients_.erase(std::remove_if(allClients_.begin(), allClients_.end(),
                                     [&](const Held<ClientInfoT>& c) { return c->id == id; }),
                      allClients_.end());
    return S_OK;
}

// ---- Apply ----

HRESULT GroupSheetData::WriteGroupInfo(bool created)
{
    std::pair<std::u16string, std::u16string> texts{texts_.Name(), texts_.Description()};
    if (!created) {
        if (!texts_.Changed()) return S_OK;
        // The group is read afresh through a separate read object, so that a text this sheet left
        // alone keeps its present stored value. If only the description was edited here while the
        // name was changed elsewhere, the newer name survives. When the reading fails, both of the
        // sheet's own texts are written.
        CComPtr<IGroups> stored;
        GroupInfoT current{};
        if (SUCCEEDED(RequestGroupsPolicies(ConfigManager(), requestRead, stored)) &&
            SUCCEEDED(stored->getGroupInfo(group_->id, &current))) {
            const Held<GroupInfoT> now = Held<GroupInfoT>::Adopt(current);
            texts = texts_.Over(now.Name(), now.Text(&GroupInfoT::description));
        }
    }
    Held<GroupInfoT> record = group_;
    record.SetText(&GroupInfoT::name, texts.first);
    record.SetText(&GroupInfoT::description, texts.second);
    return groups_.get()->setGroupInfo(record.get());
}

HRESULT GroupSheetData::apply()
{
    if (!groups_.get()) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // Must be taken before the new id is stored below, since IsStored is true from then on.
    const bool created = !IsStored();
    if (created) {
        GUID id{};
        hr = groups_.get()->createGroup(&id);
        if (FAILED(hr)) return hr;
        group_.fields().id = id;
        // The wizard's members were only cached so far, because there was no group id to add them
        // to.
        for (const Held<ClientInfoT>& client : groupClients_) {
            hr = groups_.get()->addClientToGroup(id, client->id);
            if (FAILED(hr)) return hr;
        }
    }
    if (!isDefaultGroup()) {
        hr = WriteGroupInfo(created);
        if (FAILED(hr)) return hr;
    }
    group_.SetText(&GroupInfoT::name, texts_.Name());
    group_.SetText(&GroupInfoT::description, texts_.Description());
    const CComPtr<ICfgMgr> cfg = ConfigManager();
    if (!cfg) return E_FAIL;
    hr = cfg->commitObject(groups_.get());
    if (SUCCEEDED(hr)) {
        // Done only after a successful commit, so after a failed one the edits still count as
        // changes and are written on the next apply.
        texts_.Committed();
        groupLoaded_ = true;
    }
    return hr;
}

}  // namespace ubraconsole
