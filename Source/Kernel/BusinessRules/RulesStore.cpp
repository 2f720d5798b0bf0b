/*
 * Gives a rules object its store and points it at this process's own folder. CreateRulesStore
 * reads the configured folder, appends "rules-<pid>", initialises the store with the result and
 * then, once per process, runs PurgeLeftovers. The purge walks the sibling folders, reads the pid
 * back out of each name and skips those whose process still runs.
 */
#include "Kernel/BusinessRules/RulesStore.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Kernel/BusinessRules/RulesTrace.h"
#include "Outside/Vault/StorePurge.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace rules {

namespace {

constexpr char kFolderPrefix[] = "rules-";

// Each step runs only while hr is a success, so the first failure falls through to the return and
// folder stays untouched. An empty setting counts as a failure too.
HRESULT ReadStoreFolder(ICfgMgr* cfgMgr, std::u16string& folder)
{
    if (!cfgMgr) return E_POINTER;
    CComPtr<IUnknown> subset;
    HRESULT hr = cfgMgr->requestObject(PSS_Store, requestRead, &subset);
    if (SUCCEEDED(hr) && !subset) hr = E_POINTER;
    CComPtr<IObjectStoreCfg> storeCfg;
    if (SUCCEEDED(hr)) hr = subset.QueryInterface(&storeCfg);
    CComBSTR text;
    if (SUCCEEDED(hr)) hr = storeCfg->getStoreFolder(&text);
    if (SUCCEEDED(hr) && text.Length() == 0) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) folder.assign(text.view());
    return hr;
}

// The pid of a folder named "rules-<pid>", or 0.
unsigned long PidOfFolder(const std::string& name)
{
    if (name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0) return 0;
    const std::string digits = name.substr(sizeof kFolderPrefix - 1);
    // Ten digits are enough for any 32-bit pid and keep the sum below from overflowing a 64-bit
    // unsigned long.
    if (digits.empty() || digits.size() > 10) return 0;
    unsigned long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        // "rules-42" gives 4, then 4 * 10 + 2 = 42.
        pid = pid * 10 + static_cast<unsigned long>(c - '0');
    }
    return pid;
}

bool ProcessRuns(unsigned long pid)
{
    // Signal 0 delivers nothing and only tests for the process. Any error but ESRCH, such as EPERM
    // for another user's process, means that it exists.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

PurgeStoreFolderFunction FindPurge(IObjectStore* store)
{
    // The store object's code lies in the module that exports the purge; a
    // store served from another process has no purge here.
    HMODULE module = nullptr;
    // A COM object begins with the pointer to its method table, and that table lies in the module
    // that implements the object.
    const void* code = *reinterpret_cast<void* const*>(store);
    // The module's reference count is left unchanged, so there is no handle to free; the store
    // itself has to keep the module loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(code), &module))
        return nullptr;
    return reinterpret_cast<PurgeStoreFolderFunction>(GetProcAddress(module, kPurgeStoreFolderExport));
}

std::once_flag g_purgeOnce;

}  // namespace

std::u16string ProcessStoreFolder(const std::u16string& storeFolder, unsigned long pid)
{
    // The folder text may be a drive path ("c:\ubra\store") or a Linux one.
    const char16_t separator = storeFolder.find(u'/') != std::u16string::npos ? u'/' : u'\\';
    // Trailing separators go first, so "/data/store/" and "/data/store" with pid 42 both give
    // "/data/store/rules-42". A lone "/" is kept by the size test.
    std::u16string folder = storeFolder;
    while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
    folder += separator;
    folder += platform::Widen(kFolderPrefix + std::to_string(pid));
    return folder;
}

ULONG PurgeLeftovers(IObjectStore* store, const std::u16string& storeFolder)
{
    namespace fs = std::filesystem;
    if (!store) return 0;
    const PurgeStoreFolderFunction purge = FindPurge(store);
    if (!purge) return 0;
    const unsigned long self = static_cast<unsigned long>(getpid());
    std::error_code error;
    ULONG removed = 0;
    // With the error code given, a folder that cannot be read yields an empty loop instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(platform::NativePath(storeFolder), error)) {
        const unsigned long pid = PidOfFolder(entry.path().filename().string());
        if (pid == 0 || !entry.is_directory(error)) continue;
        // A folder with our own pid was left by an earlier process that had the same number, so it
        // is purged although that pid runs.
        if (pid != self && ProcessRuns(pid)) continue;
        ULONG count = 0;
        if (SUCCEEDED(purge(ProcessStoreFolder(storeFolder, pid).c_str(), &count))) removed += count;
        // The folder of a process that is gone goes too, once it is empty.
        if (pid != self) fs::remove(entry.path(), error);
    }
    return removed;
}

HRESULT CreateRulesStore(ICfgMgr* cfgMgr, CComPtr<IObjectStore>& store)
{
    store.Release();
    // Failing to create the object is the one error the caller gets; the later steps warn and
    // return S_OK with a usable store.
    HRESULT hr = store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) return hr;
    std::u16string storeFolder;
    hr = ReadStoreFolder(cfgMgr, storeFolder);
    if (FAILED(hr)) {
        RULES_WARNING(hr, u"store folder not read; objects stay in the store's own folder");
        return S_OK;
    }
    const std::u16string own = ProcessStoreFolder(storeFolder, static_cast<unsigned long>(getpid()));
    CComBSTR ownText(own.c_str());
    hr = store->Init(ownText);
    if (FAILED(hr)) {
        RULES_WARNING(hr, u"process store folder not made; objects stay in the store's own folder");
        return S_OK;
    }
    // Once per process, because the purge covers our own folder, where later on bodies of live
    // rules objects lie. The early returns above do not use up the flag, so a later object can
    // still run it.
    std::call_once(g_purgeOnce, [&] { PurgeLeftovers(store, storeFolder); });
    return S_OK;
}

}  // namespace rules
