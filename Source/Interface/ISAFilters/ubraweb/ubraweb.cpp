// The exports of the web filter library: its tracer, its version record and
// notification flags, and the one dispatcher of the library, which hands each
// connection a web scan context of its own.
#include <cstring>

#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "Interface/ISAFilters/ubraweb/WebDispatcher.h"
#include "Kernel/BusinessRules/WebFilter/RulvaneWebImpl.h"
#include "Kernel/BusinessRules/WebFilter/WebFilterSettings.h"
#include "Kernel/BusinessRules/WebFilter/WebTrace.h"

#define UBRAWEB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kDescription[] = "VRX Web filter";
constexpr DWORD kNotifications = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RAW_DATA |
                                 SF_NOTIFY_END_OF_NET_SESSION | SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_NONSECURE_PORT;
static_assert(kNotifications == 0x84582);

IWebContext* NewContext() { return RulvaneWebImpl::Create(); }

WebDispatcher& Dispatcher()
{
    static WebDispatcher dispatcher(NewContext, webfilter::VerdictWaitSeconds);
    return dispatcher;
}

}  // namespace

UBRAWEB_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        CTracer::Init(u"ubraweb", TRACE_TO_EVENTLOG | TRACE_TO_DEBUGGER, u"UBRA");
        Dispatcher();  // the filter lock exists before the first notification
    } else if (reason == DLL_PROCESS_DETACH) {
        CTracer::Uninit(u"UBRA");
    }
    return TRUE;
}

UBRAWEB_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version)
{
    WEB_INFO(FLT_I_WEB_LOAD, u"");
    if (version == nullptr) return FALSE;
    std::memset(version->lpszFilterDesc, 0, sizeof version->lpszFilterDesc);
    std::strncpy(version->lpszFilterDesc, kDescription, SF_MAX_FILTER_DESC_LEN - 1);
    version->dwFilterVersion = HTTP_FILTER_REVISION;
    version->dwFlags = kNotifications;
    return TRUE;
}

UBRAWEB_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, LPVOID notification)
{
    return Dispatcher().HttpFilterProc(pfc, notificationType, notification);
}

UBRAWEB_EXPORT BOOL TerminateFilter(DWORD)
{
    WEB_INFO(FLT_I_WEB_UNLOAD, u"");
    return TRUE;
}
