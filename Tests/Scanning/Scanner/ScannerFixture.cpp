#include "ScannerFixture.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"

namespace scannertest {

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
    cfg_ = Make<TestConfig>();
    cfg_->bases = platform::Widen(bases_);
    cfg_->temp = platform::Widen(temp_);
    cfg_->store = platform::Widen(storeDir_);
    store_ = Make<TestStore>(storeDir_);
    auto watchdog = Make<TestWatchdog>(static_cast<ICfgMgr*>(cfg_));
    auto watchdogFactory = Make<TestClassFactory>(static_cast<IUnknown*>(static_cast<IWatchdog*>(watchdog)));
    auto storeFactory = Make<TestClassFactory>(static_cast<IUnknown*>(static_cast<IObjectStore*>(store_)));
    ASSERT_EQ(CoRegisterClassObject(CLSID_Watchdog, static_cast<IClassFactory*>(watchdogFactory), CLSCTX_ALL,
                                    REGCLS_MULTIPLEUSE, &watchdogCookie_),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ObjectStore, static_cast<IClassFactory*>(storeFactory), CLSCTX_ALL,
                                    REGCLS_MULTIPLEUSE, &storeCookie_),
              S_OK);
}

void ScannerTest::TearDown()
{
    if (engine_ && ScriptedEngine()) ReleaseHeld();
    if (mgr_) {
        mgr_->stop();
        mgr_.Release();
    }
    if (watchdogCookie_) CoRevokeClassObject(watchdogCookie_);
    if (storeCookie_) CoRevokeClassObject(storeCookie_);
}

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
        const size_t first = line.find('\t');
        const size_t last = line.rfind('\t');
        if (first == std::string::npos || last == first) continue;
        values[line.substr(2, first - 2)] = std::stoull(line.substr(last + 1));
    }
    EXPECT_FALSE(values.empty()) << output;
    return values;
}

void ScannerTest::WriteScript(const std::string& text) { testsupport::WriteFile(bases_ + "/script.txt", text); }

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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (Manager()->isReady() != S_OK) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

GUID ScannerTest::ScanQ(const std::string& content, TestSink* sink, ULONG option)
{
    GUID task{};
    const GUID object = store_->Add(content);
    EXPECT_EQ(Manager()->scanExQ(store_, sink, object, option, &task), S_OK);
    return task;
}

GUID ScannerTest::ScanEx(const std::string& content, const GUID& client, ULONG option)
{
    GUID task{};
    const GUID object = store_->Add(content);
    EXPECT_EQ(Manager()->scanEx(store_, client, object, option, &task), S_OK);
    return task;
}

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
    std::string text(static_cast<size_t>(log(nullptr, 0)) + 1, '\0');
    log(text.data(), static_cast<int>(text.size()));
    text.pop_back();
    return text;
}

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
