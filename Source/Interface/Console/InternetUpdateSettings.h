// What dialog 130 edits for the update page: the update server (chosen
// automatically or given) and the proxy used for updates over the internet,
// with one credential pair for each kind of proxy. Owned by the update page;
// nothing reaches the configuration before the page's apply.
#pragma once

#include <string>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace ubraconsole {

struct ProxySettings {
    bool useProxy = false;
    bool useIsaProxy = false;
    std::u16string proxyName;
    DWORD proxyPort = 0;
    bool useAuthentication = false;
    std::u16string userName;  // for the other proxy
    std::u16string password;
    std::u16string isaUserName;  // for the firewall's own proxy
    std::u16string isaPassword;
    bool passiveFtp = false;
};

class InternetUpdateSettings {
public:
    bool autoServer = true;
    std::u16string serverUrl;
    ProxySettings proxy;

    // From the updater's subset; the result is that of getProxy.
    HRESULT read(IUpdaterCfg* cfg);
    // Into the updater's subset: source, server address, proxy; the first
    // failure is the result.
    HRESULT write(IUpdaterCfg* cfg) const;
};

}  // namespace ubraconsole
