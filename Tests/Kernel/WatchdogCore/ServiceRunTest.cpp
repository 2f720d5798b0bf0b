// The real ubrasvc, run as a service in a machine root of its own, with the
// real configuration server and object store and a scripted scanner manager
// whose probe asks the watchdog from inside the service's process.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "ServiceTestSupport.h"

using namespace servicetest;

namespace {

const std::u16string kService = u"ubrasvc";
const std::u16string kScannerKey = u"CLSID\\{F333D243-52AE-450E-B927-7B0A458465FA}";
constexpr DWORD kServerStarted = 0xC10B000Bu;
constexpr DWORD kServerStopped = 0xC10B000Cu;

std::vector<std::string> Marks()
{
    std::vector<std::string> marks;
    for (const auto& record : Events("WdogProbe")) marks.push_back(platform::Narrow(record.strings.at(0)));
    return marks;
}

// The position of the first mark that starts with `prefix`, or -1.
int Find(const std::vector<std::string>& marks, const std::string& prefix)
{
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

bool WaitForMark(const std::string& prefix, int timeoutMs = 30000)
{
    return testsupport::WaitUntil([&] { return Find(Marks(), prefix) >= 0; }, std::chrono::milliseconds(timeoutMs));
}

// The number after the last blank of a mark.
long long Milliseconds(const std::string& mark) { return std::stoll(mark.substr(mark.rfind(' ') + 1)); }

}  // namespace

class ServiceRunTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        program_ = root_ / "bin/ubrasvc";
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::copy_file(testsupport::ProgramPath("ubrasvc"), program_);
        ASSERT_EQ(testsupport::RunCommand("'" + program_ + "' /Service"), 0);
    }
    void TearDown() override
    {
        const SERVICE_STATUS_PROCESS status = Query(kService);
        if (status.dwProcessId && status.dwCurrentState != SERVICE_STOPPED)
            kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    }
    void RegisterOutsideServers()
    {
        const std::string command = testsupport::ProgramPath("platform") + " regsvr " +
                                    testsupport::LibraryPath("libsettingsserver.so") + " " +
                                    testsupport::LibraryPath("libvaultserver.so");
        std::string output;
        ASSERT_EQ(testsupport::RunCommand(command, &output, true), 0) << output;
    }
    void RegisterScanner(DWORD probe, DWORD stopMs, HRESULT failCreate = S_OK)
    {
        const std::string library = std::filesystem::canonical(testsupport::LibraryPath("libwdog_probe_scanner.so"));
        SetString(kScannerKey + u"\\InprocServer32", nullptr, platform::Widen(library));
        SetString(kScannerKey + u"\\InprocServer32", u"ThreadingModel", u"Free");
        SetNumber(kScannerKey + u"\\Script", u"Probe", probe);
        SetNumber(kScannerKey + u"\\Script", u"StopMs", stopMs);
        SetNumber(kScannerKey + u"\\Script", u"FailCreate", static_cast<DWORD>(failCreate));
    }
    void SetString(const std::u16string& path, LPCWSTR name, const std::u16string& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    void SetNumber(const std::u16string& path, LPCWSTR name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    void StartService()
    {
        std::string ignored;
        ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " sc start ubrasvc", &ignored), 0);
        ASSERT_TRUE(WaitForState(kService, SERVICE_RUNNING));
        pid_ = Query(kService).dwProcessId;
    }
    // The stop control ends the service cleanly: stopped, exit code 0, the
    // process gone, and the host's start and stop records written.
    void StopServiceCleanly()
    {
        std::string ignored;
        ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " sc stop ubrasvc", &ignored), 0);
        ASSERT_TRUE(WaitForState(kService, SERVICE_STOPPED, 30000));
        ASSERT_TRUE(WaitForProcessExit(pid_));
        EXPECT_EQ(Query(kService).dwWin32ExitCode, 0u);
        EXPECT_EQ(HostRecords(), (std::vector<DWORD>{kServerStarted, kServerStopped}));
        EXPECT_TRUE(testsupport::FileExists(root_ / "bin/ubrasvc_kernel.log.log"));
    }
    std::vector<DWORD> HostRecords()
    {
        std::vector<DWORD> codes;
        for (const auto& record : Events("UBRA")) {
            if (record.eventId == kServerStarted || record.eventId == kServerStopped) codes.push_back(record.eventId);
        }
        return codes;
    }
    // The watchdog's error records of a code.
    std::vector<platform::EventRecord> Failures(HRESULT code)
    {
        std::vector<platform::EventRecord> chosen;
        for (const auto& record : Events("UBRA")) {
            if (record.eventId == static_cast<DWORD>(code) && record.type == EVENTLOG_ERROR_TYPE) chosen.push_back(record);
        }
        return chosen;
    }

    std::string program_;
    DWORD pid_ = 0;
};

