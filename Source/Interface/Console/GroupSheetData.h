// What the pages of one group sheet or create-group wizard share: the group's
// record and its edited name and description, the write object of the
// groups and policies requested when the sheet opens (its IGroups carried to
// the sheet's thread), and two caches filled from it on first use, every
// client of the configuration and the group's own members. Changes go to the
// write object at once and are stored only by apply's commit.
#pragma once

#include <string>
#include <vector>

#include "EditedTexts.h"
#include "SheetData.h"
#include "SubsetRecords.h"

namespace ubraconsole {

// The item data of every client list: name, id and type of the client.
struct ClientListEntry {
    CComBSTR name;
    GUID id{};
    ClientTypeT type = clientUser;
    std::u16string_view Name() const { return name.view(); }
};
ClientListEntry EntryOf(const ClientInfoT& client);

class GroupSheetData : public SheetData {
public:
    // On the console thread: `group` all zero for a new group; `node` the
    // group's node, or the groups node for the wizard.
    GroupSheetData(const GroupInfoT& group, SnapinNode* node);
    GroupSheetData(const GroupInfoT& group, SnapinNode* node, ConfigSource config);

    // The write object was obtained and carried off: the sheet may be shown.
    bool Usable() const { return usable_; }
    // The first page's creation, on the sheet's thread.
    HRESULT unmarshal();

    const Held<GroupInfoT>& Group() const { return group_; }
    bool IsStored() const;
    bool isDefaultGroup();
    const std::u16string& EditedName() const { return texts_.Name(); }
    const std::u16string& EditedDescription() const { return texts_.Description(); }
    void SetEdited(std::u16string name, std::u16string description) { texts_.Edit(std::move(name), std::move(description)); }

    // Walks over the group's members and over every client: `index` from -1
    // (any negative value), advanced first; the record shares the cache's
    // strings. S_OK with a record, S_FALSE after the last, or the failure of
    // filling the cache.
    HRESULT nextGroupClient(LONG* index, ClientInfoT* record);
    HRESULT nextClient(LONG* index, ClientInfoT* record);
    // The client of that id among all clients; E_FAIL when none.
    HRESULT findClient(const GUID& id, ClientInfoT* record);

    bool addClient(const GUID& id);
    bool removeClient(const GUID& id);
    // S_FALSE when a client of that name exists already (exact comparison).
    HRESULT createAddressClient(std::u16string_view name, std::u16string_view description, LONG address, GUID* id);
    HRESULT createSubnetClient(std::u16string_view name, std::u16string_view description, LONG subnet, LONG mask,
                               GUID* id);
    HRESULT createRangeClient(std::u16string_view name, std::u16string_view description, LONG first, LONG last,
                              GUID* id);
    HRESULT updateClient(const ClientInfoT& record);
    HRESULT deleteClient(const GUID& id);

    // Names and describes (a new group: creates and fills) the group and
    // commits the write object.
    HRESULT apply();

private:
    HRESULT createClient(ClientTypeT type, std::u16string_view name, std::u16string_view description, LONG first,
                         LONG second, GUID* id);
    HRESULT LoadAllClients();
    HRESULT LoadGroupClients();
    // Writes the edited name and description; of a stored group only what
    // this sheet changed.
    HRESULT WriteGroupInfo(bool created);
    const Held<ClientInfoT>* FindIn(const std::vector<Held<ClientInfoT>>& cache, const GUID& id) const;

    bool usable_ = false;
    Held<GroupInfoT> group_;
    EditedTexts texts_;
    InterfaceHandoff<IGroups> groups_;
    std::vector<Held<ClientInfoT>> allClients_;
    std::vector<Held<ClientInfoT>> groupClients_;
    bool allLoaded_ = false;
    bool groupLoaded_ = false;
};

}  // namespace ubraconsole
