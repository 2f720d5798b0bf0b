// The FTP data buffer over a scripted object store: what may be given out
// while the transfer arrives, while it is held and after it is released; the
// object's life in the store; failures of the store; and transfers beyond
// 4 GiB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "Fakes/FakeObjectStore.h"
#include "Protocol/Protocol/FtpParser.h"
#include "TestRoot.h"

namespace {

using fakes::FakeObjectStore;

// Gives `count` letters of a repeating a to z pattern that begins at offset `from`, so Bytes(3,
// 25) is "zab". Data read from a wrong offset shows up as wrong letters, unless the offset is out
// by a multiple of 26.
std::string Bytes(size_t count, size_t from = 0)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + (from + i) % 26);
    return bytes;
}

// gtest builds a new fixture for each test, so no test sees another's objects, failures or call
// counts. The parser is declared after the store pointer and so is destroyed before it.
class FtpParserTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // Log() reads "rules.log" in the same root, so the name given here and the one there must
        // change together.
        ASSERT_EQ(CTracer::Init(platform::Widen(root_ / "rules").c_str(), TRACE_TO_FILE, u"UBRA"), S_OK);
        store_ = fakes::Make<FakeObjectStore>();
    }
    void TearDown() override { CTracer::Uninit(u"UBRA"); }

    // data() of an empty string is not null, so Write("") hands over a valid pointer with length
    // 0. Tests of a null buffer call the parser directly.
    HRESULT Write(const std::string& bytes, bool last = false)
    {
        return parser_.Write(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()), last);
    }
    // Reads up to `capacity` bytes; the answer in *hr.
    std::string Read(ULONG capacity, HRESULT* hr)
    {
        // The extra byte keeps data() from being null when the capacity is 0.
        std::vector<BYTE> buffer(capacity + 1);
        // Goes in as the room and comes back as the count of bytes read. Tests that expect ""
        // together with an error rely on the parser setting it to 0.
        ULONG length = capacity;
        *hr = parser_.Read(buffer.data(), &length);
        return std::string(buffer.begin(), buffer.begin() + length);
    }
    std::string ReadAll()
    {
        std::string all;
        // Stops at the first result other than S_OK and drops that result, so callers can compare
        // only the content. An S_OK that moved no bytes would keep the loop running.
        for (HRESULT hr = S_OK; hr == S_OK;) all += Read(4096, &hr);
        return all;
    }
    std::string Log() const { return testsupport::ReadFile(root_ / "rules.log"); }

    CComPtr<FakeObjectStore> store_;
    FtpParser parser_;
};

// Rows are filled by position in AllCombinations; the two ULONGs stand side by side, so swapping
// them would still compile.
struct Combination {
    ULONG threshold;
    ULONG written;
    bool readBefore;  // read everything available before the state is set
    bool complete;
    bool holding;
};

// Serves as the test's suffix as well as its printed value. It has to be unique for each row and
// hold only letters and digits, for example T8192W8193ReadHolding.
std::string Name(const Combination& c)
{
    return "T" + std::to_string(c.threshold) + "W" + std::to_string(c.written) + (c.readBefore ? "Read" : "") +
           (c.complete ? "Complete" : "") + (c.holding ? "Holding" : "");
}

void PrintTo(const Combination& c, std::ostream* os) { *os << Name(c); }

std::vector<Combination> AllCombinations()
{
    std::vector<Combination> all;
    // The sizes lie on both sides of the thresholds: with 8192 held back, 8192 written bytes offer
    // 0, 8193 offer 1 and 10000 offer 1808. In all 3 * 5 * 2 * 2 * 2 = 120 rows.
    for (ULONG threshold : {0u, 1u, 8192u})
        for (ULONG written : {0u, 1u, 8192u, 8193u, 10000u})
            for (bool readBefore : {false, true})
                for (bool complete : {false, true})
                    for (bool holding : {false, true}) all.push_back({threshold, written, readBefore, complete, holding});
    return all;
}

class AvailableBytes : public FtpParserTest, public ::testing::WithParamInterface<Combination> {};