TEST_F(ServiceRunTest, ServesTheConfigurationServerFirstAndStopsWithinTenSecondsOfASlowScanner)
{
    RegisterOutsideServers();
    RegisterScanner(2, 12000);
    StartService();
    ASSERT_TRUE(WaitForMark("probe done", 60000));
    const std::vector<std::string> marks = Marks();
    // The configuration server was handed out while the scanner was being made.
    EXPECT_EQ(Find(marks, "watchdog 00000000"), 0);
    EXPECT_EQ(Find(marks, "requestCfgMgr 00000000"), 1);
    EXPECT_EQ(Find(marks, "scanner made"), 2);
    EXPECT_GE(Find(marks, "requestScannerMgr 00000000"), 2);
    const int stop = Find(marks, "stop 00000000");
    ASSERT_GE(stop, 0);
    EXPECT_GE(Milliseconds(marks[stop]), 9800);
    EXPECT_LT(Milliseconds(marks[stop]), 11900);
    EXPECT_GE(Find(marks, "scanner stop begins"), 0);
    EXPECT_LT(Find(marks, "scanner stop ends"), 0);
    // Afterwards every request answers not ready at once.
    const int after = Find(marks, "after stop C10B0003 C10B0003 C10B0003 ");
    ASSERT_GE(after, 0) << marks.back();
    EXPECT_LT(Milliseconds(marks[after]), 1000);

    // The service still stops cleanly; the watchdog's end waits for the scanner.
    StopServiceCleanly();
    const std::vector<std::string> ended = Marks();
    EXPECT_GE(Find(ended, "scanner stop ends"), 0);
    EXPECT_EQ(std::count(ended.begin(), ended.end(), std::string("scanner stop begins")), 1);
}

TEST_F(ServiceRunTest, WithoutAConfigurationServerNothingIsCreatedAndTheServiceStillStops)
{
    RegisterScanner(1, 0);
    StartService();
    StopServiceCleanly();
    // The failed creation is recorded by the watchdog; the scanner is never made.
    const auto failures = Failures(REGDB_E_CLASSNOTREG);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(platform::Narrow(failures[0].strings.at(0)).rfind("Watchdog1.cpp(", 0), 0u);
    EXPECT_TRUE(Marks().empty());
}

TEST_F(ServiceRunTest, WithoutAScannerTheConfigurationServerIsStillServed)
{
    RegisterOutsideServers();
    RegisterScanner(1, 0, E_ACCESSDENIED);
    StartService();
    ASSERT_TRUE(WaitForMark("probe done"));
    const std::vector<std::string> marks = Marks();
    EXPECT_GE(Find(marks, "requestCfgMgr 00000000"), 0);
    EXPECT_GE(Find(marks, "requestScannerMgr C10B0003"), 0);
    EXPECT_GE(Find(marks, "scanner refused 80070005"), 0);
    StopServiceCleanly();
    EXPECT_EQ(Failures(E_ACCESSDENIED).size(), 1u);
}

TEST_F(ServiceRunTest, LeftoversOfAnEarlierRunAreGoneBeforeTheStoreIsHandedOut)
{
    RegisterOutsideServers();
    RegisterScanner(1, 0);
    // What a crashed run left: objects of the service's store, a file that is
    // no object, and the folder of a rules process, which is that process's own.
    const std::string store = root_ / "drive_c/ubra/store";
    const std::string objects[] = {"{7D1C6A52-1B7E-4C1F-9E1A-0F6E2B3C4D01}", "{7D1C6A52-1B7E-4C1F-9E1A-0F6E2B3C4D02}"};
    for (const std::string& name : objects) testsupport::WriteFile(store + "/" + name, "download");
    testsupport::WriteFile(store + "/readme.txt", "not an object");
    testsupport::WriteFile(store + "/rules-1/" + objects[0], "another process's");
    StartService();
    // The probe's requests wait for the end of the start-up, which purged.
    ASSERT_TRUE(WaitForMark("probe done"));
    for (const std::string& name : objects) EXPECT_FALSE(testsupport::FileExists(store + "/" + name)) << name;
    EXPECT_TRUE(testsupport::FileExists(store + "/readme.txt"));
    EXPECT_TRUE(testsupport::FileExists(store + "/rules-1/" + objects[0]));
    StopServiceCleanly();
}
