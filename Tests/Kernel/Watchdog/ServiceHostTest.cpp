// The service host in this process: the command-line scan, the control
// handler and the access list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/ServiceAccessList.h"
#include "Kernel/Watchdog/Watchdog/Watchdog.h"
#include "TestRoot.h"

// Runs the service host's parts inside the test process, with an empty object map so that _Module
// can be initialised without offering a class. The handler tests send control codes straight to
// the shared _Module and look at its status, its standard output and the quit messages on this
// thread's queue. The others check the text scan and the access list that is built from registry
// values.
BEGIN_OBJECT_MAP(ObjectMap)
END_OBJECT_MAP()
_ATL_OBJMAP_ENTRY* ProgramObjectMap() { return ObjectMap; }

namespace {

TEST(FindOneOfTest, AnswersThePositionAfterTheFirstDelimiter)
{
    struct Case {
        const char16_t* text;
        const char16_t* rest;  // null: none found
    } cases[] = {
        {u"ubrasvc -RegServer", u"RegServer"},
        {u"/usr/bin/ubrasvc", u"usr/bin/ubrasvc"},
        {u"a-b/c", u"b/c"},
        {u"ubrasvc", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        // The delimiter itself is skipped and the rest is kept whole: "/usr/bin/ubrasvc" matches
        // at its first character, and the later slashes stay.
        LPCWSTR found = FindOneOf(c.text, u"-/");
        if (!c.rest) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(std::u16string(found), c.rest);
        }
    }
}

class HandlerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        _Module.Init(ProgramObjectMap(), nullptr, &TypeLib_VRX4ISAWatchdog);
        _Module.m_bService = FALSE;  // LogEvent writes to standard output
        // Names this thread as the one to be told to quit, so that QuitPosted can find the message
        // on its own queue.
        _Module.dwThreadID = GetCurrentThreadId();
    }
    // Empties the queue completely instead of stopping at the first WM_QUIT, so nothing is left
    // over for the next check.
    bool QuitPosted()
    {
        MSG message;
        bool quit = false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) quit = quit || message.message == WM_QUIT;
        return quit;
    }
};

TEST_F(HandlerTest, PauseContinueInterrogateAndShutdownChangeNothingAndWriteNothing)
{
    for (DWORD control : {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_INTERROGATE,
                          SERVICE_CONTROL_SHUTDOWN}) {
        const SERVICE_STATUS before = _Module.m_status;
        testing::internal::CaptureStdout();
        _Module.Handler(control);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << control;
        EXPECT_EQ(std::memcmp(&before, &_Module.m_status, sizeof before), 0) << control;
        EXPECT_FALSE(QuitPosted()) << control;
    }
}

TEST_F(HandlerTest, StopEndsTheLoopAndAnUnknownControlIsLogged)
{
    testing::internal::CaptureStdout();
    // Services may define codes from 128 to 255 for themselves; this handler knows no 200 and must
    // only log it.
    _Module.Handler(200);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad service request\n");
    EXPECT_FALSE(QuitPosted());

    _Module.Handler(SERVICE_CONTROL_STOP);
    EXPECT_EQ(_Module.m_status.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_TRUE(QuitPosted());
}

class AccessListTest : public testsupport::PlatformTest {};

TEST_F(AccessListTest, AdmitsSystemAdministratorsAndTheConfiguredAccounts)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServiceAccessList::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_MULTI_SZ ends with an additional null. The literal's own terminator supplies it, and
    // sizeof counts it.
    const char16_t users[] = u"4242\0no-such-user-here\0";
    const char16_t groups[] = u"4343\0";
    RegSetValueExW(key, ServiceAccessList::kAdmitUsers, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(users),
                   sizeof users);
    RegSetValueExW(key, ServiceAccessList::kAdmitGroups, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(groups),
                   sizeof groups);
    RegCloseKey(key);

    const platform::ComSecurityDescriptor access = ServiceAccessList::Build();
    EXPECT_EQ(access.ownerUid, static_cast<uint32_t>(geteuid()));
    // The comparison is exact: user 0 is present without being configured, and the name that
    // matches no account adds nothing.
    EXPECT_EQ(access.allowedUids, (std::vector<uint32_t>{0u, 4242u}));
    const auto& gids = access.allowedGids;
    EXPECT_NE(std::find(gids.begin(), gids.end(), 0u), gids.end());     // the root group
    EXPECT_NE(std::find(gids.begin(), gids.end(), 4343u), gids.end());
    EXPECT_TRUE(access.admits(0, {}));
    EXPECT_TRUE(access.admits(4242, {}));
    EXPECT_FALSE(access.admits(4244, {4244}));
}

}  // namespace
