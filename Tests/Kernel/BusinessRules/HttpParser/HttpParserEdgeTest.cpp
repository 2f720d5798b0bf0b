// The parser's edge cases as a table: each stream is fed whole, byte by byte
// and at random split points, and must give the same files, state and
// regenerated output every time.
#include <gtest/gtest.h>

#include "Support/ParserHarness.h"

using namespace httptest;

namespace {

// Picks the side under test: toServer feeds the input to the connection's request parser, toClient
// to its response parser.
enum class Dir { toServer, toClient };

// One row of the table. Rows are filled by position, so a new field belongs at the end and needs a
// default, or the existing rows shift. The two defaults let a row that ends without an error stop
// after its output.
struct EdgeCase {
    const char* name;
    Dir direction;
    std::string requests;  // fed whole to the request side first (for pairing)
    std::string input;
    // Goes in with the input and marks the end of the direction. OpenEndedEndsWithDirection needs
    // it, because a body with neither length nor chunks is complete only when its direction ends.
    bool last;
    // The result of feeding the input. In these rows pstateFatal means that the error came before
    // the side had any message, and pstateErrorAnswered that a message had been parsed or begun by
    // then.
    LONG state;
    // On the response side an error response added by the parser counts as a file too: two answers
    // and a 400 make 3. On the request side a refused request adds none.
    ULONG files;
    std::string output;
    // The result that ends the drain. It differs only where a response was cut after its head had
    // been accepted: that output stops without a last chunk and ends with kHttpOutCut.
    LONG lastPull = outNoMessage;
    LONG errorCode = 0;  // the last error response kept, 0 for none
};

const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
// Its 26 bytes match the chunk size 1a in ChunkExtensionAndTrailer: 1 * 16 + 10.
const std::string k26 = "abcdefghijklmnopqrstuvwxyz";
// More fields and longer ones than a record holds in its own room, the last
// one folded: the head outgrows it while being parsed.
const std::string kManyFields = [] {
    // Values grow from 9 to 108 bytes, so the head passes both the number and the length of fields
    // that fit. The text stops before the blank line, which lets the case append its
    // Content-Length and body.
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 1; i <= 12; ++i) head += "X-" + std::to_string(i) + ": " + std::string(i * 9, 'v') + "\r\n";
    return head + "Set-Cookie: " + std::string(300, 'c') + "\r\n more\r\n\tand more\r\n";
}();

