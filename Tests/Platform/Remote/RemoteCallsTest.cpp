// Calls between processes, against a real server process started by
// activation in the test's own machine root: verdicts reported on the
// client's sink through the client's own object store, disconnection and a
// dead server, a refused caller, malformed frames, a client lost with proxies
// held, marshalled streams and the global interface table.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "Platform/Remote/Remote.h"
#include "RemoteServerFixture.h"

using namespace remotetest;

namespace {

class RemoteCallsTest : public RemoteServerTest {};

// One scan: the content placed in the client's store and the verdict its sink must receive. A
// clean object has an empty virus name.
struct ScanCase {
    const char* name;
    std::string content;
    ScanningResultT result;
    std::u16string virusName;
};

// Calls run both ways here: the test calls the server's scanner, and the server calls back into
// the sink and the store, which live in this process.
TEST_F(RemoteCallsTest, VerdictsReachTheClientsSinkThroughItsOwnObjectStore)
{
    const ScanCase cases[] = {
        {"eicar", std::string("prefix ") + kEicar, sresultInfected, kEicarName},
        {"clean", "just some text", sresultClean, u""},
    };
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    // The test keeps its own reference on the sink and the store until the last two lines, so both
    // outlive whatever the server holds on them.
    auto* sink = new fakes::FakeScannerSink;
    auto* store = new fakes::FakeObjectStore(fakes::StoreOptions{.folder = root_ / "store"});
    GUID client{};
    // The returned id ties later scans to this sink: scanEx() takes it, and so does
    // unregisterScannerClient().
    ASSERT_EQ(scanner->registerScannerClient(sink, &client), S_OK);
    size_t expected = 0;
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        GUID object{};
        ASSERT_EQ(store->createObject(0, &object), S_OK);
        // The content must be in place before scanEx(), since the server may read the object as
        // soon as the scan is requested.
        store->Put(object, c.content);
        GUID task{};
        ASSERT_EQ(scanner->scanEx(store, client, object, scanNoCure, &task), S_OK);
        // The verdict comes through the sink, not as a result of scanEx(), so it has to be waited
        // for. The count goes to 1 for the first case and 2 for the second; with one scan at a
        // time, the last verdict belongs to this case.
        ASSERT_TRUE(sink->WaitForCount(++expected, std::chrono::milliseconds(kWaitMs)));
        const fakes::Verdict verdict = sink->Verdicts().back();
        EXPECT_EQ(verdict.task, task);
        EXPECT_EQ(verdict.object, object);
        EXPECT_EQ(verdict.result, c.result);
        EXPECT_EQ(verdict.virusName, c.virusName);
    }
    // The server read each object through the store that lives here.
    EXPECT_GE(store->Calls("getObjectInfo"), 2);
    ULONG viruses = 0, year = 0, month = 0, day = 0;
    EXPECT_EQ(scanner->getBasesInfo(&viruses, &year, &month, &day), S_OK);
    EXPECT_EQ(viruses, 4242u);
    EXPECT_EQ(day, 17u);
    EXPECT_EQ(scanner->unregisterScannerClient(client), S_OK);
    scanner->Release();
    // Releasing the last proxy releases the server's scanner, and it ends.
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
    // Checked after the server has ended and before the test drops its own references on the sink
    // and the store.
    EXPECT_EQ(platform::remote::ImportedProxyCount(), 0u);
    // The server's references on our sink and store went with it.
    EXPECT_EQ(platform::remote::ExportedObjectCount(), 0u);
    sink->Release();
    store->Release();
}

