// The fixture of the tests of calls between processes: the marshal libraries
// registered in a fresh machine root and the test server registered as the
// local server of the fake scanner, ended with the test.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "Platform/Remote/Remote.h"
#include "RemoteFakes.h"
#include "TestRoot.h"

namespace remotetest {

inline constexpr int kWaitMs = 20000;
inline constexpr std::chrono::milliseconds kWait{kWaitMs};
inline const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

inline void RegisterMarshalLibrary(const std::string& name)
{
    ASSERT_EQ(testsupport::RegisterServerLibrary(name), S_OK) << name;
}

inline void SetClassesRootValue(const std::u16string& key, const std::u16string& value)
{
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
}

// Waits (bounded) for a process that is not necessarily our child to end.
inline bool WaitProcessEnd(pid_t pid, int milliseconds)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, milliseconds);
    close(fd);
    return ready == 1;
}

// What a process that should have ended is doing: its threads counted by
// state and the kernel function they sleep in, then by stack when gdb is
// there (alike stacks once, with their count), so that a server that fails
// to end says why.
inline std::string DescribeProcess(pid_t pid)
{
    std::string threads;
    testsupport::RunCommand("for t in /proc/" + std::to_string(pid) + "/task/*; do echo \"$(cut -d' ' -f3 $t/stat "
                            "2>/dev/null) $(cat $t/wchan 2>/dev/null)\"; done | sort | uniq -c",
                            &threads);
    std::string text = "process " + std::to_string(pid) + " still runs; its threads by state and wait:\n" + threads;
    std::string stacks;
    if (testsupport::RunCommand("command -v gdb >/dev/null") != 0 ||
        testsupport::RunCommand("timeout 60 gdb -batch -nx -p " + std::to_string(pid) +
                                    " -ex 'thread apply all bt 14' 2>/dev/null | grep -E '^(Thread|#)'",
                                &stacks) != 0)
        return text;
    // One key a thread: its frames' function names, in order.
    std::map<std::string, int> alike;
    std::string current;
    std::istringstream lines(stacks);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Thread", 0) == 0) {
            if (!current.empty()) ++alike[current];
            current.clear();
            continue;
        }
        // "#3  0x00007f... in name (arguments) at ..." or, inlined, "#3  name (...)".
        std::istringstream words(line);
        std::string number, name;
        words >> number >> name;
        if (name.rfind("0x", 0) == 0) words >> name >> name;
        current += "  " + name + "\n";
    }
    if (!current.empty()) ++alike[current];
    for (const auto& [frames, count] : alike) text += std::to_string(count) + " thread(s) in:\n" + frames;
    return text;
}

// A server's end, described when it does not come in time.
inline testing::AssertionResult ProcessEnds(pid_t pid, int milliseconds)
{
    if (WaitProcessEnd(pid, milliseconds)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << DescribeProcess(pid);
}

class RemoteServerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        RegisterMarshalLibrary("libinspectmarshal.so");
        RegisterMarshalLibrary("libvaultmarshal.so");
        registerServer(CLSID_FakeScanner, "--pid " + pidFile_);
    }
    void TearDown() override
    {
        // Every server this test started ends before the root goes.
        if (testsupport::FileExists(pidFile_)) {
            const pid_t pid = std::stoi(testsupport::ReadFile(pidFile_));
            if (!WaitProcessEnd(pid, 100)) {
                kill(pid, SIGTERM);
                // A server that a failed test left unable to stop goes anyway.
                if (!WaitProcessEnd(pid, kWaitMs)) kill(pid, SIGKILL);
            }
        }
        CoUninitialize();
    }

    void registerServer(const CLSID& clsid, const std::string& options)
    {
        const std::u16string key = u"CLSID\\" + platform::GuidToString(clsid);
        SetClassesRootValue(key, u"Fake scanner");
        SetClassesRootValue(key + u"\\LocalServer32",
                            platform::Widen("\"" + testsupport::HelperPath("remote_test_server") + "\" " + options));
    }

    IScannerMgr* activate(const CLSID& clsid = CLSID_FakeScanner)
    {
        IScannerMgr* scanner = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IScannerMgr,
                                   reinterpret_cast<void**>(&scanner)),
                  S_OK);
        return scanner;
    }

    pid_t serverPid() { return std::stoi(testsupport::ReadFile(pidFile_)); }

    // This account's folder of endpoints, publications and the servers' log.
    std::string accountFolder() { return root_ / ("com/" + std::to_string(geteuid())); }
    // The file that publishes a class of this account, and the endpoint in it.
    std::string classFile(const CLSID& clsid = CLSID_FakeScanner)
    {
        return accountFolder() + "/classes/" + platform::GuidToAnsi(clsid);
    }
    std::string classEndpoint(const CLSID& clsid = CLSID_FakeScanner) { return testsupport::ReadFile(classFile(clsid)); }

    bool eventLogged(DWORD eventId)
    {
        std::vector<platform::EventRecord> records;
        platform::ReadEventLog("Application", records);
        for (const auto& record : records) {
            if (record.eventId == eventId && record.source == "DCOM") return true;
        }
        return false;
    }

    std::string pidFile_ = root_ / "server.pid";
};

}  // namespace remotetest
