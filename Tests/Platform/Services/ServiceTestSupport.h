// Helpers for tests that install, start and control services in their own
// machine root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <signal.h>
#include <string>
#include <vector>

#include "Platform/Windows.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace servicetest {

// Wraps service manager handles so that they close themselves, and reads a service's state through
// a Query that opens and closes its own handles each time. The two waits poll: one repeats Query
// until the state matches, the other probes the process. Events and StateHistory return what was
// recorded, so a test can also check what happened between two polls.
struct ScCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScCloser>;

inline ScHandle OpenManager() { return ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

inline ScHandle OpenService(const std::u16string& name, DWORD access = SERVICE_ALL_ACCESS)
{
    ScHandle manager = OpenManager();
    // The manager handle closes on return, and the service handle stays usable without it. Callers
    // read GetLastError after a failed open, so that close must leave the error as it was.
    return ScHandle(manager ? OpenServiceW(manager.get(), name.c_str(), access) : nullptr);
}

inline SERVICE_STATUS_PROCESS Query(const std::u16string& name)
{
    // Zeroed first, so a service that cannot be opened reads as state 0 and process 0, which is no
    // service state.
    SERVICE_STATUS_PROCESS status{};
    ScHandle service = OpenService(name, SERVICE_QUERY_STATUS);
    DWORD needed = 0;
    if (service)
        QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                             &needed);
    return status;
}

// Until the service's status is `state` or the time is up.
inline bool WaitForState(const std::u16string& name, DWORD state, int timeoutMs = 20000)
{
    return testsupport::WaitUntil([&] { return Query(name).dwCurrentState == state; },
                                  std::chrono::milliseconds(timeoutMs));
}

// Until the process is gone (and reaped, as it is nobody's child).
inline bool WaitForProcessExit(DWORD processId, int timeoutMs = 20000)
{
    // Signal 0 delivers nothing and only probes. A processId of 0 would probe the caller's own
    // group and run into the timeout.
    return testsupport::WaitUntil([&] { return kill(static_cast<pid_t>(processId), 0) != 0; },
                                  std::chrono::milliseconds(timeoutMs));
}

inline std::vector<platform::EventRecord> Events(const std::string& source = "")
{
    std::vector<platform::EventRecord> all, chosen;
    platform::ReadEventLog("Application", all);
    for (auto& record : all) {
        if (source.empty() || record.source == source) chosen.push_back(record);
    }
    return chosen;
}

inline std::vector<DWORD> StateHistory(const std::u16string& name)
{
    std::vector<DWORD> states;
    for (const auto& entry : platform::ServiceStatusHistory(name)) states.push_back(entry.status.dwCurrentState);
    return states;
}

}  // namespace servicetest
