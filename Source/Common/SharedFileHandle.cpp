/*
 * Opens a file for reading and lets copies of the holder use the same handle, counting them in one
 * locked map keyed by handle value. Opening or copying adds to the count, destruction takes from
 * it, and the holder that brings it to zero closes the file. A holder counts as open only while
 * its handle has an entry in that map.
 */
#include "Common/SharedFileHandle.h"

#include <map>

#include "Common/CritSectionLock.h"

namespace {

// The holders of each open handle. Holders are meant for one thread at a
// time, but different threads of a module may each hold their own: the map is
// locked so that they cannot corrupt it.
struct HolderMap {
    CCritSection lock;
    std::map<HANDLE, size_t> counts;
};

HolderMap& Holders()
{
    // Built on first use, so a holder created during static initialisation already finds the map
    // ready.
    static HolderMap map;
    return map;
}

DWORD ShareModeOf(DWORD kind)
{
    switch (kind) {
    case CSharedFileHandle::kShareNone: return 0;
    case CSharedFileHandle::kShareWrite: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ;
    }
}

}  // namespace

CSharedFileHandle::CSharedFileHandle(LPCWSTR path, DWORD kind) : path_(path != nullptr ? path : u""), kind_(kind) {}

CSharedFileHandle::CSharedFileHandle(const CSharedFileHandle& other) : path_(other.path_), kind_(other.kind_)
{
    // A copy of a closed holder takes just the path and kind, and can open the file by itself
    // later.
    if (other.IsOpen()) {
        handle_ = other.handle_;
        AddRef();
    }
}

CSharedFileHandle::~CSharedFileHandle()
{
    if (IsOpen()) Release();
}

bool CSharedFileHandle::IsOpen() const
{
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    HolderMap& map = Holders();
    CCritSectionLock lock(map.lock);
    return map.counts.count(handle_) != 0;
}

size_t CSharedFileHandle::ShareCount(HANDLE handle)
{
    HolderMap& map = Holders();
    CCritSectionLock lock(map.lock);
    auto entry = map.counts.find(handle);
    return entry == map.counts.end() ? 0 : entry->second;
}

int CSharedFileHandle::Open()
{
    if (IsOpen()) return kOpened;
    if (path_.empty()) return kNoPath;
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ, ShareModeOf(kind_), nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return kFailed;
    AddRef();
    return kOpened;
}

void CSharedFileHandle::AddRef()
{
    HolderMap& map = Holders();
    CCritSectionLock lock(map.lock);
    // A missing entry starts at 0, so the opening holder makes it 1 and its first copy 2.
    ++map.counts[handle_];
}

void CSharedFileHandle::Release()
{
    bool last = false;
    {
        HolderMap& map = Holders();
        CCritSectionLock lock(map.lock);
        auto entry = map.counts.find(handle_);
        if (entry == map.counts.end()) return;
        last = --entry->second == 0;
    }
    if (last) {
        // The entry must go before the handle closes: Windows may reuse a closed handle's value at
        // once, and a late erase could then remove the count of another holder's new file.
        Forget();
        CloseNow();
    }
}

void CSharedFileHandle::Forget()
{
    HolderMap& map = Holders();
    CCritSectionLock lock(map.lock);
    map.counts.erase(handle_);
}

void CSharedFileHandle::CloseNow()
{
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    CloseHandle(handle);
}