// Tells two failures apart: RPC_E_DISCONNECTED while the process lives but has cut off its object,
// and kServerUnavailable once the process is gone.
TEST_F(RemoteCallsTest, StoppedServerCutsItsClientsAndADeadOneIsUnavailable)
{
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    ScannerStatusT status = sstatusUnknown;
    // A status other than the initial sstatusUnknown shows that the value read back came from the
    // server.
    ASSERT_EQ(scanner->setStatus(sstatusUpdate), S_OK);
    ASSERT_EQ(scanner->getStatus(&status), S_OK);
    EXPECT_EQ(status, sstatusUpdate);

    ASSERT_EQ(scanner->stop(), S_OK);  // disconnects itself before it answers
    EXPECT_EQ(scanner->getStatus(&status), RPC_E_DISCONNECTED);
    // The second call checks that the first failure did not change the state of the proxy: the
    // answer stays the same.
    EXPECT_EQ(scanner->getStatus(&status), RPC_E_DISCONNECTED);
    ASSERT_EQ(kill(serverPid(), SIGTERM), 0);
    // The end must be awaited before the next call; a server still shutting down could give a
    // different answer.
    ASSERT_TRUE(ProcessEnds(serverPid(), kWaitMs));
    EXPECT_EQ(scanner->getStatus(&status), kServerUnavailable);
    EXPECT_EQ(scanner->isReady(), kServerUnavailable);
    // Releasing a proxy must also work with no server left to tell, and still bring the local
    // count back to zero.
    scanner->Release();
    EXPECT_EQ(platform::remote::ImportedProxyCount(), 0u);
}

TEST_F(RemoteCallsTest, CallerThatTheAccessListDoesNotAdmitIsRefused)
{
    // A class id of its own, so the guarded server is started instead of the one the other tests
    // activate.
    registerServer(CLSID_GuardedScanner, "--guarded --pid " + pidFile_);
    IScannerMgr* scanner = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_GuardedScanner, nullptr, CLSCTX_LOCAL_SERVER, IID_IScannerMgr,
                               reinterpret_cast<void**>(&scanner)),
              E_ACCESSDENIED);
    EXPECT_EQ(scanner, nullptr);
    EXPECT_TRUE(eventLogged(10016));
}

