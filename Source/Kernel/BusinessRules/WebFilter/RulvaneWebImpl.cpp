/*
 * Takes a web response through scanning: incoming bytes are held in a parser, scanned as a stored
 * object, then delivered, replaced by a page or cut off. Events go to the current state object,
 * which calls back into a rule method here; the rule works on the parser and the configuration,
 * picks the next state and returns a code that tells the caller to hold, send or pass on bytes.
 * init() obtains the components and open() makes a new parser, so open() needs a successful init()
 * first. Rules call setState() while they hold lock_, so that lock must allow nesting on one
 * thread.
 */
#include "Kernel/BusinessRules/WebFilter/RulvaneWebImpl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Common/MessageText.h"
#include "Kernel/BusinessRules/PerfCounterClient.h"
#include "Kernel/BusinessRules/WebFilter/WebFilterSettings.h"
#include "Kernel/BusinessRules/WebFilter/WebTrace.h"

namespace {

// No Content-Length is sent, so the end of the connection marks the end of the page; that is why
// the close header is needed.
const char kPageHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const char kRangeRefusal[] = "HTTP/1.1 416 Requested range not satisfiable\r\nConnection: close\r\n\r\n";
constexpr DWORD kMessageChars = 255;

DWORD RealClock() { return static_cast<DWORD>(std::time(nullptr)); }
// Atomic because setClock() may swap the function while another thread reads the time.
std::atomic<RulvaneWebImpl::ClockSource> g_clock{RealClock};
DWORD Now() { return g_clock.load()(); }

// Copies as much of the page as the room takes; no terminator is added.
void CopyPage(const std::string& page, BYTE* buffer, ULONG* size)
{
    // On entry *size is the room, afterwards the bytes written: a page of 600 bytes gives 512 in a
    // room of 512, and 600 in a room of 4096.
    const ULONG n = static_cast<ULONG>(std::min<size_t>(*size, page.size()));
    std::memcpy(buffer, page.data(), n);
    *size = n;
}

// A string of the request record as the configuration client takes it.
std::u16string Wide(const char* field) { return platform::Widen(field); }

}  // namespace

void RulvaneWebImpl::setClock(ClockSource clock) { g_clock = clock != nullptr ? clock : RealClock; }

CPerfCounterClient& RulvaneWebImpl::Counters()
{
    // Built on first use and shared by all contexts.
    static CPerfCounterClient counters;
    return counters;
}

RulvaneWebImpl* RulvaneWebImpl::Create()
{
    // The constructor and destructor are protected, so a context lives on the heap and is given up
    // through Release().
    RulvaneWebImpl* context = new RulvaneWebImpl();
    context->AddRef();
    return context;
}

RulvaneWebImpl::RulvaneWebImpl() : state_(&WsConstructedState())
{
    CCritSectionLock guard(lock_);
    std::memset(&request_, 0, sizeof request_);
}

RulvaneWebImpl::~RulvaneWebImpl()
{
    // Covers a context that is released without close(): the reset deletes the stored object
    // before the parser goes.
    if (parser_) parser_->reset();
    parser_.reset();
    config_.Release();
}

// --- Life cycle -------------------------------------------------------------

HRESULT RulvaneWebImpl::init()
{
    // The base part comes first, since watchdog_ is used right after it to ask for the
    // configuration manager.
    HRESULT hr = EventsImpl::init();
    if (FAILED(hr)) return hr;
    CComPtr<ICfgMgr> cfgMgr;
    hr = watchdog_->requestCfgMgr(&cfgMgr);
    if (FAILED(hr)) {
        // Undoes the part that succeeded, so that a later init() does not start from a half-built
        // context.
        uninit();
        return hr;
    }
    CCritSectionLock guard(lock_);
    config_.Init(cfgMgr, nullptr, nullptr);
    hr = store_.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        // uninit() takes lock_ a second time on this thread.
        uninit();
        return hr;
    }
    // Read once for each init(), so a changed registry value counts from the next init() on.
    verdictWaitSeconds_ = webfilter::VerdictWaitSeconds();
    return S_OK;
}

