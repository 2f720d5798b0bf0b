// Where the proxy listens and which filters it loads: the service's
// Parameters key (HKLM\SYSTEM\CurrentControlSet\Services\webproxy\Parameters:
// "Listen" REG_SZ, "Filters" REG_MULTI_SZ of library paths, "MaxConnections"
// REG_DWORD), overridden by the command line.
#pragma once

#include <string>
#include <vector>

#include "Platform/Isapi/ProxyOptions.h"

namespace webproxy {

struct WebProxySettings {
    std::string listen = "127.0.0.1:8080";
    std::vector<std::string> filters;
    ProxyOptions options;
    bool service = false;
};

constexpr const char16_t* kServiceName = u"webproxy";
constexpr const char16_t* kParametersKey = u"SYSTEM\\CurrentControlSet\\Services\\webproxy\\Parameters";

// The registry's values over the defaults; a missing key or value keeps the
// default.
void ReadRegistrySettings(WebProxySettings* settings);
// --listen ADDR:PORT, --filter PATH (repeatable; replaces the registry's
// list), --service. False with a message for anything else.
bool ParseCommandLine(const std::vector<std::string>& args, WebProxySettings* settings, std::string* error);

}  // namespace webproxy
