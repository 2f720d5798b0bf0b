/*
 * Enters the library's counters in the Windows performance-name registry and takes them out again.
 * Register claims a block of indexes just above the last ones in use, appends a name and a help
 * text per table row to the language lists, then moves the shared last indexes up. Both removals
 * read that block back from the library's own key, cut it out of the lists and finally delete the
 * service key. The "Registry status" value marks how far this has got, so its writes come first
 * and last.
 */
#include "CounterRegistrar.h"

#include <cstdio>

#include "CounterTable.h"
#include "PerfCollector.h"
#include "PerfNameList.h"
#include "Platform/Windows.h"

namespace counters {
namespace {

// One mask serves every key opened here, so an account that may only read a key already fails when
// opening it, before a value of that key is changed.
constexpr REGSAM kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// Register writes 5 at its start and 1 at its very end; a removal writes 3 at its start. A run
// that stops in between leaves a value other than 1, which the collector's Open refuses. Open
// tests for a literal 1, so this constant cannot change alone.
constexpr DWORD kStatusRegistered = 1;
constexpr DWORD kStatusRemoving = 3;
constexpr DWORD kStatusRegistering = 5;

// A key of the counter registration with its value reads and writes.
class CounterKey {
public:
    LONG Open(HKEY parent, const char16_t* path) { return RegOpenKeyExW(parent, path, 0, kAccess, key_.out()); }
    LONG Create(HKEY parent, const char16_t* path)
    {
        return RegCreateKeyExW(parent, path, 0, nullptr, 0, kAccess, nullptr, key_.out(), nullptr);
    }
    // Closes now, with the result (a commit of the registry can fail there).
    LONG Close()
    {
        // The handle is taken out of key_ first, so that it is closed here, once, and the result
        // reaches the caller.
        const HKEY key = key_.release();
        return key != nullptr ? RegCloseKey(key) : LONG(ERROR_SUCCESS);
    }
    HKEY get() const { return key_.get(); }

