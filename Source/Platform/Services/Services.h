// The service control manager: service entries in the registry
// (HKLM\SYSTEM\CurrentControlSet\Services\<name>), starting a service's
// program as a daemon connected to this stand-in, the dispatcher and control
// handler on the service's side, its reported status, and controls sent to a
// running service. `platform sc` drives the same functions from the shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/AccessRights.h"
#include "Platform/Base/Types.h"
#include "Platform/Services/MessageBox.h"

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;
struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;

// Service types.
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_WIN32 (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

// Start types and error control.
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

// States.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

// Controls and the controls a service accepts.
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u

// Access rights of the manager and of a service.
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

#define SERVICES_ACTIVE_DATABASEW u"ServicesActive"
#define SC_GROUP_IDENTIFIERW u'+'
#define SC_STATUS_PROCESS_INFO 0

// Errors of the service functions that the base table does not carry.
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124u
#endif
#ifndef ERROR_INVALID_SERVICE_ACCOUNT
#define ERROR_INVALID_SERVICE_ACCOUNT 1057u
#endif
#ifndef ERROR_DATABASE_DOES_NOT_EXIST
#define ERROR_DATABASE_DOES_NOT_EXIST 1065u
#endif
#ifndef ERROR_SERVICE_DEPENDENCY_FAIL
#define ERROR_SERVICE_DEPENDENCY_FAIL 1068u
#endif
#ifndef ERROR_DUPLICATE_SERVICE_NAME
#define ERROR_DUPLICATE_SERVICE_NAME 1078u
#endif
#ifndef ERROR_SERVICE_NOT_IN_EXE
#define ERROR_SERVICE_NOT_IN_EXE 1083u
#endif

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;
static_assert(sizeof(SERVICE_STATUS) == 28);

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR* argv);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// The manager of this machine: a null or empty name, ".", "localhost" or this
// host's name; another machine gives RPC_S_SERVER_UNAVAILABLE.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Writes the entry with the fields given (Type, Start, ErrorControl,
// ImagePath, DisplayName, Group, DependOnService/DependOnGroup, ObjectName).
// The password is never stored: services run as the user who starts them.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// Removes the entry at once (a running service's process goes on until it stops).
BOOL DeleteService(SC_HANDLE service);
inline BOOL DeleteServiceW(SC_HANDLE service) { return DeleteService(service); }

// Runs the service's program as a daemon (own session, standard input from
// /dev/null, output appended to services/<name>/output.log under the machine
// root) and returns once its dispatcher has connected: the service is then
// START_PENDING at least. Waiting for RUNNING is the caller's business.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
// Delivers the control to the running service's handler and answers its
// status afterwards. A stopped service gives ERROR_SERVICE_NOT_ACTIVE.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// The status last reported; STOPPED when no process runs the service.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL QueryServiceStatusEx(SC_HANDLE service, int infoLevel, LPBYTE buffer, DWORD bufferSize, LPDWORD bytesNeeded);

// The service side. Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063)
// in a program that was not started by StartServiceW. Otherwise runs
// ServiceMain on a new thread and the control loop on the calling thread, and
// returns once the service has reported SERVICE_STOPPED and its ServiceMain
// has returned. SIGTERM to the process is a stop control.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);

namespace platform {

// One reported status with the process that reported it, as kept in the
// service's status history.
struct ServiceStatusEntry {
    SERVICE_STATUS status{};
    DWORD processId = 0;
};
// Every status the service's processes have reported on this machine, oldest
// first (the starter's own START_PENDING and failures included).
std::vector<ServiceStatusEntry> ServiceStatusHistory(std::u16string_view serviceName);
// "RUNNING", "STOPPED", ...; the number for an unknown state.
std::string ServiceStateName(DWORD state);
// Live SC_HANDLEs of this process, for tests that end with none left.
size_t LiveServiceHandleCount();

}  // namespace platform
