// Subset 102: one object that answers both IGroups and IPolicies over the
// same working copy, so that a property sheet's group and policy changes
// commit together.
#pragma once

#include "Outside/Settings/ScalarSubsets.h"

namespace settings {

// Both interfaces sit on one object, so a caller can move between them with QueryInterface and
// still see its own uncommitted changes. The public methods fall into readers, which fill
// caller-supplied outputs, and changers, which end in Change102. The class has no data members of
// its own; its state is in the SubsetObject base.
class CGroupsPoliciesSubset : public SubsetCom<CGroupsPoliciesSubset>, public IGroups, public IPolicies {
public:
    BEGIN_COM_MAP(CGroupsPoliciesSubset)
    COM_INTERFACE_ENTRY(IGroups)
    COM_INTERFACE_ENTRY(IPolicies)
    END_COM_MAP()

    // IGroups
    HRESULT createGroup(GUID* groupID) override;
    HRESULT deleteGroup(GUID groupID) override;
    // The record is passed by value, but its BSTRs remain the caller's; the method copies their
    // text.
    HRESULT setGroupInfo(GroupInfoT info) override;
    HRESULT getGroupInfo(GUID groupID, GroupInfoT* info) override;
    HRESULT getDefaultGroupID(GUID* groupID) override;
    HRESULT createClient(GUID* clientID) override;
    HRESULT deleteClient(GUID clientID) override;
    HRESULT setClientInfo(ClientInfoT info) override;
    HRESULT getDefaultClientID(GUID* clientID) override;
    HRESULT removeClientFromGroup(GUID groupID, GUID clientID) override;
    HRESULT addClientToGroup(GUID groupID, GUID clientID) override;
    HRESULT getGroups(LONG* count, GroupInfoT** groups) override;
    // Fails for an unknown group, but leaves out members that have no client entry.
    HRESULT getGroupClients(GUID groupID, LONG* count, ClientInfoT** clients) override;
    HRESULT getClients(LONG* count, ClientInfoT** clients) override;
    // Gives an empty list for a client that no group contains.
    HRESULT getClientGroups(GUID clientID, LONG* count, GroupInfoT** groups) override;

    // IPolicies
    HRESULT createPolicy(GUID* policyID) override;
    HRESULT deletePolicy(GUID policyID) override;
    HRESULT setPolicyInfo(PolicyInfoT info) override;
    HRESULT getDefaultPolicyID(GUID* policyID) override;
    HRESULT getPolicies(LONG* count, PolicyInfoT** policies) override;
    HRESULT getPolicyInfo(GUID policyID, PolicyInfoT* info) override;
    HRESULT getPolicyGroups(GUID policyID, LONG* count, GUID** groupIDs) override;
    HRESULT getFtpServers(GUID policyID, LONG* count, ServerInfoT** servers) override;
    HRESULT getHttpServers(GUID policyID, LONG* count, ServerInfoT** servers) override;
    HRESULT getHttpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types) override;
    HRESULT getFtpObjectTypes(GUID policyID, LONG* count, ObjectTypeInfoT** types) override;
    HRESULT addGroupToPolicy(GUID policyID, GUID groupID) override;
    HRESULT removeGroupFromPolicy(GUID policyID, GUID groupID) override;
    HRESULT addFtpServer(GUID policyID, ServerInfoT server) override;
    // Takes a full record for symmetry with add and update, though the name alone picks the entry.
    HRESULT removeFtpServer(GUID policyID, ServerInfoT server) override;
    HRESULT updateFtpServer(GUID policyID, ServerInfoT server) override;
    HRESULT addHttpServer(GUID policyID, ServerInfoT server) override;
    HRESULT removeHttpServer(GUID policyID, ServerInfoT server) override;
    HRESULT updateHttpServer(GUID policyID, ServerInfoT server) override;
    HRESULT addHttpObjectType(GUID policyID, ObjectTypeInfoT type) override;
    HRESULT removeHttpObjectType(GUID policyID, ObjectTypeInfoT type) override;
    HRESULT updateHttpObjectType(GUID policyID, ObjectTypeInfoT type) override;
    HRESULT addFtpObjectType(GUID policyID, ObjectTypeInfoT type) override;
    HRESULT removeFtpObjectType(GUID policyID, ObjectTypeInfoT type) override;
    HRESULT updateFtpObjectType(GUID policyID, ObjectTypeInfoT type) override;
    // Lighter than getPolicies when the texts aren't needed.
    HRESULT getPolicyIDs(LONG* count, GUID** policyIDs) override;

private:
    // The single way to Apply for the changers of this class; the closure must own what it uses,
    // as it may run more than once.
    HRESULT Change102(std::function<HRESULT(GroupsPoliciesData&)> change);
    // The create argument is a plain function pointer, so it can be copied into the closure along
    // with the new id.
    HRESULT NewId(GUID* out, HRESULT (*create)(GroupsPoliciesData&, const GUID&));
    // In this and the next three methods, list is an int because the gp enums are declared in a
    // header that this one doesn't include. Servers take ServerList numbers and types take
    // TypeList numbers, and the two don't agree.
    HRESULT ServersOut(GUID policyID, int list, LONG* count, ServerInfoT** servers);
    HRESULT TypesOut(GUID policyID, int list, LONG* count, ObjectTypeInfoT** types);
    // The operation is one of the values of an enum local to the .cpp file.
    HRESULT ServerChange(GUID policyID, int list, const ServerInfoT& server, int operation);
    HRESULT TypeChange(GUID policyID, int list, const ObjectTypeInfoT& type, int operation);
};

}  // namespace settings
