// The connection to one managed server: the service's watchdog, activated on
// that server, and the configuration server it hands out, both kept in the
// process's global interface table so that every thread of the console (the
// console's and the sheets') can fetch a proxy valid on that thread.
#pragma once

#include <atomic>
#include <string>

#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

namespace ubraconsole {

class ComponentData;

class ServerConnection {
public:
    explicit ServerConnection(ComponentData* owner);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    ULONG AddRef();
    ULONG Release();

    // On the console thread, once: an empty name means this computer.
    HRESULT connect(const std::u16string& serverName);
    // On any thread: the interface for the calling thread (the caller releases
    // it), or null.
    CComPtr<ICfgMgr> configManager();
    CComPtr<IWatchdog> watchdog();

    const std::u16string& ServerName() const { return serverName_; }
    bool HasFtpFilter() const { return hasFtpFilter_; }
    void SetHasFtpFilter(bool present) { hasFtpFilter_ = present; }

private:
    ~ServerConnection();
    void Forget();

    std::atomic<ULONG> references_{1};
    ComponentData* owner_;  // uncounted: its global interface table outlives the connection
    std::u16string serverName_;
    std::atomic<bool> hasFtpFilter_{false};
    DWORD watchdogCookie_ = 0;
    DWORD cfgMgrCookie_ = 0;
    CComPtr<IWatchdog> watchdog_;
    CComPtr<ICfgMgr> cfgMgr_;
};

}  // namespace ubraconsole
