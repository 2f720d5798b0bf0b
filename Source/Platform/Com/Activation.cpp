// Activation: the class objects registered in this process first, then the
// class's in-process server from the registry, then (for local and remote
// contexts) the out-of-process activator that the transport installs.
#include <atomic>
#include <cstring>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/BuiltinClasses.h"
#include "Platform/Com/ClassObjectTable.h"
#include "Platform/Com/ComRegistry.h"
#include "Platform/Com/GlobalInterfaceTable.h"
#include "Platform/Com/InprocServerCache.h"
#include "Platform/Base/Machine.h"
#include "Platform/Internal/Unix.h"

namespace {

// Null until a transport installs its function; atomic because that may happen while other threads
// activate classes.
std::atomic<platform::OutOfProcessActivator> g_activator{nullptr};

// A null name is turned into an empty view, because building a string_view from a null pointer is
// undefined.
bool IsThisMachine(const WCHAR* name) { return platform::IsThisComputer(name ? std::u16string_view(name) : u""); }

// Consumes the caller's reference. The release comes after the query, so that a successful result
// already holds its own reference.
HRESULT QueryAndRelease(IUnknown* object, REFIID iid, void** result)
{
    const HRESULT hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
}

HRESULT OutOfProcess(REFCLSID clsid, DWORD clsContext, const COSERVERINFO* server, REFIID iid, void** result,
                     bool registeredLocalServer)
{
    // Loaded once, so that the pointer tested is the pointer called. An installed activator
    // decides the result alone; the codes below apply just without one.
    if (platform::OutOfProcessActivator activator = g_activator.load())
        return activator(clsid, clsContext, server, iid, result);
    if (server && !IsThisMachine(server->pwszName)) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    // Until calls between processes exist, a server in another process cannot
    // be started: a clean failure, not a class that does not exist.
    return registeredLocalServer ? CO_E_SERVER_EXEC_FAILURE : REGDB_E_CLASSNOTREG;
}

}  // namespace

void platform::SetOutOfProcessActivator(OutOfProcessActivator activator) { g_activator.store(activator); }

// The first source that knows the class decides, and its failure is returned without trying the
// next one. An in-process server that fails to load therefore doesn't fall back to a local server
// of the same class.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID iid, LPVOID* object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!platform::ComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
    if ((clsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
    const auto* server = static_cast<const COSERVERINFO*>(serverInfo);

    // Another machine: only a remote activation can reach it.
    if (server && !IsThisMachine(server->pwszName)) {
        // The local table and registry are not consulted for another machine. The last argument
        // can be false because, without an activator, the foreign name already yields
        // RPC_S_SERVER_UNAVAILABLE.
        if ((clsContext & CLSCTX_REMOTE_SERVER) == 0) return E_INVALIDARG;
        return OutOfProcess(clsid, CLSCTX_REMOTE_SERVER, server, iid, object, false);
    }

    // Find returns an added reference, which QueryAndRelease gives up. Passing false for external
    // lets this process use its own suspended class objects.
    if (IUnknown* registered = platform::ClassObjectTable::Instance().Find(clsid, clsContext, false))
        return QueryAndRelease(registered, iid, object);

    // This factory is not reference counted, so there is nothing to release after the query.
    // Coming after the table lookup, it gives way to a class object registered under the same
    // CLSID.
    if (clsid == CLSID_StdGlobalInterfaceTable && (clsContext & CLSCTX_INPROC_SERVER))
        return platform::GlobalInterfaceTableFactory()->QueryInterface(iid, object);

    const platform::ClassRegistration registration = platform::ReadClassRegistration(clsid);
    if ((clsContext & CLSCTX_INPROC_SERVER) && !registration.inprocServer.empty())
        return platform::InprocServerCache::Instance().GetClassObject(registration.inprocServer, clsid, iid, object);
    if (clsContext & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
        // In-process bits are removed before the request leaves: a context of 0x5 is passed on as
        // 0x4.
        return OutOfProcess(clsid, clsContext & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER), server, iid, object,
                            registration.localServer || registration.localService);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid, LPVOID* object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory is released whether or not creation worked; the new object doesn't depend on
    // this reference.
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

// Creates one object, asking the factory for the first interface and the object for the rest. If
// the first is refused, the whole call fails and every entry carries that error, even where a
// later interface would have been available.
HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD clsContext, COSERVERINFO* serverInfo, DWORD count,
                           MULTI_QI* results)
{
    if (count == 0 || !results) return E_INVALIDARG;
    for (DWORD i = 0; i < count; ++i) {
        if (!results[i].pIID) return E_INVALIDARG;
        results[i].pItf = nullptr;
        results[i].hr = E_NOINTERFACE;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, clsContext, serverInfo, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IUnknown* first = nullptr;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(outer, *results[0].pIID, reinterpret_cast<void**>(&first));
        factory->Release();
    }
    if (FAILED(hr)) {
        for (DWORD i = 0; i < count; ++i) results[i].hr = hr;
        return hr;
    }
    // The reference from CreateInstance passes to the caller here, and it keeps the object alive
    // during the queries below.
    results[0].pItf = first;
    results[0].hr = S_OK;
    DWORD answered = 1;
    for (DWORD i = 1; i < count; ++i) {
        results[i].hr = first->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
        if (SUCCEEDED(results[i].hr)) ++answered;
    }
    // With three interfaces and one refused, answered is 2 and the result is
    // CO_S_NOTALLINTERFACES. That is a success code, so callers must look at each hr.
    return answered == count ? S_OK : CO_S_NOTALLINTERFACES;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = CLSID_NULL;
    std::u16string key(progId);
    // A version-independent ProgID without a CLSID of its own names its
    // current version through CurVer.
    for (int hop = 0; hop < 2; ++hop) {
        // Name.Class without a CLSID leads through CurVer to Name.Class.1, whose CLSID is read in
        // the second round. The bound of two rounds also ends a CurVer that names itself.
        std::u16string text;
        // A CLSID value that exists but doesn't parse ends the search; CurVer is not tried.
        if (platform::ReadClassesRootString(key + u"\\CLSID", nullptr, text))
            return platform::ParseGuid(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
        std::u16string current;
        if (!platform::ReadClassesRootString(key + u"\\CurVer", nullptr, current) || current.empty()) break;
        key = current;
    }
    return CO_E_CLASSSTRING;
}

namespace {

// Copies the text into task memory that the caller must free with CoTaskMemFree. On failure out is
// not written, so callers set it to null beforehand.
HRESULT TaskMemString(const std::u16string& text, LPOLESTR* out)
{
    // The extra unit is for the terminator: 38 units take 78 bytes.
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    *out = copy;
    return S_OK;
}

}  // namespace

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    std::u16string text;
    if (!platform::ReadClassesRootString(u"CLSID\\" + platform::GuidToString(clsid) + u"\\ProgID", nullptr, text))
        return REGDB_E_CLASSNOTREG;
    return TaskMemString(text, progId);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    if (!text) return E_INVALIDARG;
    *text = nullptr;
    return TaskMemString(platform::GuidToString(clsid), text);
}

// IID and CLSID are the same type, so the conversion is shared.
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }
