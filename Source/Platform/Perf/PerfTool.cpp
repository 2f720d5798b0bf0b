// `platform perf`: reads extensible counters as the system's performance
// library does: every service key with a Performance subkey naming a Library
// and its Open, Collect and Close entry points.
//
//   platform perf seed                       install the performance-name keys of a fresh machine
//   platform perf register|unregister LIB    register or remove a counter library's counters
//   platform perf [--query Q] [--lang L] [--interval S [--count N]]  (count 0: until stopped)
//                                            (no counter library registered: says so, exits 1)
//                                            collect Q ("Global" or index numbers) and print
//                                            each counter's name, index and value
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Machine.h"
#include "Platform/Base/MultiString.h"
#include "Platform/Tools/Tool.h"
#include "Platform/Windows.h"

namespace platform {
namespace {

// Counter names are kept per language one level below this key, in a value named Counter: for
// English, Perflib\009. Seed writes that layout and CounterNames reads it.
constexpr const char16_t* kPerflib = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
// Each service has a subkey here; CollectOnce looks in it for a Performance subkey to find the
// counter libraries.
constexpr const char16_t* kServices = u"SYSTEM\\CurrentControlSet\\Services";

using OpenProc = DWORD (*)(LPWSTR);
using CollectProc = DWORD (*)(LPWSTR, LPVOID*, LPDWORD, LPDWORD);
using CloseProc = DWORD (*)();

// CollectOnce's answer when no service registers a counter library.
constexpr int kNoLibrary = 3;

// A registry key opened for the life of the object, with readers that turn a failure into false or
// an empty result. Opening may fail, for instance because the key does not exist, so callers test
// the object before they read from it.
class Key {
public:
    Key(HKEY parent, const std::u16string& path, REGSAM access = KEY_READ)
    {
        // A constructor has no result to return, so the error code is dropped here and a failed
        // open shows only through the bool conversion.
        if (RegOpenKeyExW(parent, path.c_str(), 0, access, key_.out()) != ERROR_SUCCESS) key_.release();
    }
    explicit operator bool() const { return static_cast<bool>(key_); }
    HKEY get() const { return key_.get(); }

