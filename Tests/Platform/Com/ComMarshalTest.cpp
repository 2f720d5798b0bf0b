// Interface pointers handed between threads: the global interface table and
// inter-thread marshalling streams.
#include <future>
#include <thread>

#include "ComTestSupport.h"

namespace {

using comtest::CLocalCounter;
using comtest::ComTest;

// Runs body on a new thread in the multithreaded apartment.
template <class F>
auto OnMtaThread(F body)
{
    // COM is initialized per thread, so both calls must run on the new one. Pointers that are
    // locals of body are released when it returns, before CoUninitialize. The launch policy
    // matters: a deferred call would run on the thread that calls get().
    return std::async(std::launch::async, [body] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        auto result = body();
        CoUninitialize();
        return result;
    });
}

TEST_F(ComTest, GlobalInterfaceTableHandsAnInterfaceToAnotherThread)
{
    CComPtr<IGlobalInterfaceTable> table;
    ASSERT_EQ(table.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(CLocalCounter::CreateInstance(&counter), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(table->RegisterInterfaceInGlobal(counter, IID_ITestCounter, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    counter.Release();  // the table keeps the object alive

    // Only the cookie crosses over; the thread obtains the table itself and asks it for the
    // interface.
    auto fetched = OnMtaThread([cookie] {
        CComPtr<IGlobalInterfaceTable> git;
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                         reinterpret_cast<void**>(&git));
        CComPtr<ITestCounter> there;
        // Stays 0 when the fetch fails, so the 101 expected below shows that both the fetch and
        // the call worked.
        LONG value = 0;
        if (SUCCEEDED(git->GetInterfaceFromGlobal(cookie, IID_ITestCounter, reinterpret_cast<void**>(&there))))
            there->Increment(&value);
        return value;
    });
    // get() waits for the thread, so the fetch is finished before the entry is revoked further
    // down.
    EXPECT_EQ(fetched.get(), 101);

    // The table is one per process: a second creation sees the same entry.
    CComPtr<IGlobalInterfaceTable> again;
    ASSERT_EQ(again.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(again.p, table.p);
    CComPtr<ITestKeeper> wrong;
    // The cookie is valid but the object lacks this interface, which gives a different error from
    // an unknown cookie.
    EXPECT_EQ(again->GetInterfaceFromGlobal(cookie, IID_ITestKeeper, reinterpret_cast<void**>(&wrong)),
              E_NOINTERFACE);
    // Revoking ends the cookie: a second revoke and a later fetch both report E_INVALIDARG.
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    CComPtr<ITestCounter> gone;
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_ITestCounter, reinterpret_cast<void**>(&gone)),
              E_INVALIDARG);
    EXPECT_EQ(table->RegisterInterfaceInGlobal(nullptr, IID_ITestCounter, &cookie), E_INVALIDARG);
}

TEST_F(ComTest, StreamCarriesAnInterfaceToAnotherThreadOnce)
{
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(CLocalCounter::CreateInstance(&counter), S_OK);
    // Held as a raw pointer because CoGetInterfaceAndReleaseStream gives up the stream's reference
    // itself; a smart pointer here would release it a second time.
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestCounter, counter, &stream), S_OK);
    counter.Release();
    // With the counter released, the unread packet is what keeps the object alive for the other
    // thread.
    EXPECT_EQ(platform::PendingMarshalCount(), 1u);

    auto used = OnMtaThread([stream] {
        CComPtr<ITestCounter> there;
        LONG value = 0;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_ITestCounter, reinterpret_cast<void**>(&there))))
            there->Increment(&value);
        return value;
    });
    EXPECT_EQ(used.get(), 101);
    // Reading the packet takes it off the pending count; the get() above makes sure that has
    // happened.
    EXPECT_EQ(platform::PendingMarshalCount(), 0u);
}

TEST_F(ComTest, StreamReleasedUnreadDropsItsReference)
{
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(CLocalCounter::CreateInstance(&counter), S_OK);
    // Counted while the counter exists, so live includes it. The count stays the same while the
    // stream holds the object and drops by one when the unread stream goes.
    const long live = platform::LiveComObjectCount();
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestCounter, counter, &stream), S_OK);
    counter.Release();
    EXPECT_EQ(platform::LiveComObjectCount(), live);
    stream->Release();
    EXPECT_EQ(platform::LiveComObjectCount(), live - 1);

    // A stream whose packet was read already carries nothing more.
    CComPtr<ITestCounter> second;
    ASSERT_EQ(CLocalCounter::CreateInstance(&second), S_OK);
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestCounter, second, &stream), S_OK);
    IStream* copy = nullptr;
    // Cloned before the read, so the copy still stands at the start of the packet. It is refused
    // all the same, because the packet can be used once across all copies.
    ASSERT_EQ(stream->Clone(&copy), S_OK);
    CComPtr<ITestCounter> first;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ITestCounter, reinterpret_cast<void**>(&first)), S_OK);
    CComPtr<ITestCounter> twice;
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(copy, IID_ITestCounter, reinterpret_cast<void**>(&twice)),
              RPC_E_INVALID_DATA);
    EXPECT_EQ(twice.p, nullptr);
    // The missing interface is found when the packet is made, not only when another thread reads
    // it.
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_ITestKeeper, second, &stream), E_NOINTERFACE);
}

TEST_F(ComTest, MemoryStreamReadsWritesAndSeeks)
{
    CComPtr<IStream> stream;
    // A null memory handle makes the stream allocate its own memory, and TRUE has it freed with
    // the last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG done = 0;
    ASSERT_EQ(stream->Write("hello world", 11, &done), S_OK);
    LARGE_INTEGER move{};
    // Five back from the end of 11 bytes is position 6, the start of "world".
    move.QuadPart = -5;
    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 6u);
    // Zeroed so that the 5 bytes read are followed by a terminator when the buffer is turned into
    // a string.
    char buffer[16] = {};
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &done), S_FALSE);  // short read
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::string(buffer), "world");
    // The read left the position at 11, so moving back 100 would go before the start and is
    // refused.
    move.QuadPart = -100;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    STATSTG stat{};
    // STATFLAG_NONAME leaves the name out, so there is no string for the caller to free.
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 11u);
    int notNull = 0;
    IStream* refused = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(&notNull, TRUE, &refused), E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
}

}  // namespace