HRESULT RulvaneWebImpl::open()
{
    // Both are needed for a scan; without them the caller falls back to passing the response
    // through.
    if (!scanner_ || !store_) return RULES_E_INTERNAL;
    HRESULT hr = EventsImpl::open();
    if (FAILED(hr)) return hr;
    CCritSectionLock guard(lock_);
    // A new parser for each open, so its phase, head and body counts start from nothing.
    parser_ = std::make_unique<WebParser>();
    parser_->attachStore(store_);
    startTime_ = 0;
    // A verdict that came after its request had given up on it must not
    // answer the next one.
    if (event_ != nullptr) ResetEvent(event_);
    return S_OK;
}

HRESULT RulvaneWebImpl::uninit()
{
    EventsImpl::uninit();
    CCritSectionLock guard(lock_);
    config_.Release();
    store_.Release();
    return S_OK;
}

HRESULT RulvaneWebImpl::close()
{
    EventsImpl::close();
    std::unique_ptr<WebParser> parser;
    {
        CCritSectionLock guard(lock_);
        // Taken out under the lock but reset outside it: other threads see a null parser_ at once
        // and do not wait while the stored object is deleted.
        parser.swap(parser_);
    }
    // Its body store deletes the stored object.
    if (parser) parser->reset();
    return S_OK;
}

bool RulvaneWebImpl::initialised()
{
    CCritSectionLock guard(lock_);
    // WsIdle asks this after a request to choose between reopening only and a full init().
    return watchdog_ && scanner_ && store_;
}

bool RulvaneWebImpl::opened()
{
    CCritSectionLock guard(lock_);
    // Either one is enough, so a context that has only a parser or only a client id still counts
    // as open.
    return parser_ != nullptr || clientId_ != GUID{};
}

void RulvaneWebImpl::setState(WebState& state)
{
    CCritSectionLock guard(lock_);
    // The states are static objects, so the context keeps a plain pointer and never deletes it.
    state_ = &state;
    // Kept bounded: a connection that serves many requests must not grow.
    if (stateRecords_.size() >= kHistoryLimit) stateRecords_.pop_front();
    // With 64 records held, the oldest was dropped just above, so the count stays at 64.
    stateRecords_.push_back({state.name(), GetTickCount(), __FILE__, __LINE__});
}

WebState& RulvaneWebImpl::state()
{
    CCritSectionLock guard(lock_);
    return *state_;
}

std::deque<RulvaneWebImpl::StateRecord> RulvaneWebImpl::stateHistory()
{
    CCritSectionLock guard(lock_);
    // Returns a copy made under the lock, so the caller can walk it while states go on changing.
    return stateRecords_;
}

// --- Forwarders: the state is read under the lock and called outside it,
// so that a state may wait (for a verdict) without holding the context.

HRESULT RulvaneWebImpl::onCreate() { return state().onCreate(*this); }
HRESULT RulvaneWebImpl::onDestroy() { return state().onDestroy(*this); }
HRESULT RulvaneWebImpl::onOpen() { return state().onOpen(*this); }
HRESULT RulvaneWebImpl::onRequestDone() { return state().onRequestDone(*this); }
HRESULT RulvaneWebImpl::setIdle()
{
    // Not forwarded like its neighbours: it moves to idle from whatever state is current, and
    // leaves the parser and the components alone.
    setState(WsIdleState());
    return S_OK;
}
HRESULT RulvaneWebImpl::needsOpen() { return state().needsOpen(*this); }
HRESULT RulvaneWebImpl::onNewRequest(const RequestInfo& request) { return state().onNewRequest(*this, request); }
HRESULT RulvaneWebImpl::nextBlockIn(const BYTE* data, ULONG length) { return state().nextBlockIn(*this, data, length); }
HRESULT RulvaneWebImpl::lastBlockIn() { return state().lastBlockIn(*this); }
HRESULT RulvaneWebImpl::nextBlockOut(BYTE* buffer, ULONG* size) { return state().nextBlockOut(*this, buffer, size); }
HRESULT RulvaneWebImpl::blockPage(BYTE* buffer, ULONG* size) { return state().blockPage(*this, buffer, size); }
HRESULT RulvaneWebImpl::errorPage(HRESULT code, BYTE* buffer, ULONG* size)
{
    return state().errorPage(*this, code, buffer, size);
}

// --- Rules ------------------------------------------------------------------

DWORD RulvaneWebImpl::secondsHeld() const { return Now() - startTime_; }

