// Scripted peers of the scanner manager for its tests: the watchdog, the
// configuration server with the scanner's and the store's subsets, an object
// store over files in a folder, and a client sink that records verdicts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Vault.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/Com.h"

namespace scannertest {

// Reference counting and QueryInterface for the interfaces listed.
template <class First, class... Rest>
class TestObject : public First, public Rest... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // Kept in a local because the object may be gone after the delete; reading refs_ for the
        // return value would touch freed memory.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through First, so each query for it yields the same pointer, as COM
        // identity demands. With several interfaces a direct cast to IUnknown would be ambiguous.
        if (iid == IID_IUnknown || iid == UUIDOF(First)) *out = static_cast<First*>(this);
        ((iid == UUIDOF(Rest) ? (void)(*out = static_cast<Rest*>(this)) : (void)0), ...);
        if (!*out) return E_NOINTERFACE;
        // Counted only on a match; after E_NOINTERFACE the caller holds a null pointer and owes no
        // Release.
        AddRef();
        return S_OK;
    }
    ULONG Refs() const { return refs_.load(); }

protected:
    // Virtual so that the delete in Release also destroys the members of the derived class.
    virtual ~TestObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// Made with one reference, held by the CComPtr.
template <class T, class... Args>
CComPtr<T> Make(Args&&... args)
{
    CComPtr<T> p;
    // Attach takes over the initial reference without adding one. Plain assignment would raise the
    // count to 2, and the object would never be deleted.
    p.Attach(new T(std::forward<Args>(args)...));
    return p;
}

// One object plays the configuration server and both subsets, so a test sets all values in one
// place. Change the plain fields under `lock` once other threads may call the getters, which read
// them under it.
class TestConfig : public TestObject<ICfgMgr, IScanMgrCfg, IObjectStoreCfg> {
public:
    std::mutex lock;
    std::u16string bases, temp, store;
    ULONG queueSize = 2000, threads = 2, options = 0;
    // A failing code here makes getQueueSize return it and leave the output untouched.
    HRESULT failQueueSize = S_OK;
    // Counts the calls of getScanOptions alone, so a test can tell whether the options were read
    // again.
    std::atomic<int> reads{0};

    HRESULT commitObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT requestObject(ULONG subset, RequestTypeT, IUnknown** out) override
    {
        if (!out) return E_POINTER;
        // Both known subsets lead to this same object; the caller reaches IScanMgrCfg or
        // IObjectStoreCfg through QueryInterface.
        if (subset != PSS_ScannerMgr && subset != PSS_Store) return E_INVALIDARG;
        *out = static_cast<ICfgMgr*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT loadDefaultsToObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT restoreDefaults(ULONG) override { return E_NOTIMPL; }

    HRESULT getBasesFolder(BSTR* out) override { return Text(bases, out); }
    HRESULT setBasesFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT getTempFolder(BSTR* out) override { return Text(temp, out); }
    HRESULT setTempFolder(BSTR) override { return E_NOTIMPL; }
    HRESULT getQueueSize(ULONG* out) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (FAILED(failQueueSize)) return failQueueSize;
        *out = queueSize;
        return S_OK;
    }
    HRESULT setQueueSize(ULONG) override { return E_NOTIMPL; }
    HRESULT getThreadCount(ULONG* out) override
    {
        std::lock_guard<std::mutex> guard(lock);
        *out = threads;
        return S_OK;
    }
    HRESULT setThreadCount(ULONG) override { return E_NOTIMPL; }
    HRESULT getScanOptions(ULONG* out) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++reads;
        *out = options;
        return S_OK;
    }
    HRESULT setScanOptions(ULONG) override { return E_NOTIMPL; }
    HRESULT getStoreFolder(BSTR* out) override { return Text(store, out); }
    HRESULT setStoreFolder(BSTR) override { return E_NOTIMPL; }

private:
    // The reference is bound without the lock, but the characters are copied under it, so a test
    // may replace the string between calls while holding `lock`. The caller gets a string of its
    // own.
    HRESULT Text(const std::u16string& value, BSTR* out)
    {
        std::lock_guard<std::mutex> guard(lock);
        *out = SysAllocString(value.c_str());
        return S_OK;
    }
};

