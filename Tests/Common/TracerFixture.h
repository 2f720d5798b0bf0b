// A fresh machine root that is also the current folder (log names without a
// folder land there), debugger output captured in a file of the root, and the
// module's tracer closed after each test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Tracer.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

class TracerFixture : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(root_.path());
        debugFile_ = root_ / "debugger.out";
        setenv("PLATFORM_DEBUG_OUTPUT", debugFile_.c_str(), 1);
    }

    void TearDown() override
    {
        CTracer::Uninit(u"UBRA");
        unsetenv("PLATFORM_DEBUG_OUTPUT");
        std::filesystem::current_path(previousFolder_);
    }

    std::string DebugOutput() const { return testsupport::ReadFile(debugFile_); }
    std::string Log(const std::string& name) const { return testsupport::ReadFile(root_ / (name + ".log")); }

    std::vector<platform::EventRecord> Events() const
    {
        std::vector<platform::EventRecord> records;
        platform::ReadEventLog(platform::LogOfSource(u"UBRA"), records);
        return records;
    }

    static HRESULT WriteLine(DWORD flags, const WCHAR* text, LONG level = 4, HRESULT code = 0xC10B0003)
    {
        TraceLineT line{flags, text, level, code, static_cast<WORD>((static_cast<DWORD>(code) >> 16) & 0x1FFF)};
        return CTracer::Write(line);
    }

    std::filesystem::path previousFolder_;
    std::string debugFile_;
};
