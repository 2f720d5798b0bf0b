// The FTP rules object over the FTP data buffer: held to its threshold while
// the transfer arrives, all of it held for the scan, released or refused by
// the verdict, passed on a skipped type or a trusted server.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "FtpSink.h"
#include "HttpResponses.h"
#include "Kernel/BusinessRules/CRulvane.h"
#include "RulesFixture.h"

namespace {

using namespace rulestest;

// Drives one rules object through its COM interface, with the fixture's fakes standing in for the
// scanner and the watchdog. A test calls Init, feeds blocks through In, and drains with Out until
// the object answers something other than data. Verdicts are given by hand on the fake scanner, so
// what Out gives before and after one shows what was held back. The sink records each state the
// object announces, and Flags reads the state inside it. After shutdown the same object can be
// initialised again, which several tests use to run more than one transfer.
class CRulvaneTest : public RulesFixture {
protected:
    void SetUp() override
    {
        RulesFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here. On this early return both members stay null, and TearDown still runs.
        if (HasFatalFailure()) return;
        sink_ = new FtpSink();
        rules_ = NewFtpRules();
    }
    void TearDown() override
    {
        // The order matters: the object is shut down and released before the sink it reports to,
        // and the fixture's fakes go last. The null checks cover a SetUp that stopped early.
        if (rules_) rules_->shutdown();
        rules_.Release();
        if (sink_) sink_->Release();
        RulesFixture::TearDown();
    }
    HRESULT Init(const char16_t* server = u"192.0.2.21")
    {
        return rules_->init(protocolFTP, sink_, CComBSTR(u"10.0.0.1"), CComBSTR(server));
    }
    HRESULT In(const std::string& bytes, bool last = false)
    {
        // The interface takes a non-const pointer, so it gets a copy of the bytes. An empty block
        // is passed as null with length 0, which together with `last` ends a transfer without
        // adding data.
        std::string copy = bytes;
        return rules_->nextBlockIn(static_cast<ULONG>(copy.size()), 0,
                                   copy.empty() ? nullptr : reinterpret_cast<BYTE*>(copy.data()),
                                   last ? VARIANT_TRUE : VARIANT_FALSE);
    }
    // Everything available now; the last answer in `answer`.
    std::string Out(HRESULT* answer = nullptr)
    {
        std::string out;
        for (;;) {
            BYTE buffer[700];
            // Capacity on the way in, byte count on the way out, so it is set anew for each pull.
            // The small buffer makes longer output take several pulls: 3076 bytes need five.
            ULONG length = sizeof buffer;
            const HRESULT hr = rules_->nextBlockOut(0, &length, buffer);
            if (hr == RULES_S_DATA) {
                out.append(reinterpret_cast<const char*>(buffer), length);
                continue;
            }
            if (answer) *answer = hr;
            return out;
        }
    }
    // The interface has no access to the flags, so this casts to the concrete class that
    // NewFtpRules is expected to return.
    ULONG Flags() { return static_cast<CRulvane*>(rules_.p)->Flags(); }

