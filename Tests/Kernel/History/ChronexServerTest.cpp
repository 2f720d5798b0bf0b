// The history as its clients reach it: registered, activated through COM, one
// history per process shared by every object, the module's end, and the
// update count in counter slot 11.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "HistoryTestSupport.h"
#include "Kernel/History/HistoryCounters.h"

namespace {

using historytest::Item;

// Written in the spelling that ReadString opens below HKEY_CLASSES_ROOT; the upper-case copy
// inside the registration test matches the output of ExportedKeys instead.
const std::u16string kClassKey = u"CLSID\\{D159B250-BDA8-4C6A-BEA9-590A3CF0F54B}";
const std::u16string kLibId = u"{57257A40-22C3-47B2-9DE1-2CC93454DF4D}";

// Reads one string value below HKEY_CLASSES_ROOT, or the key's default value when the name is
// null. A key that does not open, a value that is absent and a value that is not REG_SZ all come
// back as "<missing>", so the caller's comparison fails with readable text.
std::u16string ReadString(const std::u16string& subKey, const char16_t* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
    char16_t buffer[1024] = {};
    // One character is held back from the size offered, and the buffer starts zeroed, so text
    // stored without a terminator still ends in a null. Data longer than the 2046 bytes offered
    // makes the query fail and reads as "<missing>".
    DWORD bytes = sizeof buffer - sizeof(char16_t);
    DWORD type = 0;
    const LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<missing>";
}

// The text holds values as well as keys, so comparing two exports as plain strings shows any
// change to either.
std::string ExportClasses()
{
    std::u16string text;
    EXPECT_EQ(platform::ExportRegistryText(HKEY_CLASSES_ROOT, u"", text), ERROR_SUCCESS);
    return platform::Narrow(text);
}

// The keys of an export below HKEY_CLASSES_ROOT, in upper case.
std::set<std::string> ExportedKeys(const std::string& text)
{
    std::set<std::string> keys;
    const std::string head = "[HKEY_CLASSES_ROOT\\";
    // Each round cuts the text between the head and the next ']': "[HKEY_CLASSES_ROOT\CLSID\{X}]"
    // gives "CLSID\{X}". The search resumes at that bracket. A line for the root alone has no
    // backslash after its name, so it does not match the head.
    for (size_t pos = text.find(head); pos != std::string::npos; pos = text.find(head, pos)) {
        const size_t end = text.find(']', pos);
        std::string key = text.substr(pos + head.size(), end - pos - head.size());
        // toupper is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes; hence the detour through unsigned char.
        for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        keys.insert(key);
        pos = end;
    }
    return keys;
}

class ChronexServerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The keys of a machine before any server registers.
        for (const char16_t* name : {u"CLSID", u"TypeLib", u"Interface"}) {
            // Made before any test takes its first export, so these three parents never count as
            // added by the registration, and a removal that leaves them in place still restores
            // the starting text.
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegCloseKey(key);
        }
        ASSERT_TRUE(testsupport::FileExists(testsupport::LibraryPath("libChronex.so")));
        // The resolved path serves two comparisons: with the paths of the loaded modules in
        // ServerLoaded, and with the server paths that registration writes.
        path_ = platform::Widen(testsupport::RealLibraryPath("libChronex.so"));
    }
    // Runs after the test body has ended, so every CComPtr local to a test has already dropped its
    // reference. A reference kept in a fixture member would still be held here and would keep the
    // module loaded.
    void TearDown() override
    {
        // Nothing holds the history any more: the module ends, and with it
        // the expiry thread.
        CoFreeUnusedLibraries();
        // An EXPECT rather than an ASSERT: a failure must not skip CoUninitialize, which balances
        // the call in SetUp.
        EXPECT_FALSE(ServerLoaded());
        CoUninitialize();
    }

    // One of the server's exports, as a setup program calls it.
    HRESULT CallExport(const char* name) { return testsupport::CallLibraryExport("libChronex.so", name); }
    // An ASSERT inside a helper leaves only the helper: the failure is recorded, but the calling
    // test runs on.
    void Register() { ASSERT_EQ(CallExport("DllRegisterServer"), S_OK); }

    // Asks the platform's list of loaded modules rather than COM, and so tells whether the library
    // is really in the process, whoever loaded it.
    bool ServerLoaded()
    {
        for (const platform::ModuleInfo& module : platform::LiveModules())
            if (platform::Widen(module.path) == path_) return true;
        return false;
    }

    // Needs Register first, since activation finds the server through its class key. EXPECT is
    // used because the function returns a value; on failure the caller gets a null pointer, which
    // tests that go on to use it have to allow for.
    CComPtr<IChronex> Create()
    {
        CComPtr<IChronex> history;
        EXPECT_EQ(history.CoCreateInstance(CLSID_Chronex, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        return history;
    }

    std::u16string path_;
};

TEST_F(ChronexServerTest, RegistrationWritesTheClassProgIdsAndTypeLibraryAndRemovalTakesThemAway)
{
    // Taken before Register, as it is both the base for the list of added keys and the text that
    // removal must bring back.
    const std::string before = ExportClasses();
    Register();
    std::set<std::string> added;
    for (const std::string& key : ExportedKeys(ExportClasses()))
        if (!ExportedKeys(before).count(key)) added.insert(key);
    const std::string cls = "CLSID\\{D159B250-BDA8-4C6A-BEA9-590A3CF0F54B}";
    const std::string lib = "TYPELIB\\{57257A40-22C3-47B2-9DE1-2CC93454DF4D}";
    const std::string itf = "INTERFACE\\{19FC66F2-AC27-4F9F-A7FC-4EE342CD214F}";
    // Compared as a whole set, so a surplus key fails as surely as a missing one. Every level
    // counts as a key of its own: the type library's "\1.0", "\1.0\0" and "\1.0\0\WIN32" are three
    // entries. Names are in upper case because ExportedKeys folds them.
    const std::set<std::string> expected = {
        "CHRONEX.CHRONEX.1", "CHRONEX.CHRONEX.1\\CLSID", "CHRONEX.CHRONEX", "CHRONEX.CHRONEX\\CLSID",
        "CHRONEX.CHRONEX\\CURVER", cls, cls + "\\PROGID", cls + "\\VERSIONINDEPENDENTPROGID", cls + "\\PROGRAMMABLE",
        cls + "\\INPROCSERVER32", cls + "\\TYPELIB", lib, lib + "\\1.0", lib + "\\1.0\\0", lib + "\\1.0\\0\\WIN32",
        lib + "\\1.0\\FLAGS", lib + "\\1.0\\HELPDIR", itf, itf + "\\PROXYSTUBCLSID32", itf + "\\TYPELIB",
    };
    EXPECT_EQ(added, expected);

    // A null name stands for the key's default value, as in ReadString.
    struct Value {
        std::u16string key;
        const char16_t* name;
        std::u16string expected;
    };
    // The set above proves only that the keys exist; these rows check what they contain. Keys
    // without a row, such as PROGRAMMABLE, FLAGS and HELPDIR, are checked for presence alone.
    const Value values[] = {
        {u"Chronex.Chronex.1", nullptr, u"Chronex Class"},
        {u"Chronex.Chronex.1\\CLSID", nullptr, u"{D159B250-BDA8-4C6A-BEA9-590A3CF0F54B}"},
        {u"Chronex.Chronex", nullptr, u"Chronex Class"},
        {u"Chronex.Chronex\\CLSID", nullptr, u"{D159B250-BDA8-4C6A-BEA9-590A3CF0F54B}"},
        {u"Chronex.Chronex\\CurVer", nullptr, u"Chronex.Chronex.1"},
        {kClassKey, nullptr, u"Chronex Class"},
        {kClassKey + u"\\ProgID", nullptr, u"Chronex.Chronex.1"},
        {kClassKey + u"\\VersionIndependentProgID", nullptr, u"Chronex.Chronex"},
        {kClassKey + u"\\InprocServer32", nullptr, path_},
        {kClassKey + u"\\InprocServer32", u"ThreadingModel", u"Free"},
        {kClassKey + u"\\TypeLib", nullptr, kLibId},
        {u"TypeLib\\" + kLibId + u"\\1.0\\0\\win32", nullptr, path_},
        {u"Interface\\{19FC66F2-AC27-4F9F-A7FC-4EE342CD214F}\\TypeLib", nullptr, kLibId},
    };
    for (const Value& v : values)
        EXPECT_EQ(ReadString(v.key, v.name), v.expected) << platform::Narrow(v.key);

    // Registering again changes nothing; removal restores the machine.
    const std::string once = ExportClasses();
    Register();
    EXPECT_EQ(ExportClasses(), once);
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_EQ(ExportClasses(), before);
}

TEST_F(ChronexServerTest, BothProgIdsNameTheClass)
{
    Register();
    for (const char16_t* progId : {u"Chronex.Chronex.1", u"Chronex.Chronex"}) {
        // Zeroed for each ProgID, so that the answer for the first cannot pass for the answer to
        // the second.
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << platform::Narrow(progId);
        EXPECT_EQ(clsid, CLSID_Chronex);
    }
}

TEST_F(ChronexServerTest, ObjectsOfOneProcessShareOneHistoryOnEveryThread)
{
    Register();
    CComPtr<IChronex> first = Create();
    CComPtr<IChronex> second = Create();
    ASSERT_TRUE(first && second);
    // The very same interface pointer, not merely equal content: the second activation hands out
    // the object that the first one made.
    EXPECT_EQ(first.p, second.p);
    // Not a precondition of addItem: other tests here record items without calling create().
    ASSERT_EQ(first->create(), S_OK);

    Item verdict(u"http://bad/x.exe", historyInfected, u"EICAR-Test-File");
    ASSERT_EQ(first->addItem(&verdict), HIST_S_ADDED);
    // An item with only an address is a lookup. If the address is known, the call fills in the
    // caller's item and returns HIST_S_FOUND; if not, it stores the address and returns
    // HIST_S_ADDED, so a lookup is never a pure read.
    Item lookup(u"http://bad/x.exe");
    ASSERT_EQ(second->addItem(&lookup), HIST_S_FOUND);
    EXPECT_EQ(lookup.item.status, historyInfected);
    EXPECT_EQ(lookup.virusName(), u"EICAR-Test-File");
    EXPECT_EQ(second->addItem(nullptr), E_FAIL);

    // Threads each with objects of their own record at once; all of it lands
    // in the one history.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    // One element per thread, sized before the threads start. Each thread writes only its own
    // element and the test reads them after the joins, so no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                // The inner scope releases the pointer before this thread's CoUninitialize.
                CComPtr<IChronex> own;
                if (FAILED(own.CoCreateInstance(CLSID_Chronex))) {
                    // A failed activation marks the thread as failed; any count other than zero
                    // fails the test.
                    failures[t] = kPerThread;
                } else {
                    for (int i = 0; i < kPerThread; ++i) {
                        const std::u16string url = platform::Widen("http://t" + std::to_string(t) + "/" +
                                                                   std::to_string(i));
                        Item item(url, historyClean);
                        if (own->addItem(&item) != HIST_S_ADDED) ++failures[t];
                        // Found every time only while the verdict from the start of the test is
                        // alive. Lookups do not renew it, so the threads must finish within its
                        // life.
                        Item again(u"http://bad/x.exe");
                        if (own->addItem(&again) != HIST_S_FOUND) ++failures[t];
                    }
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    for (int t = 0; t < kThreads; ++t) {
        // Looks up the last address each thread wrote, index 199, through an object made on the
        // main thread. A record that went to some other history would come back as HIST_S_ADDED.
        Item item(platform::Widen("http://t" + std::to_string(t) + "/" + std::to_string(kPerThread - 1)));
        EXPECT_EQ(first->addItem(&item), HIST_S_FOUND);
        EXPECT_EQ(item.item.status, historyClean);
    }
}

TEST_F(ChronexServerTest, TheHistoryEndsWithTheModuleAndANewModuleStartsEmpty)
{
    Register();
    {
        CComPtr<IChronex> history = Create();
        Item verdict(u"http://bad/", historyInfected, u"V");
        ASSERT_EQ(history->addItem(&verdict), HIST_S_ADDED);
        // Called while the pointer is still held, to show that the request alone does not unload
        // the module.
        CoFreeUnusedLibraries();
        EXPECT_TRUE(ServerLoaded()) << "a client holds the history";
    }
    CoFreeUnusedLibraries();
    // An ASSERT, because the rest proves something only if the next Create loads the module
    // afresh.
    ASSERT_FALSE(ServerLoaded());
    CComPtr<IChronex> history = Create();
    Item lookup(u"http://bad/");
    // HIST_S_ADDED means that the address was unknown; a table that had outlived the module would
    // give HIST_S_FOUND.
    EXPECT_EQ(history->addItem(&lookup), HIST_S_ADDED);
}

TEST_F(ChronexServerTest, SecondProcessHasAHistoryOfItsOwn)
{
    Register();
    // Held to the end of the test, so this process's history stays alive while the probe runs.
    CComPtr<IChronex> history = Create();
    Item verdict(u"http://bad/", historyInfected, u"V");
    ASSERT_EQ(history->addItem(&verdict), HIST_S_ADDED);

    std::string output;
    const std::string probe = testsupport::HelperPath("history_probe");
    // Three commands for one probe process. "W" is taken as the virus name because it is neither
    // "lookup" nor "record".
    ASSERT_EQ(testsupport::RunCommand(probe + " lookup http://bad/ record http://other/ 1 W lookup http://other/",
                                      &output),
              0)
        << output;
    // Each line is the HRESULT, the status and the virus name. The first has an empty name, so its
    // separating space stands right before the line break.
    EXPECT_EQ(output, "01050001 0 \n"   // not known there
                      "01050001 1 W\n"  // recorded there
                      "01050002 1 W\n");

    // The other direction: the probe's calls neither changed this verdict nor brought its own
    // address into this history.
    Item stillHere(u"http://bad/");
    ASSERT_EQ(history->addItem(&stillHere), HIST_S_FOUND);
    EXPECT_EQ(stillHere.item.status, historyInfected);
    Item notHere(u"http://other/");
    EXPECT_EQ(history->addItem(&notHere), HIST_S_ADDED);
}

TEST_F(ChronexServerTest, UpdatesAreCountedInSlotEleven)
{
    // Must exist before Create, since a history binds to the counters when it is made.
    historytest::RegisteredCounters library;
    Register();
    {
        CComPtr<IChronex> history = Create();
        Item first(u"http://a/", historyUnknown);
        ASSERT_EQ(history->addItem(&first), HIST_S_ADDED);
        EXPECT_EQ(library.Counter(CHistoryCounters::kUpdatedSlot), 0u) << "storing is no update";
        // The same verdict three times over: each call on a known address is an update and is
        // counted, even though status and name stay the same.
        for (DWORD expected = 1; expected <= 3; ++expected) {
            Item verdict(u"http://a/", historyInfected, u"V");
            ASSERT_EQ(history->addItem(&verdict), HIST_S_UPDATED);
            EXPECT_EQ(library.Counter(CHistoryCounters::kUpdatedSlot), expected);
        }
        Item lookup(u"http://a/");
        ASSERT_EQ(history->addItem(&lookup), HIST_S_FOUND);
        EXPECT_EQ(library.Counter(CHistoryCounters::kUpdatedSlot), 3u) << "a lookup is no update";
    }
    // Ends the module while the counter library is still registered. TearDown would do so only
    // after the local object above had been destroyed.
    CoFreeUnusedLibraries();
}

}  // namespace