// Builds the rows, and two orders in them matter. Responses pair with requests in sequence: in
// HeadKeepsLength the first answer belongs to a HEAD, so its 1234 announces no body and the next
// bytes start a new response. An interim 100 uses up no request. When a refused request follows
// the answered ones, the last real answer gets "Connection: Close" in place of its own Connection
// fields, and the error response comes after it.
std::vector<EdgeCase> Cases()
{
    // Expected outputs follow the regenerated head, not the input. A known length is written as
    // the last field, so LowerCaseLength has X: y before Content-Length: 2. A chunked body that
    // arrived whole is sent with its length, 5 for "hello", and loses chunk extensions and
    // trailers. One that was cut stays chunked and has no last chunk, so the receiver can tell
    // that it is incomplete. A 304 keeps its length, a 204 drops it, and a fold after a field that
    // is not stored goes with that field.
    return {
        {"GetWithoutBody", Dir::toServer, "", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", false, pstateFinished, 1,
         "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"EmptyLinesBeforeRequest", Dir::toServer, "", "\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", false,
         pstateFinished, 1, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"PipelinedInOneBlock", Dir::toServer, "",
         "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /g HTTP/1.1\r\n\r\n\r\nGET /h HTTP/1.0\r\n\r\n", false,
         pstateFinished, 3,
         "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /g HTTP/1.1\r\n\r\nGET /h HTTP/1.0\r\n\r\n"},
        {"LowerCaseLength", Dir::toServer, "", "POST / HTTP/1.1\r\ncontent-length: 2\r\nX: y\r\n\r\nhi", false,
         pstateFinished, 1, "POST / HTTP/1.1\r\nX: y\r\nContent-Length: 2\r\n\r\nhi"},
        {"MethodTokenKept", Dir::toServer, "", "GETX / HTTP/1.1\r\n\r\n", false, pstateFinished, 1,
         "GETX / HTTP/1.1\r\n\r\n"},
        {"ChunkedDecoded", Dir::toServer, "",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nA: b\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
         pstateFinished, 1, "POST / HTTP/1.1\r\nA: b\r\nContent-Length: 5\r\n\r\nhello"},
        {"ChunkExtensionAndTrailer", Dir::toServer, "",
         "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=v\r\n" + k26 + "\r\n0\r\nX-T: 1\r\n\r\n", false,
         pstateFinished, 1, "PUT / HTTP/1.1\r\nContent-Length: 26\r\n\r\n" + k26},
        {"ChunkDataBareLf", Dir::toServer, "",
         "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\n0\r\n\r\n", false, pstateFinished, 1,
         "PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"},
        {"TransferEncodingIdentity", Dir::toServer, "",
         "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nz", false, pstateFinished, 1,
         "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nz"},
        {"RepeatedFieldsKept", Dir::toClient, kGet,
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nVary: A\r\nvary: B\r\nContent-Length: 2\r\n\r\nok",
         false, pstateFinished, 1,
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nVary: A\r\nvary: B\r\nContent-Length: 2\r\n\r\nok"},
        {"FoldedContinuation", Dir::toClient, kGet, "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 0\r\n\r\n",
         false, pstateFinished, 1, "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 0\r\n\r\n"},
        {"FoldAfterUnstoredFieldDropped", Dir::toClient, kGet,
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n x\r\nA: b\r\n\r\n", false, pstateFinished, 1,
         "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 0\r\n\r\n"},
        {"HeadKeepsLength", Dir::toClient, "HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         pstateFinished, 2, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"NotModifiedAndNoContent", Dir::toClient, kGet + kGet,
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\nHTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
         false, pstateFinished, 2, "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
        {"InterimDoesNotTakeRequestsPlace", Dir::toClient, kGet + "HEAD / HTTP/1.1\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: "
         "5\r\n\r\n",
         false, pstateFinished, 3,
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\nContent-Length: "
         "5\r\n\r\n"},
        {"StrayLineEndsBetweenResponses", Dir::toClient, kGet + kGet,
         "HTTP/1.1 204 No Content\r\n\r\n\r\n\nHTTP/1.1 204 No Content\r\n\r\n", false, pstateFinished, 2,
         "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
        {"OpenEndedEndsWithDirection", Dir::toClient, "GET / HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nabcdef", true, pstateFinished, 1,
         "HTTP/1.0 200 OK\r\nServer: s\r\nContent-Length: 6\r\n\r\nabcdef"},
        {"TruncatedKeepsAnnouncedLength", Dir::toClient, kGet, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         pstateFinished, 1, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"TruncatedChunkedHasNoLastChunk", Dir::toClient, kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true, pstateFinished, 1,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
        {"CutInsideHeadIsDropped", Dir::toClient, kGet + kGet, "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nConte",
         true, pstateFinished, 1, "HTTP/1.1 204 No Content\r\n\r\n"},
        {"EndsInsideFirstLine", Dir::toServer, "", "GET / HTTP/1.1\r\n\r\nGET /abc HT", true, pstateFinished, 1,
         "GET / HTTP/1.1\r\n\r\n"},
        {"EndsBeforeClassified", Dir::toServer, "", "GET /", true, pstateFinished, 0, ""},
        {"UnknownMethodFirst", Dir::toServer, "", "PROPFIND / HTTP/1.1\r\n\r\n", false, pstateFatal, 0, "",
         outNoMessage, 405},
        {"StatusLineOnRequestStream", Dir::toServer, "", "HTTP/1.1 200 OK\r\n\r\n", false, pstateFatal, 0, "",
         outNoMessage, 400},
        {"RangeRefused", Dir::toServer, "", "GET / HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n", false, pstateFatal, 0, "",
         outNoMessage, 416},
        {"TransferCodingList", Dir::toServer, "", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
         pstateFatal, 0, "", outNoMessage, 501},
        {"TransferCodingRepeated", Dir::toServer, "",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", false, pstateFatal, 0,
         "", outNoMessage, 501},
        {"TransferCodingUnknown", Dir::toServer, "", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false,
         pstateFatal, 0, "", outNoMessage, 500},
        {"LengthsDisagree", Dir::toServer, "", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         false, pstateFatal, 0, "", outNoMessage, 400},
        {"LengthNotANumber", Dir::toServer, "", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", false, pstateFatal,
         0, "", outNoMessage, 400},
        {"LineTooLongRequest", Dir::toServer, "", "GET /" + std::string(11000, 'a'), false, pstateFatal, 0, "",
         outNoMessage, 400},
        {"SecondRequestRefused", Dir::toServer, "", kGet + "PROPFIND / HTTP/1.1\r\n\r\n", false, pstateErrorAnswered,
         1, kGet, outNoMessage, 405},
        {"RequestLineOnResponseStream", Dir::toClient, kGet, "GET / HTTP/1.1\r\n\r\n", false, pstateFatal, 1,
         errorResponse(500), outNoMessage, 500},
        {"StatusWithoutBlankAfterCode", Dir::toClient, kGet, "HTTP/1.1 200\r\n\r\n", false, pstateFatal, 1,
         errorResponse(500), outNoMessage, 500},
        {"LineTooLongResponse", Dir::toClient, kGet, "HTTP/1.1 200 OK\r\nX: " + std::string(11000, 'v'), false,
         pstateFatal, 1, errorResponse(500), outNoMessage, 500},
        {"BadChunkSizeCutsOpenResponse", Dir::toClient, kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n", false, pstateErrorAnswered, 1,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", kHttpOutCut, 500},
        {"ChunkDataWithoutLineEnd", Dir::toClient, kGet,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", false, pstateErrorAnswered, 1,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", kHttpOutCut, 500},
        {"ManyLongAndFoldedFieldsKept", Dir::toClient, kGet, kManyFields + "Content-Length: 2\r\n\r\nok", false,
         pstateFinished, 1, kManyFields + "Content-Length: 2\r\n\r\nok"},
        {"ClosingAnswerReplacesItsConnectionField", Dir::toClient, kGet + kGet + "HTTP/1.1 200 OK\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\nA: 1\r\nConnection: keep-alive\r\n"
         "B: 2\r\n folded\r\nconnection: x\r\nContent-Length: 1\r\n\r\nb",
         false, pstateErrorAnswered, 3,
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n folded\r\n"
         "Connection: Close\r\nContent-Length: 1\r\n\r\nb" +
             errorResponse(400),
         outNoMessage, 400},
        {"ErrorAfterAnswersIsAnsweredAfterThem", Dir::toClient, kGet + kGet + "HTTP/1.1 200 OK\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", false,
         pstateErrorAnswered, 3,
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: "
         "1\r\n\r\nb" +
             errorResponse(400),
         outNoMessage, 400},
    };
}

// Found by GoogleTest through the argument's namespace. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; the parameter pairs a row with a way of splitting its input.
class ParserEdge : public ::testing::TestWithParam<std::tuple<EdgeCase, Split>> {};

// Feeds the requests, then the input in the chosen split, and only then looks at files and output.
// The expected values don't depend on the split, so a difference between two splits of one row
// points to state lost at a block boundary.
TEST_P(ParserEdge, GivesTheSameFilesAndOutputAtEverySplit)
{
    const auto& [c, split] = GetParam();
    Connection connection;
    // The requests go in before any response, since a response is read according to the request it
    // answers. The direction is left open, so a toServer row can go on with its own input.
    feed(*connection.requests, c.requests, Split::whole, false);
    HttpParserFacade& facade = c.direction == Dir::toServer ? *connection.requests : *connection.responses;
    LONG state = feed(facade, c.input, split, c.last, 11);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(facade.getFileCount(), c.files);
    // Holds for cut and truncated messages as well: a body with 3 of 10 announced bytes is
    // complete once its direction has ended.
    for (ULONG i = 0; i < facade.getFileCount(); ++i) {
        HttpFileInfoT info;
        // Stops the test on failure, because info would not be filled in for the next check.
        ASSERT_EQ(facade.getFileInfo(i, &info), S_OK);
        EXPECT_EQ(info.state, fstateComplete) << "file " << i;
    }
    // Pulled only after the whole input is in. An earlier pull could send a head before its length
    // is known and change the framing from Content-Length to chunked.
    Drained out = drain(facade);
    EXPECT_EQ(out.bytes, c.output);
    EXPECT_EQ(out.lastResult, c.lastPull);
    // Null when no error was met, which the rows write as code 0.
    const HttpReasonT* error = facade.GetLastErrorResponse();
    EXPECT_EQ(error ? error->code : 0, c.errorCode);
    // Blocks after an error are ignored.
    if (c.state == pstateFatal || c.state == pstateErrorAnswered) {
        // A well-formed request is used on purpose: on a request side that still parsed, it would
        // add a file and change the count.
        EXPECT_EQ(feed(facade, kGet, Split::whole, false), c.state);
        EXPECT_EQ(facade.getFileCount(), c.files);
    }
}

// Crosses each row with the three splits, so one new row gives three tests.
INSTANTIATE_TEST_SUITE_P(Cases, ParserEdge,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Split::whole, Split::byteByByte, Split::random)),
                         [](const auto& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, and that limits what a row may be called.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    splitName(std::get<1>(info.param));
                         });

}  // namespace
