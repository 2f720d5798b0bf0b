// The manager's side of the services: handles, the entries in the registry,
// status queries and controls sent to a running service.
#include "Platform/Internal/Unix.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Base/MultiString.h"
#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Services/ServiceInternal.h"

namespace platform::services {
namespace {

// The set of handles this process has open. A handle is the address of its record, and it counts
// as valid only while that address is in `live`, so an unknown or closed value is merely compared
// and not dereferenced. The lock guards the set, not the contents of the records.
struct HandleTable {
    std::mutex lock;
    std::set<SC_HANDLE__*> live;
};

HandleTable& Handles()
{
    // Allocated once and not deleted, so the table is still usable by calls that run while static
    // objects are being destroyed at exit.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Moves the record to the heap and hands out its address as the handle. From here the table's
// entry and the record belong together until CloseServiceHandle removes the one and deletes the
// other.
SC_HANDLE Insert(SC_HANDLE__ record)
{
    auto* handle = new SC_HANDLE__(std::move(record));
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    table.live.insert(handle);
    return handle;
}

std::u16string ServiceKeyPath(std::u16string_view name) { return std::u16string(kServicesKey) + u"\\" + std::u16string(name); }

// Returns the error so that callers can write `return Fail(error), nullptr;`: the comma sets the
// last error first and then yields the value that the API returns on failure.
DWORD Fail(DWORD error)
{
    SetLastError(error);
    return error;
}

LONG SetString(HKEY key, LPCWSTR name, DWORD type, const std::u16string& value)
{
    // The size counts the terminating zero, as registry strings expect: "abc" is stored as (3 + 1)
    // * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

LONG SetMultiString(HKEY key, LPCWSTR name, const std::vector<std::u16string>& strings)
{
    const std::vector<BYTE> bytes = JoinMultiStringBytes(strings);
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG SetDword(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Asks for the size first and then for the data. `value` is assigned only on success, so on
// failure the caller keeps what it had.
bool ReadString(HKEY key, LPCWSTR name, std::u16string& value)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    // The extra unit leaves room for an odd byte count: 7 bytes give 7 / 2 + 1 = 4 units, which is
    // 8 bytes. For the 8 bytes of a stored "abc" the buffer has 5 units, is cut to 4 below and
    // loses its terminator after that.
    std::u16string data(bytes / sizeof(WCHAR) + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS)
        return false;
    data.resize(bytes / sizeof(WCHAR));
    // In a multi-string the zeros separate and end the entries, so they stay for SplitMultiString;
    // in other types trailing zeros are only terminators.
    if (type != REG_MULTI_SZ) {
        while (!data.empty() && data.back() == u'\0') data.pop_back();
    }
    value = data;
    return true;
}

// Null and empty mean this machine. Leading backslashes are dropped before comparing, so
// "\\\\HOST" is tested as "HOST" against ".", "localhost" and the host name, ignoring case.
bool IsLocalMachine(LPCWSTR machine)
{
    if (!machine || !*machine) return true;
    std::u16string name(machine);
    while (!name.empty() && name.front() == u'\\') name.erase(0, 1);
    char host[256] = {};
    // One byte less than the zero-filled buffer is offered, so the name stays terminated even if
    // it is cut off.
    gethostname(host, sizeof host - 1);
    return name == u"." || WideCompareNoCase(name, u"localhost") == 0 || WideCompareNoCase(name, Widen(host)) == 0;
}

// The service key names and their display names, for the duplicate checks.
bool NameTaken(HKEY services, std::u16string_view name, std::u16string_view displayName, DWORD& error)
{
    // Each existing entry is tested for a clash of key names first, then of display names. The
    // first clash in enumeration order decides the error, and `error` is left alone when nothing
    // clashes.
    for (DWORD index = 0;; ++index) {
        WCHAR sub[300];
        // Must be set again on each pass: the call takes the capacity here and overwrites it with
        // the length of the name found.
        DWORD chars = 300;
        if (RegEnumKeyExW(services, index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::u16string existing(sub, chars);
        if (WideCompareNoCase(existing, name) == 0) {
            error = ERROR_SERVICE_EXISTS;
            return true;
        }
        platform::ScopedKey key;
        std::u16string shown;
        // A new display name may equal neither another service's display name nor its key name.
        // With an existing key "Alpha" shown as "First", both "first" and "ALPHA" are refused.
        // This test needs a readable DisplayName; without one only the key name above was
        // compared.
        if (!displayName.empty() && RegOpenKeyExW(services, existing.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS &&
            ReadString(key.get(), u"DisplayName", shown) &&
            (WideCompareNoCase(shown, displayName) == 0 || WideCompareNoCase(existing, displayName) == 0)) {
            error = ERROR_DUPLICATE_SERVICE_NAME;
            return true;
        }
    }
    return false;
}

// Splits the dependency list (zero-separated, ended by an empty entry) into
// services and groups ('+' names a group).
void SplitDependencies(LPCWSTR list, std::vector<std::u16string>& services, std::vector<std::u16string>& groups)
{
    // Reading the first character relies on the split yielding no empty entries. The list "A",
    // "+B" gives service "A" and group "B", the marker removed.
    for (const std::u16string& entry : SplitMultiString(MultiStringView(list))) {
        if (entry.front() == SC_GROUP_IDENTIFIERW)
            groups.push_back(entry.substr(1));
        else
            services.push_back(entry);
    }
}

// Accepts only Win32 services, with or without the interactive flag: 0x110 is masked to 0x10, an
// own-process service. Start types run from automatic (2) to disabled (4), which shuts out the
// boot and system starts of drivers. The error control is unsigned, so an upper bound is enough.
bool ValidCreateArguments(DWORD type, DWORD startType, DWORD errorControl)
{
    const DWORD kind = type & ~SERVICE_INTERACTIVE_PROCESS;
    if (kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) return false;
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return false;
    return errorControl <= SERVICE_ERROR_CRITICAL;
}

}  // namespace

// Null is not in the table and so yields null. The lock is released on return and nothing keeps
// the record alive afterwards, so a handle must not be closed on one thread while another is still
// using it in a call.
SC_HANDLE__* LookupServiceHandle(SC_HANDLE handle)
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.live.count(handle) ? handle : nullptr;
}

// A value that cannot be read leaves the field of `config` as it came in, so callers pass a fresh
// ServiceConfig to get the defaults: own process, started on demand. CheckDependencies takes a
// failure here to mean that the service is not installed.
DWORD ReadServiceConfig(std::u16string_view name, ServiceConfig& config)
{
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegQueryValueExW(key.get(), u"Type", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes) == ERROR_SUCCESS)
        config.type = value;
    // The previous query wrote its result size here, so the capacity is restored before the next
    // one.
    bytes = sizeof value;
    if (RegQueryValueExW(key.get(), u"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes) == ERROR_SUCCESS)
        config.startType = value;
    // Failure is not reported here: the path then stays empty, and a start ends in MakePlan with
    // ERROR_BAD_EXE_FORMAT.
    ReadString(key.get(), u"ImagePath", config.imagePath);
    ReadString(key.get(), u"DependOnService", config.dependencies);
    return ERROR_SUCCESS;
}

}  // namespace platform::services

using namespace platform::services;

// Counts manager and service handles alike, since both go through Insert.
size_t platform::LiveServiceHandleCount()
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.live.size();
}

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    if (!IsLocalMachine(machineName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (databaseName && *databaseName && platform::WideCompareNoCase(databaseName, SERVICES_ACTIVE_DATABASEW) != 0) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // The requested access is kept as given; later calls test their own right against it, as
    // CreateServiceW does with SC_MANAGER_CREATE_SERVICE.
    SC_HANDLE__ record;
    record.manager = true;
    record.access = desiredAccess;
    SetLastError(ERROR_SUCCESS);
    return Insert(std::move(record));
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    HandleTable& table = Handles();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // The erase decides who owns the record: if two threads close the same handle, only one
        // finds it in the set and goes on to delete it, and the other gets ERROR_INVALID_HANDLE.
        // Closing does not affect the service itself.
        if (!table.live.erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete handle;
    return TRUE;
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR /*password: never stored, services run as their starter*/)
{
    SC_HANDLE__* scm = LookupServiceHandle(manager);
    if (!scm || !scm->manager) return Fail(ERROR_INVALID_HANDLE), nullptr;
    if (!(scm->access & SC_MANAGER_CREATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED), nullptr;
    if (!serviceName || !IsValidServiceName(serviceName)) return Fail(ERROR_INVALID_NAME), nullptr;
    if (!binaryPathName || !*binaryPathName || !ValidCreateArguments(serviceType, startType, errorControl))
        return Fail(ERROR_INVALID_PARAMETER), nullptr;
    // No load-order tag is assigned, so a caller that asks for one gets 0.
    if (tagId) *tagId = 0;
    const std::u16string name(serviceName);
    // Without a display name the service name stands in, so the duplicate check below has a
    // non-empty display name to compare.
    const std::u16string shown = displayName && *displayName ? displayName : name;
    std::vector<std::u16string> dependOnService, dependOnGroup;
    SplitDependencies(dependencies, dependOnService, dependOnGroup);
    const std::u16string account = serviceStartName && *serviceStartName ? serviceStartName : u"LocalSystem";

    // Carries the reason out of NameTaken; the callback returns it as its own result, which
    // becomes the last error.
    DWORD failure = ERROR_SUCCESS;
    const LONG result = platform::RunRegistryTransaction([&]() -> LONG {
        platform::ScopedKey services;
        LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 services.out(), nullptr);
        if (r != ERROR_SUCCESS) return r;
        // Needed because RegCreateKeyExW opens an existing key without complaint, and the writes
        // below would then replace another service's settings. It runs in the same transaction as
        // those writes so that no other creator can take the name in between.
        if (NameTaken(services.get(), name, shown, failure)) return static_cast<LONG>(failure);
        platform::ScopedKey key;
        if ((r = RegCreateKeyExW(services.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(),
                                 nullptr)) != ERROR_SUCCESS)
            return r;
        if ((r = SetDword(key.get(), u"Type", serviceType)) != ERROR_SUCCESS) return r;
        if ((r = SetDword(key.get(), u"Start", startType)) != ERROR_SUCCESS) return r;
        if ((r = SetDword(key.get(), u"ErrorControl", errorControl)) != ERROR_SUCCESS) return r;
        // Stored as expandable because the launcher expands environment variables at each start,
        // not here.
        if ((r = SetString(key.get(), u"ImagePath", REG_EXPAND_SZ, binaryPathName)) != ERROR_SUCCESS) return r;
        if ((r = SetString(key.get(), u"DisplayName", REG_SZ, shown)) != ERROR_SUCCESS) return r;
        if ((r = SetString(key.get(), u"ObjectName", REG_SZ, account)) != ERROR_SUCCESS) return r;
        if (loadOrderGroup && *loadOrderGroup &&
            (r = SetString(key.get(), u"Group", REG_SZ, loadOrderGroup)) != ERROR_SUCCESS)
            return r;
        // An empty list writes no value, which ReadServiceConfig turns into no dependencies.
        if (!dependOnService.empty() &&
            (r = SetMultiString(key.get(), u"DependOnService", dependOnService)) != ERROR_SUCCESS)
            return r;
        if (!dependOnGroup.empty() &&
            (r = SetMultiString(key.get(), u"DependOnGroup", dependOnGroup)) != ERROR_SUCCESS)
            return r;
        return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return Fail(static_cast<DWORD>(result)), nullptr;
    // `manager` stays false, which is what marks this as a service handle for the other calls.
    SC_HANDLE__ record;
    record.access = desiredAccess;
    record.name = name;
    SetLastError(ERROR_SUCCESS);
    return Insert(std::move(record));
}

// Walks the keys instead of opening the name directly, because the handle must carry the key's
// spelling: asking for "MYSERVICE" when the key is "MyService" gives a handle named "MyService".
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    SC_HANDLE__* scm = LookupServiceHandle(manager);
    if (!scm || !scm->manager) return Fail(ERROR_INVALID_HANDLE), nullptr;
    if (!serviceName || !IsValidServiceName(serviceName)) return Fail(ERROR_INVALID_NAME), nullptr;
    platform::ScopedKey services;
    // Only a missing entry means no such service: a registry that cannot be
    // read (damaged, not readable) is reported as what it is.
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, services.out());
    if (opened == ERROR_FILE_NOT_FOUND) return Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
    if (opened != ERROR_SUCCESS) return Fail(static_cast<DWORD>(opened)), nullptr;
    // The key's own spelling names the service from here on.
    for (DWORD index = 0;; ++index) {
        WCHAR sub[300];
        DWORD chars = 300;
        const LONG listed = RegEnumKeyExW(services.get(), index, sub, &chars, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) break;
        if (listed != ERROR_SUCCESS) return Fail(static_cast<DWORD>(listed)), nullptr;
        if (platform::WideCompareNoCase(std::u16string_view(sub, chars), serviceName) != 0) continue;
        SC_HANDLE__ record;
        record.access = desiredAccess;
        record.name.assign(sub, chars);
        SetLastError(ERROR_SUCCESS);
        return Insert(std::move(record));
    }
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
}

// Removes only the registry entry: a running process is not stopped, and open handles stay valid
// until closed. Starting a stopped service through such a handle then fails with
// ERROR_SERVICE_MARKED_FOR_DELETE from ReadServiceConfig.
BOOL DeleteService(SC_HANDLE service)
{
    SC_HANDLE__* handle = LookupServiceHandle(service);
    if (!handle || handle->manager) return Fail(ERROR_INVALID_HANDLE), FALSE;
    if (!(handle->access & DELETE)) return Fail(ERROR_ACCESS_DENIED), FALSE;
    const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\" + handle->name).c_str());
    // The entry existed when the handle was opened, so a missing key means it has been deleted
    // since.
    if (result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE), FALSE;
    if (result != ERROR_SUCCESS) return Fail(static_cast<DWORD>(result)), FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, int infoLevel, LPBYTE buffer, DWORD bufferSize, LPDWORD bytesNeeded)
{
    SC_HANDLE__* handle = LookupServiceHandle(service);
    if (!handle || handle->manager) return Fail(ERROR_INVALID_HANDLE), FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL), FALSE;
    if (!(handle->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED), FALSE;
    // Set before the buffer is checked, so a caller can pass no buffer, get
    // ERROR_INSUFFICIENT_BUFFER and learn the size to allocate.
    if (bytesNeeded) *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER), FALSE;
    const ServiceRecord record = ReadServiceRecord(handle->name);
    SERVICE_STATUS_PROCESS status{};
    // SERVICE_STATUS has the same seven leading fields as SERVICE_STATUS_PROCESS, so one copy
    // fills them; the process id follows and the flags stay 0.
    std::memcpy(&status, &record.status, sizeof(SERVICE_STATUS));
    status.dwProcessId = record.status.dwCurrentState == SERVICE_STOPPED ? 0 : record.processId;
    // Copied as bytes because the caller's buffer is a byte pointer with no promised alignment.
    std::memcpy(buffer, &status, sizeof status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    SC_HANDLE__* handle = LookupServiceHandle(service);
    if (!handle || handle->manager) return Fail(ERROR_INVALID_HANDLE), FALSE;
    if (!status) return Fail(ERROR_INVALID_PARAMETER), FALSE;
    if (!(handle->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED), FALSE;
    *status = ReadServiceRecord(handle->name).status;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Maps the control to the right it needs, reads the last reported status, then sends the control
// to the socket of the process named in that record. Once the access check has passed, `*status`
// is filled even when the call fails.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    SC_HANDLE__* handle = LookupServiceHandle(service);
    if (!handle || handle->manager) return Fail(ERROR_INVALID_HANDLE), FALSE;
    if (!status) return Fail(ERROR_INVALID_PARAMETER), FALSE;
    DWORD needed = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP: needed = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: needed = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: needed = SERVICE_INTERROGATE; break;
    case SERVICE_CONTROL_SHUTDOWN: return Fail(ERROR_INVALID_PARAMETER), FALSE;  // only the system sends it
    default:
        // 128 to 255 are the codes that services define for themselves; other unlisted codes are
        // refused before anything is sent.
        if (control < 128 || control > 255) return Fail(ERROR_INVALID_PARAMETER), FALSE;
        needed = SERVICE_USER_DEFINED_CONTROL;
    }
    if (!(handle->access & needed)) return Fail(ERROR_ACCESS_DENIED), FALSE;
    const ServiceRecord record = ReadServiceRecord(handle->name);
    *status = record.status;
    // A stopped service has no process to ask, so even an interrogate ends here, with the recorded
    // status already handed over.
    if (record.status.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE), FALSE;
    ControlReply reply;
    const DWORD error = SendControl(ControlSocketPath(handle->name, record.processId), control, reply);
    // The exchange itself failed, so the caller keeps the status from the record.
    if (error != ERROR_SUCCESS) return Fail(error), FALSE;
    *status = reply.status;
    // The exchange worked but the service's side answered with an error; the status from the reply
    // has already been passed on.
    if (reply.error != ERROR_SUCCESS) return Fail(reply.error), FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