// Each case opens a raw socket beside the scanner's connection, sends bytes that must be rejected,
// and expects the server to hang up without a reply.
TEST_F(RemoteCallsTest, MalformedFramesCloseTheirConnectionOnly)
{
    IScannerMgr* scanner = activate();
    ASSERT_NE(scanner, nullptr);
    const std::string endpoint = classEndpoint();

    // The fields fall on their natural boundaries, so the struct has no padding: 4 + 2 + 2 + 4 + 4
    // + 8 = 24 bytes, sent just as they lie in memory.
    struct Header {
        uint32_t magic;
        uint16_t version;
        uint16_t type;
        uint32_t length;
        uint32_t reserved;
        uint64_t callId;
    };
    std::string truncated(sizeof(Header) + 28 + 3, '\0');  // a class request cut short
    // The length counts only what follows the header: 31 bytes here, and all 31 are sent. The
    // frame is therefore complete, and what fails is the decoding of its arguments.
    Header request{0x43524255u, 1, 2, 28 + 3, 0, 1};
    std::memcpy(truncated.data(), &request, sizeof request);
    const uint32_t getClassObject = 1;
    // Fills body bytes 24 to 27, which leaves three zero bytes (28 to 30) for everything that
    // should follow.
    std::memcpy(truncated.data() + sizeof(Header) + 24, &getClassObject, 4);
    // Only the header is sent. The server has to refuse on the announced length alone; if it
    // waited for the body, the poll below would time out.
    Header oversized{0x43524255u, 1, 2, 0x7FFFFFFFu, 0, 1};
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a frame", std::string(64, 'x')},
        {"oversized", std::string(reinterpret_cast<const char*>(&oversized), sizeof oversized)},
        {"arguments that do not decode", truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Without MSG_NOSIGNAL, a connection the server has already closed would raise SIGPIPE and
        // end the whole test program instead of failing this assertion.
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        pollfd entry{fd, POLLIN, 0};
        // poll() reports a hang-up as well as data, so this wait is bounded and the recv() after
        // it does not block.
        ASSERT_EQ(poll(&entry, 1, kWaitMs), 1);
        char byte = 0;
        EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed (or reset) without a reply
        close(fd);
    }
    EXPECT_TRUE(eventLogged(10028));
    // The well-behaved connection goes on.
    ScannerStatusT status = sstatusUnknown;
    EXPECT_EQ(scanner->getStatus(&status), S_OK);
    scanner->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(RemoteCallsTest, LostClientConnectionReleasesItsStubs)
{
    std::string output;
    // The command returns when the client has exited, so its connection is already lost when the
    // wait for the server begins.
    ASSERT_EQ(testsupport::RunCommand(testsupport::HelperPath("remote_test_client"), &output), 0);
    EXPECT_EQ(output, "held\n");
    // The client left holding a scanner: the server ends only when the lost
    // connection's references have been released.
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(RemoteCallsTest, MarshalledStreamAndGlobalTableCarryAProxyAcrossProcessesAndThreads)
{
    const std::string published = root_ / "scanner.objref";
    // Registers the class again with an option that makes the server write a marshalled reference
    // to its scanner into a file.
    registerServer(CLSID_FakeScanner, "--publish " + published + " --pid " + pidFile_);
    IScannerMgr* first = activate();
    ASSERT_NE(first, nullptr);
    const std::string bytes = testsupport::ReadFile(published);
    ASSERT_FALSE(bytes.empty());

    // Every call builds a new stream from the same bytes, so a second failure is due to the
    // reference and not to a stream already read. The seek is needed because writing leaves the
    // position at the end.
    auto unmarshal = [&bytes](IScannerMgr** scanner) {
        IStream* stream = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        const HRESULT hr = CoUnmarshalInterface(stream, IID_IScannerMgr, reinterpret_cast<void**>(scanner));
        stream->Release();
        return hr;
    };
    IScannerMgr* scanner = nullptr;
    ASSERT_EQ(unmarshal(&scanner), S_OK);
    IScannerMgr* again = nullptr;
    EXPECT_EQ(unmarshal(&again), RPC_E_INVALID_DATA);  // its one reference is taken

    IGlobalInterfaceTable* table = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(table->RegisterInterfaceInGlobal(scanner, IID_IScannerMgr, &cookie), S_OK);
    // The thread only records its outcome, and the assertions run after the join. E_FAIL stands
    // unless the thread gets as far as setting a result.
    HRESULT onOtherThread = E_FAIL;
    ULONG viruses = 0;
    std::thread([&] {
        IScannerMgr* fetched = nullptr;
        onOtherThread = table->GetInterfaceFromGlobal(cookie, IID_IScannerMgr, reinterpret_cast<void**>(&fetched));
        if (SUCCEEDED(onOtherThread)) {
            ULONG year = 0, month = 0, day = 0;
            onOtherThread = fetched->getBasesInfo(&viruses, &year, &month, &day);
            fetched->Release();
        }
    }).join();
    EXPECT_EQ(onOtherThread, S_OK);
    EXPECT_EQ(viruses, 4242u);
    // The table's registration, the table and both proxies must all be given up before the server
    // can be expected to end.
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
    table->Release();
    scanner->Release();
    first->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

TEST_F(RemoteCallsTest, ActivationNamesThisMachineOrFailsClearlyForAnother)
{
    char host[256] = {};
    // One byte less than the buffer, which starts zeroed, so the name stays terminated even if it
    // is cut.
    gethostname(host, sizeof host - 1);
    std::u16string thisMachine = platform::Widen(host);
    // The .invalid domain is reserved and never resolves, so no real host can answer.
    std::u16string otherMachine = u"no-such-machine.invalid";
    MULTI_QI result{&IID_IScannerMgr, nullptr, S_OK};
    COSERVERINFO other{0, otherMachine.data(), nullptr, 0};
    EXPECT_EQ(CoCreateInstanceEx(CLSID_FakeScanner, nullptr, CLSCTX_REMOTE_SERVER, &other, 1, &result),
              kServerUnavailable);
    COSERVERINFO local{0, thisMachine.data(), nullptr, 0};
    ASSERT_EQ(CoCreateInstanceEx(CLSID_FakeScanner, nullptr, CLSCTX_LOCAL_SERVER, &local, 1, &result), S_OK);
    // The cast is valid because the query asked for IID_IScannerMgr; the result structure carries
    // it as a plain IUnknown pointer.
    static_cast<IScannerMgr*>(result.pItf)->Release();
    EXPECT_TRUE(ProcessEnds(serverPid(), kWaitMs));
}

}  // namespace
