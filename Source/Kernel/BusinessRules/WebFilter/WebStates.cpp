/*
 * Implements the web state machine, with one class for each state that overrides the events it
 * accepts and inherits E_NOTIMPL for the rest. Open() leads to idle, where a new request selects
 * direct pumping, or holding until the body type is known. Scanned responses then go through the
 * normal pump, and through the complex pump once trickling starts; the end of delivery leads back
 * to idle, and onRequestDone() there closes the context. Many handlers only call a rule of
 * RulvaneWebImpl, which sets the next state itself. If components are missing, the handicapped
 * state passes the response through.
 */
#include "Kernel/BusinessRules/WebFilter/WebStates.h"

#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Interfaces/Scanner.h"
#include "Kernel/BusinessRules/PerfCounterClient.h"
#include "Kernel/BusinessRules/WebFilter/RulvaneWebImpl.h"

// --- Defaults: an event a state does not take ------------------------------

HRESULT WebState::onCreate(RulvaneWebImpl&) { return E_NOTIMPL; }
HRESULT WebState::onOpen(RulvaneWebImpl&) { return E_NOTIMPL; }
HRESULT WebState::onRequestDone(RulvaneWebImpl&) { return E_NOTIMPL; }
HRESULT WebState::needsOpen(RulvaneWebImpl&) { return E_NOTIMPL; }
HRESULT WebState::onNewRequest(RulvaneWebImpl&, const RequestInfo&) { return E_NOTIMPL; }
HRESULT WebState::nextBlockIn(RulvaneWebImpl&, const BYTE*, ULONG) { return E_NOTIMPL; }
HRESULT WebState::lastBlockIn(RulvaneWebImpl&) { return E_NOTIMPL; }
HRESULT WebState::nextBlockOut(RulvaneWebImpl&, BYTE*, ULONG*) { return E_NOTIMPL; }
HRESULT WebState::blockPage(RulvaneWebImpl&, BYTE*, ULONG*) { return E_NOTIMPL; }
HRESULT WebState::errorPage(RulvaneWebImpl&, HRESULT, BYTE*, ULONG*) { return E_NOTIMPL; }

// A connection may end in the middle of a request: the context then lets go
// of everything, so that the scanner no longer holds it and no stored
// object is left behind.
HRESULT WebState::onDestroy(RulvaneWebImpl& context)
{
    // close() goes first, so that the parser deletes its stored object before uninit() releases
    // the store.
    context.close();
    context.uninit();
    context.setState(WsConstructedState());
    return S_OK;
}

namespace {

// Opens the context for a request cycle. A failure leaves the request's
// response passing unscanned, and lets go of the components (the service
// may have gone away), so that the next request makes them anew.
HRESULT Open(RulvaneWebImpl& context)
{
    // Both outcomes return S_OK; the caller learns the difference only from the state that
    // follows.
    if (SUCCEEDED(context.open())) {
        context.setState(WsIdleState());
        return S_OK;
    }
    // Needed even though open() failed, since it may have got part of the way.
    context.close();
    context.uninit();
    context.setState(WsHandicappedPumpState());
    return S_OK;
}

// Pages: the state after one that was built is idle.
HRESULT BlockPage(RulvaneWebImpl& context, BYTE* buffer, ULONG* size)
{
    const HRESULT hr = context.buildBlockPage(buffer, size);
    // On failure the state stays, so the event can be sent again.
    if (FAILED(hr)) return hr;
    context.setState(WsIdleState());
    return S_OK;
}

HRESULT ErrorPage(RulvaneWebImpl& context, HRESULT code, BYTE* buffer, ULONG* size)
{
    // The builder's S_FALSE is a success here and becomes S_OK for the caller.
    const HRESULT hr = context.buildErrorPage(code, buffer, size);
    if (FAILED(hr)) return hr;
    context.setState(WsIdleState());
    return S_OK;
}

// Delivery of what the parser holds; the end of it closes the response.
HRESULT Deliver(RulvaneWebImpl& context, BYTE* buffer, ULONG* size)
{
    // Held during the whole read, because close() takes the parser away under the same lock.
    CCritSectionLock guard(context.lock());
    WebParser* parser = context.parser();
    if (parser == nullptr) return RULES_E_INTERNAL;
    const HRESULT hr = parser->nextBlockOut(buffer, size);
    // Only the end of the data leads to idle; after a block or an error the state stays, and the
    // next call reads on.
    if (hr == RULES_S_ENDOFDATA) context.setState(WsIdleState());
    return hr;
}

}  // namespace

// --- The states ---------------------------------------------------------------

