/*
 * Connects a web scan context to the scanner and turns the scanner's results into verdicts. init
 * obtains the servers, open registers this object as the scanner's client, close unregisters it
 * and uninit lets the servers go. scanningCompleted stores the verdict for the object in
 * fileBeingScanned_ and then signals event_. Calls that register or unregister are made without
 * the lock, on a local copy of the scanner pointer.
 */
#include "Kernel/BusinessRules/WebFilter/EventsImpl.h"

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Kernel/BusinessRules/WebFilter/WebTrace.h"

EventsImpl::~EventsImpl()
{
    if (event_ != nullptr) CloseHandle(event_);
}

HRESULT EventsImpl::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IScannerMgrEvents) return E_NOINTERFACE;
    *object = static_cast<IScannerMgrEvents*>(this);
    AddRef();
    return S_OK;
}

// The count starts at 0, so whoever creates the object must take a reference before passing it on.
ULONG EventsImpl::AddRef() { return ++refs_; }

ULONG EventsImpl::Release()
{
    // The count is kept in a local because the members are gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Either everything is set up or nothing is: each failure goes through uninit, which empties the
// members so that the check below lets a later init pass. uninit takes lock_ again, which works
// because the lock is re-entrant.
HRESULT EventsImpl::init()
{
    CCritSectionLock guard(lock_);
    if (event_ != nullptr || watchdog_ || history_) return RULES_E_INTERNAL;
    // Auto-reset and not signalled: one verdict wakes one wait.
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = watchdog_.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        WEB_ERROR(hr, u"Can't create Watchdog");
        uninit();
        return hr;
    }
    hr = watchdog_->requestScannerMgr(&scanner_);
    if (FAILED(hr)) {
        // The service is still starting: no record, the next request tries again.
        if (hr != WDOG_E_NOTREADY) WEB_ERROR(hr, u"Can't requestScannerMgr");
        uninit();
        return hr;
    }
    hr = history_.CoCreateInstance(CLSID_Chronex, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        WEB_ERROR(hr, u"Can't create scan history");
        uninit();
        return hr;
    }
    return S_OK;
}

HRESULT EventsImpl::open()
{
    // The local pointer holds its own reference, so the scanner stays alive for the call even if
    // uninit releases the member meanwhile.
    CComPtr<IScannerMgr> scanner;
    {
        CCritSectionLock guard(lock_);
        scanner = scanner_;
        fileBeingScanned_ = GUID{};
        clientId_ = GUID{};
    }
    if (!scanner) return RULES_E_INTERNAL;
    // Outside the lock: a scanner in another process answers through our
    // sink's reference count and may deliver a verdict before it returns.
    GUID client{};
    const HRESULT hr = scanner->registerScannerClient(this, &client);
    // clientId_ is still zero here, so close has no registration to undo.
    if (FAILED(hr)) return hr;
    CCritSectionLock guard(lock_);
    clientId_ = client;
    url_.clear();
    virusName_.clear();
    infected_ = 0;
    return S_OK;
}

HRESULT EventsImpl::uninit()
{
    CCritSectionLock guard(lock_);
    if (event_ != nullptr) CloseHandle(event_);
    event_ = nullptr;
    history_.Release();
    scanner_.Release();
    watchdog_.Release();
    return S_OK;
}

HRESULT EventsImpl::close()
{
    CComPtr<IScannerMgr> scanner;
    GUID client{};
    {
        CCritSectionLock guard(lock_);
        scanner = scanner_;
        fileBeingScanned_ = GUID{};
        url_.clear();
        virusName_.clear();
        infected_ = 0;
        // The id is taken and zeroed in one step under the lock, so a second close does not
        // unregister the same client again.
        client = clientId_;
        clientId_ = GUID{};
    }
    // Outside the lock: the scanner may be delivering a verdict to us.
    if (scanner && client != GUID{}) scanner->unregisterScannerClient(client);
    return S_OK;
}

HRESULT EventsImpl::scanningCompleted(GUID, GUID objectID, ScanningResultT result, BSTR virusName)
{
    CCritSectionLock guard(lock_);
    // A late verdict for an earlier object must not be taken for the current one. It is dropped
    // without a signal, and the scanner still gets S_OK.
    if (objectID != fileBeingScanned_) {
        WEB_ERROR(RULES_E_INTERNAL, u"objectID != m_filebeingscanned");
        return S_OK;
    }
    switch (result) {
    case sresultClean:
    case sresultNonScanned:
        verdict_ = verdictPass;
        infected_ = 0;
        break;
    case sresultCurred:
        verdict_ = verdictCured;
        infected_ = 0;
        WEB_VERDICT("Url '" + url_ + "' CURED");
        break;
    case sresultInfected: {
        verdict_ = verdictInfected;
        infected_ = 1;
        // A missing name becomes an empty string; the verdict stays infected.
        virusName_ = platform::Narrow(virusName != nullptr ? std::u16string_view(virusName) : std::u16string_view());
        WEB_VERDICT("Url '" + url_ + "' INFECTED '" + virusName_ + "'");
        // Records the url as infected in the history. The two strings are allocated here and freed
        // here once addItem returns.
        if (history_) {
            HistoryItemT item{};
            item.url = SysAllocString(platform::Widen(url_).c_str());
            item.status = historyInfected;
            item.virusName = SysAllocString(platform::Widen(virusName_).c_str());
            history_->addItem(&item);
            SysFreeString(item.url);
            SysFreeString(item.virusName);
        }
        break;
    }
    // These results pass like a clean one but are written down with the url.
    case sresultDamaged:
    case sresultChanged:
    case sresultScanError:
        verdict_ = verdictPass;
        infected_ = 0;
        WEB_VERDICT("Url '" + url_ + "' DAMAGED, CHANGED OR SCAN ERROR");
        break;
    default:
        verdict_ = verdictUnknown;
        infected_ = 0;
        WEB_VERDICT("Url '" + url_ + "' UNKNOWN");
        break;
    }
    // Signalled last, after the verdict, infected_ and the name are set, so that a woken thread
    // finds them complete.
    if (event_ != nullptr) SetEvent(event_);
    return S_OK;
}
