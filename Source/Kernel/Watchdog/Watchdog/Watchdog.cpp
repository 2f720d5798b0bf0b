/*
 * Runs the program under the service manager or as a plain COM server, and installs or removes it.
 * wWinMain prepares the one _Module, then either obeys a registration switch and leaves, or reads
 * LocalService and calls Start, which reaches Run through the manager and ServiceMain, or
 * directly. Run publishes the class objects and pumps messages until WM_QUIT, which Handler posts
 * on a stop and Unlock posts when a plain server's last lock goes. State reports to the manager go
 * through SetServiceStatus, and m_statusLock guards them.
 */
#include "Kernel/Watchdog/Watchdog/Watchdog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "Common/Codes/ResultCodes.h"
#include "Common/TraceRecord.h"
#include "Common/Tracer.h"
#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/ProgramStrings.h"
#include "Kernel/Watchdog/Watchdog/ServiceAccessList.h"

// The service manager's callbacks bring no pointer to a host, so the free functions ServiceMain
// and Handler reach it through this global.
ServiceHost _Module;

namespace {

constexpr const WCHAR* kDisplayName = u"Vornel Anti-Virus for ISA Server Control";
// The dependency list: one name, ended by an empty one.
constexpr WCHAR kDependencies[] = u"RPCSS\0";
constexpr int kLogEventChars = 256;

struct ScHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

// Opens `name` below `parent` into `key`.
LONG OpenKey(platform::ScopedKey& key, HKEY parent, LPCWSTR name, REGSAM access)
{
    return RegOpenKeyExW(parent, name, 0, access, key.out());
}

// The byte count takes in the closing zero, as REG_SZ expects: "Ubrasvc" is 7 characters and is
// stored as 16 bytes.
LONG SetString(HKEY key, LPCWSTR name, LPCWSTR text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((platform::WideLength(text) + 1) * sizeof(WCHAR)));
}

void AppendNumber(std::u16string& out, long long value, int base)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, base == 16 ? "%llx" : "%lld", value);
    out += platform::Widen(digits);
}

// printf for the few conversions that the host's texts use.
std::u16string FormatText(LPCWSTR format, va_list args)
{
    std::u16string out;
    for (LPCWSTR p = format; p && *p; ++p) {
        // A percent sign at the very end has no conversion after it and is copied as it stands.
        if (*p != u'%' || p[1] == 0) {
            out += *p;
            continue;
        }
        ++p;
        while (*p == u'l') ++p;
        switch (*p) {
        case u's': {
            LPCWSTR text = va_arg(args, LPCWSTR);
            out += text ? text : u"(null)";
            break;
        }
        case u'd': AppendNumber(out, va_arg(args, int), 10); break;
        case u'u': AppendNumber(out, va_arg(args, unsigned int), 10); break;
        case u'x': AppendNumber(out, va_arg(args, unsigned int), 16); break;
        case u'%': out += u'%'; break;
        default: out += u'%'; out += *p; break;
        }
    }
    // Cut to 255 characters, which leaves room for a closing zero within kLogEventChars.
    if (out.size() > static_cast<size_t>(kLogEventChars - 1)) out.resize(kLogEventChars - 1);
    return out;
}

void WriteHostRecord(HRESULT code, const CTraceLocation& location)
{
    CTraceRecord record;
    record.SetLocation(location).SetLevel(TRACE_LEVEL_INFO).SetCode(code);
    record.Emit();
}

}  // namespace

// Answers the place just after the first delimiter, so that a call on the result finds the next
// one: "-a /b" gives "a /b", then "b". It gives null when no delimiter is left or `text` is null;
// `delimiters` must not be null.
LPCWSTR FindOneOf(LPCWSTR text, LPCWSTR delimiters)
{
    for (LPCWSTR p = text; p && *p; ++p) {
        for (LPCWSTR d = delimiters; *d; ++d) {
            if (*p == *d) return p + 1;
        }
    }
    return nullptr;
}

void ServiceHost::Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const platform::TypeLibInfo* typeLib)
{
    CComModule::Init(objectMap, instance, typeLib);
    // Holds until wWinMain reads LocalService and sets the flag anew, before Start.
    m_bService = TRUE;
    // The name is needed early: the install and uninstall calls, the service table and the event
    // log all use it.
    LoadResourceString(IDS_SERVICENAME, m_szServiceName, static_cast<int>(std::size(m_szServiceName)));
    m_hServiceStatus = nullptr;
    m_status = SERVICE_STATUS{};
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    // Stop is the one control asked for, in keeping with Handler, which does nothing on pause,
    // continue or shutdown.
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
}

LONG ServiceHost::Unlock()
{
    const LONG left = CComModule::Unlock();
    // A plain server ends with its last lock, while a service stays until it is stopped. The flag
    // keeps a count that touches zero while Run is still registering, or already revoking, from
    // posting a quit.
    if (left == 0 && !m_bService && m_classObjectsRegistered) PostThreadMessageW(dwThreadID, WM_QUIT, 0, 0);
    return left;
}