// Returns 1 when the history already knows the URL as infected, so that a block page is due
// without any download, and 0 when the response is to go through the state chosen here.
HRESULT RulvaneWebImpl::ruleNewRequest(const RequestInfo& request)
{
    CCritSectionLock guard(lock_);
    std::memcpy(&request_, &request, sizeof request_);
    // The record is copied as raw bytes, so each text field gets a forced end; a field filled to
    // its last byte loses that byte, but Widen() cannot run past it.
    request_.remoteAddr[RequestInfo::kFieldBytes - 1] = '\0';
    request_.host[RequestInfo::kFieldBytes - 1] = '\0';
    request_.url[RequestInfo::kFieldBytes - 1] = '\0';
    // The client text for this request; the server text is the request's host.
    config_.SetTexts(Wide(request_.remoteAddr).c_str(), Wide(request_.host).c_str());
    if (history_) {
        HistoryItemT item{};
        item.url = SysAllocString(Wide(request_.url).c_str());
        item.status = historyUnknown;
        const HRESULT hr = history_->addItem(&item);
        url_ = request_.url;
        const bool known = SUCCEEDED(hr) && item.status == historyInfected;
        // Copied before the BSTR is freed below; a null name becomes an empty string.
        if (known) virusName_ = platform::Narrow(item.virusName != nullptr ? std::u16string_view(item.virusName) : std::u16string_view());
        SysFreeString(item.url);
        SysFreeString(item.virusName);
        if (known) {
            verdict_ = verdictInfected;
            // buildBlockPage() refuses to work while this is zero, so it is set together with the
            // verdict.
            infected_ = 1;
            setState(WsNormalPumpCompletedState());
            return 1;
        }
    }
    // Clears what the previous request on this connection left, or its verdict would count for
    // this one.
    verdict_ = verdictNone;
    infected_ = 0;
    if (!config_.mustScanServer()) {
        setState(WsDirectPumpState());
        Counters().IncrementCounter12();
    } else {
        setState(WsBeforePumpState());
    }
    return 0;
}

// Holds blocks until the body's type is known, then chooses between direct delivery and scanning.
// A block that ends inside the head, or a body still too short to tell, gives RULES_S_HELD and
// leaves the state as it is.
HRESULT RulvaneWebImpl::ruleFirstBytes(const BYTE* data, ULONG length)
{
    CCritSectionLock guard(lock_);
    if (!parser_) return RULES_E_INTERNAL;
    const HRESULT hr = parser_->nextBlockIn(data, length);
    if (FAILED(hr)) {
        // Partial content is an expected refusal, not a fault of the parser, so it is not logged;
        // the state still moves to the error one.
        if (hr != RULES_E_RANGE) WEB_ERROR(hr, u"m_parser->nextBlockIn() FAILED");
        setState(WsErrorOccuredState());
        return hr;
    }
    if (!parser_->typeKnown()) return RULES_S_HELD;
    if (!config_.mustScanType(parser_->type())) {
        // Ending the parser opens it for reading: it gives out nothing while its phase is headDone
        // or earlier, and the type can become known within the very block that completes the head.
        parser_->lastBlockIn();
        setState(WsDirectPumpState());
        Counters().IncrementCounter12();
        // Tells the caller to read out the bytes held so far before passing on later blocks.
        return RULES_S_FLUSH;
    }
    // The trickle delay counts from here, when the type became known, not from the arrival of the
    // request.
    startTime_ = Now();
    setState(WsNormalPumpState());
    Counters().IncrementCounter13();
    return RULES_S_HELD;
}

// Keeps the whole response back until the trickle delay is over, then switches to sending part of
// it while the rest still comes in.
HRESULT RulvaneWebImpl::ruleNormalPump(const BYTE* data, ULONG length)
{
    CCritSectionLock guard(lock_);
    if (!parser_) return RULES_E_INTERNAL;
    const HRESULT hr = parser_->nextBlockIn(data, length);
    if (FAILED(hr)) {
        WEB_ERROR(hr, u"m_parser->nextBlockIn() FAILED");
        return hr;
    }
    // With a delay of 10 and a start at 1000, a block at 1005 is held and one at 1010 starts the
    // trickle. The head must be complete as well, since it goes out first.
    if (secondsHeld() < config_.getTrickleDelay() || !parser_->headComplete()) return RULES_S_HELD;
    setState(WsComplexPumpState());
    // The response moves from one counter to the other, so it is not counted twice.
    Counters().DecrementCounter13();
    Counters().IncrementCounter14();
    return RULES_S_SENDBLOCK;
}

