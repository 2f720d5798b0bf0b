/*
 * Builds the surroundings of a scanner manager for each test and takes them down again. SetUp
 * makes the folders, loads and registers the modules, fills the settings and registers the fakes
 * under the class ids of the watchdog and the object store. The manager itself is made by the
 * first call of Manager(), so a test can still change cfg_, write a script or enable counters
 * before it. The helpers then queue scans and steer the scripted engine through exports looked up
 * by name. TearDown goes the other way: held work is released, the manager stopped, its threads
 * awaited, and the modules unloaded last.
 */
#include "ScannerFixture.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace scannertest {

// The index is the slot number; index 0 has no counter. The texts are keys into the map from
// ReadCounters and must equal the printed names byte for byte, including the double space in slot
// 7 and the spaces inside the brackets in slot 9.
const char* const kSlotNames[11] = {"",
                                    "Всего просканировано объектов",
                                    "Всего чистых объектов",
                                    "Всего вылеченных объектов",
                                    "Всего подозрительных объектов",
                                    "Всего несканированных объектов",
                                    "Всего испорченных объектов",
                                    "Всего прерваных  сканирований",
                                    "Всего ошибок сканирования",
                                    "Всего зараженных ( невылеченных ) объектов",
                                    "Длина очереди заданий"};
const char* const kKilobytesName = "Обработанный трафик ( Kb )";

namespace {
// Uses EXPECT because ASSERT needs a function returning void, so each pointer is checked again
// before use. The module is returned, still loaded, even when its registration failed; TearDown
// frees it.
HMODULE LoadAndRegister(const std::string& file)
{
    HMODULE module = LoadLibraryW(platform::Widen(testsupport::LibraryPath(file)).c_str());
    EXPECT_NE(module, nullptr) << file;
    if (!module) return nullptr;
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    EXPECT_NE(reg, nullptr);
    if (reg) {
        EXPECT_EQ(reg(), S_OK) << file;
    }
    return module;
}

// Linux keeps one entry in this directory for each thread of the process. An unreadable directory
// counts as 0, which ends the wait in TearDown at once.
size_t ThreadCount()
{
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? 0 : static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}
}  // namespace

void ScannerTest::SetUp()
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    bases_ = root_ / "bases";
    temp_ = root_ / "temp";
    storeDir_ = root_ / "store";
    for (const auto& folder : {bases_, temp_, storeDir_}) ASSERT_TRUE(platform::MakeFolders(folder));
    scanner_ = LoadAndRegister("libScanner.so");
    engine_ = LoadAndRegister(ScriptedEngine() ? "libScriptedScanEngine.so" : "libScanEngine.so");
    cfg_ = std::make_shared<fakes::CfgModel>();
    cfg_->basesFolder = platform::Widen(bases_);
    cfg_->tempFolder = platform::Widen(temp_);
    cfg_->storeFolder = platform::Widen(storeDir_);
    cfg_->queueSize = 2000;
    cfg_->threadCount = 2;
    cfg_->scanOptions = 0;
    // The manager opens every object exclusively, by its file in the folder.
    store_ = fakes::Make<fakes::FakeObjectStore>(fakes::StoreOptions{.exclusiveOnly = true, .folder = storeDir_});
    const CComPtr<fakes::FakeCfgMgr> cfgMgr = fakes::Make<fakes::FakeCfgMgr>(cfg_);
    const CComPtr<fakes::FakeWatchdog> watchdog = fakes::Make<fakes::FakeWatchdog>(cfgMgr);
    // The cast names one interface first and takes the IUnknown of that base, which stays
    // unambiguous for a class with several interfaces.
    watchdogClass_ = std::make_unique<fakes::ClassRegistration>(
        CLSID_Watchdog, static_cast<IUnknown*>(static_cast<IWatchdog*>(watchdog)));
    storeClass_ = std::make_unique<fakes::ClassRegistration>(
        CLSID_ObjectStore, static_cast<IUnknown*>(static_cast<IObjectStore*>(store_)));
    ASSERT_EQ(watchdogClass_->Result(), S_OK);
    ASSERT_EQ(storeClass_->Result(), S_OK);
    // Counted last, so that threads started by the modules or the fakes belong to the baseline and
    // the manager's threads come on top of it.
    threadsAtStart_ = ThreadCount();
}

void ScannerTest::TearDown()
{
    // stop waits for the scan threads, so a scan still held in the engine would block it. The real
    // engine is left out, as the export belongs to the scripted one.
    if (engine_ && ScriptedEngine()) ReleaseHeld();
    if (mgr_) {
        mgr_->stop();
        mgr_.Release();
    }
    // A stopped manager's threads end by themselves, its initialisation
    // perhaps still loading the engine or writing a message. Its module goes
    // only after them: the unloading waits for them under the loader lock
    // that they would need.
    if (!testsupport::WaitUntil([&] { return ThreadCount() <= threadsAtStart_; })) {
        ADD_FAILURE() << "the manager's threads did not end: " << ThreadCount() << " against " << threadsAtStart_;
    }
    watchdogClass_.reset();
    storeClass_.reset();
    // The modules go once nothing uses them, with the manager and the engine
    // they kept for the process, so that the fixture's end counts nothing of
    // theirs.
    for (HMODULE module : {counters_, engine_, scanner_}) {
        if (module) FreeLibrary(module);
    }
}

