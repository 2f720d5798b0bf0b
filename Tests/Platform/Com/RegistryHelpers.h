// Registry helpers for the COM tests.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"

namespace comtest {

// The keys a machine has before any server registers.
inline void MakeStandardClassesKeys()
{
    // RegCreateKeyExW opens a key that already exists, so a second call on the same registry
    // leaves it as it was.
    for (const char16_t* name : {u"CLSID", u"AppID", u"TypeLib", u"Interface"}) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegCloseKey(key);
    }
}

// A failed export is recorded as a test failure, but the caller still gets whatever text was
// filled in. The result is the form that ExportedKeys parses.
inline std::string ExportClasses()
{
    std::u16string text;
    EXPECT_EQ(platform::ExportRegistryText(HKEY_CLASSES_ROOT, u"", text), ERROR_SUCCESS);
    return platform::Narrow(text);
}

// The key paths of an export, below HKEY_CLASSES_ROOT, in upper case.
inline std::set<std::string> ExportedKeys(const std::string& text)
{
    std::set<std::string> keys;
    // The trailing backslash keeps the root's own line out, so no empty path gets into the set.
    const std::string head = "[HKEY_CLASSES_ROOT\\";
    size_t pos = 0;
    while ((pos = text.find(head, pos)) != std::string::npos) {
        const size_t end = text.find(']', pos);
        std::string key = text.substr(pos + head.size(), end - pos - head.size());
        // Registry key names ignore case, so one case lets plain string sets compare them. The
        // cast is needed because toupper is undefined for negative char values.
        for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        keys.insert(key);
        pos = end;
    }
    return keys;
}

// Keys that vanished are not reported. Both sets should come from ExportedKeys, since the
// comparison here is case-sensitive.
inline std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::set<std::string> added;
    for (const auto& key : after) {
        if (!before.count(key)) added.insert(key);
    }
    return added;
}

// A value below HKEY_CLASSES_ROOT: its type and bytes; false when missing.
inline bool ReadValue(const std::u16string& subKey, const char16_t* name, DWORD& type, std::vector<BYTE>& data)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD bytes = 0;
    // The first query passes no buffer and only learns the size; the second fetches that many
    // bytes.
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    data.resize(bytes);
    if (result == ERROR_SUCCESS) result = RegQueryValueExW(key, name, nullptr, &type, data.data(), &bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// A null name reads the key's default value. A missing key, a missing value and a value that is
// not a string all give the same marker text, which shows up plainly in a failed comparison.
inline std::u16string ReadString(const std::u16string& subKey, const char16_t* name = nullptr)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(subKey, name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return u"<missing>";
    // The size is in bytes: "ab" stored with its terminator is 6 bytes, so 3 units, and the loop
    // below then drops the zero.
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

// Any failure to open for reading counts as absent, not only a missing key.
inline bool KeyExists(const std::u16string& subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace comtest
