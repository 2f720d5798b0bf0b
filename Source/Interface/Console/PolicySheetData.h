// What the pages of one policy sheet or create-policy wizard share: the
// policy's record and its edited name and description, one write object of
// the groups and policies (its IGroups and IPolicies carried to the sheet's
// thread), every group of the configuration, and the policy's groups,
// trusted servers and skipped object types. A stored policy's list changes
// go to the write object at once; a new policy is created and filled by
// apply. Apply commits the write object.
#pragma once

#include <vector>

#include "EditedTexts.h"
#include "SheetData.h"
#include "SubsetRecords.h"

namespace ubraconsole {

class PolicySheetData : public SheetData {
public:
    // On the console thread: `policy` all zero for a new policy; `owner` the
    // policy's node, or the policies node for the wizard.
    PolicySheetData(const PolicyInfoT& policy, SnapinNode* owner);
    PolicySheetData(const PolicyInfoT& policy, SnapinNode* owner, ConfigSource config);

    // The write object was obtained and both interfaces carried off.
    bool Ready() const { return ready_; }
    // The first page's creation, on the sheet's thread.
    HRESULT unmarshal();

    const Held<PolicyInfoT>& Policy() const { return policy_; }
    bool IsStored() const;
    bool isDefaultPolicy();
    const std::u16string& EditedName() const { return texts_.Name(); }
    const std::u16string& EditedDescription() const { return texts_.Description(); }
    void SetEdited(std::u16string name, std::u16string description)
    {
        texts_.Edit(std::move(name), std::move(description));
    }

    // Walks: `position` from -1 (any negative value), advanced before each
    // read; the record shares the sheet data's strings. S_OK with a record,
    // S_FALSE past the last, or the failure of loading the list.
    HRESULT nextGroup(LONG* position, GroupInfoT* group);
    HRESULT nextMemberGroup(LONG* position, GroupInfoT* group);
    HRESULT nextServer(LONG* position, ServerInfoT* server);
    HRESULT nextObjectType(LONG* position, ObjectTypeInfoT* type);
    HRESULT findGroup(const GUID& id, GroupInfoT* group);

    bool addGroup(const GUID& id);
    bool removeGroup(const GUID& id);
    bool addServer(const ServerInfoT& server);
    bool removeServer(const ServerInfoT& server);
    bool addObjectType(const ObjectTypeInfoT& type);
    bool removeObjectType(std::u16string_view name);

    HRESULT apply();

private:
    HRESULT LoadAllGroups();
    HRESULT LoadMemberGroups();
    HRESULT LoadServers();
    HRESULT LoadObjectTypes();
    bool Duplicates(const ServerInfoT& server) const;
    HRESULT FillNewPolicy(const GUID& id);
    // The edited name and description; of a stored policy only what this
    // sheet changed.
    HRESULT WritePolicyInfo(bool created);
    IGroups* Groups() const { return groups_.get(); }
    IPolicies* Policies() const { return policies_.get(); }

    bool ready_ = false;
    Held<PolicyInfoT> policy_;
    EditedTexts texts_;
    InterfaceHandoff<IGroups> groups_;
    InterfaceHandoff<IPolicies> policies_;
    std::vector<Held<GroupInfoT>> allGroups_;
    std::vector<Held<GroupInfoT>> memberGroups_;
    std::vector<Held<ServerInfoT>> servers_;
    std::vector<Held<ObjectTypeInfoT>> objectTypes_;
    bool allGroupsLoaded_ = false;
    bool membersLoaded_ = false;
    bool serversLoaded_ = false;
    bool typesLoaded_ = false;
};

}  // namespace ubraconsole
