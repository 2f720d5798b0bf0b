// The fixture's check at the end of a test: a test that keeps what it took of
// the platform fails, one that gives everything back passes.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Interfaces/Scanner.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

// A class-library object, counted as every COM object of the system is.
class Counted : public CComObjectRootEx<CComMultiThreadModel>, public IScannerMgrEvents {
public:
    BEGIN_COM_MAP(Counted)
    COM_INTERFACE_ENTRY(IScannerMgrEvents)
    END_COM_MAP()
    HRESULT scanningCompleted(GUID, GUID, ScanningResultT, BSTR) override { return S_OK; }
};

// A test of the fixture, run by hand inside a test of its own: its end
// happens where the test below can watch it.
class OneTest : public testsupport::PlatformTest {
public:
    OneTest() { SetLivePatience(std::chrono::milliseconds(200)); }
    void TestBody() override {}
};

// What a leaking test keeps, and how the test below gives it back afterwards.
struct Leak {
    const char* name;
    const char* reported;
    std::function<void()> take;
    std::function<void()> giveBack;
};

// Static: what EXPECT_NONFATAL_FAILURE runs cannot reach locals.
IScannerMgrEvents* g_object = nullptr;
HANDLE g_event = nullptr;
BSTR g_text = nullptr;
void* g_block = nullptr;
const Leak* g_leak = nullptr;

const Leak kLeaks[] = {
    {"ComObject", "1 COM objects",
     [] {
         CComObject<Counted>* object = nullptr;
         ASSERT_EQ(CComObject<Counted>::CreateInstance(&object), S_OK);
         object->AddRef();
         g_object = object;
     },
     [] { g_object->Release(); }},
    {"Handle", "1 handles", [] { g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr); },
     [] { CloseHandle(g_event); }},
    {"Bstr", "1 BSTRs", [] { g_text = SysAllocString(u"kept"); }, [] { SysFreeString(g_text); }},
    {"TaskMemory", "1 task-memory blocks", [] { g_block = CoTaskMemAlloc(64); }, [] { CoTaskMemFree(g_block); }},
};

class LeakingTest : public ::testing::TestWithParam<Leak> {};

TEST_P(LeakingTest, FailsByTheInheritedCheck)
{
    g_leak = &GetParam();
    EXPECT_NONFATAL_FAILURE(
        {
            OneTest test;
            g_leak->take();
        },
        g_leak->reported);
    GetParam().giveBack();
}

INSTANTIATE_TEST_SUITE_P(Leaks, LeakingTest, ::testing::ValuesIn(kLeaks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformTestFixture, ATestThatGivesEverythingBackPasses)
{
    // Any failure of the fixture's end would be this test's failure.
    OneTest test;
    CComObject<Counted>* object = nullptr;
    ASSERT_EQ(CComObject<Counted>::CreateInstance(&object), S_OK);
    object->AddRef();
    const platform::ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const platform::ScopedBstr text(SysAllocString(u"given back"));
    object->Release();
}

}  // namespace