BOOL ServiceHost::IsInstalled()
{
    // FALSE also covers a manager that this account may not open, so it does not prove that the
    // service is absent.
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return FALSE;
    ScHandle service(OpenServiceW(manager.get(), m_szServiceName, SERVICE_QUERY_CONFIG));
    return service ? TRUE : FALSE;
}

BOOL ServiceHost::Install()
{
    if (IsInstalled()) return TRUE;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        MessageBoxW(nullptr, u"Couldn't open service manager", m_szServiceName, MB_OK);
        return FALSE;
    }
    // The command is the program's full path in quotes.
    const std::u16string command = u"\"" + GetModulePath() + u"\"";
    ScHandle service(CreateServiceW(manager.get(), m_szServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr));
    if (!service) {
        MessageBoxW(nullptr, u"Couldn't create service", m_szServiceName, MB_OK);
        return FALSE;
    }
    return TRUE;
}

BOOL ServiceHost::Uninstall()
{
    if (!IsInstalled()) return TRUE;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        MessageBoxW(nullptr, u"Couldn't open service manager", m_szServiceName, MB_OK);
        return FALSE;
    }
    ScHandle service(OpenServiceW(manager.get(), m_szServiceName, SERVICE_STOP | DELETE));
    if (!service) {
        MessageBoxW(nullptr, u"Couldn't open service", m_szServiceName, MB_OK);
        return FALSE;
    }
    SERVICE_STATUS status{};
    // The result is not needed: the call fails for a service that is not running, and the deletion
    // goes ahead either way. A service still stopping is only marked, and goes once it has stopped
    // and its handles are closed.
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    if (!DeleteService(service.get())) {
        MessageBoxW(nullptr, u"Service could not be deleted", m_szServiceName, MB_OK);
        return FALSE;
    }
    return TRUE;
}

// Once CoInitialize has succeeded, the early exit and the normal one both call CoUninitialize, and
// a new exit must do the same.
HRESULT ServiceHost::RegisterServer(BOOL registerTypeLib, BOOL asService)
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    // A service left from another copy of the program goes first.
    Uninstall();
    UpdateRegistryFromResource(IDR_WATCHDOG, TRUE);

    platform::ScopedKey appIds;
    // OpenKey creates nothing, so both keys must exist by now; if either is missing, registration
    // ends here, before any service is installed.
    LONG result = OpenKey(appIds, HKEY_CLASSES_ROOT, u"AppID", KEY_WRITE);
    platform::ScopedKey appId;
    if (result == ERROR_SUCCESS) result = OpenKey(appId, appIds.get(), kWatchdogAppId, KEY_WRITE);
    if (result != ERROR_SUCCESS) {
        CoUninitialize();
        return result;
    }
    // The AppID's values say how a start without switches runs: as a service
    // only while LocalService is there.
    RegDeleteValueW(appId.get(), u"LocalService");
    if (asService) {
        platform::RunRegistryTransaction([&]() -> LONG {
            // The first failure ends the pair, so ServiceParameters is not tried without
            // LocalService.
            const LONG r = SetString(appId.get(), u"LocalService", u"Ubrasvc");
            return r != ERROR_SUCCESS ? r : SetString(appId.get(), u"ServiceParameters", u"-Service");
        });
        Install();
    }
    hr = CComModule::RegisterServer(registerTypeLib);
    CoUninitialize();
    return hr;
}

// Once COM is initialised the answer is S_OK, whatever the single steps gave, and a failed step
// does not hold up the ones after it.
HRESULT ServiceHost::UnregisterServer()
{
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    UpdateRegistryFromResource(IDR_WATCHDOG, FALSE);
    Uninstall();
    CComModule::UnregisterServer(TRUE);
    CoUninitialize();
    return S_OK;
}

