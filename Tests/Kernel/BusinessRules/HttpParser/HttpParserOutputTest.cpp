// The parser's behaviour over time: when bodies move into their objects, how
// heads go out in pieces, keep-alive heads, page replacement, error
// responses, re-chunking, tunnels and failures of the store.
#include <gtest/gtest.h>

#include "Platform/Base/Guid.h"
#include "Support/ParserHarness.h"

using namespace httptest;

namespace {

// It has no body, so copies can be joined to queue several requests for the responses to pair
// with. Host and path together give the address "h/" that the last test expects.
const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

// Hands over exactly one block, so a test decides itself where the boundaries fall. The last
// argument is -1 for the block that ends the direction and 0 otherwise. The result is the parser
// state, or a negative value after a store failure.
LONG in(HttpParserFacade& facade, const std::string& data, bool last = false)
{
    return facade.nextBlockIn(reinterpret_cast<const BYTE*>(data.data()), static_cast<ULONG>(data.size()),
                              last ? -1 : 0);
}

// Uses EXPECT because an ASSERT can't stand in a function that returns a value. After a failure
// the test goes on with a result that was not filled in.
HttpFileInfoT info(HttpParserFacade& facade, ULONG index)
{
    HttpFileInfoT result;
    EXPECT_EQ(facade.getFileInfo(index, &result), S_OK);
    return result;
}

// Sends 120000 body bytes in twelve blocks and records after each one how much has reached the
// body object. Bytes wait in the parser until enough have gathered or the body ends.
TEST(HttpParserBody, MovesIntoItsObjectAtTheThresholdsAndNotBeyondItsEnd)
{
    Connection c;
    in(*c.requests, kGet + kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 120000\r\n\r\n");
    const std::string block(10000, 'x');
    std::vector<ULONGLONG> received;
    for (int i = 0; i < 12; ++i) {
        std::string data = block;
        // The last body block also carries the whole next response, so the move has to stop at
        // byte 120000 and leave the rest to be parsed as a new head.
        if (i == 11) data += "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        in(*c.responses, data);
        received.push_back(info(*c.responses, 0).receivedLength);
    }
    // receivedLength counts moved bytes, not arrived ones: it stays 0 through 40000 bytes, jumps
    // to 50000 with the fifth block and to 100000 with the tenth. The twelfth moves the remaining
    // 20000 because the body is complete.
    std::vector<ULONGLONG> expected = {0, 0, 0, 0, 50000, 50000, 50000, 50000, 50000, 100000, 100000, 120000};
    EXPECT_EQ(received, expected);
    ASSERT_EQ(c.responses->getFileCount(), 2u);
    EXPECT_EQ(info(*c.responses, 0).state, fstateComplete);
    EXPECT_EQ(c.memory.content(info(*c.responses, 1).objectID), "ok");
}

TEST(HttpParserBody, LargeChunkIsMovedWholeAndTheNextSizeLineRead)
{
    for (Split split : {Split::whole, Split::random}) {
        Connection c;
        in(*c.requests, kGet);
        const std::string big(600000, 'c');
        feed(*c.responses,
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n927c0\r\n" + big + "\r\n3\r\nabc\r\n0\r\n\r\n", split,
             false);
        ASSERT_EQ(c.responses->getFileCount(), 1u) << splitName(split);
        HttpFileInfoT file = info(*c.responses, 0);
        EXPECT_EQ(file.state, fstateComplete);
        EXPECT_EQ(c.memory.content(file.objectID), big + "abc");
    }
}

// 5000000000 doesn't fit in 32 bits and would come out as 705032704 if any step narrowed it. Both
// the file info and the regenerated head are checked.
TEST(HttpParserBody, LengthsAbove4GiBStayWhole)
{
    Connection c;
    in(*c.requests, kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n" + std::string(60000, 'z'));
    HttpFileInfoT file = info(*c.responses, 0);
    EXPECT_EQ(file.expectedLength, 5000000000ull);
    EXPECT_EQ(file.state, fstatePartial);
    Drained out = drain(*c.responses);
    // The head takes 47 bytes, so 55 bytes show it whole with the first eight of the body.
    EXPECT_EQ(out.bytes.substr(0, 55), "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nzzzzzzzz");
    // Not outNoMessage: the message is still open and waits for the rest of its body.
    EXPECT_EQ(out.lastResult, outNoData);
}

TEST(HttpParserOutput, HeadLargerThanTheBufferGoesOutInPieces)
{
    Connection c;
    in(*c.requests, kGet);
    const std::string response = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'h') + "\r\nContent-Length: 3\r\n\r\nabc";
    in(*c.responses, response);
    std::vector<BYTE> buffer(16);
    ULONG length = 0;
    // The length goes in as the room in the buffer and comes back as the bytes written. With no
    // room the pull must not use up any of the head, which the complete drain below confirms.
    EXPECT_EQ(c.responses->nextBlockOut(buffer.data(), &length), outNoData) << "a pull that can write nothing";
    EXPECT_EQ(length, 0u);
    Drained out = drain(*c.responses, 16);
    EXPECT_EQ(out.bytes, response);
    EXPECT_EQ(out.messagesDone, 1);
    EXPECT_EQ(out.lastResult, outNoMessage);
}

// Covers the boundary where the head fills the buffer to the last byte. It must go out in one pull
// and still report more data, as the one body byte is left for the second.
TEST(HttpParserOutput, HeadOfExactlyTheBufferSizeGoesOutInOnePull)
{
    Connection c;
    in(*c.requests, kGet);
    const std::string head = "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 1\r\n\r\n";
    in(*c.responses, head + "x");
    std::vector<BYTE> buffer(head.size());
    ULONG length = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(c.responses->nextBlockOut(buffer.data(), &length), outMoreData);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), head);
    // The first pull overwrote length with what it wrote, so the room is set again before each
    // call.
    length = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(c.responses->nextBlockOut(buffer.data(), &length), outMessageDone);
    EXPECT_EQ(length, 1u);
}