    // Reads a value of any length by asking twice: first with no buffer, for the size, then for
    // the data. False means that the value is missing or could not be read, and the vector may
    // already have been resized by then. The type is stored only on success and only if the caller
    // passed a pointer for it.
    bool Bytes(const char16_t* name, std::vector<BYTE>& out, DWORD* type = nullptr) const
    {
        DWORD size = 0;
        DWORD kind = 0;
        if (RegQueryValueExW(key_.get(), name, nullptr, &kind, nullptr, &size) != ERROR_SUCCESS) return false;
        out.resize(size);
        // The value can change between the two calls. If it has grown, the buffer is too small and
        // the call fails, which is returned as false and not retried.
        if (RegQueryValueExW(key_.get(), name, nullptr, &kind, out.data(), &size) != ERROR_SUCCESS) return false;
        // The second call sets the size to the bytes it really delivered, so a value that shrank
        // in between leaves no stale tail.
        out.resize(size);
        if (type != nullptr) *type = kind;
        return true;
    }
    std::u16string String(const char16_t* name) const
    {
        std::vector<BYTE> bytes;
        if (!Bytes(name, bytes)) return {};
        // The size is in bytes and a character takes two, so a stray odd byte at the end is
        // dropped. Registry strings are normally stored with their terminator: "Open" takes 10
        // bytes, giving 5 characters, and the loop below strips the null to leave 4.
        std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
        while (!text.empty() && text.back() == 0) text.pop_back();
        return text;
    }
    // Lists the direct subkeys by counting an index up from 0 until the call fails. Running out of
    // keys is the usual end, but another error ends the list the same way, with the names found so
    // far.
    std::vector<std::u16string> SubKeys() const
    {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[1025] = {};
            // In and out: the room in the buffer before the call, the length of the name after it.
            // It has to be set anew in each round, or a short name would limit the room for the
            // next one.
            DWORD length = 1024;
            if (RegEnumKeyExW(key_.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, length);
        }
        return names;
    }

private:
    platform::ScopedKey key_;
};

// Maps counter index to name for one language. The value is a flat list of number, name, number,
// name. A language that is not installed gives an empty map, which is no error: the counters are
// then printed as unnamed.
std::map<DWORD, std::u16string> CounterNames(const std::u16string& language)
{
    std::map<DWORD, std::u16string> names;
    Key key(HKEY_LOCAL_MACHINE, std::u16string(kPerflib) + u"\\" + language);
    std::vector<BYTE> bytes;
    if (!key || !key.Bytes(u"Counter", bytes)) return names;
    const auto strings = platform::SplitMultiString(bytes);
    // Steps by pairs, and i + 1 in the test drops a last number that has no name. With the list
    // that Seed writes, i = 2 reads "2" and "System" and stores names[2] = "System". If a number
    // occurs twice, the later name wins.
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        names[static_cast<DWORD>(std::strtoul(Narrow(strings[i]).c_str(), nullptr, 10))] = strings[i + 1];
    }
    return names;
}

// A fresh machine's performance-name registry: a few of the system's own
// objects, "Last Counter" 1846 and "Last Help" 1847.
int Seed()
{
    platform::ScopedKey perflibKey;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPerflib, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, perflibKey.out(),
                        nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "ERROR: cannot create the performance-name registry\n");
        return 1;
    }
    const HKEY perflib = perflibKey.get();
    DWORD existing = 0;
    DWORD size = sizeof(existing);
    // The presence of Last Counter alone decides whether the registry is installed. If it is
    // there, nothing is changed and the result is success, so seeding again does not reset names
    // or numbers that counter libraries have added since.
    if (RegQueryValueExW(perflib, u"Last Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&existing), &size) ==
        ERROR_SUCCESS) {
        std::printf("the performance-name registry is already there (Last Counter %u)\n", existing);
        return 0;
    }
    // Names have even numbers, and the help text of a name has the number after it: System is 2
    // and its help is 3, Process is 230 and its help 231. The End Marker entries, 1846 and 1847,
    // match the Last Counter and Last Help values written below and must change together with
    // them.
    const std::vector<std::u16string> counters = {
        u"1", u"1847", u"2", u"System", u"4", u"Memory", u"6", u"% Processor Time", u"10", u"File Read Operations/sec",
        u"230", u"Process", u"238", u"Processor", u"1846", u"End Marker"};
    const std::vector<std::u16string> help = {
        u"3", u"The System performance object consists of counters that apply to more than one instance.",
        u"5", u"The Memory performance object consists of counters that describe memory.",
        u"7", u"% Processor Time is the percentage of elapsed time that the processor spends busy.",
        u"231", u"The Process performance object consists of counters that monitor running programs.",
        u"1847", u"End Marker"};
    bool ok = true;
    // Both language keys get the same English lists, so a query for either language finds names. A
    // key that cannot be created makes the whole run fail in the end, but the other language is
    // still written.
    for (const char16_t* language : {u"009", u"019"}) {
        platform::ScopedKey languageKey;
        if (RegCreateKeyExW(perflib, language, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, languageKey.out(), nullptr) !=
            ERROR_SUCCESS) {
            ok = false;
            continue;
        }
        const HKEY key = languageKey.get();
        const auto c = platform::JoinMultiStringBytes(counters);
        const auto h = platform::JoinMultiStringBytes(help);
        // With &= the call on the right runs even when ok is already false, so each remaining
        // write is still attempted; && would skip them.
        ok &= RegSetValueExW(key, u"Counter", 0, REG_MULTI_SZ, c.data(), static_cast<DWORD>(c.size())) == ERROR_SUCCESS;
        ok &= RegSetValueExW(key, u"Help", 0, REG_MULTI_SZ, h.data(), static_cast<DWORD>(h.size())) == ERROR_SUCCESS;
    }
    const DWORD lastCounter = 1846, lastHelp = 1847, baseIndex = 1847, version = 1;
    ok &= RegSetValueExW(perflib, u"Last Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lastCounter), 4) == ERROR_SUCCESS;
    ok &= RegSetValueExW(perflib, u"Last Help", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lastHelp), 4) == ERROR_SUCCESS;
    ok &= RegSetValueExW(perflib, u"Base Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&baseIndex), 4) == ERROR_SUCCESS;
    ok &= RegSetValueExW(perflib, u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), 4) == ERROR_SUCCESS;
    if (!ok) {
        std::fprintf(stderr, "ERROR: cannot write the performance-name registry\n");
        return 1;
    }
    std::printf("performance-name registry installed\n");
    return 0;
}

// The header at the start of an object's data, field for field as in PERF_OBJECT_TYPE. Bytes from
// a counter library are copied straight into it, so order and widths are fixed.
struct ObjectHeader {
    uint32_t totalByteLength, definitionLength, headerLength, objectNameTitleIndex, objectNameTitle,
        objectHelpTitleIndex, objectHelpTitle, detailLevel, numCounters;
    int32_t defaultCounter, numInstances;
    uint32_t codePage;
    int64_t perfTime, perfFreq;
};
// One of these follows the header for each counter, as PERF_COUNTER_DEFINITION. The counterOffset
// field counts from the start of the counter data, not of the object.
struct CounterDefinition {
    uint32_t byteLength, counterNameTitleIndex, counterNameTitle, counterHelpTitleIndex, counterHelpTitle;
    int32_t defaultScale;
    uint32_t detailLevel, counterType, counterSize, counterOffset;
};
// 14 fields make 64 bytes, 12 of 4 and 2 of 8, and 10 fields of 4 make 40. Padding or a changed
// field would shift what is read from the library's buffer, so the build stops instead.
static_assert(sizeof(ObjectHeader) == 64 && sizeof(CounterDefinition) == 40);

