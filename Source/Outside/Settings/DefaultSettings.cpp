// The settings of a fresh machine: enough for every part of the system to
// start without anyone having opened the console.
#include "Outside/Settings/SettingsData.h"

#include "Interfaces/Settings.h"

namespace settings {

// Fixed, not generated per call: DeleteGroup and DeletePolicy compare against these two IDs to
// refuse deletion, so a changed value would leave already stored defaults unprotected.
const GUID kDefaultGroupID = platform::MakeGuid("{5B0C2E7A-3F41-4C8E-9A6D-1E2F3A4B5C60}");
const GUID kDefaultPolicyID = platform::MakeGuid("{8D4E6F10-2A3B-4C5D-8E9F-0A1B2C3D4E5F}");

// DeleteClient compares against this ID to protect the default client.
GUID DefaultClient() { return DefaultClientID; }

namespace {

// The same templates that the rules fall back to when a stored one is unusable.
const char16_t kErrorPage[] =
    u"<html><head><title>Vornel Anti-Virus for Microsoft ISA Server</title></head><body><h1>Vornel Anti-Virus for "
    u"Microsoft ISA Server</h1><p>Internal Scanner Error \"%ERR_TEXT%\" (%ERR%)</p></body></html>";
const char16_t kInfectedPage[] =
    u"<html><head><title>Vornel Anti-Virus for Microsoft ISA Server</title></head><body><h1>Vornel Anti-Virus for "
    u"Microsoft ISA Server</h1><p>The requested URL \"%URL%\" is infected with %VIRUSNAME% virus</p></body></html>";

// Scan options: cure, archives, packed objects, warnings, both mail kinds.
constexpr ULONG kDefaultScanOptions = 0x77;

}  // namespace

// Builds one client, one group and one policy, linked by ID: the policy lists the group and the
// group lists the client. The IDs in the lists must match the entries' own, or the chain from
// policy to client breaks.
GroupsPoliciesData DefaultGroupsPolicies()
{
    GroupsPoliciesData data;
    ClientEntry client;
    client.id = DefaultClientID;
    client.type = clientUser;
    client.name = u"Default client";
    client.description = u"Every connection that matches no other client";
    data.clients.push_back(client);

    GroupEntry group;
    group.id = kDefaultGroupID;
    group.name = u"Default group";
    group.description = u"Holds the default client";
    group.clients.push_back(DefaultClientID);
    data.groups.push_back(group);

    PolicyEntry policy;
    policy.id = kDefaultPolicyID;
    policy.name = u"Default policy";
    policy.description = u"Scans everything for the default group";
    policy.groups.push_back(kDefaultGroupID);
    data.policies.push_back(policy);
    return data;
}

// Builds a new value on each call, so a caller may change its copy freely. CCfgMgr uses it both to
// show defaults and to restore a single subset.
SettingsData DefaultSettings()
{
    SettingsData s;
    s.ftpRules.ftpThreshold = 8;

    s.httpRules.trickleDelay = 300;
    s.httpRules.keepAliveInterval = 60;
    s.httpRules.holdBackPercent = 10;
    s.httpRules.errorPage = kErrorPage;
    s.httpRules.infectedPage = kInfectedPage;

    s.groupsPolicies = DefaultGroupsPolicies();

    // Drive paths land under the machine root.
    s.store.storeFolder = u"c:\\ubra\\store";

    s.scanner.basesFolder = u"c:\\ubra\\bases";
    s.scanner.tempFolder = u"c:\\ubra\\temp";
    s.scanner.queueSize = 1024;
    s.scanner.threadCount = 8;
    s.scanner.scanOptions = kDefaultScanOptions;

    // Describes a daily run at 12:00, but enabled is 0, so the entry exists without being switched
    // on.
    ScheduleEntry update;
    update.taskID = 1;
    update.enabled = 0;
    update.startTime = 0;  // the console sets it to the moment of its first apply
    update.periodDays = 1;
    update.hour = 12;
    update.minute = 0;
    s.schedule.push_back(update);

    s.updater.source = sourceAutoServer;
    // This folder and the backup folder lie inside the default basesFolder. CDatabaseFolder::List
    // does not descend into subfolders, so files kept there are not loaded as databases.
    s.updater.tempFolder = u"c:\\ubra\\bases\\tmp";
    s.updater.backupFolder = u"c:\\ubra\\bases\\bak";
    s.updater.indexFileName = u"index.xml";
    s.updater.logPath = u"c:\\ubra\\updater.log";
    return s;
}

// Matches the bare subset ID, so requestObject strips PSS_DefaultsFlag before asking. A new subset
// needs a case here and in CopySubset: with this one alone, restoreDefaults would accept the ID
// and copy nothing.
bool IsKnownSubset(ULONG subsetID)
{
    switch (subsetID) {
    case PSS_Rulvane:
    case PSS_RulvaneEx:
    case PSS_GroupsPolicies:
    case PSS_Store:
    case PSS_ScannerMgr:
    case PSS_Schedule:
    case PSS_Updater:
        return true;
    default:
        return false;
    }
}

// Replaces one subset and leaves the rest of target alone, which lets restoreDefaults reset one
// part of the stored settings; PSS_Store, for example, overwrites just target.store. An unknown ID
// changes nothing.
void CopySubset(ULONG subsetID, const SettingsData& source, SettingsData& target)
{
    switch (subsetID) {
    // This ID selects the FTP rules and the Ex one below the HTTP rules; the names do not show it.
    case PSS_Rulvane: target.ftpRules = source.ftpRules; break;
    case PSS_RulvaneEx: target.httpRules = source.httpRules; break;
    case PSS_GroupsPolicies: target.groupsPolicies = source.groupsPolicies; break;
    case PSS_Store: target.store = source.store; break;
    case PSS_ScannerMgr: target.scanner = source.scanner; break;
    case PSS_Schedule: target.schedule = source.schedule; break;
    case PSS_Updater: target.updater = source.updater; break;
    default: break;
    }
}

}  // namespace settings
