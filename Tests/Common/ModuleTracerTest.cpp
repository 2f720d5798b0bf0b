/*
 * Checks that two libraries and the test program, each with the tracer built in, keep separate
 * tracers in one process. Each library is reached only through its three exported functions, found
 * by name at run time. Each tracer gets its own log name, so a line that strays shows up in the
 * wrong log.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/Tracer.h"
#include "Platform/Windows.h"
#include "TestRoot.h"
#include "TracerFixture.h"

namespace {

typedef HRESULT (*InitFn)(LPCWSTR);
typedef HRESULT (*WriteFn)(LPCWSTR);
typedef HRESULT (*UninitFn)();

// One loaded stand-in deliverable.
class TracingModule {
public:
    explicit TracingModule(const std::string& name)
        : module_(LoadLibraryW(platform::Widen(testsupport::LibraryPath(name)).c_str()))
    {
    }
    // Uninit lives in the library, so it has to run before FreeLibrary unloads that code. A test
    // may have called it already, as the first one does, so a second call must be harmless.
    ~TracingModule()
    {
        if (module_ != nullptr) {
            Uninit()();
            FreeLibrary(module_);
        }
    }
    // A copy would end the tracer and free the same module twice.
    TracingModule(const TracingModule&) = delete;
    TracingModule& operator=(const TracingModule&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    InitFn Init() const { return reinterpret_cast<InitFn>(GetProcAddress(module_, "ModuleTraceInit")); }
    WriteFn Write() const { return reinterpret_cast<WriteFn>(GetProcAddress(module_, "ModuleTraceWrite")); }
    UninitFn Uninit() const { return reinterpret_cast<UninitFn>(GetProcAddress(module_, "ModuleTraceUninit")); }
    FARPROC Symbol(const char* name) const { return GetProcAddress(module_, name); }

private:
    HMODULE module_;
};

class ModuleTracerTest : public TracerFixture {};

TEST_F(ModuleTracerTest, EachModuleKeepsItsOwnTracer)
{
    TracingModule first("libcommon_trace_module_a.so");
    TracingModule second("libcommon_trace_module_b.so");
    ASSERT_TRUE(first.Loaded());
    ASSERT_TRUE(second.Loaded());
    // All three tracers are started before anything is written; a shared one would mix the lines
    // checked below.
    ASSERT_EQ(first.Init()(u"ubrabr"), S_OK);
    ASSERT_EQ(second.Init()(u"ubraftp"), S_OK);
    ASSERT_EQ(CTracer::Init(u"program", TRACE_TO_FILE, u"UBRA"), S_OK);

    EXPECT_EQ(first.Write()(u"from the rules"), S_OK);
    EXPECT_EQ(second.Write()(u"from the ftp filter"), S_OK);
    TraceLineT line{TRACE_TO_FILE | TRACE_SHORT, u"from the program", TRACE_LEVEL_INFO, 0, 0};
    EXPECT_EQ(CTracer::Write(line), S_OK);

    EXPECT_NE(Log("ubrabr").find("\tfrom the rules\r\n"), std::string::npos);
    EXPECT_EQ(Log("ubrabr").find("ftp"), std::string::npos);
    EXPECT_NE(Log("ubraftp").find("\tfrom the ftp filter\r\n"), std::string::npos);
    EXPECT_EQ(Log("ubraftp").find("rules"), std::string::npos);
    EXPECT_EQ(Log("program").find("from the rules"), std::string::npos);
    EXPECT_NE(Log("program").find("\tfrom the program\r\n"), std::string::npos);

    // Closing one module's tracer leaves the other's running.
    EXPECT_EQ(first.Uninit()(), S_OK);
    EXPECT_EQ(second.Write()(u"still here"), S_OK);
    EXPECT_NE(Log("ubraftp").find("\tstill here\r\n"), std::string::npos);
}

TEST_F(ModuleTracerTest, RuntimeSymbolsAreNotExported)
{
    TracingModule module("libcommon_trace_module_a.so");
    ASSERT_TRUE(module.Loaded());
    // This export must be found, otherwise the null results below could come from a failing
    // lookup.
    EXPECT_NE(module.Symbol("ModuleTraceWrite"), nullptr);
    // The mangled names of CTracer::Write and CTracer::Init. Were they exported, the dynamic
    // linker could bind both libraries to one copy and so to one tracer.
    EXPECT_EQ(module.Symbol("_ZN7CTracer5WriteERK10TraceLineT"), nullptr);
    EXPECT_EQ(module.Symbol("_ZN7CTracer4InitEPKDsjS1_"), nullptr);
}

}  // namespace