// Prints the object that starts at data: its name, then one line per counter. For a header of 64
// bytes and two counters, the definitions lie at 64 and 104 and the counter data begin at
// definitionLength, 144; a counter with offset 8 is then read at 152. Values are printed raw, so a
// rate or a percentage appears as its running count.
void PrintObject(const BYTE* data, DWORD size, const std::map<DWORD, std::u16string>& names)
{
    if (size < sizeof(ObjectHeader)) return;
    ObjectHeader object;
    // Copied out rather than read through a cast pointer, because the data are plain bytes with no
    // promised alignment for these structs.
    std::memcpy(&object, data, sizeof(object));
    const auto name = [&](DWORD index) {
        const auto it = names.find(index);
        return it == names.end() ? std::string("(unnamed)") : Narrow(it->second);
    };
    std::printf("%s\t%u\n", name(object.objectNameTitleIndex).c_str(), object.objectNameTitleIndex);
    const BYTE* block = data + object.definitionLength;
    for (uint32_t i = 0; i < object.numCounters; ++i) {
        CounterDefinition definition;
        const size_t at = object.headerLength + i * sizeof(CounterDefinition);
        // A definition that would run past the delivered bytes ends the output; lines already
        // printed stay.
        if (at + sizeof(definition) > size) return;
        std::memcpy(&definition, data + at, sizeof(definition));
        if (object.definitionLength + definition.counterOffset + definition.counterSize > size) return;
        uint64_t value = 0;
        // The value starts at zero, so a 4-byte counter fills the low half on a little-endian
        // machine and prints correctly as 64 bits.
        std::memcpy(&value, block + definition.counterOffset, definition.counterSize == 8 ? 8 : 4);
        std::printf("  %s\t%u\t%llu\n", name(definition.counterNameTitleIndex).c_str(),
                    definition.counterNameTitleIndex, static_cast<unsigned long long>(value));
    }
}

// One round over the registered counter libraries: load, open, collect, print, close, free. A
// library that fails is reported and the round goes on with the next. The result is kNoLibrary if
// no service names a library, 0 if at least one could be opened, and 1 if none could.
int CollectOnce(const std::u16string& query, const std::u16string& language)
{
    const auto names = CounterNames(language);
    Key services(HKEY_LOCAL_MACHINE, kServices);
    int providers = 0;
    int libraries = 0;
    for (const auto& service : services ? services.SubKeys() : std::vector<std::u16string>()) {
        Key performance(HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\" + service + u"\\Performance");
        if (!performance) continue;
        const std::u16string library = performance.String(u"Library");
        if (library.empty()) continue;
        // Counted before loading, so a library that is registered but broken leads to result 1 and
        // not to the advice to register one.
        ++libraries;
        HMODULE module = LoadLibraryW(library.c_str());
        if (module == nullptr) {
            std::fprintf(stderr, "%s: cannot load %s: %s\n", Narrow(service).c_str(), Narrow(library).c_str(),
                         Win32ErrorText(GetLastError()).c_str());
            continue;
        }
        // The registry names the three entry points, so each library may call them as it likes.
        // The casts must match the real signatures, since nothing checks them.
        const auto open = reinterpret_cast<OpenProc>(GetProcAddress(module, Narrow(performance.String(u"Open")).c_str()));
        const auto collect =
            reinterpret_cast<CollectProc>(GetProcAddress(module, Narrow(performance.String(u"Collect")).c_str()));
        const auto close = reinterpret_cast<CloseProc>(GetProcAddress(module, Narrow(performance.String(u"Close")).c_str()));
        // All three are required before open is called, so a library is not opened unless it can
        // also be closed. An open that fails is not followed by close.
        if (open != nullptr && collect != nullptr && close != nullptr && open(nullptr) == 0) {
            ++providers;
            std::vector<BYTE> buffer(64 * 1024);
            // Collect moves this pointer past what it wrote and sets size to the bytes written. It
            // gets a copy so that the start of the buffer is still known: PrintObject takes
            // buffer.data(), not data.
            LPVOID data = buffer.data();
            DWORD size = static_cast<DWORD>(buffer.size());
            DWORD objects = 0;
            // Collect takes a writable string, so each library gets its own copy of the query.
            std::u16string value = query;
            if (collect(value.data(), &data, &size, &objects) == 0 && objects > 0) PrintObject(buffer.data(), size, names);
            close();
        } else {
            std::fprintf(stderr, "%s: the counters are not open\n", Narrow(service).c_str());
        }
        // Comes after close, whose code lies in the module, and gives back the reference that
        // LoadLibraryW took in this round.
        FreeLibrary(module);
    }
    if (libraries == 0) {
        std::fprintf(stderr,
                     "platform perf: no counter library is registered in the machine root %s;\n"
                     "  register one with: platform perf register LIBRARY (for this system's counters:\n"
                     "  platform perf register build/lib/libubracounters.so, as ./scripts/run does)\n",
                     MachineRoot().c_str());
        return kNoLibrary;
    }
    return providers > 0 ? 0 : 1;
}

// Calls a counter library's own Register or UnRegister export, as an
// installer does.
int Install(const std::string& library, bool remove)
{
    HMODULE module = LoadLibraryW(Widen(library).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "ERROR: cannot load %s: %s\n", library.c_str(), Win32ErrorText(GetLastError()).c_str());
        return 1;
    }
    // Stays in place if the library lacks the export, so a missing Register is reported as a
    // failure with E_NOTIMPL.
    HRESULT result = E_NOTIMPL;
    if (remove) {
        if (const auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "UnRegister"))) result = unregister();
    } else if (const auto registerCounters = reinterpret_cast<HRESULT (*)(DWORD)>(GetProcAddress(module, "Register"))) {
        result = registerCounters(0);
    }
    FreeLibrary(module);
    if (FAILED(result)) {
        std::fprintf(stderr, "ERROR: %s failed with %s\n", remove ? "UnRegister" : "Register", ResultText(result).c_str());
        return 1;
    }
    return 0;
}