HRESULT RulvaneWebImpl::ruleComplexPumpIn(const BYTE* data, ULONG length)
{
    CCritSectionLock guard(lock_);
    if (!parser_) return RULES_E_INTERNAL;
    const HRESULT hr = parser_->nextBlockIn(data, length);
    if (FAILED(hr)) {
        WEB_ERROR(hr, u"m_parser->nextBlockIn() FAILED");
        return hr;
    }
    // The state stays the same; how much may go out is decided in ruleComplexPumpOut().
    return secondsHeld() < config_.getTrickleDelay() ? RULES_S_HELD : RULES_S_SENDBLOCK;
}

// Lets bytes out only while a share of what has arrived stays behind, so that a bad verdict can
// still spoil the download.
HRESULT RulvaneWebImpl::ruleComplexPumpOut(BYTE* buffer, ULONG* size)
{
    CCritSectionLock guard(lock_);
    if (secondsHeld() <= config_.getTrickleDelay()) return RULES_E_NODATA;
    if (buffer == nullptr || size == nullptr || !parser_) return RULES_E_INTERNAL;
    // This is what has arrived up to now, not the announced length, so the limit moves up with
    // each block.
    const ULONGLONG known = parser_->headKnown() + parser_->written();
    const ULONGLONG sent = parser_->headRead() + parser_->bodyRead();
    const ULONGLONG asked = *size;
    // Guards the division below.
    if (known == 0) return RULES_E_NODATA;
    const double limit = 1.0 - config_.getHoldBackPercent() * 0.01;
    // The asked size counts as if already sent, and a request is granted or refused whole. With 10
    // percent held back and 1000 bytes known, 800 sent plus 50 asked is 0.85, below 0.9, and goes
    // out; plus 150 it is 0.95 and gets RULES_E_NODATA.
    if (static_cast<double>(sent + asked) / static_cast<double>(known) < limit) return parser_->nextBlockOut(buffer, size);
    return RULES_E_NODATA;
}

// Ends the input and starts the scan. The caller names two states: completed for when no verdict
// has to be awaited, running for when the scanner took the job.
HRESULT RulvaneWebImpl::ruleScanRequest(ULONG option, WebState& completed, WebState& running)
{
    CCritSectionLock guard(lock_);
    if (!parser_) return RULES_E_INTERNAL;
    // Comes before the scan because it closes the stored object, which the scanner then opens by
    // its id.
    HRESULT hr = parser_->lastBlockIn();
    if (FAILED(hr)) {
        WEB_ERROR(hr, u"m_parser->lastBlockIn() failed");
        return hr;
    }
    fileBeingScanned_ = parser_->objectId();
    // An empty body gives the scanner nothing to do, so the head alone passes.
    if (parser_->written() == 0) {
        verdict_ = verdictPass;
        setState(completed);
        return S_OK;
    }
    // Event and verdict are cleared before scanEx(): a quick scan may report before the call
    // returns, and clearing afterwards would lose its answer.
    if (event_ != nullptr) ResetEvent(event_);
    verdict_ = verdictNone;
    GUID task{};
    hr = scanner_ ? scanner_->scanEx(store_, clientId_, fileBeingScanned_, option, &task) : RULES_E_INTERNAL;
    if (SUCCEEDED(hr)) {
        setState(running);
        return S_OK;
    }
    // A full queue ends like an empty body, with a pass and the completed state; other failures
    // return to the caller and leave the state unchanged.
    if (hr == SCAN_E_QUEUEFULL) {
        WEB_WARNING(hr, u"");
        verdict_ = verdictPass;
        setState(completed);
        return S_OK;
    }
    WEB_ERROR(hr, u"scanEx() failed");
    return hr;
}

