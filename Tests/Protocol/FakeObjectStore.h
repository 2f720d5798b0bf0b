// A scripted object store in memory: objects by GUID, access handles with
// positions, exclusive opens that exclude every other open, failures by
// method name, and an optional synthetic mode in which an object keeps only
// its length and reads back a pattern of its offsets (so that a transfer of
// several GiB costs no memory).
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Interfaces/Vault.h"
#include "Platform/Windows.h"

namespace fakevault {

// The byte that a synthetic object holds at an offset.
inline BYTE PatternAt(ULONGLONG offset) { return static_cast<BYTE>(offset % 251); }
// How many leading bytes of each read a synthetic object fills.
constexpr ULONG kSyntheticFill = 16;

struct Options {
    bool hasStream = true;   // answers IStream4Store
    bool synthetic = false;  // objects keep their length only
};

class FakeObjectStore final : public IObjectStore, public IStream4Store {
public:
    // One reference, owned by the caller.
    static FakeObjectStore* Create(Options options = {});

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;
    HRESULT QueryInterface(REFIID iid, void** out) override;

    HRESULT createObject(ULONG type, GUID* pid) override;
    HRESULT deleteObject(GUID id) override;
    HRESULT openObject(GUID id, AccessTypeT accessType, ULONG* pAccessHandle) override;
    HRESULT closeObject(ULONG* pAccessHandle) override;
    HRESULT getObjectInfo(GUID id, ObjectInfoT* pInfo) override;
    HRESULT Init(BSTR) override { return E_NOTIMPL; }

    HRESULT Read(ULONG accessHandle, BYTE* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(ULONG accessHandle, const BYTE* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(ULONG accessHandle, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULONG, ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(ULONG, IStream4Store*, ULONG, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Commit(ULONG, DWORD) override { return E_NOTIMPL; }
    HRESULT Revert(ULONG) override { return E_NOTIMPL; }
    HRESULT LockRegion(ULONG, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULONG, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(ULONG, StoreStatT*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(ULONG, IStream4Store**) override { return E_NOTIMPL; }

    // Script and inspection.
    void Fail(const std::string& method, HRESULT code);
    void ShortWrites(bool on) { shortWrites_ = on; }
    int Calls(const std::string& method);
    size_t ObjectCount();
    size_t OpenHandles();
    bool Exists(const GUID& id);
    std::string Content(const GUID& id);
    ULONGLONG Length(const GUID& id);
    // The access type of the last open.
    AccessTypeT LastAccess();

private:
    explicit FakeObjectStore(Options options) : options_(options) {}
    ~FakeObjectStore() = default;

    struct GuidLess {
        bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
    };
    struct Object {
        std::vector<BYTE> data;
        ULONGLONG length = 0;
        int opens = 0;
        bool exclusive = false;
    };
    struct Handle {
        GUID id;
        ULONGLONG position = 0;
        bool exclusive = false;
    };
    HRESULT Called(const std::string& method);

    std::atomic<ULONG> refs_{1};
    Options options_;
    std::mutex lock_;
    std::map<GUID, Object, GuidLess> objects_;
    std::map<ULONG, Handle> handles_;
    ULONG nextHandle_ = 0x100;
    std::map<std::string, HRESULT> failures_;
    std::map<std::string, int> calls_;
    bool shortWrites_ = false;
    AccessTypeT lastAccess_ = accessUnknown;
};

}  // namespace fakevault
