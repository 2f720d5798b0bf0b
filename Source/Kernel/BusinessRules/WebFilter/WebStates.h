// The thirteen states of a web scan context. A state holds nothing: each is
// one process-wide instance, and everything it works on is the context's.
// An event a state does not take answers E_NOTIMPL and changes nothing,
// except the end of the connection, which every state takes: whatever the
// context still holds (its scanner registration, its stored object, its
// servers) is let go.
#pragma once

#include "Kernel/BusinessRules/WebFilter/RequestInfo.h"
#include "Platform/Windows.h"

class RulvaneWebImpl;

class WebState {
public:
    virtual ~WebState() = default;
    virtual const char16_t* name() const = 0;

    virtual HRESULT onCreate(RulvaneWebImpl& context);
    virtual HRESULT onDestroy(RulvaneWebImpl& context);
    virtual HRESULT onOpen(RulvaneWebImpl& context);
    virtual HRESULT onRequestDone(RulvaneWebImpl& context);
    virtual HRESULT needsOpen(RulvaneWebImpl& context);
    virtual HRESULT onNewRequest(RulvaneWebImpl& context, const RequestInfo& request);
    virtual HRESULT nextBlockIn(RulvaneWebImpl& context, const BYTE* data, ULONG length);
    virtual HRESULT lastBlockIn(RulvaneWebImpl& context);
    virtual HRESULT nextBlockOut(RulvaneWebImpl& context, BYTE* buffer, ULONG* size);
    virtual HRESULT blockPage(RulvaneWebImpl& context, BYTE* buffer, ULONG* size);
    virtual HRESULT errorPage(RulvaneWebImpl& context, HRESULT code, BYTE* buffer, ULONG* size);
};

// The one instance of each state.
#define WEB_STATE(Name) \
    class Name;         \
    WebState& Name##State();
WEB_STATE(WsConstructed)
WEB_STATE(WsCreated)
WEB_STATE(WsIdle)
WEB_STATE(WsBeforePump)
WEB_STATE(WsDirectPump)
WEB_STATE(WsDirectPumpCompleted)
WEB_STATE(WsNormalPumpCompleted)
WEB_STATE(WsNormalPump)
WEB_STATE(WsComplexPump)
WEB_STATE(WsComplexPumpScanRunning)
WEB_STATE(WsComplexPumpCompleted)
WEB_STATE(WsErrorOccured)
WEB_STATE(WsHandicappedPump)
#undef WEB_STATE
