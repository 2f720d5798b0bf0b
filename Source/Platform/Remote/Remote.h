// Calls between processes: what the generated proxy/stub code and the marshal
// libraries build on (the call buffers, interface proxies, the factory that a
// marshal library hands out), marshalling an interface pointer into a stream
// for another process, and counts for tests.
//
// A process that hands out an interface pointer exports it on its endpoint, a
// Unix stream socket under the machine root; the receiver gets a proxy whose
// calls travel as request and reply frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Base/Bstr.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/Guid.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/Stream.h"
#include "Platform/Com/Unknown.h"

#ifndef RPC_X_NULL_REF_POINTER
#define RPC_X_NULL_REF_POINTER 1780u
#endif
#ifndef RPC_X_BAD_STUB_DATA
#define RPC_X_BAD_STUB_DATA 1783u
#endif

// Marshalling contexts and flags of CoMarshalInterface.
#define MSHCTX_LOCAL 0u
#define MSHCTX_NOSHAREDMEM 1u
#define MSHCTX_DIFFERENTMACHINE 2u
#define MSHCTX_INPROC 3u
#define MSHLFLAGS_NORMAL 0u
#define MSHLFLAGS_TABLESTRONG 1u
#define MSHLFLAGS_TABLEWEAK 2u

// An interface pointer written into a stream for another process (or thread):
// the stream carries one reference that CoUnmarshalInterface takes over, once.
HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD destContext, void* reserved,
                           DWORD flags);
HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object);
HRESULT CoReleaseMarshalData(IStream* stream);

namespace platform::remote {

class Connection;
class ProxyManager;

// Bounds of what crosses: one frame's payload, and so every array and string.
inline constexpr uint32_t kMaxFramePayload = 16u * 1024u * 1024u;

// The request buffer of a call, or the reply's: values appended in order.
class Writer {
public:
    explicit Writer(Connection* via) : via_(via) {}

    template <class T>
    void scalar(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&value, sizeof value);
    }
    void bytes(const void* data, size_t size);
    void guid(const GUID& value) { scalar(value); }
    void count(uint32_t value) { scalar(value); }
    void bstr(BSTR text);            // null stays null
    void wstring(const WCHAR* text);  // a [string] pointer; null stays null
    // The pointer as a reference the receiver can call (null stays null).
    HRESULT iface(IUnknown* object, REFIID iid);
    // A failure of marshalling (the first one is kept).
    void fail(HRESULT hr)
    {
        if (SUCCEEDED(status_)) status_ = hr;
    }
    HRESULT status() const { return status_; }
    std::vector<uint8_t>& data() { return data_; }
    Connection* via() const { return via_; }

private:
    Connection* via_;
    std::vector<uint8_t> data_;
    HRESULT status_ = S_OK;
};

// Reads what a Writer wrote; every read is bounded by what arrived. After the
// first failure every read gives zeros and status() tells why.
class Reader {
public:
    Reader(const uint8_t* data, size_t size, Connection* via) : data_(data), size_(size), via_(via) {}

    template <class T>
    bool scalar(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return bytes(&value, sizeof value);
    }
    bool bytes(void* target, size_t size);
    bool guid(GUID& value) { return scalar(value); }
    // An element count: refused when the elements could not all be there.
    bool count(uint32_t& value, size_t minElementBytes);
    bool bstr(BSTR& text);          // SysAllocString memory
    bool wstring(WCHAR*& text);     // task memory
    HRESULT iface(REFIID iid, void** object);
    void fail(HRESULT hr = RPC_E_INVALID_DATA)
    {
        if (SUCCEEDED(status_)) status_ = hr;
    }
    bool ok() const { return SUCCEEDED(status_); }
    HRESULT status() const { return status_; }
    bool atEnd() const { return offset_ == size_; }
    // Every byte read and nothing failed: the message was whole.
    HRESULT finish()
    {
        if (ok() && !atEnd()) fail();
        return status_;
    }
    Connection* via() const { return via_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    Connection* via_;
    HRESULT status_ = S_OK;
};

// One interface of a proxy: the marshal library's class for that interface.
// Its IUnknown methods go to the proxy manager (the object's identity here).
class InterfaceProxy {
public:
    virtual ~InterfaceProxy() = default;
    virtual IUnknown* unknown() = 0;
};

HRESULT ProxyQueryInterface(ProxyManager* manager, REFIID iid, void** object);
ULONG ProxyAddRef(ProxyManager* manager);
ULONG ProxyRelease(ProxyManager* manager);

// A call from a proxy: write the arguments into in(), invoke(), and when
// replied() read the results from out() and finish().
class ProxyCall {
public:
    ProxyCall(ProxyManager* manager, REFIID iid, ULONG method);
    ~ProxyCall();
    ProxyCall(const ProxyCall&) = delete;
    ProxyCall& operator=(const ProxyCall&) = delete;

