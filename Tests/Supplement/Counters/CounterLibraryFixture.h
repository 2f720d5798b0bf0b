// Loads the counter library of this build in a fresh machine root, with the
// performance-name keys of a fresh machine installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace countertest {

class CounterLibrary {
public:
    CounterLibrary();
    ~CounterLibrary();

    template <class Fn>
    Fn Get(const char* name) const
    {
        return reinterpret_cast<Fn>(GetProcAddress(module_, name));
    }
    HMODULE module() const { return module_; }

    HRESULT SetCounter(DWORD slot, DWORD value) const;
    HRESULT SetCounter64(DWORD slot, ULONGLONG value) const;
    HRESULT SetSign(DWORD slot, DWORD value) const;
    HRESULT SetScale(DWORD slot, LONG value) const;
    HRESULT GetSign(DWORD slot, DWORD* value) const;
    DWORD Open() const;
    DWORD Collect(const std::u16string& query, std::vector<BYTE>& buffer, DWORD& size, DWORD& objects) const;
    HRESULT Register() const;
    HRESULT UnRegister() const;
    HRESULT UnRegister1() const;

private:
    HMODULE module_ = nullptr;
};

std::string LibraryFile();
// `platform perf seed` in the current machine root.
void SeedPerformanceNames();
// The raw bytes of a registry value, empty when missing.
std::vector<BYTE> ValueBytes(HKEY root, const std::u16string& key, const std::u16string& value);
DWORD ValueDword(HKEY root, const std::u16string& key, const std::u16string& value);
bool KeyExists(HKEY root, const std::u16string& key);
// The strings of a REG_MULTI_SZ.
std::vector<std::u16string> MultiStrings(const std::vector<BYTE>& bytes);

inline constexpr const char16_t* kPerformanceKey =
    u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA\\Performance";
inline constexpr const char16_t* kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA";
inline constexpr const char16_t* kPerflibKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

}  // namespace countertest