// Waits for the verdict and acts on it. When complex is false the client has received nothing yet,
// so a page can still take the place of the response.
HRESULT RulvaneWebImpl::ruleWaitingReadOut(bool complex, BYTE* buffer, ULONG* size)
{
    if (buffer == nullptr || size == nullptr) return RULES_E_INTERNAL;
    HANDLE event = nullptr;
    DWORD waitSeconds = 0;
    {
        CCritSectionLock guard(lock_);
        event = event_;
        // Zero means that init() has not read the setting. The wait is in milliseconds: 300
        // becomes 300000, and the largest setting, 86400, becomes 86400000, which still fits a
        // DWORD.
        waitSeconds = verdictWaitSeconds_ != 0 ? verdictWaitSeconds_ : webfilter::kDefaultVerdictWaitSeconds;
    }
    // Outside the lock, so that the verdict can come in; bounded, so that a
    // scan that never ends cannot hold the client for ever.
    const DWORD waited = WaitForSingleObject(event, waitSeconds * 1000);
    CCritSectionLock guard(lock_);
    if (waited == WAIT_TIMEOUT) {
        // Unknown is not a pass, so below it ends in a cut connection or an error page.
        verdict_ = verdictUnknown;
        WEB_VERDICT("Url '" + url_ + "' NO VERDICT WITHIN " + std::to_string(waitSeconds) + " S");
    } else if (waited != WAIT_OBJECT_0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // Checked only now, because close() may have taken the parser during the wait.
    if (!parser_) return RULES_E_INTERNAL;
    if (complex) {
        if (verdict_ == verdictPass) {
            setState(WsComplexPumpCompletedState());
            return parser_->nextBlockOut(buffer, size);
        }
        // Part of the response is with the client already: its rest is
        // withheld and the connection is cut.
        *size = 0;
        setState(WsIdleState());
        return WEB_E_CUT;
    }
    if (verdict_ == verdictCured) {
        // The cure may have changed the body's length, so the head is corrected before its first
        // byte is read out; from then on the response counts as passed.
        parser_->afterCure();
        verdict_ = verdictPass;
    }
    if (verdict_ == verdictPass) {
        setState(WsNormalPumpCompletedState());
        return parser_->nextBlockOut(buffer, size);
    }
    // The page is asked of the state rather than built directly, because the state's handler also
    // moves the context to idle.
    WebState& current = *state_;
    if (verdict_ == verdictInfected) current.blockPage(*this, buffer, size);
    else current.errorPage(*this, E_FAIL, buffer, size);
    return RULES_S_COMPLETE;
}

// --- Pages ------------------------------------------------------------------

HRESULT RulvaneWebImpl::buildBlockPage(BYTE* buffer, ULONG* size)
{
    CCritSectionLock guard(lock_);
    if (!infected_) return RULES_E_INTERNAL;
    if (buffer == nullptr || size == nullptr) return RULES_E_INTERNAL;
    std::string page = kPageHead;
    CComBSTR pageTemplate;
    // Attach() takes over the string without copying it, and the wrapper frees it on return.
    pageTemplate.Attach(config_.getInfectedPage());
    std::string body;
    CHttpSettings::MakeInfectedPage(body, pageTemplate, url_.c_str(), virusName_.c_str());
    page += body;
    CopyPage(page, buffer, size);
    return S_OK;
}

HRESULT RulvaneWebImpl::buildErrorPage(HRESULT code, BYTE* buffer, ULONG* size)
{
    // Without a buffer no page is written, but the result is a success, so the calling state still
    // goes to idle.
    if (buffer == nullptr || size == nullptr) return S_OK;
    CCritSectionLock guard(lock_);
    if (code == RULES_E_RANGE) {
        CopyPage(kRangeRefusal, buffer, size);
        // S_FALSE counts as success for FAILED(), here as at the end.
        return S_FALSE;
    }
    // Looked up afresh for each page: nothing is cached.
    WCHAR text[kMessageChars + 1] = {};
    // The buffer is one character longer than the limit passed and starts zeroed, so the text
    // stays terminated.
    GetMessageText(UBRA_MESSAGE_LIBRARY, static_cast<DWORD>(code), text, kMessageChars);
    std::string page = kPageHead;
    CComBSTR pageTemplate;
    pageTemplate.Attach(config_.getErrorPage());
    std::string body;
    CHttpSettings::MakeErrorPage(body, pageTemplate, code, platform::Narrow(text).c_str());
    page += body;
    CopyPage(page, buffer, size);
    return S_FALSE;
}
