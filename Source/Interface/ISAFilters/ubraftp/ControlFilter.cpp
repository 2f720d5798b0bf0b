/*
 * Runs the life of a control connection's filter: creation, Init, SetSockets, read completions and
 * Detach, in that order. Completed reads go to HandleData, and reports from data filters go to the
 * current state and then to Serve; an error from HandleData or Serve ends the connection. Shared
 * state is touched under the recursive lock, while the sockets are closed after it is released.
 * The data connection sequence ties a report to the announcement it belongs to, so late reports
 * can be told apart.
 */
#include "ControlFilter.h"

#include <string>

#include "Common/Codes/ResultCodes.h"
#include "FilterTrace.h"

namespace {

// The peer aborted the connection: no record.
constexpr DWORD kConnectionAborted = 10053;

}  // namespace

HRESULT ControlFilter::Create(IFWXDataFilter** filter)
{
    if (!filter) return E_POINTER;
    CComObject<ControlFilter>* object = nullptr;
    const HRESULT hr = CComObject<ControlFilter>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    // CreateInstance returns an object with no references; this one is passed to the caller.
    object->AddRef();
    *filter = object;
    return S_OK;
}

HRESULT ControlFilter::InitFor(IFWXDataFilter* filter, SessionFilter* owner, IFWXFirewall* firewall,
                               IFWXSession* session)
{
    // The cast is unchecked, so the filter must be one made by Create.
    return static_cast<ControlFilter*>(filter)->Init(owner, firewall, session);
}

// The first state is set directly, so it is entered in the history by hand; later ones go through
// SetState.
ControlFilter::ControlFilter() : state_(&FtpCtrlConstructed())
{
    history_.add(state_->name(), __FILE__, __LINE__);
}

ControlFilter::~ControlFilter() = default;

HRESULT ControlFilter::Init(SessionFilter* sessionFilter, IFWXFirewall* firewall, IFWXSession* session)
{
    if (!sessionFilter) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const HRESULT hr = DataFilterBase::Init(firewall, session);
    if (FAILED(hr)) return hr;
    // An object is initialised once only. Detach does not bring back statusNotInitialized, so a
    // detached filter cannot be reused.
    if (status_ != statusNotInitialized || sessionFilter_) return E_FAIL;
    sessionFilter_ = sessionFilter;
    status_ = statusSocketsNotSet;
    FTP_SET_STATE(this, FtpCtrlSocketsNotSet());
    return S_OK;
}

HRESULT ControlFilter::SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket,
                                  IFWXConnection* piConnection, IUnknown* punkFilterContext)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    HRESULT hr = status_ == statusSocketsNotSet ? S_OK : E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        clientText_.clear();
        serverText_.clear();
        hr = SetSocketsBase(piInternalSocket, piExternalSocket, piConnection, punkFilterContext);
    }
    if (SUCCEEDED(hr)) {
        // The addresses must be known before the first read is posted, because PORT commands are
        // checked against the client's address.
        ReadPeerAddresses(piConnection);
        // The server speaks first: its greeting is awaited.
        if (SUCCEEDED(hr = RecvFromServer())) hr = RecvFromClient();
    }
    // Whichever step failed, the caller gets E_OUTOFMEMORY; the actual code goes only to the
    // trace.
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"Can't set sockets in the base class");
        return E_OUTOFMEMORY;
    }
    status_ = statusWaitForReply;
    FTP_SET_STATE(this, FtpCtrlWait4Response());
    // SetupDataConnection increments before handing the number out, so the first announced
    // connection is number 2.
    dataConnectionSequence_ = 1;
    endText_ = nullptr;
    return S_OK;
}

HRESULT ControlFilter::Detach()
{
    // Declared before the lock and therefore destroyed after it: if this is the last reference,
    // the session filter is released with the lock no longer held.
    CComPtr<SessionFilter> sessionFilter;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ReleaseAll();
    status_ = statusDetached;
    FTP_SET_STATE(this, FtpCtrlDetached());
    sessionFilter.Attach(sessionFilter_.Detach());
    // No announced connection has the number 0, so reports arriving after this are dropped.
    dataConnectionSequence_ = 0;
    actions_.CancelAll();
    return S_OK;
}