class WsConstructed final : public WebState {
public:
    const char16_t* name() const override { return u"WsConstructed"; }
    HRESULT onCreate(RulvaneWebImpl& context) override
    {
        // A failed init() is not reported: the connection goes on, with its response passed
        // through.
        context.setState(FAILED(context.init()) ? WsHandicappedPumpState() : WsCreatedState());
        return S_OK;
    }
    // 1 asks the caller for onOpen() before the request; states in the middle of a response answer
    // 0.
    HRESULT needsOpen(RulvaneWebImpl&) override { return 1; }
    // A context whose components could not be had (the service was not
    // ready) comes back here after its request: the next request tries again.
    HRESULT onOpen(RulvaneWebImpl& context) override
    {
        if (FAILED(context.init())) {
            context.setState(WsHandicappedPumpState());
            return S_OK;
        }
        return Open(context);
    }
    // Nothing is held in this state, so there is nothing to release.
    HRESULT onDestroy(RulvaneWebImpl&) override { return E_NOTIMPL; }
};

class WsCreated final : public WebState {
public:
    const char16_t* name() const override { return u"WsCreated"; }
    HRESULT onOpen(RulvaneWebImpl& context) override { return Open(context); }
    HRESULT onDestroy(RulvaneWebImpl& context) override
    {
        // No close() here, as this state has no open parser.
        context.uninit();
        context.setState(WsConstructedState());
        return S_OK;
    }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 1; }
};

class WsIdle final : public WebState {
public:
    const char16_t* name() const override { return u"WsIdle"; }
    HRESULT onNewRequest(RulvaneWebImpl& context, const RequestInfo& request) override
    {
        return context.ruleNewRequest(request);
    }
    HRESULT onRequestDone(RulvaneWebImpl& context) override
    {
        context.close();
        // If the components are still held, the next onOpen() only has to open; otherwise it runs
        // init() again.
        context.setState(context.initialised() ? WsCreatedState() : WsConstructedState());
        return S_OK;
    }
};

class WsBeforePump final : public WebState {
public:
    const char16_t* name() const override { return u"WsBeforePump"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT nextBlockIn(RulvaneWebImpl& context, const BYTE* data, ULONG length) override
    {
        return context.ruleFirstBytes(data, length);
    }
    HRESULT lastBlockIn(RulvaneWebImpl& context) override
    {
        // The response ended before its type was known, for example with a body of three bytes, so
        // ruleFirstBytes() never counted it for the normal pump.
        RulvaneWebImpl::Counters().IncrementCounter13();
        // WsNormalPump doubles as the waiting state: its nextBlockOut() blocks until the verdict
        // is in.
        return context.ruleScanRequest(0, WsNormalPumpCompletedState(), WsNormalPumpState());
    }
};

class WsDirectPump final : public WebState {
public:
    const char16_t* name() const override { return u"WsDirectPump"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT nextBlockIn(RulvaneWebImpl& context, const BYTE*, ULONG) override
    {
        CCritSectionLock guard(context.lock());
        WebParser* parser = context.parser();
        // A parser that never began means the server was exempt from the start and nothing was
        // held, so the caller's own blocks go straight on. If it has begun, the type was exempted
        // after some bytes were held, and those must go out first.
        if (parser == nullptr || !parser->begun()) return RULES_S_PASSTHROUGH;
        parser->lastBlockIn();
        return RULES_S_FLUSH;
    }
    HRESULT lastBlockIn(RulvaneWebImpl& context) override
    {
        context.setState(WsDirectPumpCompletedState());
        return S_OK;
    }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        CCritSectionLock guard(context.lock());
        WebParser* parser = context.parser();
        if (parser == nullptr || !parser->begun()) return RULES_E_NODATA;
        const HRESULT hr = parser->nextBlockOut(buffer, size);
        // Running out of held bytes is not the end of the response here, since more blocks may
        // come in; the end is reported only by WsDirectPumpCompleted.
        return hr == RULES_S_ENDOFDATA ? RULES_E_NODATA : hr;
    }
};

class WsDirectPumpCompleted final : public WebState {
public:
    const char16_t* name() const override { return u"WsDirectPumpCompleted"; }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        {
            CCritSectionLock guard(context.lock());
            WebParser* parser = context.parser();
            // Nothing was ever held, so the response ends at once and the context is idle again.
            if (parser == nullptr || !parser->begun()) {
                if (size != nullptr) *size = 0;
                context.setState(WsIdleState());
                return RULES_S_ENDOFDATA;
            }
        }
        // The inner lock is released by now; Deliver() takes it anew and gives out the held bytes,
        // a block at a time.
        return Deliver(context, buffer, size);
    }
};

class WsNormalPumpCompleted final : public WebState {
public:
    const char16_t* name() const override { return u"WsNormalPumpCompleted"; }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        return Deliver(context, buffer, size);
    }
    HRESULT blockPage(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        // Reached when the history knew the URL as infected: ruleNewRequest() then selects this
        // state without any response having been read.
        return BlockPage(context, buffer, size);
    }
};

