// The fixture of the configuration client's tests: a fresh machine root, the
// module's tracer writing to a log in it (the warnings are read back from
// there), a scripted configuration server, and a check that every string and
// array the server handed out was freed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Common/Tracer.h"
#include "Fakes/FakeCfgMgr.h"
#include "TestRoot.h"

class ConfigClientTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        bstrs_ = platform::LiveBstrCount();
        blocks_ = platform::LiveTaskMemBlocks();
        ASSERT_EQ(CTracer::Init(platform::Widen(root_ / "rules").c_str(), TRACE_TO_FILE, u"UBRA"), S_OK);
        server_ = fakes::Make<fakes::FakeCfgMgr>(model_);
    }
    void TearDown() override
    {
        server_.Release();
        CTracer::Uninit(u"UBRA");
        EXPECT_EQ(platform::LiveTaskMemBlocks(), blocks_) << "a server array was not freed";
        EXPECT_EQ(platform::LiveBstrCount(), bstrs_) << "a string was not freed";
    }

    // What the tracer wrote so far.
    std::string Log() const { return testsupport::ReadFile(root_ / "rules.log"); }
    size_t Count(const std::string& text) const
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    fakes::CfgModel model_;
    CComPtr<ICfgMgr> server_;
    long bstrs_ = 0;
    long blocks_ = 0;
};
