// Who may call into the service from other processes: the access list that the
// service host hands to the process-wide COM security.
//
// Always admitted: the process's own user and group (the owner), the local
// system account (root) and the local administrators (the groups root, sudo,
// wheel and admin where they exist). Further accounts are a setting, for the
// accounts of the firewall and web-proxy services that load the filters:
//   HKEY_LOCAL_MACHINE\SOFTWARE\Vornel\Ubrasvc
//     AdmitUsers   REG_MULTI_SZ  user names or numeric uids
//     AdmitGroups  REG_MULTI_SZ  group names or numeric gids
// Names that this machine does not know are left out.
#pragma once

#include <string>
#include <vector>

#include "Platform/Windows.h"

class ServiceAccessList {
public:
    static constexpr const WCHAR* kSettingsKey = u"SOFTWARE\\Vornel\\Ubrasvc";
    static constexpr const WCHAR* kAdmitUsers = u"AdmitUsers";
    static constexpr const WCHAR* kAdmitGroups = u"AdmitGroups";

    // The descriptor for CoInitializeSecurity.
    static platform::ComSecurityDescriptor Build();

private:
    static std::vector<std::u16string> ReadSetting(LPCWSTR valueName);
};
