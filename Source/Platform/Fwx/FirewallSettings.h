// What the firewall host listens on and how it treats connections: from the
// registry (HKLM\SYSTEM\CurrentControlSet\Services\firewall\Parameters) and
// from the flags of `platform firewall`, the flags winning.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Windows.h"

namespace fwx {

struct ForwardRule {
    sockaddr_in listen{};
    sockaddr_in destination{};
};

struct FirewallSettings {
    std::optional<sockaddr_in> socks;        // the SOCKS5 front
    std::optional<sockaddr_in> transparent;  // redirected connections
    std::vector<ForwardRule> forwards;
    // Destination ports presented to the filters' hooks as 80 and as 21.
    std::vector<uint16_t> httpPorts{80};
    std::vector<uint16_t> ftpPorts{21};
    std::vector<GUID> filters;               // application filters, by class
    DWORD maxConnections = 4096;             // live client connections
    DWORD readSize = 16384;                  // bytes per read
    DWORD idleSeconds = 300;                 // a connection without I/O this long is cut
    DWORD threads = 0;                       // completion threads (0: by the processors)
    // Failure injection for tests: every connection toward a destination
    // fails, or a server read fails once this many bytes came from it.
    bool failConnect = false;
    DWORD failServerReadAfter = 0;
};

// The registry key of the settings.
inline constexpr const WCHAR* kSettingsKey = u"SYSTEM\\CurrentControlSet\\Services\\firewall\\Parameters";

// "ADDR:PORT" (an IPv4 address, port 0-65535).
bool ParseEndpoint(const std::string& text, sockaddr_in* endpoint);
std::string FormatEndpoint(const sockaddr_in& endpoint);
// "80,8080,8000-8010".
bool ParsePortList(const std::string& text, std::vector<uint16_t>* ports);

// Reads the registry's settings into `settings` (missing values keep theirs).
// False with a reason when a value is present but unusable.
bool ReadSettings(FirewallSettings* settings, std::string* error);
// Writes every setting to the registry.
bool WriteSettings(const FirewallSettings& settings, std::string* error);
// Applies the command's flags; the flags that are not settings go to `rest`.
bool ApplyFlags(const std::vector<std::string>& args, FirewallSettings* settings, std::vector<std::string>* rest,
                std::string* error);

}  // namespace fwx