void ServiceHost::LogEvent(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const std::u16string text = FormatText(format, args);
    va_end(args);
    // A service has no console to write to, so its text goes to the event log, while a plain
    // server prints it.
    if (m_bService) {
        // The platform's event log needs a source: the service's name.
        HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName);
        if (source) {
            LPCWSTR strings[1] = {text.c_str()};
            ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
            DeregisterEventSourceW(source);
        }
    } else {
        std::fputs((platform::Narrow(text) + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
}

void ServiceHost::SetServiceStatus(DWORD state)
{
    // The manager calls Handler on another thread than ServiceMain. Reporting under the same lock
    // as the change keeps the reports in the order in which m_status took them.
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status.dwCurrentState = state;
    ::SetServiceStatus(m_hServiceStatus, &m_status);
}

void ServiceHost::Start()
{
    SERVICE_TABLE_ENTRYW table[] = {{m_szServiceName, ::ServiceMain}, {nullptr, nullptr}};
    // Not started by the service manager: run as a plain server.
    if (m_bService && !StartServiceCtrlDispatcherW(table)) m_bService = FALSE;
    // The dispatcher returns only after the service has stopped. m_bService is then still set, so
    // Run is not entered a second time; it is entered here when the flag was clear from the start
    // or the dispatcher refused.
    if (!m_bService) Run();
}

void ServiceHost::ServiceMain(DWORD, LPWSTR*)
{
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        // Only stored, not reported: a report needs the status handle, which the registration
        // below brings.
        m_status.dwCurrentState = SERVICE_START_PENDING;
    }
    m_hServiceStatus = RegisterServiceCtrlHandlerW(m_szServiceName, ::Handler);
    if (!m_hServiceStatus) {
        LogEvent(u"Handler not installed");
        return;
    }
    SetServiceStatus(SERVICE_START_PENDING);
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_status.dwWin32ExitCode = S_OK;
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
    }
    Run();
    // Reported after Run has taken everything down, since the process may be ended once the
    // manager hears of the stop.
    SetServiceStatus(SERVICE_STOPPED);
    LogEvent(u"Service stopped");
}

void ServiceHost::Handler(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        SetServiceStatus(SERVICE_STOP_PENDING);
        // This only asks for the end. The message breaks the loop in Run, and the teardown happens
        // on the thread that did the setup.
        PostThreadMessageW(dwThreadID, WM_QUIT, 0, 0);
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
        break;
    default:
        LogEvent(u"Bad service request");
    }
}

void ServiceHost::Run()
{
    // Set before the class objects can be reached, because Unlock and Handler post their WM_QUIT
    // to this id.
    dwThreadID = GetCurrentThreadId();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::ComSecurityDescriptor access = ServiceAccessList::Build();
    // Process-wide security can be set once, and must be in place before the first object is
    // offered; otherwise COM would choose its defaults and the access list would not apply. The -1
    // leaves the choice of authentication services to COM.
    CoInitializeSecurity(&access, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                         EOAC_NONE, nullptr);
    // Registering the Watchdog class object makes the watchdog.
    RegisterClassObjects(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE);
    m_classObjectsRegistered = true;
    WriteHostRecord(WDOG_E_SERVER_STARTED, TRACE_LOCATION());
    // Reported only now, so that a client which waits for the running state finds the class
    // objects registered.
    if (m_bService) SetServiceStatus(SERVICE_RUNNING);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);

    // Revocation destroys the watchdog, on this thread, before it returns.
    m_classObjectsRegistered = false;
    // With the flag already cleared, locks that fall away during the revocation post no further
    // WM_QUIT.
    RevokeClassObjects();
    WriteHostRecord(WDOG_E_SERVER_STOPPED, TRACE_LOCATION());
    // The tracer stays open for the stop record; the host closes it.
    CTracer::Uninit(u"UBRA");
    CoUninitialize();
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) { _Module.ServiceMain(argc, argv); }

void WINAPI Handler(DWORD control) { _Module.Handler(control); }

int wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    _Module.Init(ProgramObjectMap(), instance, &TypeLib_VRX4ISAWatchdog);

    // Each '-' or '/' starts a candidate: the whole rest of the line.
    const WCHAR delimiters[] = u"-/";
    // As the whole rest must match, regardless of case, a switch counts only at the end of the
    // line: "-x -RegServer" tries "x -RegServer", then "RegServer", and registers; "-RegServer -x"
    // matches nothing and goes on to a normal start.
    for (LPCWSTR token = FindOneOf(commandLine, delimiters); token; token = FindOneOf(token, delimiters)) {
        if (lstrcmpiW(token, u"UnregServer") == 0) return _Module.UnregisterServer();
        if (lstrcmpiW(token, u"RegServer") == 0) return _Module.RegisterServer(TRUE, FALSE);
        if (lstrcmpiW(token, u"Service") == 0) return _Module.RegisterServer(TRUE, TRUE);
    }

    platform::ScopedKey appIds;
    LONG result = OpenKey(appIds, HKEY_CLASSES_ROOT, u"AppID", KEY_READ);
    // Without its AppID key the program does not serve at all, and the registry error becomes the
    // exit code.
    if (result != ERROR_SUCCESS) return result;
    platform::ScopedKey appId;
    result = OpenKey(appId, appIds.get(), kWatchdogAppId, KEY_READ);
    if (result != ERROR_SUCCESS) return result;
    BYTE value[260];
    DWORD size = sizeof value;
    DWORD type = 0;
    // What counts is that the value can be read, not what it says; RegisterServer deletes it when
    // the program is registered as a plain server.
    _Module.m_bService = RegQueryValueExW(appId.get(), u"LocalService", nullptr, &type, value, &size) == ERROR_SUCCESS;

    _Module.Start();
    // Zero from Init onward, and set to S_OK again by ServiceMain.
    return static_cast<int>(_Module.m_status.dwWin32ExitCode);
}
