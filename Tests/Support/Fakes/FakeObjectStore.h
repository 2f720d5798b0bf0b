// A scripted object store: objects by GUID with access handles and their
// positions, exclusive opens that exclude every other open, failures and call
// counts by method name. Objects live in memory; with a folder each one is
// also a file named by its GUID there, which is its physical name (for a
// scanner that reads objects by name, in this process or another). A
// synthetic store keeps only each object's length and reads back a pattern
// of the offsets, so that a transfer of several GiB costs no memory. Answers
// as the real object store does: a missing object is
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), a conflicting open
// HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), an unknown handle E_HANDLE.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeObject.h"
#include "Interfaces/Vault.h"
#include "Platform/Base/Guid.h"

namespace fakes {

// The byte that a synthetic object holds at an offset.
inline BYTE PatternAt(ULONGLONG offset) { return static_cast<BYTE>(offset % 251); }
// How many leading bytes of each read a synthetic object fills.
constexpr ULONG kSyntheticFill = 16;

struct StoreOptions {
    bool hasStream = true;       // answers IStream4Store
    bool synthetic = false;      // objects keep their length only
    bool exclusiveOnly = false;  // opens other than accessXLock are refused (E_INVALIDARG)
    std::string folder{};        // objects are files here as well
};

class FakeObjectStore final : public FakeObject<IObjectStore, IStream4Store> {
public:
    explicit FakeObjectStore(StoreOptions options = {});

    HRESULT createObject(ULONG type, GUID* id) override;
    HRESULT deleteObject(GUID id) override;
    HRESULT openObject(GUID id, AccessTypeT access, ULONG* handle) override;
    HRESULT closeObject(ULONG* handle) override;
    HRESULT getObjectInfo(GUID id, ObjectInfoT* info) override;
    HRESULT Init(BSTR) override { return Called("Init"); }

    HRESULT Read(ULONG handle, BYTE* pv, ULONG cb, ULONG* read) override;
    HRESULT Write(ULONG handle, const BYTE* pv, ULONG cb, ULONG* written) override;
    HRESULT Seek(ULONG handle, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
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

    // Script.
    // A new object holding `content`.
    GUID Add(const std::string& content);
    // Replaces what an object holds (it is made when missing).
    void Put(const GUID& id, const std::string& content);
    // The physical name that getObjectInfo answers for the object.
    void SetPhysicalName(const GUID& id, const std::u16string& name);
    // Every later call of `method` answers `code` (S_OK: succeeds again).
    void Fail(const std::string& method, HRESULT code);
    // Writes take one byte less than they are given.
    void ShortWrites(bool on);

    // Inspection.
    int Calls(const std::string& method);
    size_t ObjectCount();
    size_t OpenHandles();
    bool Exists(const GUID& id);
    std::string Content(const GUID& id);
    ULONGLONG Length(const GUID& id);
    AccessTypeT LastAccess();

protected:
    bool Answers(REFIID iid) const override { return iid != IID_IStream4Store || options_.hasStream; }

private:
    ~FakeObjectStore() override = default;

    struct Object {
        std::vector<BYTE> data;
        ULONGLONG length = 0;
        int opens = 0;
        bool exclusive = false;
        std::u16string physicalName;
    };
    struct Handle {
        GUID id;
        ULONGLONG position = 0;
        bool exclusive = false;
    };
    // Counts the call and answers its scripted failure (S_OK when none).
    HRESULT Called(const std::string& method);
    Object& Made(const GUID& id);
    // The object's file, written again after a change (with a folder only).
    void Mirror(const GUID& id, const Object& object);

    const StoreOptions options_;
    std::mutex lock_;
    std::map<GUID, Object, platform::GuidLess> objects_;
    std::map<ULONG, Handle> handles_;
    ULONG nextHandle_ = 0x100;
    std::map<std::string, HRESULT> failures_;
    std::map<std::string, int> calls_;
    bool shortWrites_ = false;
    AccessTypeT lastAccess_ = accessUnknown;
};

}  // namespace fakes
