/*
 * Resolves and creates the store folder, clears leftover objects from it, and reads its configured
 * name through the settings COM server. The usual path is ConfiguredStoreFolder, then Open with
 * that name, after which FileOf and Purge work on path_. Open must have succeeded first, since
 * path_ is empty until then.
 */
#include "Outside/Vault/StoreFolder.h"

#include <filesystem>
#include <system_error>

#include "Interfaces/Settings.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/Com.h"
#include "Platform/Files/Files.h"

namespace fs = std::filesystem;

namespace vault {

HRESULT StoreFolder::Open(std::u16string_view nativeFolder)
{
    if (nativeFolder.empty()) return E_INVALIDARG;
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(platform::NativePath(nativeFolder)), ec).lexically_normal();
    if (ec) return E_INVALIDARG;
    // Create what is missing, each new folder for this user alone: the
    // objects are users' downloads.
    fs::path partial;
    // Walks down from the root: for /a/b, partial is /, then /a, then /a/b. Folders that already
    // exist keep their permissions.
    for (const fs::path& part : folder) {
        partial /= part;
        if (fs::exists(partial, ec)) continue;
        // create_directory returns false without an error if the folder appeared since the exists
        // check, for example from another process; that is no failure.
        if (!fs::create_directory(partial, ec) && ec) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // Catches a path whose last part exists but is a file.
    if (!fs::is_directory(folder, ec)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Set last, so a failed Open keeps the earlier folder.
    path_ = path;
    return S_OK;
}

HRESULT StoreFolder::Purge(ULONG* removed) const
{
    if (removed) *removed = 0;
    std::error_code ec;
    fs::directory_iterator it(path_, ec);
    if (ec) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    ULONG count = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        GUID id{};
        // The name must come back unchanged from GuidToAnsi, so a GUID in another spelling is left
        // alone, as are folders.
        if (!platform::ParseGuid(name, id) || platform::GuidToAnsi(id) != name || !entry.is_regular_file(ec)) continue;
        // Held while the file goes: no other open can start meanwhile, and an
        // object that something holds open makes this open fail.
        const std::u16string path = platform::Widen(entry.path().string());
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        // Counts just files removed here; one that has already gone returns false.
        if (fs::remove(entry.path(), ec)) ++count;
        CloseHandle(file);
    }
    if (removed) *removed = count;
    return S_OK;
}

HRESULT ConfiguredStoreFolder(std::u16string& folder)
{
    CComPtr<ICfgMgr> cfg;
    HRESULT hr = cfg.CoCreateInstance(CLSID_CfgMgr);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> object;
    hr = cfg->requestObject(PSS_Store, requestRead, &object);
    if (FAILED(hr)) return hr;
    CComQIPtr<IObjectStoreCfg> store(object);
    // The query yields null if the subset object lacks this interface.
    if (!store) return E_NOINTERFACE;
    CComBSTR text;
    hr = store->getStoreFolder(&text);
    if (FAILED(hr)) return hr;
    folder.assign(text.view());
    return S_OK;
}

}  // namespace vault