const CommandUsage kUsage(
    "platform perf",
    "platform perf [--query Q] [--lang L] [--interval SECONDS [--count N]]\n"
    "       platform perf seed\n"
    "       platform perf register|unregister LIBRARY\n"
    "  collects Q (\"Global\", or counter index numbers separated by blanks) from every\n"
    "  registered counter library and prints each counter's name, index and value; with\n"
    "  --interval every SECONDS, N times (default 1; 0: until stopped). seed installs the\n"
    "  performance-name keys of a fresh machine; register calls a counter library's own\n"
    "  Register, as an installer does (./scripts/run registers build/lib/libubracounters.so).\n");

// The operations seed, register and unregister count only as the first argument and are handled
// before the option loop, which rejects every word that is not a known option.
int PerfMain(const std::vector<std::string>& args)
{
    if (AsksForHelp(args)) return kUsage.Help();
    if (!args.empty() && args[0] == "seed") return args.size() == 1 ? Seed() : kUsage.Wrong("seed takes no argument");
    if (!args.empty() && (args[0] == "register" || args[0] == "unregister")) {
        if (args.size() != 2) return kUsage.Wrong(args[0] + " takes one LIBRARY");
        return Install(args[1], args[0] == "unregister");
    }
    std::u16string query = u"Global";
    std::u16string language = u"009";
    int interval = 0;
    int count = 1;
    bool haveInterval = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        std::string reason;
        const std::string& name = args[i];
        if (name != "--query" && name != "--lang" && name != "--interval" && name != "--count") {
            return kUsage.Wrong((name.rfind("-", 0) == 0 ? "unknown option " : "unknown operation ") + name);
        }
        if (!OptionValue(args, &i, &value, &reason)) return kUsage.Wrong(reason);
        if (name == "--query") {
            query = Widen(value);
        } else if (name == "--lang") {
            language = Widen(value);
        } else if (name == "--interval") {
            if (!ParseUnsigned(value, 1, 86400, &interval)) return kUsage.Wrong("bad value for --interval: " + value);
            haveInterval = true;
        } else if (!ParseUnsigned(value, 0, 1000000, &count)) {
            return kUsage.Wrong("bad value for --count: " + value);
        }
    }
    // An explicit --count 1 passes without an interval, because it equals the default and needs no
    // waiting.
    if (count != 1 && !haveInterval) return kUsage.Wrong("--count needs --interval");
    int result = 0;
    for (int round = 0; count <= 0 || round < count; ++round) {
        // Waits between rounds only, not before the first or after the last: three rounds at 5
        // seconds sleep for 10. The time a round takes comes on top of the interval.
        if (round > 0) std::this_thread::sleep_for(std::chrono::seconds(interval));
        result = CollectOnce(query, language);
        // Output to a pipe or file is buffered in blocks; flushing lets a reader see each round as
        // it ends.
        std::fflush(stdout);
        // Ends even an endless run, as there is nothing to collect, and turns the internal 3 into
        // exit code 1. Other failures do not stop the rounds, and the last round decides the exit
        // code.
        if (result == kNoLibrary) return 1;
    }
    return result;
}

const PlatformToolRegistration kPerf("perf", "read performance counters as perflib does", PerfMain);

}  // namespace
}  // namespace platform
