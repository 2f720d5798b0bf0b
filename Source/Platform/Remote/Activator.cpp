// Activation of a class served by another process on this machine, and the
// seams of the COM run-time that the transport fills in when the platform
// library loads: the activator, CoDisconnectObject's handler and the
// publication of registered class objects.
#include <chrono>
#include <thread>

#include "Platform/Base/Strings.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Remote/ClassPublication.h"
#include "Platform/Remote/Connection.h"
#include "Platform/Remote/ObjectExporter.h"
#include "Platform/Remote/ProxyManager.h"
#include "Platform/Remote/ServerLauncher.h"
#include "Platform/Base/Machine.h"
#include "Platform/Internal/Unix.h"

namespace platform::remote {
namespace {

// How long a client waits for a server it started to register its class.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr HRESULT kNotServed = S_FALSE;

bool IsThisMachine(const WCHAR* name) { return platform::IsThisComputer(name ? std::u16string_view(name) : u""); }

// The class object from the process that published it; kNotServed when no
// live process serves the class (yet).
HRESULT FromRunningServer(REFCLSID clsid, DWORD context, REFIID iid, void** object)
{
    Publication publication;
    if (!FindPublication(clsid, publication)) return kNotServed;
    HRESULT hr = S_OK;
    // The connection checks that the process at the endpoint is the one its
    // name claims, and so of the account whose folder published it. One that
    // is not gets nothing, and the class counts as not served: the real
    // server is started, and its publication replaces the false one.
    auto connection = ConnectionTable::Instance().get(publication.endpoint, hr);
    if (!connection) return hr == E_ACCESSDENIED ? hr : kNotServed;
    Writer request(connection.get());
    request.guid(clsid);
    request.scalar(context);
    request.guid(iid);
    std::vector<uint8_t> reply;
    HRESULT result = S_OK;
    hr = SystemCall(*connection, kGetClassObject, request, &reply, result);
    if (hr == REGDB_E_CLASSNOTREG || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) return kNotServed;
    if (FAILED(hr)) return hr;
    Reader in(reply.data(), reply.size(), connection.get());
    hr = in.iface(iid, object);
    if (SUCCEEDED(hr)) hr = in.finish();
    if (FAILED(hr) && *object) {
        static_cast<IUnknown*>(*object)->Release();
        *object = nullptr;
    }
    return hr;
}

// A server activating its own class while it is still starting (the service's
// scanner asks for the watchdog before the host has registered it): the class
// object appears in this process's table, and is used from there.
HRESULT FromThisProcess(REFCLSID clsid, REFIID iid, void** object)
{
    IUnknown* local = FindClassObjectForExternalActivation(clsid, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER);
    if (local == nullptr) return kNotServed;
    const HRESULT hr = local->QueryInterface(iid, object);
    local->Release();
    return hr;
}

HRESULT Activate(REFCLSID clsid, DWORD context, const COSERVERINFO* server, REFIID iid, void** object)
{
    *object = nullptr;
    // No transport to other machines: say so rather than pretend.
    if (server && !IsThisMachine(server->pwszName)) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    LaunchedServer launched;
    bool started = false;
    for (;;) {
        HRESULT hr = FromThisProcess(clsid, iid, object);
        if (hr != kNotServed) return hr;
        hr = FromRunningServer(clsid, context, iid, object);
        if (hr != kNotServed) return hr;
        if (!started) {
            hr = LaunchServer(clsid, launched);
            if (FAILED(hr)) return hr;
            started = true;
        } else if (launched.ended->load() || std::chrono::steady_clock::now() >= deadline) {
            // Once more: the server may have registered just before it ended
            // its start-up (a service's launcher, for one).
            hr = FromRunningServer(clsid, context, iid, object);
            return hr == kNotServed ? CO_E_SERVER_EXEC_FAILURE : hr;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Disconnect(IUnknown* identity) { ObjectExporter::Instance().disconnect(identity); }

struct Installation {
    Installation()
    {
        SetOutOfProcessActivator(Activate);
        SetDisconnectHandler(Disconnect);
        SetClassPublisher(PublishClass);
    }
};
const Installation kInstallation;

}  // namespace
}  // namespace platform::remote