// getKeepAliveHead hands out the status line and a field of its own before the body is released.
// No blank line follows, so the head stays open and the normal output continues it from the first
// stored field, without a second status line.
TEST(HttpParserOutput, KeepAliveHeadThenTheRestOfTheHead)
{
    Connection c;
    in(*c.requests, kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 2\r\n\r\nok");
    std::string status, header;
    ASSERT_EQ(c.responses->getKeepAliveHead(0, &status, &header), S_OK);
    EXPECT_EQ(status, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(header, "X-Info: file tested\r\n");
    EXPECT_EQ(drain(*c.responses).bytes, "Server: s\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(c.requests->getKeepAliveHead(0, &status, &header), E_FAIL) << "no response stream";
    EXPECT_EQ(c.responses->getKeepAliveHead(1, &status, &header), E_FAIL);
}

// Replaces a response by a page while nothing of it has been pulled. The status line already went
// out with the keep-alive head, so the replacement starts at its Content-Type field.
TEST(HttpParserOutput, ReplaceFileBeforeOutputAndRefusedAfterIt)
{
    Connection c;
    in(*c.requests, kGet + kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevilHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    std::string status, header;
    ASSERT_EQ(c.responses->getKeepAliveHead(0, &status, &header), S_OK);
    ASSERT_EQ(c.responses->replaceFile(0, "<p>blocked</p>"), S_OK);
    std::vector<BYTE> buffer(5);
    // Five bytes, "Conte", are enough to fix the head: from here on another page could no longer
    // match what was sent.
    ULONG length = 5;
    EXPECT_EQ(c.responses->nextBlockOut(buffer.data(), &length), outMoreData);
    EXPECT_EQ(c.responses->replaceFile(0, "late"), E_FAIL) << "part of the head went out";
    Drained out = drain(*c.responses);
    // The length 14 is that of the page. The second response follows unchanged, so the replacement
    // touches only its own file.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()) + out.bytes,
              "Content-Type: text/html\r\nConnection: close\r\nContent-Length: 14\r\n\r\n<p>blocked</p>"
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(c.responses->replaceFile(2, "x"), E_FAIL);
    EXPECT_EQ(c.requests->replaceFile(0, "x"), E_FAIL);
}

// A first request that is refused leaves no file, only the kept error. The request side can't
// output it, so the test passes it to the response side, where it becomes a complete file.
TEST(HttpParserOutput, RangeErrorResponseGoesOutWhole)
{
    Connection c;
    EXPECT_EQ(in(*c.requests, "GET / HTTP/1.1\r\nRange: bytes=1-\r\n\r\n"), pstateFatal);
    EXPECT_EQ(c.requests->getFileCount(), 0u);
    EXPECT_EQ(drain(*c.requests).bytes, "") << "the request side never outputs a response";
    EXPECT_EQ(c.requests->AddErrorResponse(c.requests->GetLastErrorResponse()), E_FAIL);
    EXPECT_EQ(c.responses->AddErrorResponse(nullptr), E_FAIL);
    EXPECT_EQ(c.responses->getFileCount(), 0u);
    ASSERT_EQ(c.responses->AddErrorResponse(c.requests->GetLastErrorResponse()), S_OK);
    ASSERT_EQ(c.responses->getFileCount(), 1u);
    EXPECT_EQ(info(*c.responses, 0).state, fstateComplete);
    // What the server may still send has no request to answer.
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.responses->getFileCount(), 1u);
    Drained out = drain(*c.responses);
    EXPECT_EQ(out.bytes, errorResponse(416));
    EXPECT_NE(out.bytes.find("HTTP/1.1 416 Requested Range Not Satisfiable\r\n"), std::string::npos);
    EXPECT_EQ(out.messagesDone, 1);
}

TEST(HttpParserOutput, RefusalAfterAnsweredRequestsGoesOutWithoutServerData)
{
    Connection c;
    in(*c.requests, kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
    // One request was accepted before, so the state is pstateErrorAnswered and not pstateFatal.
    EXPECT_EQ(in(*c.requests, "BREW / HTTP/1.1\r\n\r\n"), pstateErrorAnswered);
    // The owner gives the response side an empty block after such a block.
    in(*c.responses, "");
    ASSERT_EQ(c.responses->getFileCount(), 2u);
    // The answer was parsed before the refusal, so its head has no "Connection: Close", unlike in
    // the edge case where the refusal is known first.
    EXPECT_EQ(drain(*c.responses).bytes, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na" + errorResponse(405));
}

// Pulls output before the last chunk has arrived. The head then can't give a length, and once it
// is out, the rest of the message has to keep the chunked framing to its end.
TEST(HttpParserOutput, HeadBeforeTheLengthIsKnownKeepsChunkedFraming)
{
    Connection c;
    in(*c.requests, kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n");
    Drained first = drain(*c.responses);
    EXPECT_EQ(first.bytes, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n");
    in(*c.responses, "2\r\nef\r\n0\r\n\r\n");
    Drained rest = drain(*c.responses);
    EXPECT_EQ(rest.bytes, "2\r\nef\r\n0\r\n\r\n");
    EXPECT_EQ(rest.messagesDone, 1);
}

// HTTP/1.0 has no chunked coding, so the body goes out bare and the server's keep-alive becomes
// "Connection: close".
TEST(HttpParserOutput, TowardAnHttp10PeerTheBodyIsDelimitedByClosing)
{
    Connection c;
    in(*c.requests, "GET / HTTP/1.0\r\n\r\n");
    in(*c.responses, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n4\r\nabcd\r\n");
    Drained first = drain(*c.responses);
    EXPECT_EQ(first.bytes, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcd");
    in(*c.responses, "0\r\n\r\n");
    Drained rest = drain(*c.responses);
    EXPECT_EQ(rest.bytes, "");
    // The end of such a body has no bytes of its own; the result of the pull is all that tells the
    // caller about it.
    EXPECT_EQ(rest.lastResult, kHttpOutCut);
}

TEST(HttpParserOutput, ChunkedUploadIsReChunkedTowardTheServer)
{
    Connection c;
    in(*c.requests, "PUT /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    EXPECT_EQ(drain(*c.requests).bytes, "PUT /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    in(*c.requests, "0\r\n\r\n");
    EXPECT_EQ(drain(*c.requests).bytes, "0\r\n\r\n");
}

// After a 101 the bytes of both directions are no longer HTTP and must pass unchanged.
TEST(HttpParserOutput, AfterSwitchingProtocolsBothDirectionsAreRelayed)
{
    Connection c;
    const std::string upgrade = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    in(*c.requests, upgrade);
    EXPECT_EQ(drain(*c.requests).bytes, upgrade);
    // These frames arrive before the 101 and contain "GET x", which must not be taken for a
    // request. They are held and come out later, ahead of "more".
    const std::string clientFrames("\x81\x05hello GET x", 13);
    in(*c.requests, clientFrames);
    // The literal is split because "abc" are hexadecimal digits and would otherwise be read as
    // part of the \x03 escape.
    in(*c.responses, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x82\x03" "abc");
    EXPECT_EQ(drain(*c.responses).bytes, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x82\x03" "abc");
    in(*c.requests, "more");
    EXPECT_EQ(drain(*c.requests).bytes, clientFrames + "more");
    EXPECT_EQ(in(*c.requests, "", true), pstateFinished);
    // The relayed bytes form a file of their own after the upgrade request at index 0.
    EXPECT_EQ(info(*c.requests, 1).state, fstateComplete);
}

// With neither a length nor chunks, only the end of the direction completes the body. The address
// is made of the request's Host and path, without a scheme.
TEST(HttpParserInfo, OpenEndedUntilTheLastBlock)
{
    Connection c;
    in(*c.requests, "GET /a/b HTTP/1.1\r\nHost: www.example.test\r\n\r\n");
    EXPECT_EQ(in(*c.responses, "HTTP/1.1 200 OK\r\n\r\nbody"), pstateMessage);
    HttpFileInfoT file = info(*c.responses, 0);
    EXPECT_EQ(file.state, fstateOpenEnded);
    EXPECT_EQ(file.url, "www.example.test/a/b");
    EXPECT_EQ(in(*c.responses, "", true), pstateFinished);
    file = info(*c.responses, 0);
    EXPECT_EQ(file.state, fstateComplete);
    EXPECT_EQ(file.receivedLength, 4u);
    EXPECT_EQ(c.responses->closeFile(1), E_FAIL);
    EXPECT_EQ(c.responses->closeFile(0), S_OK);
    EXPECT_FALSE(c.memory.isOpen(file.objectID));
    // Closing the file doesn't lose the body: output opens the object again. The length is known
    // by now, so the head gets a Content-Length that the server never sent.
    EXPECT_EQ(drain(*c.responses).bytes, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody") << "reopened";
}

// Checks that a store failure is final: the block that meets it, a later one-byte block and the
// output side all return a negative value, even though the first piece was stored.
TEST(HttpParserStore, FailedWriteFailsTheConnection)
{
    Connection c;
    in(*c.requests, kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
    // The body's first piece is written, the second one is not.
    c.memory.writesBeforeFailure = 1;
    EXPECT_EQ(in(*c.responses, std::string(60000, 'b')), pstateMessage);
    LONG result = in(*c.responses, std::string(60000, 'b'));
    EXPECT_LT(result, 0);
    EXPECT_LT(in(*c.responses, "x"), 0);
    std::vector<BYTE> buffer(100);
    ULONG length = 100;
    EXPECT_LT(c.responses->nextBlockOut(buffer.data(), &length), 0);
    EXPECT_EQ(length, 0u);
}

TEST(HttpParserStore, FailedReadFailsTheOutput)
{
    Connection c;
    in(*c.requests, kGet);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    // Set only after parsing, so the failure can come from nothing but the pull.
    c.memory.failReads = true;
    std::vector<BYTE> buffer(100);
    ULONG length = 100;
    EXPECT_LT(c.responses->nextBlockOut(buffer.data(), &length), 0);
    EXPECT_EQ(length, 0u) << "never a length without bytes";
}

// The store is declared outside the inner block and so outlives the parsers. The count inside
// proves that there was something to remove.
TEST(HttpParserStore, DestroyingTheParsersEmptiesTheStore)
{
    MemoryFileStore store;
    {
        Connection c(&store);
        in(*c.requests, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");
        in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        EXPECT_GT(store.objectCount(), 0u);
    }
    EXPECT_EQ(store.objectCount(), 0u);
    EXPECT_EQ(store.openCount(), 0u);
}

TEST(HttpParserStore, BodyBytesAreWrittenOnceStraightFromTheBlocks)
{
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        Connection c;
        in(*c.requests, kGet);
        const std::string body(1000000, 'q');
        std::string response = "HTTP/1.1 200 OK\r\n";
        if (chunked) {
            response += "Transfer-Encoding: chunked\r\n\r\n";
            // 186a0 is 100000 in hexadecimal, so the body travels in ten chunks.
            for (size_t at = 0; at < body.size(); at += 100000) response += "186a0\r\n" + body.substr(at, 100000) + "\r\n";
            response += "0\r\n\r\n";
        } else {
            response += "Content-Length: 1000000\r\n\r\n" + body;
        }
        // Taken after the request, so that only writes for the response are counted.
        const size_t before = c.memory.bytesWritten();
        for (size_t at = 0; at < response.size(); at += 65536) in(*c.responses, response.substr(at, 65536));
        // A block that ends inside a size line keeps that line's start.
        EXPECT_LE(c.memory.bytesWritten() - before, body.size() + (chunked ? 10 * 8 : 0));
        HttpFileInfoT file = info(*c.responses, 0);
        EXPECT_EQ(file.state, fstateComplete);
        EXPECT_EQ(c.memory.content(file.objectID), body);
    }
}

// Many exchanges on one connection, output pulled as they arrive: the store
// holds what is under way, not the connection's history.
TEST(HttpParserStore, LongKeepAliveConnectionKeepsOnlyWhatIsUnderWay)
{
    Connection c;
    const std::string body(5000, 'b');
    const std::string request = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body;
    size_t most = 0, mostObjects = 0;
    for (int exchange = 0; exchange < 2000; ++exchange) {
        in(*c.requests, request);
        ASSERT_EQ(drain(*c.requests).bytes, request);
        // The response arrives in two blocks, the second one with the start
        // of nothing else.
        in(*c.responses, response.substr(0, 3000));
        in(*c.responses, response.substr(3000));
        ASSERT_EQ(drain(*c.responses).bytes, response);
        // Measured after both drains, so a body that is not let go adds to the next reading and
        // the maximum grows with the exchanges.
        most = std::max(most, c.memory.bytesStored());
        mostObjects = std::max(mostObjects, c.memory.objectCount());
    }
    EXPECT_EQ(c.requests->getFileCount(), 2000u);
    EXPECT_EQ(c.responses->getFileCount(), 2000u);
    // One exchange's bodies and what a block left unparsed, at most.
    EXPECT_LE(mostObjects, 4u);
    // About 10 KB, while the bodies of all 2000 exchanges would come to about 10 MB.
    EXPECT_LE(most, 2 * response.size() + request.size());
    // A file that went out is let go: complete, without a body object.
    HttpFileInfoT file = info(*c.responses, 0);
    EXPECT_EQ(file.state, fstateComplete);
    EXPECT_TRUE(IsEqualGUID(file.objectID, GUID_NULL));
    EXPECT_EQ(file.sentLength, file.receivedLength);
    // Closing a file that was let go still succeeds, but a new head or page is refused because
    // nothing of it is left to change.
    EXPECT_EQ(c.responses->closeFile(0), S_OK);
    std::string status, header;
    EXPECT_EQ(c.responses->getKeepAliveHead(0, &status, &header), E_FAIL);
    EXPECT_EQ(c.responses->replaceFile(0, "<p>page</p>"), E_FAIL);
}

// The response parser reads a request after it went out to the server: its
// method (a response to HEAD has no body) and its address.
TEST(HttpParserStore, ARequestIsKeptUntilItsResponseWentOut)
{
    Connection c;
    const std::string head = "HEAD /a/b HTTP/1.1\r\nHost: www.example.test\r\n\r\n";
    in(*c.requests, head + kGet);
    ASSERT_EQ(drain(*c.requests).bytes, head + kGet);
    // Finished right after the head: the parser still knows that the request was a HEAD, though it
    // has already gone out, and doesn't wait for 1234 bytes.
    EXPECT_EQ(in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"), pstateFinished);
    HttpFileInfoT file = info(*c.responses, 0);
    EXPECT_EQ(file.state, fstateComplete);
    EXPECT_EQ(file.url, "www.example.test/a/b");
    EXPECT_EQ(drain(*c.responses).bytes, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n");
    // The answered request is let go; the next one is still read.
    EXPECT_EQ(c.requests->parser().publishedMessage(0), nullptr);
    ASSERT_NE(c.requests->parser().publishedMessage(1), nullptr);
    in(*c.responses, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(info(*c.responses, 1).url, "h/");
    EXPECT_EQ(drain(*c.responses).bytes, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(c.requests->parser().publishedMessage(1), nullptr);
}

}  // namespace
