/*
 * Drives the Win32 module calls against a real shared library and checks handles, reference
 * counts, error codes and file names. The test library appends a line to a log when its
 * constructor, DllMain or destructor runs, so the log's text and order show what a load or free
 * really did. The fixture names that log through the environment before a test loads anything, and
 * afterwards checks that the process-wide module count is back at zero. A test therefore has to
 * free each reference it takes. The last test uses message files in place of the library, to tell
 * by their text which file a search found.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Modules/MessageFile.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using testsupport::ReadFile;

// Most tests ask for modules_testlib.dll, which exists under no such name: the loader has to turn
// it into lib + modules_testlib + .so.
constexpr const char* kLibraryFile = "libmodules_testlib.so";

// The path is made canonical because it is compared, character for character, with paths the
// loader reports. A missing library file makes canonical() throw.
std::string LibraryFilePath() { return std::filesystem::canonical(testsupport::LibraryPath(kLibraryFile)).string(); }

std::u16string Wide(const std::string& text) { return platform::Widen(text); }

// Each test sees what the library's code did through its log file.
class ModuleLoading : public testsupport::PlatformTest {
protected:
    // The library reads both variables with getenv while it is being loaded, so they must be
    // settled before a test's first load. Clearing the second keeps a value inherited from the
    // shell from failing every attach.
    void SetUp() override
    {
        log_ = root_ / "library.log";
        setenv("MODULES_TESTLIB_LOG", log_.c_str(), 1);
        unsetenv("MODULES_TESTLIB_FAIL_ATTACH");
    }
    void TearDown() override
    {
        unsetenv("MODULES_TESTLIB_LOG");
        unsetenv("MODULES_TESTLIB_FAIL_ATTACH");
        // A reference left behind would keep the library mapped, and a later test in this process
        // would then see no constructor or attach line from its own load.
        EXPECT_EQ(platform::LiveModuleCount(), 0u) << "a test left a module loaded";
    }
    // The library creates the log with its first note. Where no code ran there is no file, and the
    // tests expect empty text for that.
    std::string Log() const { return ReadFile(log_); }

    std::string log_;
};

// Answers -1 when the export is missing; the callers pass operands whose sum is positive, so the
// two cannot be confused.
int CallAdd(HMODULE module, int a, int b)
{
    const auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(module, "ModulesTestAdd"));
    return add ? add(a, b) : -1;
}

TEST_F(ModuleLoading, LoadsWindowsNameFromLibFolderAndRunsDllMain)
{
    const HMODULE module = LoadLibraryW(u"modules_testlib.dll");
    ASSERT_NE(module, nullptr) << GetLastError() << " " << platform::LastLoadFailure();
    // The dynamic loader runs the constructor while mapping the file; DllMain comes after it, as a
    // separate step.
    EXPECT_EQ(Log(), "constructor\nattach\n");
    EXPECT_EQ(CallAdd(module, 2, 3), 5);
    // This export returns the handle that DllMain stored during attach.
    const auto instance = reinterpret_cast<void* (*)()>(GetProcAddress(module, "ModulesTestInstance"));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance(), module) << "DllMain gets the module's own handle";

    // Cleared first, so that the code read below must come from the failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Only the module's own exports, not those of the libraries it uses.
    EXPECT_EQ(GetProcAddress(module, "fopen"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Win32 reads a name pointer this small as an ordinal. It has to fail as a lookup and must not
    // be read as a string.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);

    // Lookups by name and by full path give the same handle and add no reference, so the single
    // FreeLibrary below balances the load.
    EXPECT_EQ(GetModuleHandleW(u"modules_testlib.dll"), module);
    EXPECT_EQ(GetModuleHandleW(Wide(LibraryFilePath()).c_str()), module);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleLoading, LoadedOncePerProcessAndUnloadedAtLastFree)
{
    const HMODULE first = LoadLibraryW(u"modules_testlib.dll");
    // The first load used the Windows name and this one the file's path; both must end at one
    // module with two references.
    const HMODULE second = LoadLibraryW(Wide(testsupport::LibraryPath(kLibraryFile)).c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    const auto modules = platform::LiveModules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].references, 2u);
    EXPECT_EQ(modules[0].path, LibraryFilePath());
    EXPECT_FALSE(modules[0].dataFile);

    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(CallAdd(second, 20, 22), 42) << "one reference is still held";
    EXPECT_EQ(Log(), "constructor\nattach\n");

    ASSERT_TRUE(FreeLibrary(second));
    // Unloading mirrors loading: DllMain hears of the detach while the library is still intact,
    // then the destructor runs.
    EXPECT_EQ(Log(), "constructor\nattach\ndetach\ndestructor\n");
    EXPECT_EQ(GetModuleHandleW(u"modules_testlib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The handle is stale by now, so a further free has to be refused with an error.
    EXPECT_FALSE(FreeLibrary(second));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Eight threads make 800 load and free pairs. How often the count really drops to zero depends on
// timing, so the log is checked for balance and not for a fixed number of loads.
TEST_F(ModuleLoading, ConcurrentLoadsAndFreesKeepTheCountRight)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 100; ++i) {
                const HMODULE module = LoadLibraryW(u"modules_testlib.dll");
                // The export is called before the free, while this thread's own reference keeps
                // the code mapped.
                if (!module || CallAdd(module, i, 1) != i + 1 || !FreeLibrary(module)) ++failures;
            }
        });
    }
    // The threads hold a reference to the local counter and write to the log, so both are read
    // after the last one has ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Every load that ran the constructor and DllMain was matched by an unload.
    const std::string log = Log();
    // Counts a word together with its line end. "attach\n" does not occur inside "detach\n", nor
    // "constructor\n" inside "destructor\n", so each word counts just its own lines.
    auto count = [&log](const std::string& word) {
        size_t n = 0;
        for (size_t at = log.find(word + "\n"); at != std::string::npos; at = log.find(word + "\n", at + 1)) ++n;
        return n;
    };
    EXPECT_GE(count("attach"), 1u);
    EXPECT_EQ(count("attach"), count("detach"));
    EXPECT_EQ(count("constructor"), count("destructor"));
}

TEST_F(ModuleLoading, FailedDllMainFailsTheLoadAndUnloads)
{
    // The library tests for the variable's presence, so its value does not matter.
    setenv("MODULES_TESTLIB_FAIL_ATTACH", "1", 1);
    EXPECT_EQ(LoadLibraryW(u"modules_testlib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    // The constructor had already run, so the destructor must follow. There is no detach line,
    // because the attach did not succeed.
    EXPECT_EQ(Log(), "constructor\nattach\ndestructor\n");
}

TEST_F(ModuleLoading, DataFileLoadMapsBytesAndRunsNoCode)
{
    // Either flag alone, or both together, must give a data mapping.
    for (const DWORD flags : {LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES, LOAD_LIBRARY_AS_DATAFILE,
                              DONT_RESOLVE_DLL_REFERENCES}) {
        const HMODULE module = LoadLibraryExW(u"modules_testlib.dll", nullptr, flags);
        ASSERT_NE(module, nullptr) << flags;
        // The second load adds a reference to the same mapping, which is why two frees succeed
        // below and the third fails.
        EXPECT_EQ(LoadLibraryExW(u"modules_testlib.dll", nullptr, flags), module) << "one mapping per file";
        const void* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(platform::ModuleDataFileBytes(module, &data, &size));
        // The literal is split because E is a hex digit and would otherwise become part of the
        // \x7f escape.
        EXPECT_EQ(std::string(static_cast<const char*>(data), 4), "\x7f" "ELF");
        EXPECT_EQ(size, std::filesystem::file_size(LibraryFilePath()));
        EXPECT_EQ(GetProcAddress(module, "ModulesTestAdd"), nullptr);
        EXPECT_EQ(GetModuleHandleW(u"modules_testlib.dll"), nullptr) << "a data file is not a code module";
        ASSERT_EQ(platform::LiveModules().size(), 1u);
        EXPECT_TRUE(platform::LiveModules()[0].dataFile);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_FALSE(FreeLibrary(module));
    }
    EXPECT_EQ(Log(), "") << "no constructor and no DllMain ran";
}

// One file can be loaded both ways at once: the handles differ, and each needs its own free.
TEST_F(ModuleLoading, DataFileAndCodeLoadsAreSeparate)
{
    const HMODULE code = LoadLibraryW(u"modules_testlib.dll");
    const HMODULE data = LoadLibraryExW(u"modules_testlib.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(code, data);
    EXPECT_EQ(CallAdd(code, 1, 1), 2);
    EXPECT_TRUE(FreeLibrary(data));
    EXPECT_TRUE(FreeLibrary(code));
}

TEST_F(ModuleLoading, LoadFailuresGiveWin32Errors)
{
    // The file is found but is not a library, which separates ERROR_BAD_EXE_FORMAT from
    // ERROR_MOD_NOT_FOUND in the table.
    testsupport::WriteFile(root_ / "libjunk.so", "not a library at all");
    struct Case {
        std::u16string name;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {u"no_such_module.dll", 0, ERROR_MOD_NOT_FOUND},
        {u"no_such_module.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_MOD_NOT_FOUND},
        {Wide(root_ / "missing/thing.dll"), 0, ERROR_MOD_NOT_FOUND},
        {Wide(root_ / "libjunk.so"), 0, ERROR_BAD_EXE_FORMAT},
        {Wide(root_ / "junk.dll"), 0, ERROR_BAD_EXE_FORMAT},  // found as libjunk.so beside it
        {u"", 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.name.c_str(), nullptr, c.flags), nullptr) << platform::Narrow(c.name);
        EXPECT_EQ(GetLastError(), c.error) << platform::Narrow(c.name);
    }
    // A null name stands outside the table because a std::u16string cannot be built from a null
    // pointer.
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ModuleLoading, ModuleFileNameOfProgramAndLibraryWithTruncation)
{
    // The kernel's link to the running executable gives the expected path independently of the
    // module code.
    const std::u16string program = Wide(std::filesystem::read_symlink("/proc/self/exe").string());
    WCHAR buffer[1024];
    ASSERT_EQ(GetModuleFileNameW(nullptr, buffer, 1024), program.size());
    EXPECT_EQ(std::u16string(buffer), program);
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buffer, 1024), program.size());

    const HMODULE module = LoadLibraryW(u"modules_testlib.dll");
    ASSERT_NE(module, nullptr);
    const std::u16string library = Wide(LibraryFilePath());
    ASSERT_EQ(GetModuleFileNameW(module, buffer, 1024), library.size());
    EXPECT_EQ(std::u16string(buffer), library);

    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;
        size_t kept;  // characters of the path in the buffer
    };
    const DWORD length = static_cast<DWORD>(library.size());
    // The size includes the terminator. A path of n characters fits in n + 1; with size n the last
    // character gives way to the terminator and the result is the size itself. Size 5 thus keeps 4
    // characters, and size 1 leaves an empty string.
    const Case cases[] = {
        {length + 1, length, 0, library.size()},
        {length, length, ERROR_INSUFFICIENT_BUFFER, library.size() - 1},
        {5, 5, ERROR_INSUFFICIENT_BUFFER, 4},
        {1, 1, ERROR_INSUFFICIENT_BUFFER, 0},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // The filler removes the previous round's text, and a missing terminator would let the
        // string run on into the # characters.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(GetModuleFileNameW(module, buffer, c.size), c.result) << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.size;
        EXPECT_EQ(std::u16string(buffer), library.substr(0, c.kept)) << c.size;
    }
    EXPECT_TRUE(FreeLibrary(module));

    const HMODULE data = LoadLibraryExW(u"modules_testlib.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A data mapping has a handle but no module file name: the result is 0, with an error.
    EXPECT_EQ(GetModuleFileNameW(data, buffer, 1024), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    FreeLibrary(data);
}

// Gives the next test an address inside the program's own image.
void FunctionOfTheProgram() {}

TEST_F(ModuleLoading, ModuleFromAddressFindsItsOwnFile)
{
    const HMODULE module = LoadLibraryW(u"modules_testlib.dll");
    ASSERT_NE(module, nullptr);
    // With the FROM_ADDRESS flag the name parameter carries an address, hence the cast from a
    // function pointer.
    const auto address = reinterpret_cast<LPCWSTR>(GetProcAddress(module, "ModulesTestAdd"));

    HMODULE found = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   address, &found));
    EXPECT_EQ(found, module);
    EXPECT_EQ(platform::LiveModules()[0].references, 1u);
    WCHAR path[1024];
    ASSERT_GT(GetModuleFileNameW(found, path, 1024), 0u);
    EXPECT_EQ(std::u16string(path), Wide(LibraryFilePath()));

    // Without UNCHANGED_REFCOUNT the caller owns a reference.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &found));
    EXPECT_EQ(platform::LiveModules()[0].references, 2u);
    // This gives back the reference taken by the second lookup; the next free drops the one from
    // LoadLibraryW and unloads.
    EXPECT_TRUE(FreeLibrary(found));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Log(), "constructor\nattach\ndetach\ndestructor\n");

    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&FunctionOfTheProgram), &found));
    EXPECT_EQ(found, GetModuleHandleW(nullptr));
    // A stack address belongs to no module file. found still holds the program's handle here, so
    // the null check below shows that a failed call overwrites it.
    int onTheStack = 0;
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&onTheStack), &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleLoading, LibrariesLoadedAtStartAreFoundButNeverCounted)
{
    const HMODULE platformLibrary = GetModuleHandleW(u"libplatform.so");
    ASSERT_NE(platformLibrary, nullptr);
    WCHAR path[1024];
    ASSERT_GT(GetModuleFileNameW(platformLibrary, path, 1024), 0u);
    EXPECT_TRUE(platform::Narrow(path).ends_with("/libplatform.so"));
    // Freeing such a library reports success but takes nothing away, so it stays usable.
    EXPECT_TRUE(FreeLibrary(platformLibrary));

    const HMODULE c = GetModuleHandleW(u"libc.so.6");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(GetProcAddress(c, "fopen"), nullptr);
    EXPECT_TRUE(FreeLibrary(c));
    EXPECT_NE(GetProcAddress(c, "fopen"), nullptr) << "still loaded";
    EXPECT_EQ(platform::LiveModuleCount(), 0u);
}

TEST_F(ModuleLoading, PlatformLibraryPathIsSearchedInOrder)
{
    const std::string first = root_ / "first", second = root_ / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    // Each file holds message 7 with a text of its own, so reading that message tells which file
    // was opened. A failed ASSERT leaves just this lambda, not the test.
    auto writeTable = [](const std::string& path, const std::u16string& text) {
        platform::MessageFileWriter writer;
        writer.Add(7, text);
        ASSERT_TRUE(writer.Write(path));
    };
    writeTable(second + "/Custom.dll", u"second");
    writeTable(first + "/libCustom.so", u"first, Linux name");
    writeTable(second + "/libOther.so", u"other");

    unsetenv("PLATFORM_LIBRARY_PATH");
    EXPECT_EQ(LoadLibraryExW(u"Custom.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);

    // The doubled colon makes an empty entry, which must not keep the search from reaching the
    // second folder.
    setenv("PLATFORM_LIBRARY_PATH", (first + "::" + second).c_str(), 1);
    // The text is copied into a local buffer before the module is freed. The buffer starts zeroed,
    // so a failed FormatMessageW gives an empty string, distinct from "(not found)".
    auto textOf = [](const char16_t* name) {
        const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
        if (!module) return std::u16string(u"(not found)");
        WCHAR text[64] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module, 7, 0, text, 64, nullptr);
        FreeLibrary(module);
        return std::u16string(text);
    };
    // The exact name in every folder comes before the Linux name.
    EXPECT_EQ(textOf(u"Custom.dll"), u"second");
    // With no exact match, the .dll ending is dropped and libOther.so is tried; a name without an
    // ending gets there too.
    EXPECT_EQ(textOf(u"Other.dll"), u"other");
    EXPECT_EQ(textOf(u"Other"), u"other");
    EXPECT_EQ(platform::FindLibraryFile(u"Custom.dll"), second + "/Custom.dll");
    // The environment belongs to the whole process, so the setting would otherwise affect the
    // searches of later tests.
    unsetenv("PLATFORM_LIBRARY_PATH");
}

}  // namespace