TEST_P(AvailableBytes, FollowThresholdHoldingAndCompletion)
{
    const Combination& c = GetParam();
    ASSERT_EQ(parser_.Init(store_, c.threshold), S_OK);
    const std::string data = Bytes(c.written);
    // Also done for 0 bytes. The empty write must count as a first write, because the read below
    // expects E_NO_DATA_AVAILABLE and not the E_INVALIDARG of a read before any write.
    ASSERT_EQ(Write(data), S_OK);
    // While arriving, all but the last threshold bytes may go.
    const ULONG arriving = c.written > c.threshold ? c.written - c.threshold : 0;
    ASSERT_EQ(parser_.Available(), arriving);
    // How far the read position has moved; everything expected from here on is counted from it.
    const ULONG read = c.readBefore ? arriving : 0;
    if (c.readBefore) {
        ASSERT_EQ(ReadAll(), data.substr(0, arriving));
    }
    if (c.complete) {
        // An empty last block adds no bytes but ends the transfer, which releases the bytes kept
        // back by the threshold.
        ASSERT_EQ(Write("", true), S_OK);
    }
    parser_.SetHolding(c.holding);

    ULONGLONG expected = 0;
    // For 10000 written, threshold 8192 and 1808 already read, 8192 bytes are left: all of them
    // may go once complete, none before that. The comparison comes before the subtraction because
    // the counts are unsigned and would wrap. Holding gives 0 whatever the rest says.
    if (!c.holding) expected = c.complete ? c.written - read : (c.written - read > c.threshold ? c.written - read - c.threshold : 0);
    EXPECT_EQ(parser_.Available(), expected);
    EXPECT_EQ(parser_.GetState(), FtpParser::StateInitialized | (c.complete ? FtpParser::StateComplete : 0u) |
                                      (c.holding ? FtpParser::StateHolding : 0u));
    HRESULT hr = S_OK;
    // Asks for 10 bytes more than may go, so a parser that gave out kept-back bytes would return
    // too long a string. A short read is still S_OK.
    const std::string first = Read(static_cast<ULONG>(expected) + 10, &hr);
    if (expected == 0) {
        EXPECT_EQ(hr, FtpParser::E_NO_DATA_AVAILABLE);
        EXPECT_EQ(first, "");
    } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(first, data.substr(read, expected));
    }
    EXPECT_EQ(parser_.Available(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Combinations, AvailableBytes, ::testing::ValuesIn(AllCombinations()),
                         [](const auto& info) { return Name(info.param); });

TEST_F(FtpParserTest, ThresholdKeepsTheLastBytesUntilTheTransferIsComplete)
{
    ASSERT_EQ(parser_.Init(store_, 8192), S_OK);
    const std::string data = Bytes(10000);
    ASSERT_EQ(Write(data.substr(0, 6000)), S_OK);
    ASSERT_EQ(Write(data.substr(6000)), S_OK);
    // 10000 - 8192 = 1808: the threshold counts from the end of everything written, not from the
    // end of each block.
    EXPECT_EQ(parser_.Available(), 1808u);
    HRESULT hr = S_OK;
    EXPECT_EQ(Read(1000, &hr), data.substr(0, 1000));
    // Asks for 5000 but gets the 808 left of the 1808, starting where the first read stopped.
    EXPECT_EQ(Read(5000, &hr), data.substr(1000, 808));
    EXPECT_EQ(parser_.Available(), 0u);
    Read(10, &hr);
    EXPECT_EQ(hr, FtpParser::E_NO_DATA_AVAILABLE);
}

TEST_F(FtpParserTest, LastBlockClosesTheObjectForTheScannerAndAReadAfterItReopensIt)
{
    ASSERT_EQ(parser_.Init(store_, 8192), S_OK);
    const std::string data = Bytes(3000);
    ASSERT_EQ(Write(data, true), S_OK);
    const GUID id = parser_.ObjectID();
    // The last block makes the parser give up its handle, without which the exclusive open below
    // could not be expected to work.
    EXPECT_EQ(store_->OpenHandles(), 0u);
    EXPECT_EQ(store_->Content(id), data);

    // The scanner opens the held object exclusively while nothing is given out.
    parser_.SetHolding(true);
    ULONG scanner = 0;
    ASSERT_EQ(store_->openObject(id, accessXLock, &scanner), S_OK);
    HRESULT hr = S_OK;
    // While held, the answer has to be the plain "no data", as during a transfer, and not an error
    // from the store.
    Read(100, &hr);
    EXPECT_EQ(hr, FtpParser::E_NO_DATA_AVAILABLE);
    ASSERT_EQ(store_->closeObject(&scanner), S_OK);

    parser_.SetHolding(false);
    // The opens by the parser and by the scanner are already counted, so the test looks at the
    // difference.
    const int opens = store_->Calls("openObject");
    EXPECT_EQ(Read(1000, &hr), data.substr(0, 1000));
    EXPECT_EQ(store_->Calls("openObject"), opens + 1);
    EXPECT_EQ(store_->LastAccess(), accessXLock);
    EXPECT_EQ(ReadAll(), data.substr(1000));
    // ReadAll makes several reads, the last one without data, and all of them use the handle
    // opened by the first read.
    EXPECT_EQ(store_->Calls("openObject"), opens + 1);

    // No more data once the last block is in, also with the object open again.
    EXPECT_EQ(Write("more"), RULES_E_INTERNAL);
    // Close removes the object from the store as well. The id was copied earlier because
    // ObjectID() is GUID_NULL afterwards.
    parser_.Close();
    EXPECT_FALSE(store_->Exists(id));
    EXPECT_EQ(store_->OpenHandles(), 0u);
    EXPECT_EQ(parser_.GetState(), 0u);
    EXPECT_EQ(parser_.ObjectID(), GUID_NULL);
}

TEST_F(FtpParserTest, WriteAfterTheLastBlockFails)
{
    ASSERT_EQ(parser_.Init(store_, 0), S_OK);
    ASSERT_EQ(Write("abc", true), S_OK);
    EXPECT_EQ(Write("d"), RULES_E_INTERNAL);
    // Completion happens once; even an empty second last block is refused.
    EXPECT_EQ(Write("", true), RULES_E_INTERNAL);
    EXPECT_EQ(store_->Content(parser_.ObjectID()), "abc");
}

TEST_F(FtpParserTest, InitNeedsOneStoreWithItsStream)
{
    EXPECT_EQ(parser_.Init(nullptr, 10), RULES_E_INTERNAL);
    CComPtr<FakeObjectStore> streamless;
    streamless = fakes::Make<FakeObjectStore>(fakes::StoreOptions{.hasStream = false});
    // A refused Init leaves the state at 0, so the Init with a good store below still works.
    EXPECT_EQ(parser_.Init(streamless, 10), RULES_E_INTERNAL);
    EXPECT_EQ(parser_.GetState(), 0u);
    ASSERT_EQ(parser_.Init(store_, 10), S_OK);
    // A second Init without Close is refused and leaves the first one in force.
    EXPECT_EQ(parser_.Init(store_, 10), RULES_E_INTERNAL);
    EXPECT_EQ(parser_.GetState(), FtpParser::StateInitialized);
    // After Close the buffer can start again.
    parser_.Close();
    EXPECT_EQ(parser_.Init(store_, 10), S_OK);
}

TEST_F(FtpParserTest, CallsOutOfOrderOrWithoutABufferAreRefused)
{
    EXPECT_EQ(Write("abc"), RULES_E_INTERNAL);
    ASSERT_EQ(parser_.Init(store_, 0), S_OK);
    HRESULT hr = S_OK;
    Read(10, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);  // no object yet
    // A null buffer is refused here because the length is not 0; an empty last block may come with
    // a null pointer.
    EXPECT_EQ(parser_.Write(nullptr, 3, false), E_INVALIDARG);
    ASSERT_EQ(Write("abc"), S_OK);
    ULONG length = 3;
    EXPECT_EQ(parser_.Read(nullptr, &length), E_INVALIDARG);
    // The refused calls left no object of their own; the only one belongs to "abc".
    EXPECT_EQ(store_->ObjectCount(), 1u);
}

TEST_F(FtpParserTest, StoreFailuresWhileWriting)
{
    ASSERT_EQ(parser_.Init(store_, 0), S_OK);
    // An injected failure stays until it is set back to S_OK, so each step clears its own before
    // the next. Codes from createObject and Seek reach the caller unchanged, while a failed open
    // becomes RULES_E_INTERNAL and a failed stream write E_FAIL.
    store_->Fail("createObject", STG_E_MEDIUMFULL);
    EXPECT_EQ(Write("abc"), STG_E_MEDIUMFULL);
    EXPECT_NE(Log().find("can not create object"), std::string::npos) << Log();
    store_->Fail("createObject", S_OK);

    // An object that cannot be opened is deleted again.
    store_->Fail("openObject", STG_E_SHAREVIOLATION);
    EXPECT_EQ(Write("abc"), RULES_E_INTERNAL);
    EXPECT_EQ(store_->ObjectCount(), 0u);
    EXPECT_EQ(parser_.ObjectID(), GUID_NULL);
    store_->Fail("openObject", S_OK);

    // Works without a new Init: the two failures above leave the parser ready to create its
    // object.
    ASSERT_EQ(Write("abc"), S_OK);
    store_->Fail("Seek", STG_E_INVALIDHANDLE);
    EXPECT_EQ(Write("def"), STG_E_INVALIDHANDLE);
    store_->Fail("Seek", S_OK);
    store_->Fail("Write", STG_E_WRITEFAULT);
    EXPECT_EQ(Write("def"), E_FAIL);
    store_->Fail("Write", S_OK);
    store_->ShortWrites(true);
    // A short write counts as a failed block, with the same result as a write error.
    EXPECT_EQ(Write("def"), E_FAIL);
    store_->ShortWrites(false);
    // Failed blocks are not counted.
    EXPECT_EQ(parser_.Available(), 3u);
    store_->Fail("closeObject", E_UNEXPECTED);
    EXPECT_EQ(Write("", true), RULES_E_INTERNAL);
    // The transfer counts as complete even though closing the object failed.
    EXPECT_NE(parser_.GetState() & FtpParser::StateComplete, 0u);
}

TEST_F(FtpParserTest, StoreFailuresWhileReading)
{
    ASSERT_EQ(parser_.Init(store_, 0), S_OK);
    // The last block closes the object, so the first read has to open it again and meets the
    // injected failure.
    ASSERT_EQ(Write("abcdef", true), S_OK);
    HRESULT hr = S_OK;
    store_->Fail("openObject", STG_E_SHAREVIOLATION);
    EXPECT_EQ(Read(10, &hr), "");
    EXPECT_EQ(hr, RULES_E_INTERNAL);
    EXPECT_NE(Log().find("Can not open object"), std::string::npos) << Log();
    store_->Fail("openObject", S_OK);
    store_->Fail("Read", STG_E_READFAULT);
    EXPECT_EQ(Read(10, &hr), "");
    EXPECT_EQ(hr, RULES_E_INTERNAL);
    store_->Fail("Read", S_OK);
    store_->Fail("Seek", STG_E_INVALIDFUNCTION);
    Read(10, &hr);
    EXPECT_EQ(hr, RULES_E_INTERNAL);
    store_->Fail("Seek", S_OK);
    // Nothing was lost on the way.
    EXPECT_EQ(ReadAll(), "abcdef");
}

// With 32-bit counts a transfer of 4 GiB wraps: the buffer would offer the
// wrong amount and read the start of the object again.
TEST_F(FtpParserTest, TransferBeyondFourGibibytesNeitherWrapsNorRereads)
{
    CComPtr<FakeObjectStore> big;
    big = fakes::Make<FakeObjectStore>(fakes::StoreOptions{.synthetic = true});
    ASSERT_EQ(parser_.Init(big, 8192), S_OK);
    constexpr ULONG kBlock = 1u << 20;
    constexpr ULONGLONG kFourGiB = 1ull << 32;
    std::vector<BYTE> block(kBlock);
    // 4096 blocks of 1 MiB make 4 GiB; one more takes the total past 2^32.
    for (ULONGLONG i = 0; i < kFourGiB / kBlock + 1; ++i) ASSERT_EQ(parser_.Write(block.data(), kBlock, false), S_OK);
    // A 32-bit count would give only 1048576 - 8192 = 1040384 here.
    EXPECT_EQ(parser_.Available(), kFourGiB + kBlock - 8192);

    for (ULONGLONG i = 0; i < kFourGiB / kBlock; ++i) {
        // Set anew in every round, because Read overwrites it with the count it delivered.
        ULONG length = kBlock;
        ASSERT_EQ(parser_.Read(block.data(), &length), S_OK);
        ASSERT_EQ(length, kBlock);
    }
    EXPECT_EQ(parser_.Available(), kBlock - 8192u);
    ASSERT_EQ(parser_.Write(nullptr, 0, true), S_OK);
    EXPECT_EQ(parser_.Available(), kBlock);
    ULONG length = kBlock;
    // The position is now exactly 2^32. Cut to 32 bits it would be 0, and the start of the object
    // would come back.
    ASSERT_EQ(parser_.Read(block.data(), &length), S_OK);
    EXPECT_EQ(length, kBlock);
    // The written blocks were all zeros; the store answers with a pattern that depends on the
    // offset, which shows where the read took place.
    for (ULONG i = 0; i < fakes::kSyntheticFill; ++i)
        ASSERT_EQ(block[i], fakes::PatternAt(kFourGiB + i)) << "byte " << i;
    EXPECT_EQ(big->Length(parser_.ObjectID()), kFourGiB + kBlock);
    length = kBlock;
    EXPECT_EQ(parser_.Read(block.data(), &length), FtpParser::E_NO_DATA_AVAILABLE);
}

}  // namespace
