/*
 * Loads in-process COM servers by path and obtains class objects from them. GetClassObject has
 * Load find or add the library's entry, then calls into the library; FreeUnused drops the entries
 * whose library agrees to go. lock_ guards the list and the call counts, while loadLock_ is taken
 * before it and held for a whole load.
 */
#include "Platform/Com/InprocServerCache.h"

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Modules/Modules.h"

namespace platform {

InprocServerCache& InprocServerCache::Instance()
{
    // Never destroyed: libraries still loaded at exit end with the process.
    static InprocServerCache* cache = new InprocServerCache;
    return *cache;
}

// The caller must hold lock_. Paths are compared exactly, so two spellings of one path make two
// entries.
std::shared_ptr<InprocServerCache::Server> InprocServerCache::FindLocked(const std::u16string& path)
{
    for (const auto& server : servers_) {
        if (server->path == path) return server;
    }
    return nullptr;
}

HRESULT InprocServerCache::Load(const std::u16string& path, std::shared_ptr<Server>& server)
{
    // Held across the load, so a second thread wanting the same path waits here and then finds the
    // finished entry below. lock_ is let go before loading, since start-up code may re-enter this
    // class and lock_ is not recursive.
    std::lock_guard<std::recursive_mutex> loading(loadLock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        server = FindLocked(path);
        if (server) return S_OK;
    }
    // Cleared so that an older error is not reported as the cause; if it is still zero after a
    // failure, CO_E_DLLNOTFOUND stands in.
    SetLastError(ERROR_SUCCESS);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (!module) {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : CO_E_DLLNOTFOUND;
    }
    auto loaded = std::make_shared<Server>();
    loaded->path = path;
    loaded->module = module;
    loaded->getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    loaded->canUnloadNow = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
    // A library without this export cannot serve classes. It is not cached, so the next request
    // tries the load again.
    if (!loaded->getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    std::lock_guard<std::mutex> guard(lock_);
    servers_.push_back(loaded);
    server = loaded;
    return S_OK;
}

HRESULT InprocServerCache::GetClassObject(const std::u16string& path, REFCLSID clsid, REFIID iid, void** object)
{
    std::shared_ptr<Server> server;
    const HRESULT loaded = Load(path, server);
    if (FAILED(loaded)) return loaded;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A count above zero keeps FreeUnused from unloading the library while the call below runs
        // without the lock.
        ++server->callsInProgress;
    }
    // lock_ is not held here, because the server may activate further classes and come back into
    // this cache.
    const HRESULT hr = server->getClassObject(clsid, iid, object);
    std::lock_guard<std::mutex> guard(lock_);
    --server->callsInProgress;
    return hr;
}

void InprocServerCache::FreeUnused()
{
    std::vector<HMODULE> unload;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = servers_.begin(); it != servers_.end();) {
            Server& server = **it;
            // A server without DllCanUnloadNow stays loaded, as does one that a
            // thread is asking for a class object right now.
            if (server.callsInProgress == 0 && server.canUnloadNow && server.canUnloadNow() == S_OK) {
                // The handle is copied out first, as erasing the entry may destroy the Server that
                // holds it.
                unload.push_back(server.module);
                it = servers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: unloading runs the library's clean-up, which may call
    // COM. A load of the same library meanwhile took a reference of its own.
    for (HMODULE module : unload) FreeLibrary(module);
}

size_t InprocServerCache::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return servers_.size();
}

}  // namespace platform

void CoFreeUnusedLibraries() { platform::InprocServerCache::Instance().FreeUnused(); }

// Both arguments are ignored, so the call acts at once, just like CoFreeUnusedLibraries.
void CoFreeUnusedLibrariesEx(DWORD, DWORD) { platform::InprocServerCache::Instance().FreeUnused(); }

size_t platform::LoadedInprocServerCount() { return InprocServerCache::Instance().Count(); }
