// The parser's input: the bytes kept in the raw stream and the block after
// them, read as one run; what is kept and what is dropped between blocks.
#include <gtest/gtest.h>

#include "Kernel/BusinessRules/HttpParser/HttpInput.h"
#include "Support/TestFileStores.h"

using namespace httptest;

namespace {

// Points into the given text. The input hands out pointers into its block, so the tests keep each
// block in a named string for as long as it is read.
const BYTE* bytes(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

// Reads the line that starts at an absolute position, with a limit of 10240 bytes, and checks the
// outcome. The text is returned as a copy, so it does not depend on the input's buffers
// afterwards.
std::string line(HttpInput& input, ULONGLONG at, size_t* consumed, HttpInput::LineResult expected)
{
    std::string_view view;
    EXPECT_EQ(input.ReadLine(at, 10240, &view, consumed), expected);
    return std::string(view);
}

// May return less than was asked for: the result is cut to the bytes that were really there, as at
// the end of the input.
std::string copy(HttpInput& input, ULONGLONG at, size_t count)
{
    std::string out(count, '\0');
    size_t got = 0;
    EXPECT_EQ(input.Copy(at, reinterpret_cast<BYTE*>(out.data()), count, &got), S_OK);
    out.resize(got);
    return out;
}

TEST(HttpInput, LineCutByTheBlockEndIsKeptAndReadWithTheNextBlock)
{
    MemoryFileStore store;
    HttpInput input(&store);
    const std::string first = "GET / HT", second = "TP/1.1\r\nHost: h\r\n";
    input.Begin(bytes(first), first.size());
    size_t consumed = 0;
    line(input, 0, &consumed, HttpInput::LineResult::notYet);
    // The argument is the first position still needed. With 0 all 8 bytes must be kept, since the
    // line has no end yet.
    ASSERT_EQ(input.Settle(0), S_OK);
    EXPECT_EQ(store.bytesWritten(), first.size()) << "only what is unparsed is written";
    input.Begin(bytes(second), second.size());
    EXPECT_EQ(input.End(), first.size() + second.size());
    EXPECT_EQ(line(input, 0, &consumed, HttpInput::LineResult::found), "GET / HTTP/1.1");
    // Counts the line end as well: 14 bytes of text and two for CR and LF, so the next line starts
    // at 16.
    EXPECT_EQ(consumed, 16u);
    EXPECT_EQ(line(input, 16, &consumed, HttpInput::LineResult::found), "Host: h");
    // Everything was parsed: nothing is kept, nothing more written.
    ASSERT_EQ(input.Settle(input.End()), S_OK);
    EXPECT_EQ(store.bytesWritten(), first.size());
    input.Begin(nullptr, 0);
    // Positions count from the start of the message and do not go back when bytes are dropped, so
    // the end stays at 25.
    EXPECT_EQ(input.End(), first.size() + second.size());
    const BYTE* data = nullptr;
    size_t got = 0;
    EXPECT_LT(input.Peek(0, 10, &data, &got), 0) << "dropped bytes are gone";
}

TEST(HttpInput, BytesInTheBlockAreHandedOutWhereTheyLie)
{
    MemoryFileStore store;
    HttpInput input(&store);
    const std::string kept = "abc", block = "defghij";
    input.Begin(bytes(kept), kept.size());
    ASSERT_EQ(input.Settle(1), S_OK);  // "bc" is kept, from position 1
    input.Begin(bytes(block), block.size());
    const BYTE* data = nullptr;
    size_t got = 0;
    // The block starts at position 3, behind "abc", so position 4 is its second byte and six bytes
    // follow from there.
    ASSERT_EQ(input.Peek(4, 100, &data, &got), S_OK);
    EXPECT_EQ(data, bytes(block) + 1) << "no copy of the block";
    EXPECT_EQ(got, block.size() - 1);
    // A run ends where the kept bytes end; the copy goes on into the block.
    ASSERT_EQ(input.Peek(1, 100, &data, &got), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), got), "bc");
    EXPECT_EQ(copy(input, 1, 5), "bcdef");
    // The input ends at position 10, so only two of the five bytes exist.
    EXPECT_EQ(copy(input, 8, 5), "ij");
}

TEST(HttpInput, KeptBytesBeforeTheTailInMemoryAreReadFromTheStore)
{
    MemoryFileStore store;
    HttpInput input(&store);
    const std::string kept = std::string(30000, 'a') + "line\r\n";
    input.Begin(bytes(kept), kept.size());
    ASSERT_EQ(input.Settle(0), S_OK);
    input.Begin(nullptr, 0);
    // The last bytes are in memory: read while the store cannot be read.
    store.failReads = true;
    size_t consumed = 0;
    EXPECT_EQ(line(input, 30000, &consumed, HttpInput::LineResult::found), "line");
    const BYTE* data = nullptr;
    size_t got = 0;
    EXPECT_LT(input.Peek(0, 10, &data, &got), 0) << "the first bytes come from the store";
    store.failReads = false;
    EXPECT_EQ(copy(input, 29998, 6), "aaline");
    EXPECT_EQ(copy(input, 0, 3), "aaa");
}

TEST(HttpInput, KeptBytesFarBehindTheirStartMoveToTheStreamsStart)
{
    MemoryFileStore store;
    HttpInput input(&store);
    std::string big(2u << 20, 'x');
    // Marks every 4096th byte with a changing letter, so that data moved to a wrong offset does
    // not compare equal.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    input.Begin(bytes(big), big.size());
    ASSERT_EQ(input.Settle(0), S_OK);
    // The stored size while all 2 MiB are kept. Adding "tail" behind them without reusing the
    // front would go beyond it.
    const size_t peak = store.bytesStored();
    const std::string more = "tail";
    input.Begin(bytes(more), more.size());
    // 1.5 MiB are no longer needed, the rest still is.
    const ULONGLONG keep = 3u << 19;
    ASSERT_EQ(input.Settle(keep), S_OK);
    EXPECT_LE(store.bytesStored(), peak) << "the raw stream does not grow behind what it keeps";
    input.Begin(nullptr, 0);
    EXPECT_EQ(input.End(), big.size() + more.size());
    // Position 1.5 MiB is mark 384, the letter "u". It must be found under its old position
    // although the bytes have moved in the store.
    EXPECT_EQ(copy(input, keep, 8192), big.substr(keep, 8192));
    EXPECT_EQ(copy(input, big.size() - 2, 6), big.substr(big.size() - 2) + "tail");
    // And it is kept right from there on.
    const std::string next = "!";
    input.Begin(bytes(next), next.size());
    // Settles once more after the move, one mark further on, to show that positions and stored
    // bytes still match when more is dropped and appended.
    ASSERT_EQ(input.Settle(keep + 4096), S_OK);
    input.Begin(nullptr, 0);
    EXPECT_EQ(copy(input, keep + 4096, 4), big.substr(keep + 4096, 4));
    EXPECT_EQ(copy(input, input.End() - 5, 5), "tail!");
}

TEST(HttpInput, FailedWriteOfWhatIsKeptIsReturned)
{
    MemoryFileStore store;
    HttpInput input(&store);
    // The very first write fails. Settling at 16 leaves "Ho" to be kept, so a write is needed; the
    // failure must be returned and also stay readable through lastError().
    store.writesBeforeFailure = 0;
    const std::string block = "GET / HTTP/1.1\r\nHo";
    input.Begin(bytes(block), block.size());
    EXPECT_LT(input.Settle(16), 0);
    EXPECT_LT(input.lastError(), 0);
}

}  // namespace
