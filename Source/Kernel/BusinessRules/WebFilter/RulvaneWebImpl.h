// The web scan context of one client connection of the web proxy: its
// configuration client, object store and response parser, the current state
// of the web state machine (every event goes to it), a bounded record of the
// state changes, and the rules that the states apply.
#pragma once

#include <deque>
#include <memory>

#include "Configuration/Configuration/ConfigHttp.h"
#include "Interfaces/Vault.h"
#include "Kernel/BusinessRules/WebFilter/EventsImpl.h"
#include "Kernel/BusinessRules/WebFilter/IWebContext.h"
#include "Kernel/BusinessRules/WebFilter/WebParser.h"
#include "Kernel/BusinessRules/WebFilter/WebStates.h"

class CPerfCounterClient;

class RulvaneWebImpl : public EventsImpl, public IWebContext {
public:
    // A new context with one reference (the caller's).
    static RulvaneWebImpl* Create();

    ULONG AddRef() override { return EventsImpl::AddRef(); }
    ULONG Release() override { return EventsImpl::Release(); }

    HRESULT init() override;
    HRESULT open() override;
    HRESULT uninit() override;
    HRESULT close() override;

    // The dispatcher's events, each forwarded to the current state.
    HRESULT onCreate() override;
    HRESULT onDestroy() override;
    HRESULT onOpen() override;
    HRESULT onRequestDone() override;
    HRESULT setIdle() override;
    HRESULT needsOpen() override;
    HRESULT onNewRequest(const RequestInfo& request) override;
    HRESULT nextBlockIn(const BYTE* data, ULONG length) override;
    HRESULT lastBlockIn() override;
    HRESULT nextBlockOut(BYTE* buffer, ULONG* size) override;
    HRESULT blockPage(BYTE* buffer, ULONG* size) override;
    HRESULT errorPage(HRESULT code, BYTE* buffer, ULONG* size) override;

    // What the states use.
    void setState(WebState& state);
    WebState& state();
    bool initialised();
    bool opened();
    WebParser* parser() { return parser_.get(); }
    CCritSection& lock() { return lock_; }

    // The rules.
    HRESULT ruleNewRequest(const RequestInfo& request);
    HRESULT ruleFirstBytes(const BYTE* data, ULONG length);
    HRESULT ruleNormalPump(const BYTE* data, ULONG length);
    HRESULT ruleComplexPumpIn(const BYTE* data, ULONG length);
    HRESULT ruleComplexPumpOut(BYTE* buffer, ULONG* size);
    HRESULT ruleScanRequest(ULONG option, WebState& completed, WebState& running);
    HRESULT ruleWaitingReadOut(bool complex, BYTE* buffer, ULONG* size);
    HRESULT buildBlockPage(BYTE* buffer, ULONG* size);
    HRESULT buildErrorPage(HRESULT code, BYTE* buffer, ULONG* size);

    // The one counter client of the process (slots 12 to 14).
    static CPerfCounterClient& Counters();

    struct StateRecord {
        const char16_t* name;
        DWORD tick;
        const char* file;
        int line;
    };
    // The last state changes, oldest first (at most kHistoryLimit).
    static constexpr size_t kHistoryLimit = 64;
    std::deque<StateRecord> stateHistory();
    // The C clock in seconds that the trickle delay is measured with; tests
    // move it by hand (null: the real one).
    using ClockSource = DWORD (*)();
    static void setClock(ClockSource clock);

    // Seconds a held response waits for its verdict.
    DWORD verdictWaitSeconds() const { return verdictWaitSeconds_; }

protected:
    RulvaneWebImpl();
    ~RulvaneWebImpl() override;

private:
    // Seconds since the response entered the normal pump (the C clock, unsigned).
    DWORD secondsHeld() const;

    CComPtr<IObjectStore> store_;
    std::unique_ptr<WebParser> parser_;
    RequestInfo request_{};
    ConfigHttp config_;
    WebState* state_;
    std::deque<StateRecord> stateRecords_;
    DWORD startTime_ = 0;
    DWORD verdictWaitSeconds_ = 0;
};
