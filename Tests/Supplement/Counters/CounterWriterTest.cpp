/*
 * Checks the writing side of the counters: a client object finds the library through the registry,
 * publishes values into the section, and a collector reads them back. The library object held by
 * each test keeps the section alive between writer and reader, since its contents go with the last
 * user. Where the binding cannot be made, the client must still report success while nothing
 * reaches the section.
 */
#include <gtest/gtest.h>

#include "Common/CounterLibrary.h"
#include "CounterLibraryFixture.h"
#include "Kernel/BusinessRules/PerfCounterClient.h"

namespace {

using namespace countertest;

// Creates the key when it is missing and opens it otherwise, so it works before any registration.
// The size is in bytes.
void SetPerformanceValue(const char16_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPerformanceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void PointLibraryAt(const std::string& path, DWORD status)
{
    const std::u16string wide = platform::Widen(path);
    // A registry string is stored with its terminator, hence one extra character, at two bytes
    // each.
    SetPerformanceValue(u"Library", REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * 2));
    SetPerformanceValue(u"Registry status", REG_DWORD, &status, sizeof(status));
}

class CounterWriters : public testsupport::PlatformTest {};

// Two independent writers, the client and the direct export, must land in the same section. Slot
// and row numbers can differ: slot 9 is row 9 (1848 + 18 = 1866), but slot 12 is row 11 (1848 + 22
// = 1870).
TEST_F(CounterWriters, ValuesSetHereAreCollectedByAnotherProcess)
{
    SeedPerformanceNames();
    CounterLibrary library;
    ASSERT_EQ(library.Register(), S_OK);
    CPerfCounterClient client;
    ASSERT_EQ(client.SetCounter(12, 4321), S_OK);
    ASSERT_EQ(library.SetCounter(9, 17), S_OK);

    std::string output;
    ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " perf", &output, true), 0) << output;
    EXPECT_NE(output.find("VN4ISA\t1848"), std::string::npos) << output;
    EXPECT_NE(output.find("Число прямых загрузок WEB фильтром\t1870\t4321"), std::string::npos) << output;
    EXPECT_NE(output.find("Всего зараженных ( невылеченных ) объектов\t1866\t17"), std::string::npos) << output;
}

TEST_F(CounterWriters, CountsAreThisProcessesOwnRunningTotals)
{
    SeedPerformanceNames();
    CounterLibrary library;
    ASSERT_EQ(library.Register(), S_OK);
    // Leaves an old value in the slot. The client publishes its own total over it, so the first
    // increment must read 1 and not 501.
    ASSERT_EQ(library.SetCounter(18, 500), S_OK);
    ASSERT_EQ(library.Open(), 0u);
    CPerfCounterClient client;
    ASSERT_EQ(client.IncrementCounter18(), S_OK);
    std::vector<BYTE> buffer(256);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD objects = 0;
    ASSERT_EQ(library.Collect(u"1882", buffer, size, objects), 0u);  // row 17: slot 18
    DWORD value = 0;
    // The value follows the 64-byte header, one 40-byte definition and the 4-byte block length, at
    // byte 108.
    std::memcpy(&value, buffer.data() + 64 + 40 + 4, 4);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(client.IncrementCounter18(), S_OK);
    // Collect overwrites size with the length of its answer, so the capacity is set again before
    // the next call.
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(library.Collect(u"1882", buffer, size, objects), 0u);
    std::memcpy(&value, buffer.data() + 64 + 40 + 4, 4);
    EXPECT_EQ(value, 2u);
}

// Every way the binding can fail leaves the writer counting nothing and
// failing nothing.
TEST_F(CounterWriters, UnusableBindingWritesNothing)
{
    CounterLibrary library;  // keeps the section mapped so that it can be read
    struct Case {
        const char* what;
        std::string path;
        DWORD status;
        bool makeKey;
    } cases[] = {
        {"no key", "", 0, false},
        {"status 0", LibraryFile(), 0, true},
        {"status 5", LibraryFile(), 5, true},
        {"library without SetCounter", testsupport::LibraryPath("libplatform.so"), 1, true},
        {"missing library", "/nonexistent/libubracounters.so", 1, true},
    };
    // The case without a key has to run first, because the key written by the later ones stays in
    // place.
    for (const Case& c : cases) {
        if (c.makeKey) PointLibraryAt(c.path, c.status);
        // Both objects are built anew in each pass, after the registry values for that case are in
        // place.
        CCounterLibrary binding;
        CPerfCounterClient client;
        EXPECT_EQ(client.IncrementCounter15(), S_OK) << c.what;
        EXPECT_EQ(client.SetCounter(16, 9), S_OK) << c.what;
        EXPECT_EQ(binding.Resolve("SetCounter") == nullptr, true) << c.what;
    }
    // Nothing reached the section: read it through a registered collector.
    SeedPerformanceNames();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPerformanceKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const DWORD zero = 0;
    // The last case left the status at 1, the value Register itself writes, so it is cleared to
    // let Register start from an unregistered state.
    RegSetValueExW(key, u"Registry status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    RegCloseKey(key);
    ASSERT_EQ(library.Register(), S_OK);
    ASSERT_EQ(library.Open(), 0u);
    std::vector<BYTE> buffer(256);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD objects = 0;
    ASSERT_EQ(library.Collect(u"1876 1878", buffer, size, objects), 0u);  // slots 15 and 16
    DWORD values[2];
    // Two definitions take 80 bytes, so the two 4-byte values lie side by side from byte 148. A
    // write that got through would show as 1 or 9.
    std::memcpy(values, buffer.data() + 64 + 80 + 4, 8);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 0u);
}

}  // namespace
