// The hardest shapes the proxies and stubs carry today, between processes
// through the configuration server's marshal library: arrays of records that
// the callee allocates in task memory, holding BSTRs (IGroups::getGroups) or
// records of their own (IScheduleCfg::getSchedule). Every text and field
// arrives as sent, a refused call leaves the caller's outputs empty, and
// nothing the proxies allocated is left behind (the fixture's check).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"
#include "ShapeCases.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace marshaltest {
namespace {

// Runs once per row of kShapeCases. SetUp only registers the server's command line; the process
// itself is started by the test's CoCreateInstance.
class ShapeCrossingTest : public testsupport::PlatformTest, public ::testing::WithParamInterface<ShapeCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The marshal library has to be registered before the first interface crosses, since the
        // proxies come from it.
        ASSERT_EQ(testsupport::RegisterServerLibrary("libsettingsmarshal.so"), S_OK);
        const std::u16string key = u"CLSID\\" + platform::GuidToString(CLSID_ShapeServer) + u"\\LocalServer32";
        const std::u16string command = platform::Widen("\"" + testsupport::BuildDir() + "/tests/settings_shape_server\" "
                                                       "--case " + GetParam().name + " --pid " + pidFile_);
        // The size is in bytes and counts the terminating NUL, hence the one added before
        // multiplying by the character size.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(char16_t))),
                  LONG(ERROR_SUCCESS));
    }
    void TearDown() override
    {
        // The server ends once its client let go; it is ended if it does not.
        if (testsupport::FileExists(pidFile_)) {
            // The server writes this file while it reads its arguments, so without the file there
            // is no process to wait for. Signal 0 delivers nothing: kill only reports whether the
            // pid still exists.
            const pid_t pid = std::stoi(testsupport::ReadFile(pidFile_));
            if (!testsupport::WaitUntil([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(10))) {
                ADD_FAILURE() << "the server did not end when its client let go";
                kill(pid, SIGKILL);
            }
        }
        CoUninitialize();
    }

    // The subset's interface, through the server's proxy.
    template <class I>
    CComPtr<I> Subset(ICfgMgr* server, ULONG id)
    {
        CComPtr<IUnknown> subset;
        // These checks are EXPECT because ASSERT returns without a value, which a function with a
        // result cannot do. After a failure the pointer comes back null, and the caller's
        // ASSERT_TRUE stops the test.
        EXPECT_EQ(server->requestObject(id, requestRead, &subset), S_OK);
        CComPtr<I> wanted;
        if (subset) {
            EXPECT_EQ(subset->QueryInterface(UUIDOF(I), reinterpret_cast<void**>(&wanted)), S_OK);
        }
        return wanted;
    }

    // Set from root_ when the fixture is constructed, so the path is known before SetUp puts it
    // into the server's command line.
    std::string pidFile_ = root_ / "server.pid";
};

// Reads the groups and then the schedule from one server, and compares them with records computed
// here from the same case. In a refused case only one getter fails; the other must still deliver
// its records.
TEST_P(ShapeCrossingTest, RecordsArriveAsSentAndNothingIsLeftBehind)
{
    const ShapeCase& c = GetParam();
    CComPtr<ICfgMgr> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_ShapeServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);

    // The groups have to be requested first: the server waits for that request before it starts
    // watching for its last exported object to go.
    const CComPtr<IGroups> groups = Subset<IGroups>(server, PSS_GroupsPolicies);
    ASSERT_TRUE(groups);
    // Starts at -1 so that a count of 0 after a refusal, or in the empty case, must have been
    // written by the call.
    LONG count = -1;
    GroupInfoT* list = nullptr;
    const HRESULT listed = groups->getGroups(&count, &list);
    if (std::string(c.failing) == "getGroups") {
        EXPECT_EQ(listed, c.failure);
        EXPECT_EQ(count, 0) << "a refused call leaves its count empty";
        EXPECT_EQ(list, nullptr);
    } else {
        ASSERT_EQ(listed, S_OK);
        const std::vector<fakes::CfgGroup> sent = CaseGroups(c);
        ASSERT_EQ(count, static_cast<LONG>(sent.size()));
        // Holds for the empty case too: a successful call with no records still hands out an
        // array, which is freed below.
        ASSERT_NE(list, nullptr);
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(list[i].id, sent[i].id);
            // The length comes from the BSTR itself, as a search for the terminator would cut
            // "in", NUL, "side" after two characters. An empty text may arrive as a null BSTR,
            // whose length is 0.
            EXPECT_EQ(std::u16string(list[i].name, SysStringLen(list[i].name)), sent[i].name);
            EXPECT_EQ(std::u16string(list[i].description, SysStringLen(list[i].description)), sent[i].description);
            // The caller owns what the call returned. The strings go before the array, because the
            // array holds the only pointers to them.
            SysFreeString(list[i].name);
            SysFreeString(list[i].description);
        }
        CoTaskMemFree(list);
    }

    const CComPtr<IScheduleCfg> schedule = Subset<IScheduleCfg>(server, PSS_Schedule);
    ASSERT_TRUE(schedule);
    // Reset, because the groups left their own count here and a getter that wrote nothing would
    // otherwise go unnoticed.
    count = -1;
    ScheduleItemT* items = nullptr;
    const HRESULT read = schedule->getSchedule(&count, &items);
    if (std::string(c.failing) == "getSchedule") {
        EXPECT_EQ(read, c.failure);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(items, nullptr);
    } else {
        ASSERT_EQ(read, S_OK);
        const std::vector<ScheduleItemT> sent = CaseSchedule(c);
        ASSERT_EQ(count, static_cast<LONG>(sent.size()));
        ASSERT_NE(items, nullptr);
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            // Compared field by field, so padding bytes inside the records play no part.
            const ScheduleItemT& got = items[i];
            const ScheduleItemT& want = sent[i];
            EXPECT_EQ(got.taskID, want.taskID);
            EXPECT_EQ(got.enabled, want.enabled);
            EXPECT_EQ(got.startTime.dwLowDateTime, want.startTime.dwLowDateTime);
            EXPECT_EQ(got.startTime.dwHighDateTime, want.startTime.dwHighDateTime);
            EXPECT_EQ(got.periodDays, want.periodDays);
            EXPECT_EQ(got.time.hour, want.time.hour);
            EXPECT_EQ(got.time.minute, want.time.minute);
            EXPECT_EQ(got.useSecondTime, want.useSecondTime);
            EXPECT_EQ(got.secondTime.hour, want.secondTime.hour);
            EXPECT_EQ(got.secondTime.minute, want.secondTime.minute);
        }
        // One call is enough here: the fields compared above are plain values inside the array,
        // with no strings to free first.
        CoTaskMemFree(items);
    }
}

// The range is given as two pointers because the header declares the array without its bound, so
// its size cannot be deduced here. The case names become test names and so must stay unique and
// free of punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ShapeCrossingTest, ::testing::ValuesIn(kShapeCases, kShapeCases + kShapeCaseCount),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marshaltest