HRESULT ControlFilter::CompleteAsyncIO(BOOL fSuccess, DWORD Win32ErrorCode, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData,
                                       BYTE*, DWORD)
{
    CComPtr<IFWXIOBuffer> buffer;
    buffer.Attach(pIOBuffer);  // the completion's reference, released here
    // How the connection ends when this completion ends it: a peer that
    // closed, or a reply that nothing asked for, ends it gracefully, so that
    // what was forwarded still arrives; a failure resets both sides.
    DWORD abortive = TRUE;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!fSuccess) {
            // Only statusWaitForReply is above statusDetached, so failed reads are recorded for a
            // connected filter but not for one already detached.
            if (status_ > statusDetached && Win32ErrorCode != kConnectionAborted) {
                FILTER_ERROR(E_FAIL, (u"control connection - io failed. Err: " +
                                      platform::Widen(std::to_string(Win32ErrorCode)) + u" STATE : " +
                                      StatusName(status_))
                                         .c_str());
            }
        } else if (buffer) {
            if (FAILED(buffer->GetBufferAndSize(&data, &size))) {
                FILTER_ERROR(E_FAIL, u"Can't get buffer and size");
            } else if (size == 0) {
                abortive = FALSE;  // the peer closed its side
            } else {
                const HRESULT hr = HandleData(UserData, data, size);
                // The only way out that keeps the connection: HandleData has already posted the
                // next read. All other paths reach the close below.
                if (SUCCEEDED(hr)) return S_OK;
                if (hr == FLT_E_UNSOLICITED) {
                    abortive = FALSE;
                } else {
                    FILTER_ERROR(hr, u"Can't analyse based on user data, closing control connection");
                }
            }
        }
    }
    CloseControlSockets(abortive);
    return S_OK;
}

void ControlFilter::_OnEndOfScanning(LONG sequence, const char* text)
{
    DWORD close = 0;
    DWORD abortive = TRUE;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // A report of an outdated data connection (after ABOR, a refused
        // transfer command, a newer announcement or Detach) is dropped.
        if (sequence != dataConnectionSequence_) return;
        // Stored before the state is called, so that the state can fetch it through EndText.
        endText_ = text;
        const HRESULT hr = state_->endOfScanning(this);
        // A failure here is only traced and the queues are still served; only the result of Serve
        // can close the connection.
        if (FAILED(hr)) FILTER_ERROR(hr, u"_OnEndOfScanning() failed");
        // The new state may take what waited in the queues.
        const HRESULT served = Serve();
        if (FAILED(served)) {
            close = TRUE;
            if (served == FLT_E_UNSOLICITED) {
                abortive = FALSE;
            } else {
                FILTER_ERROR(served, u"Can't analyse based on user data, closing control connection");
            }
        }
    }
    if (close) CloseControlSockets(abortive);
}

void ControlFilter::SetState(const FtpCtrlState& state, const char* file, LONG line)
{
    // States call this with the lock already held, which works because the mutex is recursive.
    // Only the state's address is kept, so the state object must outlive the filter.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state_ = &state;
    history_.add(state.name(), file, line);
}

const FtpCtrlState& ControlFilter::State()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return *state_;
}

StateHistory ControlFilter::History()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Returned as a copy made under the lock, so the caller can read it while the filter goes on.
    return history_;
}

LONG ControlFilter::Sequence()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return dataConnectionSequence_;
}

size_t ControlFilter::ActionCount()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return actions_.Count();
}

LPCWSTR ControlFilter::StatusName(LONG status)
{
    switch (status) {
    case statusNotInitialized: return u"NOT_INITIALIZED";
    case statusSocketsNotSet: return u"SOCKETS_NOT_SET";
    case statusDetached: return u"DETACHED";
    case statusWaitForReply: return u"WAIT_FOR_REPLY";
    default: return u"";
    }
}
