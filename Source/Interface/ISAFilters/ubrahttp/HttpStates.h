// The nine states of the HTTP data filter: each answers the two kinds of
// completion, socket operations and hand-off writes, for its filter.
#pragma once

#include "Interfaces/Fwx.h"
#include "Platform/Windows.h"

class DataFilter;

class HttpStateHandler {
public:
    virtual ~HttpStateHandler() = default;
    virtual LPCWSTR name() const = 0;
    virtual int id() const = 0;
    virtual HRESULT OnSocketCompletion(DataFilter& filter, BOOL success, IFWXIOBuffer* buffer, UINT_PTR userData) const = 0;
    virtual HRESULT OnFakeWriteCompletion(DataFilter& filter, BOOL success, UINT_PTR userData) const = 0;
};

// The singletons, built on first use.
const HttpStateHandler& HttpStateConstructed();
const HttpStateHandler& HttpStateInitialized();
const HttpStateHandler& HttpStatePumping();
const HttpStateHandler& HttpStateHandicappedPumping();
const HttpStateHandler& HttpStateClientSocketClosed();
const HttpStateHandler& HttpStateServerSocketClosed();
const HttpStateHandler& HttpStateSocketsClosed();
const HttpStateHandler& HttpStateBeingDetached();
const HttpStateHandler& HttpStateDetached();