    FtpSink* sink_ = nullptr;
    CComPtr<IRulvane> rules_;
};

TEST_F(CRulvaneTest, InitTakesOnlyFtpWithASinkAndOnlyOnce)
{
    EXPECT_EQ(rules_->init(protocolFTP, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(rules_->init(protocolHTTP, sink_, nullptr, nullptr), E_INVALIDARG);
    BYTE buffer[4];
    ULONG length = sizeof buffer;
    // Before init both directions refuse, each with its own code.
    EXPECT_EQ(rules_->nextBlockOut(0, &length, buffer), E_UNEXPECTED);
    EXPECT_EQ(rules_->nextBlockIn(1, 1, buffer, VARIANT_FALSE), RULES_E_INTERNAL);
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(Flags(), static_cast<ULONG>(vstateInitialized | vstateTypeCheck));
    EXPECT_EQ(Init(), RULES_E_INTERNAL);
    EXPECT_EQ(rules_->getState(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(rules_->shutdown(), S_OK);
    // Shutdown clears every flag and the scanner registration, which is what lets the next Init
    // succeed.
    EXPECT_EQ(Flags(), 0u);
    EXPECT_EQ(scanner_->Registered(), 0u);
    EXPECT_EQ(Init(), S_OK);
    // Without a scanner that is ready: no rules object, the filter passes everything.
    EXPECT_EQ(rules_->shutdown(), S_OK);
    watchdog_->scannerAnswer = WDOG_E_NOTREADY;
    EXPECT_EQ(Init(), E_FAIL);
    EXPECT_EQ(Flags(), 0u);
}

TEST_F(CRulvaneTest, AllButTheThresholdGoesOnWhileTheTransferArrives)
{
    SetFtpThreshold(cfg_, 1);  // 1024 bytes
    ASSERT_EQ(Init(), S_OK);
    const std::string data = CleanBody(5000);
    // 1000 bytes are below the threshold of 1024, so nothing may leave and the sink hears nothing.
    ASSERT_EQ(In(data.substr(0, 1000)), S_OK);
    HRESULT answer = S_OK;
    EXPECT_EQ(Out(&answer), "");
    EXPECT_EQ(answer, RULES_E_NODATA);
    EXPECT_TRUE(sink_->States().empty());
    ASSERT_EQ(In(data.substr(1000, 3000)), S_OK);
    // Told once that output is ready.
    ASSERT_EQ(sink_->States().size(), 1u);
    EXPECT_NE(sink_->States()[0] & vstateDataReady, 0u);
    // The earlier output has not been pulled yet, so more data brings no second announcement.
    ASSERT_EQ(In(data.substr(4000, 100)), S_OK);
    EXPECT_EQ(sink_->States().size(), 1u);
    std::string received = Out(&answer);
    EXPECT_TRUE(received == data.substr(0, 4100 - 1024));
    EXPECT_EQ(answer, RULES_E_NODATA);

    // The last block: everything is held for the scan, which never cures.
    ASSERT_EQ(In(data.substr(4100), true), S_OK);
    ASSERT_EQ(scanner_->ScanCount(), 1u);
    EXPECT_EQ(scanner_->Scans()[0].option, static_cast<ULONG>(scanNoCure));
    EXPECT_EQ(Out(&answer), "");
    EXPECT_EQ(answer, RULES_E_NODATA);

    const size_t told = sink_->States().size();
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    EXPECT_EQ(sink_->States().size(), told + 1);
    received += Out(&answer);
    EXPECT_TRUE(received == data);
    EXPECT_EQ(answer, RULES_S_ENDOFDATA);
    // The end of the data is a lasting answer: pulling again repeats it.
    EXPECT_EQ(Out(&answer), "");
    EXPECT_EQ(answer, RULES_S_ENDOFDATA);
}

TEST_F(CRulvaneTest, ATransferWithinTheThresholdWaitsForTheVerdict)
{
    SetFtpThreshold(cfg_, 1);
    ASSERT_EQ(Init(), S_OK);
    // Exactly the threshold: 1024 received less 1024 held leaves nothing to pass on early.
    const std::string data = CleanBody(1024);
    ASSERT_EQ(In(data), S_OK);
    HRESULT answer = S_OK;
    EXPECT_EQ(Out(&answer), "");
    ASSERT_EQ(In("", true), S_OK);
    EXPECT_EQ(Out(&answer), "");
    // A result of not scanned releases the transfer just as a clean one does.
    ASSERT_EQ(scanner_->Verdict(0, sresultNonScanned), S_OK);
    EXPECT_TRUE(Out(&answer) == data);
    EXPECT_EQ(answer, RULES_S_ENDOFDATA);
}

TEST_F(CRulvaneTest, VerdictsThatWithholdTheTransfer)
{
    struct Case {
        ScanningResultT result;
        ULONG flag;
    } const cases[] = {{sresultInfected, vstateInfected},
                       {sresultUnknown, vstateScanError},
                       {sresultCurred, vstateScanError},  // a transfer is never cured
                       {static_cast<ScanningResultT>(99), vstateScanError}};
    for (const Case& c : cases) {
        // The first round shuts down an object that was not yet initialised, which must also
        // answer S_OK.
        ASSERT_EQ(rules_->shutdown(), S_OK);
        ASSERT_EQ(Init(), S_OK);
        ASSERT_EQ(In(CleanBody(20000)), S_OK);
        const std::string early = Out();
        ASSERT_EQ(In("", true), S_OK);
        const size_t told = sink_->States().size();
        // The scanner is shared by all rounds and keeps its earlier scans, so the newest one is
        // the last index.
        ASSERT_EQ(scanner_->Verdict(scanner_->ScanCount() - 1, c.result, u"Test.Virus"), S_OK);
        ASSERT_EQ(sink_->States().size(), told + 1) << c.result;
        EXPECT_NE(sink_->States().back() & c.flag, 0u) << c.result;
        EXPECT_EQ(Flags() & vstateDataReady, 0u);
        HRESULT answer = S_OK;
        EXPECT_EQ(Out(&answer), "") << c.result;
        EXPECT_EQ(answer, RULES_E_NODATA) << c.result;  // never the end of the data
        // This test sets no threshold, and 8192 bytes are held: 20000 - 8192 = 11808 had already
        // gone out before the verdict.
        EXPECT_EQ(early.size(), 20000u - 8192u);
    }
}

TEST_F(CRulvaneTest, OnlyTheVerdictOfItsOwnScanCounts)
{
    ASSERT_EQ(Init(), S_OK);
    const std::string data = CleanBody(3000);
    ASSERT_EQ(In(data, true), S_OK);
    const fakes::ScanCall scan = scanner_->Scans()[0];
    GUID other{};
    CoCreateGuid(&other);
    // Another object, another task: neither releases the transfer.
    EXPECT_EQ(scanner_->VerdictFor(scan.taskId, other, sresultClean), S_OK);
    EXPECT_EQ(scanner_->VerdictFor(other, scan.objectId, sresultClean), S_OK);
    HRESULT answer = S_OK;
    EXPECT_EQ(Out(&answer), "");
    // A verdict with a foreign id is ignored rather than counted as a failed scan.
    EXPECT_EQ(Flags() & vstateScanError, 0u);
    ASSERT_EQ(scanner_->Verdict(0, sresultInfected, u"V"), S_OK);
    // A second verdict for the same scan changes nothing.
    ASSERT_EQ(scanner_->Verdict(0, sresultClean), S_OK);
    EXPECT_EQ(Out(&answer), "");
    EXPECT_NE(Flags() & vstateInfected, 0u);
}

TEST_F(CRulvaneTest, SkippedTypesTrustedServersAndAFullQueuePassUnscanned)
{
    SkipType(cfg_, otypeGif, true);
    TrustHttpServer(cfg_, "192.0.2.99");  // an HTTP entry: not for FTP
    ASSERT_EQ(Init(), S_OK);
    // A skipped type: answered S_FALSE, nothing stored.
    EXPECT_EQ(In("GIF89a" + CleanBody(100)), S_FALSE);
    EXPECT_EQ(StoreObjects(), 0u);
    EXPECT_EQ(scanner_->ScanCount(), 0u);

    // An empty first block uses the type test up: a GIF after it is kept.
    ASSERT_EQ(rules_->shutdown(), S_OK);
    ASSERT_EQ(Init(), S_OK);
    ASSERT_EQ(In(""), S_OK);
    ASSERT_EQ(In("GIF89a" + CleanBody(100), true), S_OK);
    EXPECT_EQ(scanner_->ScanCount(), 1u);

    // A full queue: the transfer passes.
    ASSERT_EQ(rules_->shutdown(), S_OK);
    scanner_->AnswerScans(SCAN_E_QUEUEFULL);
    ASSERT_EQ(Init(), S_OK);
    const std::string data = CleanBody(500);
    ASSERT_EQ(In(data, true), S_OK);
    HRESULT answer = S_OK;
    // 500 bytes are under the amount normally held, so their arrival without a verdict shows that
    // the full queue released them.
    EXPECT_TRUE(Out(&answer) == data);
    EXPECT_EQ(answer, RULES_S_ENDOFDATA);

    // A scan that cannot start is the answer of the last block.
    ASSERT_EQ(rules_->shutdown(), S_OK);
    scanner_->AnswerScans(E_FAIL);
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(In(data, true), E_FAIL);
    EXPECT_NE(Flags() & vstateScanError, 0u);
    EXPECT_EQ(Out(&answer), "");
    // Shutdown comes first because the refused transfer may still be stored until then; afterwards
    // the store must be empty.
    ASSERT_EQ(rules_->shutdown(), S_OK);
    EXPECT_EQ(StoreObjects(), 0u);
}

TEST_F(CRulvaneTest, ATrustedFtpServerIsNotScanned)
{
    TrustFtpServer(cfg_, "192.0.2.21");
    // The trusted entry holds the bare address while the filter passes address and port, so the
    // port must be split off before the comparison.
    ASSERT_EQ(Init(u"192.0.2.21:21"), S_OK);
    const std::string data = CleanBody(20000);
    ASSERT_EQ(In(data, true), S_OK);
    EXPECT_EQ(scanner_->ScanCount(), 0u);
    HRESULT answer = S_OK;
    EXPECT_TRUE(Out(&answer) == data);
    EXPECT_EQ(answer, RULES_S_ENDOFDATA);
}

}  // namespace
