// The service host of ubrasvc: the program's entry, its COM module and its
// service module. It parses the command line, registers and unregisters the
// program (as a plain COM local server or as a Windows service), runs the
// service dispatcher and control handler, sets the process-wide COM security,
// registers the class object of Watchdog (which makes the one watchdog), runs
// the main message loop and revokes the class object at the end.
#pragma once

#include <atomic>
#include <mutex>

#include "Platform/Windows.h"

// The program's COM module and service state: one object per process.
class ServiceHost : public CComModule {
public:
    // Module set-up with the object map and the type library; service mode;
    // the service name from string resource 100; status "stopped".
    void Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const platform::TypeLibInfo* typeLib);
    // Runs as a service under the dispatcher, or as a plain server when not
    // (or no longer) in service mode.
    void Start();
    void ServiceMain(DWORD argc, LPWSTR* argv);
    void Handler(DWORD control);
    // Apartment, process security, class objects, the start record, the
    // message loop, revocation and the stop record.
    void Run();

    HRESULT RegisterServer(BOOL registerTypeLib, BOOL asService);
    HRESULT UnregisterServer();
    BOOL Install();
    BOOL Uninstall();
    BOOL IsInstalled();

    // A formatted text (%s, %d, %u, %x, %%; at most 256 characters) to the
    // event log in service mode, to standard output otherwise.
    void LogEvent(LPCWSTR format, ...);
    // Ends a plain server when the last lock goes.
    LONG Unlock() override;
    void SetServiceStatus(DWORD state);

    WCHAR m_szServiceName[256] = {};
    SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
    SERVICE_STATUS m_status{};
    std::atomic<BOOL> m_bService{TRUE};
    std::atomic<DWORD> dwThreadID{0};

private:
    // Locks and unlocks taken while the class objects are being registered are
    // the factory's own, not clients': only after that does the last unlock
    // end a plain server.
    std::atomic<bool> m_classObjectsRegistered{false};
    std::mutex m_statusLock;
};

extern ServiceHost _Module;

// The program entry: its result is the process's exit code.
int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
// The service entry and the control handler given to the service manager.
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
void WINAPI Handler(DWORD control);
// The position after the first of `delimiters` found in `text`, or null.
LPCWSTR FindOneOf(LPCWSTR text, LPCWSTR delimiters);

// The program's object map (the Watchdog class), defined with the program.
_ATL_OBJMAP_ENTRY* ProgramObjectMap();

// The AppID of the program and its values.
inline constexpr const WCHAR* kWatchdogAppId = u"{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}";
// The registration script of the module and its class.
constexpr UINT IDR_WATCHDOG = 100;
// The string resource that holds the service name.
constexpr UINT IDS_SERVICENAME = 100;