class TestWatchdog : public TestObject<IWatchdog> {
public:
    // The smart pointer keeps the configuration alive for as long as the watchdog exists.
    explicit TestWatchdog(ICfgMgr* cfg) : cfg_(cfg) {}
    HRESULT requestObjectStore(IObjectStore**) override { return E_NOTIMPL; }
    HRESULT setObjectStore(IObjectStore*) override { return E_NOTIMPL; }
    HRESULT requestScannerMgr(IScannerMgr**) override { return E_NOTIMPL; }
    HRESULT requestCfgMgr(ICfgMgr** out) override { return cfg_.CopyTo(out); }
    HRESULT registerRulvane() override { return E_NOTIMPL; }
    HRESULT unregisterRulvane() override { return E_NOTIMPL; }
    HRESULT updateZtbBases(BSTR) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT requestUpdaterFacade(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

private:
    CComPtr<ICfgMgr> cfg_;
};

// Objects are files named by their GUID in the store folder.
class TestStore : public TestObject<IObjectStore> {
public:
    explicit TestStore(std::string folder) : folder_(std::move(folder)) {}

    GUID Add(const std::string& content);
    // The file name that getObjectInfo reports for the object.
    void SetPhysicalName(const GUID& id, const std::u16string& name);
    // Handles open right now: up by one for each successful openObject, down by one for each
    // successful closeObject, so 0 means that everything opened was closed again.
    int OpenCount() const { return open_.load(); }
    // While this holds a failing code, getObjectInfo returns it for every id, even an unknown one,
    // until the test sets it back.
    std::atomic<HRESULT> failInfo{S_OK};

    HRESULT createObject(ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT deleteObject(GUID) override { return E_NOTIMPL; }
    HRESULT openObject(GUID id, AccessTypeT access, ULONG* handle) override;
    HRESULT closeObject(ULONG* handle) override;
    HRESULT getObjectInfo(GUID id, ObjectInfoT* info) override;
    HRESULT Init(BSTR) override { return E_NOTIMPL; }

private:
    // Guards the maps and nextHandle_; the two atomics are read without it.
    std::mutex lock_;
    std::string folder_;
    std::map<std::string, std::u16string> names_;   // GUID text -> physical name
    // Filled by Add alone: an object given another physical name still reports the length of its
    // first content.
    std::map<std::string, ULONGLONG> sizes_;
    // Handle to GUID text, so closeObject can find which lock to clear.
    std::map<ULONG, std::string> handles_;
    std::map<std::string, bool> locked_;
    // Starts at 1 and is not reused after a close, so the 0 that closeObject writes back is no
    // open handle and closing it again gives E_HANDLE.
    ULONG nextHandle_ = 1;
    std::atomic<int> open_{0};
};

// The arguments of one scanningCompleted call, copied so that they outlast it; a null virus name
// becomes an empty string.
struct Verdict {
    GUID task;
    GUID object;
    ScanningResultT result;
    std::string virus;
};

class TestSink : public TestObject<IScannerMgrEvents> {
public:
    // How many calls fail (with E_FAIL) before the calls succeed again.
    std::atomic<int> failNext{0};

    HRESULT scanningCompleted(GUID task, GUID object, ScanningResultT result, BSTR virus) override;
    // Waits until `count` verdicts arrived; the verdicts so far.
    bool WaitFor(size_t count, int milliseconds = 20000);
    // Returns a copy taken under the lock, so the test can walk it while further verdicts arrive.
    std::vector<Verdict> Verdicts();
    // The verdict of one task (fails the test when it never came).
    Verdict Of(const GUID& task, int milliseconds = 20000);

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Verdict> verdicts_;
};

// A class object that hands out one object.
class TestClassFactory : public TestObject<IClassFactory> {
public:
    explicit TestClassFactory(IUnknown* object) : object_(object) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        // Each call queries the same object, so all clients share its state; the interface asked
        // for decides success or E_NOINTERFACE.
        return object_->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CComPtr<IUnknown> object_;
};

// The text form serves both as the key of the store's maps and as the file name of an object.
std::string GuidText(const GUID& id);

}  // namespace scannertest
