/*
 * Keeps a private working copy of the settings for each subset object, and a process-wide table
 * that leads from a COM identity back to that object. Changes go through Apply, which runs them on
 * the copy and queues them in a writable object; a commit takes them with Pending and then drops
 * them with Committed. The object's mutex guards copy and queue, a separate one the table.
 */
#include "Outside/Settings/SubsetObject.h"

#include <map>

#include "Platform/Base/Errors.h"

namespace settings {

void SubsetObject::Setup(ULONG subset, bool writable, SettingsData snapshot)
{
    std::lock_guard<std::mutex> guard(mutex_);
    subset_ = subset;
    writable_ = writable;
    data_ = std::move(snapshot);
}

HRESULT SubsetObject::Apply(const Change& change)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const HRESULT hr = change(data_);
    if (SUCCEEDED(hr) && writable_) pending_.push_back(change);
    return hr;
}

HRESULT SubsetObject::LoadDefaults()
{
    const ULONG subset = Subset();
    // The subset is captured by value because a writable object queues this change and it runs
    // again after this call has returned.
    return Apply([subset](SettingsData& d) {
        CopySubset(subset, DefaultSettings(), d);
        return S_OK;
    });
}

std::vector<Change> SubsetObject::Pending() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pending_;
}

void SubsetObject::Committed(size_t count)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Changes queued after Pending was copied sit at the end and stay: with 3 queued and a count
    // of 2, the third remains. The min keeps the erase inside the vector.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending_.size())));
}

namespace subsets {
namespace {
std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}
std::map<IUnknown*, SubsetObject*>& Table()
{
    static std::map<IUnknown*, SubsetObject*> table;
    return table;
}
}  // namespace

void Add(IUnknown* identity, SubsetObject* object)
{
    std::lock_guard<std::mutex> guard(TableLock());
    Table()[identity] = object;
}

void Remove(IUnknown* identity)
{
    std::lock_guard<std::mutex> guard(TableLock());
    Table().erase(identity);
}

SubsetObject* Find(IUnknown* any)
{
    if (!any) return nullptr;
    IUnknown* identity = nullptr;
    if (FAILED(any->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return nullptr;
    SubsetObject* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(TableLock());
        const auto it = Table().find(identity);
        if (it != Table().end()) found = it->second;
    }
    // The table stores plain pointers, so the result carries no reference of its own.
    identity->Release();
    return found;
}

}  // namespace subsets
}  // namespace settings
