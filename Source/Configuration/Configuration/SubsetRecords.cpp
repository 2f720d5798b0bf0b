/*
 * Calls the configuration server for each list and copies the answer into vectors that own their
 * data. A ServerArray receives the count and the block, Checked validates them before any element
 * is read, and its destructor frees everything on return. The Read functions clear their output
 * first, while the Append functions add to it, so that a caller can gather the lists of several
 * groups or policies in one vector.
 */
#include "Configuration/Configuration/SubsetRecords.h"

namespace configclient {

namespace {

void FreeStrings(ClientInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.description);
}
void FreeStrings(GroupInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.description);
}
void FreeStrings(PolicyInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.description);
}
void FreeStrings(ServerInfoT& r)
{
    SysFreeString(r.name);
    SysFreeString(r.domainName);
}
void FreeStrings(ObjectTypeInfoT& r) { SysFreeString(r.name); }
// A GUID owns no strings; this empty overload lets ServerArray<GUID> use the same destructor.
void FreeStrings(GUID&) {}

// One array that the server handed out: freed with its strings on every path.
template <class T>
class ServerArray {
public:
    ServerArray() = default;
    // A copy would free the same block and strings a second time.
    ServerArray(const ServerArray&) = delete;
    ServerArray& operator=(const ServerArray&) = delete;
    ~ServerArray()
    {
        // This also runs for arrays that Checked rejected: a null block skips the loop, and so
        // does a negative count.
        if (block_ != nullptr)
            for (LONG i = 0; i < count_; ++i) FreeStrings(block_[i]);
        CoTaskMemFree(block_);
    }

    LONG* count() { return &count_; }
    T** block() { return &block_; }
    // The call's answer, with a malformed array turned into a failure.
    HRESULT Checked(HRESULT hr) const
    {
        if (FAILED(hr)) return hr;
        // A count of 0 passes with or without a block, since no element will be read.
        if (count_ < 0 || (count_ > 0 && block_ == nullptr)) return E_UNEXPECTED;
        return hr;
    }
    LONG size() const { return count_ > 0 ? count_ : 0; }
    T& operator[](LONG i) { return block_[i]; }

private:
    LONG count_ = 0;
    T* block_ = nullptr;
};

// The length comes from the BSTR and not from a terminator, so embedded null characters are kept;
// null becomes an empty string.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

}  // namespace

HRESULT ReadClients(IGroups* groups, std::vector<ClientRecord>& clients)
{
    // Cleared before the call, so a failure leaves an empty list and not the previous one.
    clients.clear();
    if (groups == nullptr) return S_OK;
    ServerArray<ClientInfoT> array;
    // The server call is the argument of Checked, so count and block are already filled when they
    // are tested.
    const HRESULT hr = array.Checked(groups->getClients(array.count(), array.block()));
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < array.size(); ++i) {
        const ClientInfoT& r = array[i];
        // An address with its top bit set is negative as a LONG: -1062731775 becomes 0xC0A80001
        // again through the cast.
        clients.push_back({r.id, static_cast<LONG>(r.type), Text(r.name), static_cast<ULONG>(r.address1),
                           static_cast<ULONG>(r.address2)});
    }
    return S_OK;
}

HRESULT AppendClientGroups(IGroups* groups, const GUID& clientID, std::vector<GUID>& groupIDs)
{
    if (groups == nullptr) return S_OK;
    ServerArray<GroupInfoT> array;
    const HRESULT hr = array.Checked(groups->getClientGroups(clientID, array.count(), array.block()));
    if (FAILED(hr)) return hr;
    // Earlier entries stay and duplicates are not removed, so an id that is already in the list
    // can appear twice.
    for (LONG i = 0; i < array.size(); ++i) groupIDs.push_back(array[i].id);
    return S_OK;
}

HRESULT ReadPolicyIDs(IPolicies* policies, std::vector<GUID>& policyIDs)
{
    policyIDs.clear();
    if (policies == nullptr) return S_OK;
    ServerArray<PolicyInfoT> array;
    const HRESULT hr = array.Checked(policies->getPolicies(array.count(), array.block()));
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < array.size(); ++i) policyIDs.push_back(array[i].id);
    return S_OK;
}

HRESULT ReadPolicyGroups(IPolicies* policies, const GUID& policyID, std::vector<GUID>& groupIDs)
{
    groupIDs.clear();
    if (policies == nullptr) return S_OK;
    ServerArray<GUID> array;
    const HRESULT hr = array.Checked(policies->getPolicyGroups(policyID, array.count(), array.block()));
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < array.size(); ++i) groupIDs.push_back(array[i]);
    return S_OK;
}

HRESULT AppendServers(IPolicies* policies, ServerListRead read, const GUID& policyID,
                      std::vector<ServerRecord>& servers)
{
    if (policies == nullptr) return S_OK;
    ServerArray<ServerInfoT> array;
    // The member pointer decides which server list of the policy is read; the null test above must
    // come first, because the call goes through policies.
    const HRESULT hr = array.Checked((policies->*read)(policyID, array.count(), array.block()));
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < array.size(); ++i) {
        const ServerInfoT& r = array[i];
        servers.push_back({static_cast<LONG>(r.type), Text(r.domainName), static_cast<ULONG>(r.address1),
                           static_cast<ULONG>(r.address2)});
    }
    return S_OK;
}

HRESULT AppendTypes(IPolicies* policies, TypeListRead read, const GUID& policyID, std::vector<LONG>& types)
{
    if (policies == nullptr) return S_OK;
    ServerArray<ObjectTypeInfoT> array;
    const HRESULT hr = array.Checked((policies->*read)(policyID, array.count(), array.block()));
    if (FAILED(hr)) return hr;
    // Only the numeric type is kept; the name is freed with the array.
    for (LONG i = 0; i < array.size(); ++i) types.push_back(array[i].type);
    return S_OK;
}

}  // namespace configclient
