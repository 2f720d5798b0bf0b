// The web scan context as the filter's dispatcher sees it: the events the
// dispatcher gives, each forwarded to the context's current state. Results
// are the rules' codes (RULES_S_*, RULES_E_*) or another HRESULT.
#pragma once

#include "Kernel/BusinessRules/WebFilter/RequestInfo.h"
#include "Platform/Base/Types.h"

class IWebContext {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    virtual HRESULT onCreate() = 0;
    virtual HRESULT onDestroy() = 0;
    virtual HRESULT onOpen() = 0;
    virtual HRESULT onRequestDone() = 0;
    virtual HRESULT setIdle() = 0;
    // 1 when the context must be opened before the next request.
    virtual HRESULT needsOpen() = 0;
    // 0: nothing to do; any other value: the history knows the URL as infected.
    virtual HRESULT onNewRequest(const RequestInfo& request) = 0;
    virtual HRESULT nextBlockIn(const BYTE* data, ULONG length) = 0;
    virtual HRESULT lastBlockIn() = 0;
    // *size: the room on entry, the bytes written on return.
    virtual HRESULT nextBlockOut(BYTE* buffer, ULONG* size) = 0;
    virtual HRESULT blockPage(BYTE* buffer, ULONG* size) = 0;
    virtual HRESULT errorPage(HRESULT code, BYTE* buffer, ULONG* size) = 0;

protected:
    virtual ~IWebContext() = default;
};

// The answer of a read-out when the rest of a response already partly sent
// is withheld: the connection must be cut, so that the client sees an error
// rather than a short file (the graceful-disconnect error as an HRESULT, the
// rules objects' answer for a side that is finished).
constexpr HRESULT WEB_E_CUT = static_cast<HRESULT>(0x800704CAu);
