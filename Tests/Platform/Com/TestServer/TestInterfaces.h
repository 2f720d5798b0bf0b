// The interfaces and identifiers of the test COM server. Written by hand: the
// server exists only for the COM layer's own tests.
#pragma once

#include "Platform/Com/Com.h"

inline constexpr CLSID CLSID_TestCounter = platform::MakeGuid("{CD9412EF-0911-4F91-BCC0-337B2D063076}");
inline constexpr CLSID CLSID_TestKeeper = platform::MakeGuid("{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}");
inline constexpr GUID LIBID_TestServerLib = platform::MakeGuid("{B928C086-55F3-4EC0-9988-54F19DC20014}");
inline constexpr GUID APPID_TestServer = platform::MakeGuid("{BA821670-30B4-468B-A571-FDC2A61A3336}");
inline constexpr IID IID_ITestCounter = platform::MakeGuid("{BD527D45-3849-43FF-A338-0064CC53ED7F}");
inline constexpr IID IID_ITestKeeper = platform::MakeGuid("{CFE5E010-8F0B-4274-B771-BA0A41F6ECBD}");

// An ordinary class: every creation is a new counter.
struct ITestCounter : IUnknown {
    virtual HRESULT Increment(LONG* value) = 0;
    virtual HRESULT Describe(BSTR* text) = 0;

protected:
    ~ITestCounter() = default;
};

// The singleton: one value per process.
struct ITestKeeper : IUnknown {
    virtual HRESULT Put(LONG value) = 0;
    virtual HRESULT Get(LONG* value) = 0;

protected:
    ~ITestKeeper() = default;
};

template <>
struct InterfaceId<ITestCounter> {
    static constexpr const IID& value = IID_ITestCounter;
};
template <>
struct InterfaceId<ITestKeeper> {
    static constexpr const IID& value = IID_ITestKeeper;
};

// The keeper's FinalConstruct answers the HRESULT (hex) in this variable when
// it is set, so that tests can see a failed construction.
inline constexpr const char* kKeeperFailureVariable = "UBRA_TEST_KEEPER_FAILS";