    Writer& in() { return in_; }
    // The method's HRESULT, or the transport's failure (then replied() is false).
    HRESULT invoke();
    bool replied() const { return replied_; }
    Reader& out() { return out_; }
    // The method's result unless the reply did not decode.
    HRESULT finish(HRESULT result) { return FAILED(out_.finish()) ? out_.status() : result; }

private:
    ProxyManager* manager_;
    IID iid_;
    ULONG method_;
    Writer in_;
    std::vector<uint8_t> reply_;
    Reader out_;
    bool replied_ = false;
};

// Releases what a stub allocated for a call once its reply is written, last
// first, also when the arguments did not decode.
class StubCleanup {
public:
    StubCleanup() = default;
    ~StubCleanup()
    {
        for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
    }
    StubCleanup(const StubCleanup&) = delete;
    StubCleanup& operator=(const StubCleanup&) = delete;
    void add(std::function<void()> action) { actions_.push_back(std::move(action)); }

private:
    std::vector<std::function<void()>> actions_;
};

// The marshalling code of one interface, as a marshal library generates it.
struct InterfaceMarshaller {
    const IID* iid;
    const WCHAR* name;
    ULONG methodCount;  // IUnknown's three included
    InterfaceProxy* (*makeProxy)(ProxyManager* manager);
    // Decodes the arguments of `method`, calls `object` (the interface of
    // `iid`) and writes the results. Returns the decoding's failure or S_OK,
    // and the method's own result in *result.
    HRESULT (*invoke)(IUnknown* object, ULONG method, Reader& in, Writer& out, HRESULT* result);
};
struct MarshalTable {
    const InterfaceMarshaller* entries;
    size_t count;
};

// What the class object of a marshal library answers (the class that
// ProxyStubClsid32 of HKCR\Interface\{iid} names).
struct IProxyStubFactory : IUnknown {
    virtual HRESULT createProxy(REFIID iid, ProxyManager* manager, InterfaceProxy** proxy) = 0;
    virtual HRESULT invokeStub(REFIID iid, IUnknown* object, ULONG method, Reader& in, Writer& out,
                               HRESULT* result) = 0;

protected:
    ~IProxyStubFactory() = default;
};
inline constexpr IID IID_IProxyStubFactory = platform::MakeGuid("{6B9D4C1E-3F72-4E0B-9A51-2C8E7D40B3A6}");

// The class object of a marshal library over its generated tables (never
// destroyed; the library stays loaded once a proxy exists).
IProxyStubFactory* MakeProxyStubFactory(const MarshalTable* const* tables, size_t count);
// Registers every interface of the tables under HKCR\Interface\{iid} with
// ProxyStubClsid32 = psClsid, and psClsid's InprocServer32 = modulePath.
HRESULT RegisterProxyStubs(const MarshalTable* const* tables, size_t count, REFCLSID psClsid,
                           const std::u16string& modulePath, bool registerInterfaces = true);
HRESULT UnregisterProxyStubs(const MarshalTable* const* tables, size_t count, REFCLSID psClsid,
                             bool registerInterfaces = true);
// The resolved absolute path of the shared library that contains `address`
// (empty when it cannot be resolved).
std::u16string ModulePathOf(const void* address);

// This process's endpoint (created on first use), e.g. for tests.
std::string LocalEndpoint();

// Counts for tests that end by checking that everything was released.
size_t ExportedObjectCount();    // objects of this process that others hold
size_t ImportedProxyCount();     // proxy managers of this process
size_t OpenConnectionCount();

// The calls this process has sent to other processes and received from them
// (counted by benchmarks; each is a round trip).
struct CallTally {
    uint64_t sent = 0;
    uint64_t received = 0;
};
CallTally CallCounts();

}  // namespace platform::remote
