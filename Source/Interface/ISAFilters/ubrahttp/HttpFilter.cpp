/*
 * Hooks TCP port 80 and supplies a session filter for each session. FilterInit must come first: it
 * stores the firewall that AttachToSession needs, and FilterShutdown drops it. Both hand out
 * duplicates of one hook description, held in the object.
 */
#include "HttpFilter.h"

#include "Common/Codes/ResultCodes.h"
#include "DataFilter.h"
#include "FilterTrace.h"
#include "SessionFilter.h"

namespace {

// Must keep static lifetime, because session filters hold a pointer to it.
const SessionFilterKind kHttpSessions = {
    80,
    u"Unknown firewall event recieved",
    u"Can't create data filter",
    u"Can't init data filter",
    u"Can't attach data filter",
    DataFilter::Create,
    DataFilter::InitFor,
};

}  // namespace

// hookEvents_ points into this object, so portRange_ must live as long as it does.
HttpFilter::HttpFilter()
    : portRange_{80, 80, fwx_Connect_Tcp | fwxSourceNAT | fwxSourceWSP}, hookEvents_{0, 1, &portRange_}
{
}

HRESULT HttpFilter::FilterInit(IFWXFirewall* piFirewall, FwxFilterHookEvents** ppFilterHookEvents)
{
    if (!piFirewall || !ppFilterHookEvents) return E_INVALIDARG;
    FILTER_INFO(FLT_I_HTTP_INIT);
    ObjectLock lock(this);
    // A second FilterInit is refused until FilterShutdown has cleared the pointer.
    if (firewall_) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    firewall_ = piFirewall;
    return piFirewall->DuplicateFilterHookEvents(&hookEvents_, ppFilterHookEvents);
}

HRESULT HttpFilter::FilterShutdown()
{
    FILTER_INFO(FLT_I_HTTP_SHUTDOWN);
    // Declared before the lock and so destroyed after it: the firewall is released with the object
    // unlocked.
    CComPtr<IFWXFirewall> released;
    ObjectLock lock(this);
    released.Attach(firewall_.Detach());
    return S_OK;
}

HRESULT HttpFilter::AttachToSession(IFWXSession* piSession, IFWXSessionFilter** piSessionFilter,
                                    FwxFilterHookEvents** ppFilterHookEvents)
{
    if (!piSession || !piSessionFilter || !ppFilterHookEvents) return E_INVALIDARG;
    ObjectLock lock(this);
    if (!firewall_) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return E_UNEXPECTED;
    }
    CComPtr<SessionFilter> sessionFilter;
    HRESULT hr = SessionFilter::Create(&kHttpSessions, &sessionFilter);
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"Can not create session filter");
        return hr;
    }
    if (FAILED(hr = sessionFilter->Init(piSession, firewall_))) {
        FILTER_ERROR(hr, u"Can not initialize session filter");
        return hr;
    }
    CComPtr<IFWXSessionFilter> handedOut;
    if (FAILED(hr = sessionFilter.QueryInterface(&handedOut))) {
        FILTER_ERROR(hr, u"Can't get IFWXSessionFilter ptr from session filter");
        return hr;
    }
    FwxFilterHookEvents* copy = nullptr;
    if (FAILED(hr = firewall_->DuplicateFilterHookEvents(&hookEvents_, &copy))) {
        FILTER_ERROR(hr, u"DuplicateFilterHookEvents() failed");
        return hr;
    }
    // Added to this session's copy only; hookEvents_ stays unchanged. The outputs are set last, so
    // a failed call hands out nothing.
    copy->dwGlobalEvents |= fwx_ConnectionTerminating;
    *piSessionFilter = handedOut.Detach();
    *ppFilterHookEvents = copy;
    return S_OK;
}