// The order matters: the seed command runs first, then the library is loaded and its Register
// called. A failed assertion leaves this function only, and the test goes on.
void ScannerTest::EnableCounters()
{
    std::string output;
    ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " perf seed", &output, true), 0) << output;
    counters_ = LoadLibraryW(platform::Widen(testsupport::LibraryPath("libubracounters.so")).c_str());
    ASSERT_NE(counters_, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)(DWORD)>(GetProcAddress(counters_, "Register"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(0), S_OK);
}

std::map<std::string, unsigned long long> ScannerTest::ReadCounters()
{
    std::string output;
    EXPECT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " perf", &output, true), 0) << output;
    std::map<std::string, unsigned long long> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0) continue;
        // The name runs from the two leading spaces to the first tab, the value follows the last
        // tab: two spaces, "Name", tab, "x", tab, "42" gives Name = 42. Lines with fewer than two
        // tabs are skipped. The last field must start with a number, as std::stoull throws
        // otherwise.
        const size_t first = line.find('\t');
        const size_t last = line.rfind('\t');
        if (first == std::string::npos || last == first) continue;
        values[line.substr(2, first - 2)] = std::stoull(line.substr(last + 1));
    }
    EXPECT_FALSE(values.empty()) << output;
    return values;
}

// The engine takes the new text at its next initialisation, so it is written before Manager() is
// first called or before a reload.
void ScannerTest::WriteScript(const std::string& text) { testsupport::WriteFile(bases_ + "/script.txt", text); }

// The first call creates the manager, which starts to initialise by itself. mgr_ keeps the
// reference: callers must not release the returned pointer.
IScannerMgr* ScannerTest::Manager()
{
    if (!mgr_) {
        EXPECT_EQ(CoCreateInstance(CLSID_ScannerMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IScannerMgr,
                                   reinterpret_cast<void**>(&mgr_)),
                  S_OK);
    }
    return mgr_;
}

bool ScannerTest::WaitReady(int milliseconds)
{
    // Readiness has no event of its own: it is asked for, within a bound.
    return testsupport::WaitUntil([&] { return Manager()->isReady() == S_OK; },
                                  std::chrono::milliseconds(milliseconds));
}

// Makes a new object for each call. The returned task id is the key by which the sink finds the
// verdict.
GUID ScannerTest::ScanQ(const std::string& content, Sink* sink, ULONG option)
{
    GUID task{};
    const GUID object = store_->Add(content);
    EXPECT_EQ(Manager()->scanExQ(store_, sink, object, option, &task), S_OK);
    return task;
}

// As ScanQ, but the verdict goes to the sink registered under the client id. This way of queueing
// is subject to the queue limit.
GUID ScannerTest::ScanEx(const std::string& content, const GUID& client, ULONG option)
{
    GUID task{};
    const GUID object = store_->Add(content);
    EXPECT_EQ(Manager()->scanEx(store_, client, object, option, &task), S_OK);
    return task;
}

// The type given for Fn is not checked against the export, so the two signatures must be kept in
// step by hand. The template is defined here and cannot be instantiated from other source files.
template <class Fn>
Fn ScannerTest::EngineExport(const char* name)
{
    auto fn = reinterpret_cast<Fn>(GetProcAddress(engine_, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

std::string ScannerTest::EngineLog()
{
    auto log = EngineExport<int (*)(char*, int)>("ScriptedEngineLog");
    // The first call asks for the length alone. One more character makes room for the terminating
    // null, which is taken off again: for a length of 5 the buffer has 6 characters and the result
    // 5.
    std::string text(static_cast<size_t>(log(nullptr, 0)) + 1, '\0');
    log(text.data(), static_cast<int>(text.size()));
    text.pop_back();
    return text;
}

// Lets held scans and a held initialisation go on alike.
void ScannerTest::ReleaseHeld() { EngineExport<void (*)()>("ScriptedEngineRelease")(); }
bool ScannerTest::WaitHeld(int count, int milliseconds)
{
    return EngineExport<int (*)(int, int)>("ScriptedEngineWaitHeld")(count, milliseconds) == 1;
}
bool ScannerTest::WaitInitHeld(int milliseconds)
{
    return EngineExport<int (*)(int)>("ScriptedEngineWaitInitHeld")(milliseconds) == 1;
}
int ScannerTest::Violations() { return EngineExport<int (*)()>("ScriptedEngineViolations")(); }

}  // namespace scannertest
