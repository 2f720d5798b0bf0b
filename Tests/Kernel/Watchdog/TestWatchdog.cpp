// The object map of the test-only build of ubrasvc: a class of the tests'
// own, registered under the watchdog's CLSID, that stands in for the watchdog
// while the host is tested.
//
// Like the watchdog it initialises the program's tracer when it is made, so
// that the host's start and stop records reach the event log. It marks its
// life in the event log (source "TestWatchdog": "constructed", "destroyed",
// and the process security the host set), and it holds a reference to itself,
// as a client would, until its standard input ends.
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "Common/ModuleLogPath.h"
#include "Common/Tracer.h"
#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/Watchdog.h"

namespace {

void Mark(const std::u16string& text)
{
    HANDLE source = RegisterEventSourceW(nullptr, u"TestWatchdog");
    LPCWSTR strings[1] = {text.c_str()};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSourceW(source);
}

std::u16string Ids(const std::vector<uint32_t>& ids)
{
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return platform::Widen(text);
}

}  // namespace

class CTestWatchdog : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CTestWatchdog, &CLSID_Watchdog>,
                      public IWatchdog {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_WATCHDOG)
    DECLARE_CLASSFACTORY_SINGLETON(CTestWatchdog)
    BEGIN_COM_MAP(CTestWatchdog)
    COM_INTERFACE_ENTRY(IWatchdog)
    END_COM_MAP()

    CTestWatchdog()
    {
        std::u16string name;
        if (FAILED(MakeModuleLogPath(name, u"_kernel.log"))) name.clear();
        CTracer::Init(name.c_str(), 0x02, u"UBRA");
        Mark(u"constructed");
    }
    ~CTestWatchdog()
    {
        if (holder_.joinable()) holder_.join();
        Mark(u"destroyed");
    }

    HRESULT FinalConstruct()
    {
        const platform::ComSecuritySettings security = platform::GetComSecuritySettings();
        Mark(u"security authn=" + platform::Widen(std::to_string(security.authnLevel)) +
             u" imp=" + platform::Widen(std::to_string(security.impLevel)) + u" uids=" +
             Ids(security.access.allowedUids) + u" gids=" + Ids(security.access.allowedGids));
        IWatchdog* self = nullptr;
        QueryInterface(IID_IWatchdog, reinterpret_cast<void**>(&self));
        holder_ = std::thread([self] {
            char buffer[64];
            while (read(0, buffer, sizeof buffer) > 0) {
            }
            self->Release();
        });
        return S_OK;
    }

    HRESULT requestObjectStore(IObjectStore**) override { return E_NOTIMPL; }
    HRESULT setObjectStore(IObjectStore*) override { return E_NOTIMPL; }
    HRESULT requestScannerMgr(IScannerMgr**) override { return E_NOTIMPL; }
    HRESULT requestCfgMgr(ICfgMgr**) override { return E_NOTIMPL; }
    HRESULT registerRulvane() override { return S_OK; }
    HRESULT unregisterRulvane() override { return S_OK; }
    HRESULT updateZtbBases(BSTR) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return S_OK; }
    HRESULT requestUpdaterFacade(IUnknown**) override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

private:
    std::thread holder_;
};

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Watchdog, CTestWatchdog)
END_OBJECT_MAP()

_ATL_OBJMAP_ENTRY* ProgramObjectMap() { return ObjectMap; }
