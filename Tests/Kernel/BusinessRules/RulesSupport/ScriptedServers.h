// The service as the rules objects meet it, scripted in this process: the
// shared fake scanner manager, whose scans the test answers itself, is handed
// out by the shared fake watchdog (registered as the local server of its
// class) with the real configuration server of this process; and that server
// without the rules' own subsets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Fakes/FakeClassFactory.h"
#include "Fakes/FakeObject.h"
#include "Fakes/FakeScannerMgr.h"
#include "Fakes/FakeWatchdog.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/Com.h"

namespace rulestest {

// The real configuration server without the subsets of the rules objects'
// own settings (100 and 101), as a machine that never had them.
class SubsetlessCfgMgr final : public fakes::FakeObject<ICfgMgr> {
public:
    explicit SubsetlessCfgMgr(ICfgMgr* real) : real_(real) {}
    HRESULT commitObject(IUnknown* object) override { return real_->commitObject(object); }
    HRESULT requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object) override;
    HRESULT loadDefaultsToObject(IUnknown* object) override { return real_->loadDefaultsToObject(object); }
    HRESULT restoreDefaults(ULONG subsetID) override { return real_->restoreDefaults(subsetID); }

private:
    CComPtr<ICfgMgr> real_;
};

}  // namespace rulestest