class WsNormalPump final : public WebState {
public:
    const char16_t* name() const override { return u"WsNormalPump"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT nextBlockIn(RulvaneWebImpl& context, const BYTE* data, ULONG length) override
    {
        return context.ruleNormalPump(data, length);
    }
    HRESULT lastBlockIn(RulvaneWebImpl& context) override
    {
        // The running state is this same class, so the state does not change while the scan runs;
        // only the next read-out waits.
        return context.ruleScanRequest(0, WsNormalPumpCompletedState(), WsNormalPumpState());
    }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        // False: the client has nothing yet, so a page can replace the response.
        return context.ruleWaitingReadOut(false, buffer, size);
    }
    HRESULT blockPage(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        return BlockPage(context, buffer, size);
    }
    HRESULT errorPage(RulvaneWebImpl& context, HRESULT code, BYTE* buffer, ULONG* size) override
    {
        return ErrorPage(context, code, buffer, size);
    }
};

class WsComplexPump final : public WebState {
public:
    const char16_t* name() const override { return u"WsComplexPump"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT nextBlockIn(RulvaneWebImpl& context, const BYTE* data, ULONG length) override
    {
        return context.ruleComplexPumpIn(data, length);
    }
    HRESULT lastBlockIn(RulvaneWebImpl& context) override
    {
        // Part of the body may be with the client already, and a cured object would no longer fit
        // those bytes, so the scan is asked not to cure.
        return context.ruleScanRequest(scanNoCure, WsComplexPumpCompletedState(), WsComplexPumpScanRunningState());
    }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        // Reads during the trickle are limited by the hold-back share and do not wait for a
        // verdict.
        return context.ruleComplexPumpOut(buffer, size);
    }
};

class WsComplexPumpScanRunning final : public WebState {
public:
    const char16_t* name() const override { return u"WsComplexPumpScanRunning"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        // True: a verdict other than a pass cuts the connection, because a page can no longer
        // follow the bytes already sent.
        return context.ruleWaitingReadOut(true, buffer, size);
    }
    HRESULT blockPage(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        return BlockPage(context, buffer, size);
    }
};

class WsComplexPumpCompleted final : public WebState {
public:
    const char16_t* name() const override { return u"WsComplexPumpCompleted"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        // Reached after a pass; the parser goes on from where the trickle stopped, so the client
        // gets each byte once.
        return Deliver(context, buffer, size);
    }
    HRESULT blockPage(RulvaneWebImpl& context, BYTE* buffer, ULONG* size) override
    {
        return BlockPage(context, buffer, size);
    }
};

class WsErrorOccured final : public WebState {
public:
    const char16_t* name() const override { return u"WsErrorOccured"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    HRESULT errorPage(RulvaneWebImpl& context, HRESULT code, BYTE* buffer, ULONG* size) override
    {
        // The caller supplies the code: RULES_E_RANGE gives the bare 416 answer, other codes the
        // configured error page.
        return ErrorPage(context, code, buffer, size);
    }
};

class WsHandicappedPump final : public WebState {
public:
    const char16_t* name() const override { return u"WsHandicappedPump"; }
    HRESULT needsOpen(RulvaneWebImpl&) override { return 0; }
    // Accepted like an ordinary request, but neither the history nor the configuration is asked.
    HRESULT onNewRequest(RulvaneWebImpl&, const RequestInfo&) override { return 0; }
    HRESULT nextBlockIn(RulvaneWebImpl&, const BYTE*, ULONG) override { return RULES_S_PASSTHROUGH; }
    HRESULT lastBlockIn(RulvaneWebImpl&) override { return S_OK; }
    HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE*, ULONG* size) override
    {
        // No bytes were held, so the first read ends the response. From idle, onRequestDone() then
        // leads to WsConstructed if components are missing, and the next onOpen() tries init()
        // again.
        if (size != nullptr) *size = 0;
        context.setState(WsIdleState());
        return RULES_S_ENDOFDATA;
    }
};

// Each state is a single static object, built on first use and shared by all connections. A state
// class must therefore keep no data of a connection; that belongs in the context passed to each
// handler.
#define WEB_STATE_INSTANCE(Name)   \
    WebState& Name##State()        \
    {                              \
        static Name instance;      \
        return instance;           \
    }
WEB_STATE_INSTANCE(WsConstructed)
WEB_STATE_INSTANCE(WsCreated)
WEB_STATE_INSTANCE(WsIdle)
WEB_STATE_INSTANCE(WsBeforePump)
WEB_STATE_INSTANCE(WsDirectPump)
WEB_STATE_INSTANCE(WsDirectPumpCompleted)
WEB_STATE_INSTANCE(WsNormalPumpCompleted)
WEB_STATE_INSTANCE(WsNormalPump)
WEB_STATE_INSTANCE(WsComplexPump)
WEB_STATE_INSTANCE(WsComplexPumpScanRunning)
WEB_STATE_INSTANCE(WsComplexPumpCompleted)
WEB_STATE_INSTANCE(WsErrorOccured)
WEB_STATE_INSTANCE(WsHandicappedPump)
#undef WEB_STATE_INSTANCE
