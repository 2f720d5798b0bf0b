// A scripted configuration server: one model that each test fills, read
// through the subsets the system asks for (100 the FTP rules, 101 the HTTP
// rules, 102 groups and policies, 103 the object store, 104 the scanner
// manager). Arrays and strings are handed out as the real server hands them
// out (task memory and BSTRs that the receiver frees); every getter can be
// made to fail by its method name and every call is counted. The defaults are
// those of a fresh machine where a Part gives one. Subset 106 (the update
// schedule) answers its items as well.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeObject.h"
#include "Interfaces/Settings.h"
#include "Platform/Base/Guid.h"

namespace fakes {

template <class V>
using GuidMap = std::map<GUID, V, platform::GuidLess>;

// A GUID of its own for each small number, easy to read in a failure.
GUID Id(unsigned n);
// "a.b.c.d" as the 32-bit number of the records, first octet most significant.
LONG Ip(const char* dotted);

struct CfgClient {
    GUID id;
    ClientTypeT type;
    std::u16string name;
    LONG address1 = 0;
    LONG address2 = 0;
};

struct CfgGroup {
    GUID id;
    std::u16string name;
    std::u16string description;
};

struct CfgServer {
    ServerTypeT type;
    std::u16string domainName;
    LONG address1 = 0;
    LONG address2 = 0;
};

struct CfgModel {
    // Guards every field: the system reads from its own threads.
    std::mutex lock;

    // A subset that cannot be had (CFG_E_NOOBJECT: the machine never had it).
    HRESULT rulvaneRequest = S_OK, rulvaneExRequest = S_OK, groupsPoliciesRequest = S_OK, storeRequest = S_OK,
            scannerRequest = S_OK, scheduleRequest = S_OK;
    // Getters by method name ("getClients", "getQueueSize", ...) and their failure.
    std::map<std::string, HRESULT> failures;
    // Calls by method name, "requestObject:<id>" for the requests.
    std::map<std::string, int> calls;

    // PSS_Rulvane
    LONG ftpThreshold = 8;
    // PSS_RulvaneEx
    LONG trickleDelay = 300, keepAliveInterval = 60, holdBackPercent = 10;
    std::u16string errorPage, infectedPage;
    // PSS_GroupsPolicies
    std::vector<CfgGroup> groups;
    std::vector<CfgClient> clients;
    GuidMap<std::vector<GUID>> clientGroups;
    std::vector<GUID> policies;
    GuidMap<std::vector<GUID>> policyGroups;
    GuidMap<std::vector<CfgServer>> ftpServers, httpServers;
    GuidMap<std::vector<LONG>> ftpTypes, httpTypes;
    // PSS_Store
    std::u16string storeFolder;
    // PSS_ScannerMgr
    std::u16string basesFolder, tempFolder;
    ULONG queueSize = 1024, threadCount = 8, scanOptions = 0x77;
    // PSS_Schedule
    std::vector<ScheduleItemT> schedule;

    // Counts the call (under the lock held by the caller) and answers its
    // scripted failure, S_OK when none.
    HRESULT Called(const std::string& method)
    {
        ++calls[method];
        const auto found = failures.find(method);
        return found == failures.end() ? S_OK : found->second;
    }
    int Calls(const std::string& method)
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls[method];
    }
};

class FakeCfgMgr final : public FakeObject<ICfgMgr> {
public:
    // Over a model of its own.
    FakeCfgMgr() : model_(std::make_shared<CfgModel>()) {}
    // Over a model the test keeps (and several servers may share).
    explicit FakeCfgMgr(std::shared_ptr<CfgModel> model) : model_(std::move(model)) {}
    // Over a model that outlives the server.
    explicit FakeCfgMgr(CfgModel& model) : model_(&model, [](CfgModel*) {}) {}

    CfgModel& Model() { return *model_; }

    HRESULT requestObject(ULONG subsetID, RequestTypeT type, IUnknown** object) override;
    HRESULT commitObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT loadDefaultsToObject(IUnknown*) override { return E_NOTIMPL; }
    HRESULT restoreDefaults(ULONG) override { return E_NOTIMPL; }

private:
    ~FakeCfgMgr() override = default;
    std::shared_ptr<CfgModel> model_;
};

}  // namespace fakes
