// The response head the web filter holds: status lines, heads split over
// blocks, the bound on its size, the read-out and the Content-Length line
// rewritten after a cure; and the parser over the real object store.
#include <gtest/gtest.h>

#include "Kernel/BusinessRules/WebFilter/ResponseHead.h"
#include "Kernel/BusinessRules/WebFilter/WebParser.h"
#include "WebFilterFixture.h"

using namespace webtest;

namespace {

HRESULT Append(ResponseHead& head, const std::string& bytes)
{
    return head.append(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
}

struct StatusCase {
    const char* bytes;
    HRESULT answer;
    int stage;
    LONG status;
};

class StatusLines : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLines, StatusIsReadAtItsPlace)
{
    ResponseHead head;
    EXPECT_EQ(Append(head, GetParam().bytes), GetParam().answer);
    EXPECT_EQ(head.stage(), GetParam().stage);
    EXPECT_EQ(head.status(), GetParam().status);
}

// Twelve bytes cover "HTTP/1.1 200", and the first case has eleven. In the HTTP/2 case offset 9
// falls on the last digit of 200, so "0 O" is read: that gives 0 and is accepted, while "abc" has
// no digit and is refused.
INSTANTIATE_TEST_SUITE_P(
    Heads, StatusLines,
    ::testing::Values(StatusCase{"HTTP/1.1 20", S_OK, ResponseHead::waitStatus, 0},  // shorter than 12: wait
                      StatusCase{"HTTP/1.0 200 OK\r\n\r\n", S_OK, ResponseHead::complete, 200},
                      StatusCase{"HTTP/1.1 404 Not Found\r\nA: b\r\n", S_OK, ResponseHead::waitEnd, 404},
                      StatusCase{"HTTP/2 200 OK what\r\n\r\n", S_OK, ResponseHead::complete, 0},  // read at offset 9
                      StatusCase{"HTTP/1.1 abc\r\n\r\n", E_INVALIDARG, ResponseHead::waitStatus, 0},
                      StatusCase{"HTML/1.1 200 OK\r\n\r\n", E_INVALIDARG, ResponseHead::waitStatus, 0}));

TEST(ResponseHeadTest, HeadSplitOverBlocksIsJoined)
{
    ResponseHead head;
    EXPECT_EQ(Append(head, "HTTP/1.1 200 OK\r\nX: y\r\n\r"), S_OK);
    EXPECT_EQ(head.stage(), ResponseHead::waitEnd);
    EXPECT_EQ(Append(head, "\nbody"), S_OK);
    EXPECT_EQ(head.stage(), ResponseHead::complete);
    EXPECT_EQ(head.headerLength(), 25u);
    EXPECT_EQ(head.splitBody(), "body");
    EXPECT_EQ(Append(head, "more"), E_UNEXPECTED);
}

TEST(ResponseHeadTest, HeadBeyondTheBoundIsRefused)
{
    const std::string start = "HTTP/1.1 200 OK\r\n";
    ResponseHead fits;
    // 17 bytes of start, kLimit - 25 of padding and 7 of ending come to kLimit - 1, just under the
    // bound.
    EXPECT_EQ(Append(fits, start + std::string(ResponseHead::kLimit - start.size() - 8, 'x') + ": y\r\n\r\n"), S_OK);
    EXPECT_EQ(fits.stage(), ResponseHead::complete);
    ResponseHead endless;
    HRESULT hr = S_OK;
    // Each round adds 1019 bytes and no blank line, so the head stays open until an append is
    // refused; the bound must be met within the hundred rounds.
    for (int i = 0; i < 100 && hr == S_OK; ++i) hr = Append(endless, start + std::string(1000, 'x') + "\r\n");
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // The end is there in the same block, but the head is 21 bytes over the bound: finding the end
    // does not excuse the size.
    ResponseHead late;
    EXPECT_EQ(Append(late, start + std::string(ResponseHead::kLimit, 'x') + "\r\n\r\n"),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
}

struct LengthCase {
    const char* head;
    const char* rewritten;
};

class ContentLengthRewrite : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ContentLengthRewrite, NewLengthReplacesTheValue)
{
    ResponseHead head;
    ASSERT_EQ(Append(head, GetParam().head), S_OK);
    head.splitBody();
    EXPECT_EQ(head.rewriteContentLength(900), S_OK);
    EXPECT_EQ(head.bytes(), GetParam().rewritten);
}

// The header name is matched in either case and kept as written, while the gap after the colon
// becomes one space. A head without the line keeps its bytes and still answers S_OK.
INSTANTIATE_TEST_SUITE_P(
    Cures, ContentLengthRewrite,
    ::testing::Values(LengthCase{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX: y\r\n\r\n",
                                 "HTTP/1.1 200 OK\r\nContent-Length: 900\r\nX: y\r\n\r\n"},
                      LengthCase{"HTTP/1.1 200 OK\r\ncontent-length:1000\r\n\r\n", "HTTP/1.1 200 OK\r\ncontent-length: 900\r\n\r\n"},
                      LengthCase{"HTTP/1.1 200 OK\r\nX: y\r\n\r\n", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n"}));

TEST(ResponseHeadTest, ReadOutGivesTheHeadInPieces)
{
    ResponseHead head;
    ASSERT_EQ(Append(head, "HTTP/1.1 200 OK\r\n\r\nbody"), S_OK);
    head.splitBody();
    std::string out;
    BYTE buffer[5];
    // The 19 bytes of the head leave in pieces of 5, 5, 5 and 4; the split-off body must not
    // follow them.
    for (;;) {
        ULONG size = sizeof buffer;
        const HRESULT hr = head.readOut(buffer, &size);
        if (hr != S_OK || size == 0) break;
        out.append(reinterpret_cast<char*>(buffer), size);
    }
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\n\r\n");
    ULONG size = sizeof buffer;
    EXPECT_EQ(head.readOut(buffer, &size), S_FALSE);
}

class WebParserStore : public WebFilterTest {
protected:
    void SetUp() override
    {
        WebFilterTest::SetUp();
        ASSERT_EQ(store_.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(parser_.attachStore(store_), S_OK);
    }
    void TearDown() override
    {
        // Reset first, so that whatever the parser holds of the store is gone before the store is
        // released and the base class ends COM.
        parser_.reset();
        store_.Release();
        WebFilterTest::TearDown();
    }
    HRESULT In(const std::string& bytes)
    {
        return parser_.nextBlockIn(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
    }
    // Unlike Drain it drops anything that comes with the ending answer. The seven-byte buffer
    // makes even a bare head take several reads.
    std::string All()
    {
        std::string all;
        for (;;) {
            BYTE buffer[7];
            ULONG size = sizeof buffer;
            const HRESULT hr = parser_.nextBlockOut(buffer, &size);
            if (hr != RULES_S_DATA) break;
            all.append(reinterpret_cast<char*>(buffer), size);
        }
        return all;
    }

    CComPtr<IObjectStore> store_;
    WebParser parser_;
};

// The head fills its block exactly, so the object is made while still empty and the type stays
// open. The seven bytes of the next block pass the six that are needed to judge it.
TEST_F(WebParserStore, HeadEndingWithItsBlockStillMakesTheObject)
{
    EXPECT_EQ(In("HTTP/1.1 200 OK\r\n\r\n"), RULES_S_HELD);
    EXPECT_EQ(StoredObjects(), 1u);
    EXPECT_FALSE(parser_.typeKnown());
    EXPECT_EQ(In("MZ-rest"), S_OK);
    EXPECT_EQ(parser_.type(), otypeExecutable);
    EXPECT_EQ(parser_.lastBlockIn(), S_OK);
    EXPECT_EQ(All(), "HTTP/1.1 200 OK\r\n\r\nMZ-rest");
}

TEST_F(WebParserStore, ResponseWithoutBodyReadsOutItsHeadThenEnds)
{
    EXPECT_EQ(In("HTTP/1.1 304 Not Modified\r\n\r\n"), RULES_S_HELD);
    EXPECT_EQ(parser_.lastBlockIn(), S_OK);
    // Only body bytes are counted here; the head does not go into this number.
    EXPECT_EQ(parser_.written(), 0u);
    EXPECT_EQ(All(), "HTTP/1.1 304 Not Modified\r\n\r\n");
    BYTE buffer[16];
    ULONG size = sizeof buffer;
    EXPECT_EQ(parser_.nextBlockOut(buffer, &size), RULES_S_ENDOFDATA);
}

// Two bytes are too few while more may follow, so the type stays open until lastBlockIn judges by
// what is there.
TEST_F(WebParserStore, ShortBodyGetsItsTypeAtItsEnd)
{
    EXPECT_EQ(In("HTTP/1.1 200 OK\r\n\r\nBM"), RULES_S_HELD);
    EXPECT_FALSE(parser_.typeKnown());
    parser_.lastBlockIn();
    EXPECT_EQ(parser_.type(), otypeBmp);
}

// The type is open at 3 bytes and settled at 6. Reading keeps its own place in the object: after
// the first drain it resumes at byte 6 and yields only the new bytes, while writing goes on at the
// end.
TEST_F(WebParserStore, ReadingAndWritingInterleave)
{
    EXPECT_EQ(In("HTTP/1.1 200 OK\r\n\r\nabc"), RULES_S_HELD);
    EXPECT_EQ(In("def"), S_OK);
    EXPECT_EQ(All(), "HTTP/1.1 200 OK\r\n\r\nabcdef");
    EXPECT_EQ(In("ghi"), S_OK);
    EXPECT_EQ(All(), "ghi");
    EXPECT_EQ(parser_.written(), 9u);
}

}  // namespace