    LONG SetDword(const char16_t* name, DWORD value)
    {
        return RegSetValueExW(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    LONG SetString(const char16_t* name, const std::u16string& value)
    {
        // The size is in bytes and includes the closing null: "Open" is 5 characters with it, so
        // 10 bytes.
        return RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    }
    LONG GetDword(const char16_t* name, DWORD& value) const
    {
        DWORD type = 0;
        DWORD size = sizeof(value);
        const LONG result = RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        // A value of another type that fits in four bytes is also read with success, so the type
        // has to be checked separately.
        if (result == ERROR_SUCCESS && type != REG_DWORD) return ERROR_INVALID_DATA;
        return result;
    }
    LONG GetBytes(const char16_t* name, std::vector<BYTE>& bytes) const
    {
        DWORD type = 0;
        DWORD size = 0;
        // The first query asks only for the size, the second fetches the data. The last resize
        // trims the buffer to what was returned; if the value grew in between, the second query's
        // error goes to the caller.
        LONG result = RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS) return result;
        bytes.resize(size);
        result = RegQueryValueExW(key_.get(), name, nullptr, &type, bytes.data(), &size);
        bytes.resize(size);
        return result;
    }
    LONG SetMultiString(const char16_t* name, const std::vector<BYTE>& bytes)
    {
        // The bytes are stored as given, so they must already hold the null after each string and
        // the one that ends the list.
        return RegSetValueExW(key_.get(), name, 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

private:
    platform::ScopedKey key_;
};

// Turns a Win32 error into a failing HRESULT: ERROR_ACCESS_DENIED, 5, becomes 0x80070005.
HRESULT AsResult(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// The file path of this library in the calling process.
std::u16string OwnModulePath()
{
    HMODULE self = nullptr;
    // The address of this very function identifies the library, whereas a null module handle would
    // name the host's executable. The reference count is left alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnModulePath), &self)) {
        return {};
    }
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    return std::u16string(path, length);
}

std::vector<std::u16string> LanguageKeys(HKEY perflib)
{
    // Names are gathered before any language is edited. Every subkey counts as a language here;
    // RegisterLanguage passes over those without name lists.
    std::vector<std::u16string> languages;
    for (DWORD index = 0;; ++index) {
        WCHAR name[1025] = {};
        // The call replaces length with the length of the name found, so it is set anew on each
        // pass. It excludes the null, for which the buffer has one more character.
        DWORD length = 1024;
        const LONG result = RegEnumKeyExW(perflib, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) break;
        if (length > 0) languages.emplace_back(name, length);
    }
    return languages;
}

}  // namespace

// Does nothing when the status is already 1, so a repeated call adds no second block of names. A
// failure returns at once without undoing earlier steps.
HRESULT CCounterRegistrar::Register()
{
    CounterKey performance;
    LONG result = performance.Create(HKEY_LOCAL_MACHINE, kPerformanceKey);
    if (result != ERROR_SUCCESS) return AsResult(result);
    DWORD status = 0;
    if (performance.GetDword(u"Registry status", status) == ERROR_SUCCESS && status == kStatusRegistered) return S_OK;

    // Windows finds the functions by these names in the file given as "Library", so they must
    // match the exports Open, Collect and Close of the collector.
    if ((result = performance.SetDword(u"Registry status", kStatusRegistering)) != ERROR_SUCCESS ||
        (result = performance.SetString(u"Close", u"Close")) != ERROR_SUCCESS ||
        (result = performance.SetString(u"Open", u"Open")) != ERROR_SUCCESS ||
        (result = performance.SetString(u"Collect", u"Collect")) != ERROR_SUCCESS) {
        return AsResult(result);
    }
    const std::u16string library = OwnModulePath();
    if ((result = performance.SetString(u"Library", library)) != ERROR_SUCCESS) return AsResult(result);

    CounterKey perflib;
    if ((result = perflib.Open(HKEY_LOCAL_MACHINE, kPerflibKey)) != ERROR_SUCCESS) return AsResult(result);
    DWORD lastCounter = 0;
    DWORD lastHelp = 0;
    DWORD baseIndex = 0;
    // Indexes advance in steps of two, names and help texts interleaved: with a last counter of
    // 1000 and a last help of 1001 the block starts at 1002 and 1003. "Base Index" only has to be
    // present; its value is not used.
    if ((result = perflib.GetDword(u"Last Counter", lastCounter)) != ERROR_SUCCESS ||
        (result = perflib.GetDword(u"Last Help", lastHelp)) != ERROR_SUCCESS ||
        (result = perflib.GetDword(u"Base Index", baseIndex)) != ERROR_SUCCESS ||
        (result = performance.SetDword(u"FirstCounter", lastCounter + 2)) != ERROR_SUCCESS ||
        (result = performance.SetDword(u"FirstHelp", lastHelp + 2)) != ERROR_SUCCESS) {
        return AsResult(result);
    }

    // This library is the module being registered: its rows take their
    // registered names from its string table.
    if (!library.empty()) {
        // This has to precede the language loop, which writes whatever names the table holds by
        // then.
        CounterRowT* table = CounterTable();
        for (int i = 0; i < kRowCount; ++i) {
            // The object row and the per-second traffic row have no string id and keep their
            // built-in names.
            if (table[i].nameId == -1) continue;
            // Cut to 255 characters, so that the copy with its closing null fits the 256 of the
            // field.
            const std::u16string name = LoadTableString(table[i].nameId).substr(0, kTextChars - 1);
            if (name.empty()) continue;
            std::char_traits<char16_t>::copy(table[i].name, name.c_str(), name.size() + 1);
        }
    }

    // Stays false if no language had a list to extend; the last indexes then do not move.
    bool tookNames = false;
    for (const std::u16string& language : LanguageKeys(perflib.get())) {
        // Each language gets the same bases, so an index means the same counter in all of them.
        const HRESULT languageResult = RegisterLanguage(perflib.get(), language, lastCounter, lastHelp, tookNames);
        if (FAILED(languageResult)) return languageResult;
    }
    // Two indexes per row, the object included: 1000 + 2 * 22 = 1044, which is also the index of
    // the last row, 1000 + 2 + 2 * 21.
    const DWORD newLastCounter = tookNames ? lastCounter + 2 * kRowCount : lastCounter;
    const DWORD newLastHelp = tookNames ? lastHelp + 2 * kRowCount : lastHelp;
    char line[64];
    std::snprintf(line, sizeof(line), "\n+++++ Set Counter point %u\n", newLastCounter);
    OutputDebugStringA(line);

    // The names are in place before the last indexes rise to cover them. The library's own copy is
    // written before the shared one, because a removal takes its range from there.
    if ((result = performance.SetDword(u"Last Counter", newLastCounter)) != ERROR_SUCCESS ||
        (result = performance.SetDword(u"Last Help", newLastHelp)) != ERROR_SUCCESS ||
        (result = perflib.SetDword(u"Last Counter", newLastCounter)) != ERROR_SUCCESS ||
        (result = perflib.SetDword(u"Last Help", newLastHelp)) != ERROR_SUCCESS) {
        return AsResult(result);
    }
    return AsResult(performance.SetDword(u"Registry status", kStatusRegistered));
}

// Adds all rows to one language's two lists. tookNames is only ever set, never cleared, so one
// written list in any language is enough to move the last indexes.
HRESULT CCounterRegistrar::RegisterLanguage(HKEY perflib, const std::u16string& language, DWORD lastCounter,
                                            DWORD lastHelp, bool& tookNames)
{
    CounterKey key;
    LONG result = key.Open(perflib, language.c_str());
    if (result != ERROR_SUCCESS) return AsResult(result);
    const CounterRowT* table = CounterTable();
    const struct {
        const char16_t* value;
        DWORD base;
        bool help;
    } parts[] = {{u"Counter", lastCounter, false}, {u"Help", lastHelp, true}};
    for (const auto& part : parts) {
        std::vector<BYTE> bytes;
        if (key.GetBytes(part.value, bytes) != ERROR_SUCCESS) continue;  // this language lacks it
        CPerfNameList list = CPerfNameList::FromBytes(bytes);
        for (int i = 0; i < kRowCount; ++i) {
            // The collector's Open computes the same index from the row number: row 3 on a base of
            // 1000 gets 1008 in both places.
            list.Append(part.base + 2 + 2 * i, part.help ? table[i].help : table[i].name);
        }
        if ((result = key.SetMultiString(part.value, list.ToBytes())) != ERROR_SUCCESS) return AsResult(result);
        tookNames = true;
    }
    return S_OK;
}

// With skipUnreadable, a language that cannot be opened or lacks a list is passed over; without
// it, that is a failure. A list that cannot be written back fails either way.
HRESULT CCounterRegistrar::RemoveFromLanguage(HKEY perflib, const std::u16string& language, DWORD firstCounter,
                                              DWORD lastCounter, DWORD firstHelp, DWORD lastHelp, bool skipUnreadable)
{
    CounterKey key;
    if (key.Open(perflib, language.c_str()) != ERROR_SUCCESS) return skipUnreadable ? S_OK : E_FAIL;
    const struct {
        const char16_t* value;
        DWORD first;
        DWORD last;
    } parts[] = {{u"Counter", firstCounter, lastCounter}, {u"Help", firstHelp, lastHelp}};
    for (const auto& part : parts) {
        std::vector<BYTE> bytes;
        if (key.GetBytes(part.value, bytes) != ERROR_SUCCESS) {
            if (skipUnreadable) continue;
            return E_FAIL;
        }
        CPerfNameList list = CPerfNameList::FromBytes(bytes);
        list.RemoveRange(part.first, part.last);
        if (key.SetMultiString(part.value, list.ToBytes()) != ERROR_SUCCESS) return E_FAIL;
    }
    return S_OK;
}

namespace {

// Marks the removal in the library's key and reads the library's index range.
bool BeginRemoval(CounterKey& performance, DWORD& firstCounter, DWORD& lastCounter, DWORD& firstHelp, DWORD& lastHelp)
{
    // The chain stops at the first failure. Once the status is written, the collector's Open turns
    // the library away even if a later read fails.
    return performance.Open(HKEY_LOCAL_MACHINE, kPerformanceKey) == ERROR_SUCCESS &&
           performance.SetDword(u"Registry status", kStatusRemoving) == ERROR_SUCCESS &&
           performance.GetDword(u"FirstCounter", firstCounter) == ERROR_SUCCESS &&
           performance.GetDword(u"Last Counter", lastCounter) == ERROR_SUCCESS &&
           performance.GetDword(u"FirstHelp", firstHelp) == ERROR_SUCCESS &&
           performance.GetDword(u"Last Help", lastHelp) == ERROR_SUCCESS;
}

}  // namespace

HRESULT CCounterRegistrar::UnRegister()
{
    DWORD firstCounter = 0, lastCounter = 0, firstHelp = 0, lastHelp = 0;
    {
        // This scope ends before the deletion below, so both keys are closed by the time
        // kServiceKey is removed.
        CounterKey performance;
        if (!BeginRemoval(performance, firstCounter, lastCounter, firstHelp, lastHelp)) return E_FAIL;
        CounterKey perflib;
        const LONG result = perflib.Open(HKEY_LOCAL_MACHINE, kPerflibKey);
        if (result != ERROR_SUCCESS) return AsResult(result);
        // The shared last indexes are only checked for presence and never lowered, so a later
        // Register takes its block above the one freed here.
        DWORD ignored = 0;
        if (perflib.GetDword(u"Last Counter", ignored) != ERROR_SUCCESS ||
            perflib.GetDword(u"Last Help", ignored) != ERROR_SUCCESS) {
            return E_FAIL;
        }
        for (const std::u16string& language : LanguageKeys(perflib.get())) {
            const HRESULT removed =
                RemoveFromLanguage(perflib.get(), language, firstCounter, lastCounter, firstHelp, lastHelp, true);
            if (FAILED(removed)) return removed;
        }
        // Closed explicitly for its result: on failure the service key is not deleted.
        if (performance.Close() != ERROR_SUCCESS) return E_FAIL;
    }
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKey) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Stricter than UnRegister: with a single language to treat, an unreadable key or list ends the
// removal with an error.
HRESULT CCounterRegistrar::UnRegister1()
{
    DWORD firstCounter = 0, lastCounter = 0, firstHelp = 0, lastHelp = 0;
    {
        CounterKey performance;
        if (!BeginRemoval(performance, firstCounter, lastCounter, firstHelp, lastHelp)) return E_FAIL;
        CounterKey perflib;
        LONG result = perflib.Open(HKEY_LOCAL_MACHINE, kPerflibKey);
        if (result != ERROR_SUCCESS) {
            OutputDebugStringA(("Error on open key " + platform::Narrow(kPerflibKey)).c_str());
            return AsResult(result);
        }
        // Pairs are walked as UnRegister walks them: cutting a byte pattern
        // could match inside another library's number.
        const HRESULT removed =
            RemoveFromLanguage(perflib.get(), u"009", firstCounter, lastCounter, firstHelp, lastHelp, false);
        if (FAILED(removed)) {
            OutputDebugStringA(("Error on open key " + platform::Narrow(kPerflibKey) + "\\009").c_str());
            return removed;
        }
        if (performance.Close() != ERROR_SUCCESS) return E_FAIL;
    }
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, kServiceKey) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

}  // namespace counters

extern "C" {

// The registrar has no fields, so each call can use a temporary one. The argument is ignored.
__attribute__((visibility("default"))) HRESULT Register(DWORD) { return counters::CCounterRegistrar().Register(); }
__attribute__((visibility("default"))) HRESULT UnRegister() { return counters::CCounterRegistrar().UnRegister(); }
__attribute__((visibility("default"))) HRESULT UnRegister1() { return counters::CCounterRegistrar().UnRegister1(); }
// Registers nothing; kept as an entry point that answers success.
__attribute__((visibility("default"))) HRESULT RegisterInt(DWORD) { return S_OK; }

}  // extern "C"
