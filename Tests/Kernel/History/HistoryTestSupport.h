// Pieces shared by the history's tests: an item that frees its strings, and
// the counter library of this build, registered in the test's machine root.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Interfaces/History.h"
#include "Platform/Windows.h"
#include "Supplement/Counters/CounterSection.h"
#include "TestRoot.h"

namespace historytest {

// A HistoryItemT that owns its strings, as a caller of addItem does.
struct Item {
    HistoryItemT item{};

    explicit Item(std::u16string_view url, HistoryStatusT status = historyUnknown, const char16_t* virusName = nullptr)
    {
        item.url = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
        item.status = status;
        item.virusName = virusName ? SysAllocString(virusName) : nullptr;
    }
    ~Item()
    {
        SysFreeString(item.url);
        SysFreeString(item.virusName);
    }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    HistoryItemT* operator&() { return &item; }
    std::u16string url() const { return item.url ? std::u16string(item.url, SysStringLen(item.url)) : u""; }
    std::u16string virusName() const
    {
        return item.virusName ? std::u16string(item.virusName, SysStringLen(item.virusName)) : u"";
    }
};

inline ULONGLONG Ticks(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline ULONGLONG NowTicks()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Ticks(now);
}

inline constexpr const char16_t* kPerformanceKey =
    u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA\\Performance";

// The counter library loaded into the test and registered, as its setup
// does on a machine whose performance names are installed.
class RegisteredCounters {
public:
    RegisteredCounters()
    {
        std::string output;
        EXPECT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " perf seed", &output, true), 0)
            << output;
        const std::string path = testsupport::LibraryPath("libubracounters.so");
        module_ = LoadLibraryW(platform::Widen(path).c_str());
        EXPECT_NE(module_, nullptr) << path;
        if (!module_) return;
        auto reg = reinterpret_cast<HRESULT (*)(DWORD)>(GetProcAddress(module_, "Register"));
        EXPECT_EQ(reg ? reg(0) : E_FAIL, S_OK);
    }
    ~RegisteredCounters()
    {
        if (module_) FreeLibrary(module_);
    }
    RegisteredCounters(const RegisteredCounters&) = delete;
    RegisteredCounters& operator=(const RegisteredCounters&) = delete;

    HRESULT SetSign(DWORD slot, DWORD value) const
    {
        auto set = reinterpret_cast<HRESULT (*)(DWORD, DWORD)>(GetProcAddress(module_, "SetSign"));
        return set ? set(slot, value) : E_FAIL;
    }
    // The 32-bit counter of a slot, read from the shared section as every
    // process sees it.
    static DWORD Counter(DWORD slot)
    {
        const std::string section = testsupport::ReadFile(platform::MachinePath("run/counters") + "/Stat");
        const size_t offset = offsetof(counters::CounterSectionT, counter) + (slot - 1) * sizeof(uint32_t);
        uint32_t value = 0;
        if (section.size() >= offset + sizeof value) std::memcpy(&value, section.data() + offset, sizeof value);
        return value;
    }

private:
    HMODULE module_ = nullptr;
};

}  // namespace historytest
