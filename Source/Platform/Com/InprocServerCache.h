// The in-process servers this process has loaded for activation: each library
// once, asked through its DllGetClassObject, freed when its DllCanUnloadNow
// agrees. Internal to the platform.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Com/ComApi.h"

namespace platform {

class InprocServerCache {
public:
    static InprocServerCache& Instance();

    HRESULT GetClassObject(const std::u16string& path, REFCLSID clsid, REFIID iid, void** object);
    void FreeUnused();
    size_t Count();

private:
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    using CanUnloadNowFn = HRESULT (*)();
    struct Server {
        std::u16string path;
        HMODULE module = nullptr;
        GetClassObjectFn getClassObject = nullptr;
        CanUnloadNowFn canUnloadNow = nullptr;
        int callsInProgress = 0;
    };

    HRESULT Load(const std::u16string& path, std::shared_ptr<Server>& server);
    std::shared_ptr<Server> FindLocked(const std::u16string& path);

    // Serialises loading, so that each library is loaded once. Re-entrant: a
    // library's start-up code may activate classes of other servers.
    std::recursive_mutex loadLock_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Server>> servers_;
};

}  // namespace platform
