// Helpers of the registry tests: a key that closes itself, value bytes, and a
// fixture that runs each test in a fresh machine root and checks that every
// key handle was closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace registrytest {

using Key = platform::ScopedKey;

inline std::vector<BYTE> Bytes(std::u16string_view text, bool terminator = true)
{
    std::vector<BYTE> out;
    for (const char16_t c : text) {
        out.push_back(BYTE(c & 0xFF));
        out.push_back(BYTE(c >> 8));
    }
    if (terminator) out.insert(out.end(), {0, 0});
    return out;
}

inline std::vector<BYTE> Dword(DWORD value)
{
    return {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
}

inline LONG Set(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data)
{
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The value's type and bytes, or the query's failure.
inline LONG Get(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    data.assign(size, 0xCC);
    status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    data.resize(size);
    return status;
}

inline DWORD GetDword(HKEY key, const char16_t* name)
{
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    return status == ERROR_SUCCESS && type == REG_DWORD ? value : 0xFFFFFFFFu;
}

// Stands for another process's commit: the same content under a new inode, so
// that this process must read and parse the file again.
inline void ReplaceRegistryFile()
{
    const std::string path = platform::RegistryFilePath();
    testsupport::WriteFile(path + ".copy", testsupport::ReadFile(path));
    ASSERT_EQ(std::rename((path + ".copy").c_str(), path.c_str()), 0);
}

class RegistryTest : public testsupport::PlatformTest {
protected:
    void SetUp() override { handles_ = platform::LiveHandleCount(); }
    void TearDown() override { EXPECT_EQ(platform::LiveHandleCount(), handles_) << "a key handle was left open"; }

    // A key below `root`, created (or opened) for all access.
    void Create(Key& key, const std::u16string& path, HKEY root = HKEY_LOCAL_MACHINE)
    {
        ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr),
                  LONG(ERROR_SUCCESS))
            << platform::Narrow(path);
    }

private:
    size_t handles_ = 0;
};

}  // namespace registrytest
