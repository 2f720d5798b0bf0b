/*
 * Answers the firewall's calls: FilterInit stores the firewall and returns the hook record,
 * AttachToSession then builds one session filter per call, and FilterShutdown drops the firewall.
 * The stored pointer doubles as the initialised flag: a second FilterInit, or an attach without
 * one, gets E_UNEXPECTED. The object's lock guards that pointer throughout.
 */
#include "FtpFilter.h"

#include "Common/Codes/ResultCodes.h"
#include "ControlFilter.h"
#include "FilterTrace.h"
#include "SessionFilter.h"

namespace {

const SessionFilterKind kFtpSessions = {
    FtpFilter::kControlPort,
    u"Unknown firewall event recieved...",
    u"Can't create control filter...",
    u"Can't init control filter...",
    u"Can't attach control filter...",
    ControlFilter::Create,
    ControlFilter::InitFor,
};

}  // namespace

// The range runs from 21 to 21, and the hook record starts with no global events and one range. It
// points into this object, so portRange_ must live as long as hookEvents_ is used.
FtpFilter::FtpFilter()
    : portRange_{kControlPort, kControlPort, fwx_Connect_Tcp | fwxSourceNAT}, hookEvents_{0, 1, &portRange_}
{
}

HRESULT FtpFilter::FilterInit(IFWXFirewall* piFirewall, FwxFilterHookEvents** ppFilterHookEvents)
{
    if (!piFirewall || !ppFilterHookEvents) return E_INVALIDARG;
    FILTER_INFO(FLT_I_FTP_INIT);
    ObjectLock lock(this);
    if (firewall_) return E_UNEXPECTED;
    firewall_ = piFirewall;
    // The firewall gets a copy of its own making; the record stays here.
    return piFirewall->DuplicateFilterHookEvents(&hookEvents_, ppFilterHookEvents);
}

HRESULT FtpFilter::FilterShutdown()
{
    FILTER_INFO(FLT_I_FTP_SHUTDOWN);
    // Outlives the lock, so the firewall's Release runs outside it.
    CComPtr<IFWXFirewall> released;
    ObjectLock lock(this);
    released.Attach(firewall_.Detach());
    return S_OK;
}

HRESULT FtpFilter::AttachToSession(IFWXSession* piSession, IFWXSessionFilter** piSessionFilter,
                                   FwxFilterHookEvents** ppFilterHookEvents)
{
    if (!piSession || !piSessionFilter || !ppFilterHookEvents) return E_INVALIDARG;
    ObjectLock lock(this);
    if (!firewall_) return E_UNEXPECTED;
    // From here on each failure is traced with its own code but returned as E_FAIL; the outputs
    // are written only once nothing more can fail.
    CComPtr<SessionFilter> sessionFilter;
    HRESULT hr = SessionFilter::Create(&kFtpSessions, &sessionFilter);
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"Can not create session filter...");
        return E_FAIL;
    }
    if (FAILED(hr = sessionFilter->Init(piSession, firewall_))) {
        FILTER_ERROR(hr, u"Can not initialize session filter...");
        return E_FAIL;
    }
    CComPtr<IFWXSessionFilter> handedOut;
    if (FAILED(hr = sessionFilter.QueryInterface(&handedOut))) {
        FILTER_ERROR(hr, u"Can not get IFWXSessionFilter from session filter...");
        return E_FAIL;
    }
    FwxFilterHookEvents* copy = nullptr;
    // Success with a null copy counts as a failure too, traced as E_POINTER.
    if (FAILED(hr = firewall_->DuplicateFilterHookEvents(&hookEvents_, &copy)) || !copy) {
        FILTER_ERROR(FAILED(hr) ? hr : E_POINTER, nullptr);
        return E_FAIL;
    }
    // Only the session's copy hooks the end of its connections.
    copy->dwGlobalEvents |= fwx_ConnectionTerminating;
    *piSessionFilter = handedOut.Detach();
    *ppFilterHookEvents = copy;
    return S_OK;
}
