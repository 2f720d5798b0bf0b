// What the configuration server keeps: every subset's values as plain C++
// data. Subset objects hold a copy (their snapshot or working copy); the
// settings file holds the committed one.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Types.h"

namespace settings {

struct ClientEntry {
    GUID id{};
    LONG type = 0;
    std::u16string name;
    LONG address1 = 0;
    LONG address2 = 0;
    std::u16string description;
};

struct GroupEntry {
    GUID id{};
    std::u16string name;
    std::u16string description;
    std::vector<GUID> clients;  // members, in the order they were added
};

struct ServerEntry {
    std::u16string name;  // identifies the entry within its list
    LONG type = 0;
    std::u16string domainName;
    LONG address1 = 0;
    LONG address2 = 0;
    LONG reserved = 0;
};

struct ObjectTypeEntry {
    std::u16string name;  // identifies the entry within its list
    LONG type = 0;
};

struct PolicyEntry {
    GUID id{};
    std::u16string name;
    std::u16string description;
    std::vector<GUID> groups;
    std::vector<ServerEntry> ftpServers;
    std::vector<ServerEntry> httpServers;
    std::vector<ObjectTypeEntry> httpTypes;
    std::vector<ObjectTypeEntry> ftpTypes;
};

// Subset 102: lists in the order they are handed out.
struct GroupsPoliciesData {
    std::vector<ClientEntry> clients;
    std::vector<GroupEntry> groups;
    std::vector<PolicyEntry> policies;
};

struct FtpRulesData {  // subset 100
    LONG ftpThreshold = 0;  // kilobytes
};

struct HttpRulesData {  // subset 101
    LONG trickleDelay = 0;
    LONG keepAliveInterval = 0;
    LONG holdBackPercent = 0;
    std::u16string errorPage;
    std::u16string infectedPage;
};

struct StoreData {  // subset 103
    std::u16string storeFolder;
};

struct ScannerData {  // subset 104
    std::u16string basesFolder;
    std::u16string tempFolder;
    ULONG queueSize = 0;
    ULONG threadCount = 0;
    ULONG scanOptions = 0;
};

struct ScheduleEntry {  // one ScheduleItemT
    DWORD taskID = 0;
    BOOL enabled = 0;
    ULONGLONG startTime = 0;  // FILETIME, UTC
    DWORD periodDays = 0;
    USHORT hour = 0;
    USHORT minute = 0;
    BOOL useSecondTime = 0;
    USHORT secondHour = 0;
    USHORT secondMinute = 0;
};

struct ProxyData {  // UpdaterProxyT
    BOOL useProxy = 0;
    BOOL useIsaProxy = 0;
    std::u16string proxyName;
    DWORD proxyPort = 0;
    BOOL useAuthentication = 0;
    std::u16string userName;
    std::u16string password;
    std::u16string isaUserName;
    std::u16string isaPassword;
    BOOL passiveFtp = 0;
};

struct UpdaterData {  // subset 107
    LONG source = 0;  // UpdateSourceT
    std::u16string serverUrl;
    std::u16string updateFolder;
    ProxyData proxy;
    std::u16string tempFolder;
    std::u16string backupFolder;
    std::u16string indexFileName;
    std::u16string logPath;
};

struct SettingsData {
    FtpRulesData ftpRules;
    HttpRulesData httpRules;
    GroupsPoliciesData groupsPolicies;
    StoreData store;
    ScannerData scanner;
    std::vector<ScheduleEntry> schedule;
    UpdaterData updater;
};

// A new client, group or policy with nothing but its id.
template <class Entry>
Entry EntryWithId(const GUID& id)
{
    Entry entry;
    entry.id = id;
    return entry;
}

// The built-in group and policy; with DefaultClientID they always exist.
extern const GUID kDefaultGroupID;
extern const GUID kDefaultPolicyID;
GUID DefaultClient();

// The settings of a fresh machine.
SettingsData DefaultSettings();
// Subset 102 of a fresh machine (also what a file without any group, client
// or policy section holds).
GroupsPoliciesData DefaultGroupsPolicies();

// Whether `subsetID` (without the defaults bit) names a subset, and replaces
// that subset's part of `target` by the same part of `source`.
bool IsKnownSubset(ULONG subsetID);
void CopySubset(ULONG subsetID, const SettingsData& source, SettingsData& target);

}  // namespace settings
