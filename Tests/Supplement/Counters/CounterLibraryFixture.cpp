/*
 * Drives the counter library through its exported functions and reads back what those calls leave
 * in the registry. Each wrapper looks up its export by name in the loaded module at the moment of
 * the call, so the wrappers depend on a successful load and must not outlive the unload in the
 * destructor. The registry readers fold failures into their return values, so a test can compare
 * results without handling error codes.
 */
#include "CounterLibraryFixture.h"

namespace countertest {

std::string LibraryFile() { return testsupport::LibraryPath("libubracounters.so"); }

CounterLibrary::CounterLibrary()
{
    module_ = LoadLibraryW(platform::Widen(LibraryFile()).c_str());
    // A failed load is recorded as a test failure but does not stop the constructor; module_ is
    // then null, which the destructor checks before freeing.
    EXPECT_NE(module_, nullptr) << LibraryFile();
}

CounterLibrary::~CounterLibrary()
{
    if (module_ != nullptr) FreeLibrary(module_);
}

HRESULT CounterLibrary::SetCounter(DWORD slot, DWORD value) const
{
    return Get<HRESULT (*)(DWORD, DWORD)>("SetCounter")(slot, value);
}
HRESULT CounterLibrary::SetCounter64(DWORD slot, ULONGLONG value) const
{
    return Get<HRESULT (*)(DWORD, ULONGLONG)>("SetCounter64")(slot, value);
}
HRESULT CounterLibrary::SetSign(DWORD slot, DWORD value) const
{
    return Get<HRESULT (*)(DWORD, DWORD)>("SetSign")(slot, value);
}
HRESULT CounterLibrary::SetScale(DWORD slot, LONG value) const
{
    return Get<HRESULT (*)(DWORD, LONG)>("SetScale")(slot, value);
}
HRESULT CounterLibrary::GetSign(DWORD slot, DWORD* value) const
{
    return Get<HRESULT (*)(DWORD, DWORD*)>("GetSign")(slot, value);
}
DWORD CounterLibrary::Open() const { return Get<DWORD (*)(LPWSTR)>("Open")(nullptr); }
DWORD CounterLibrary::Collect(const std::u16string& query, std::vector<BYTE>& buffer, DWORD& size, DWORD& objects) const
{
    // The export takes a writable string, so it gets a copy of the query. The buffer pointer is a
    // local as well: if the callee moves it, the caller's vector is unaffected.
    std::u16string name = query;
    LPVOID data = buffer.data();
    return Get<DWORD (*)(LPWSTR, LPVOID*, LPDWORD, LPDWORD)>("Collect")(name.data(), &data, &size, &objects);
}
HRESULT CounterLibrary::Register() const { return Get<HRESULT (*)(DWORD)>("Register")(0); }
HRESULT CounterLibrary::UnRegister() const { return Get<HRESULT (*)()>("UnRegister")(); }
HRESULT CounterLibrary::UnRegister1() const { return Get<HRESULT (*)()>("UnRegister1")(); }

void SeedPerformanceNames()
{
    std::string output;
    ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " perf seed", &output, true), 0) << output;
}

std::vector<BYTE> ValueBytes(HKEY root, const std::u16string& key, const std::u16string& value)
{
    HKEY opened = nullptr;
    std::vector<BYTE> bytes;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return bytes;
    DWORD size = 0;
    // The first query asks only for the length and the second fills a vector of that size. An
    // empty result can mean a missing key, a missing value or a value without data.
    if (RegQueryValueExW(opened, value.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        bytes.resize(size);
        RegQueryValueExW(opened, value.c_str(), nullptr, nullptr, bytes.data(), &size);
    }
    RegCloseKey(opened);
    return bytes;
}

DWORD ValueDword(HKEY root, const std::u16string& key, const std::u16string& value)
{
    const std::vector<BYTE> bytes = ValueBytes(root, key, value);
    // 0xFFFFFFFF is returned when the value is missing or is not exactly four bytes long; the
    // registry type is not checked.
    DWORD result = 0xFFFFFFFF;
    if (bytes.size() == sizeof(DWORD)) std::memcpy(&result, bytes.data(), sizeof(DWORD));
    return result;
}

bool KeyExists(HKEY root, const std::u16string& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

std::vector<std::u16string> MultiStrings(const std::vector<BYTE>& bytes)
{
    std::vector<std::u16string> strings;
    std::u16string current;
    // Units are joined low byte first. The bytes 41 00 00 00 00 00 give one string, "A": the first
    // zero unit ends it, and the second, with nothing collected, ends the list. Text without a
    // terminator is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c != 0) {
            current.push_back(c);
        } else if (current.empty()) {
            break;
        } else {
            strings.push_back(current);
            current.clear();
        }
    }
    return strings;
}

}  // namespace countertest
