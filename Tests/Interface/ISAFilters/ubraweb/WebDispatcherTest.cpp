// The dispatcher's tables: every answer of the scan context to a raw block,
// the end of a request, a known infected URL, failed writes, the request
// record's server variables, and the filter lock left while a verdict is
// awaited. The scan context is a mock; the proxy's side is a fake filter
// context that records what is written and disabled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "Interface/ISAFilters/ubraweb/WebDispatcher.h"
#include "TestRoot.h"

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

namespace {

// What the proxy would be: server variables, the bytes the filter writes,
// the notifications it turns off.
struct FakeProxy {
    // Zeroed, so pFilterContext starts as null and the dispatcher has to make a scan context at
    // the first notification.
    HTTP_FILTER_CONTEXT context{};
    // REMOTE_ADDR has leading blanks on purpose: the request record is expected to hold the
    // address without them.
    std::map<std::string, std::string> variables{{"LOGON_USER", ""}, {"REMOTE_ADDR", "  10.1.2.3"},
                                                 {"REMOTE_HOST", "10.1.2.3"}, {"URL", "http://example.org/a"}};
    std::string written;
    DWORD writeError = 0;  // the socket error of every write; 0: writes succeed
    DWORD disabled = 0;
    std::vector<DWORD> disableCalls;

    // The callbacks are lambdas without captures, because the context holds plain function
    // pointers; they find their object through ServerContext. That pointer is this object's
    // address, so a FakeProxy must not be copied or moved.
    FakeProxy()
    {
        context.cb = sizeof context;
        context.ServerContext = this;
        context.GetServerVariable = [](HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPVOID buffer, LPDWORD size) -> BOOL {
            auto* self = static_cast<FakeProxy*>(pfc->ServerContext);
            auto it = self->variables.find(name);
            if (it == self->variables.end()) {
                SetLastError(ERROR_INVALID_INDEX);
                return FALSE;
            }
            // Sizes count the terminating zero. A value of 1024 characters therefore needs 1025
            // bytes; a smaller buffer gets the needed size back and ERROR_INSUFFICIENT_BUFFER,
            // with nothing copied.
            if (*size < it->second.size() + 1) {
                *size = static_cast<DWORD>(it->second.size() + 1);
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
            *size = static_cast<DWORD>(it->second.size() + 1);
            return TRUE;
        };
        context.WriteClient = [](HTTP_FILTER_CONTEXT* pfc, LPVOID buffer, LPDWORD bytes, DWORD) -> BOOL {
            auto* self = static_cast<FakeProxy*>(pfc->ServerContext);
            // A failing write leaves `written` untouched, so that string holds just what the
            // client would have received.
            if (self->writeError != 0) {
                SetLastError(self->writeError);
                return FALSE;
            }
            self->written.append(static_cast<const char*>(buffer), *bytes);
            return TRUE;
        };
        context.ServerSupportFunction = [](HTTP_FILTER_CONTEXT* pfc, DWORD request, LPVOID, ULONG_PTR value, ULONG_PTR) -> BOOL {
            auto* self = static_cast<FakeProxy*>(pfc->ServerContext);
            if (request != SF_REQ_DISABLE_NOTIFICATIONS) return FALSE;
            // The masks are joined, so `disabled` is the union over all calls, whichever way the
            // dispatcher splits them.
            self->disabled |= static_cast<DWORD>(value);
            self->disableCalls.push_back(static_cast<DWORD>(value));
            return TRUE;
        };
    }
};

// The reference count is only counted and never deletes the object: the mock belongs to the test.
// A count back at 0 proves that the dispatcher released what it took.
class MockContext : public IWebContext {
public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    MOCK_METHOD(HRESULT, onCreate, (), (override));
    MOCK_METHOD(HRESULT, onDestroy, (), (override));
    MOCK_METHOD(HRESULT, onOpen, (), (override));
    MOCK_METHOD(HRESULT, onRequestDone, (), (override));
    MOCK_METHOD(HRESULT, setIdle, (), (override));
    MOCK_METHOD(HRESULT, needsOpen, (), (override));
    MOCK_METHOD(HRESULT, onNewRequest, (const RequestInfo&), (override));
    MOCK_METHOD(HRESULT, nextBlockIn, (const BYTE*, ULONG), (override));
    MOCK_METHOD(HRESULT, lastBlockIn, (), (override));
    MOCK_METHOD(HRESULT, nextBlockOut, (BYTE*, ULONG*), (override));
    MOCK_METHOD(HRESULT, blockPage, (BYTE*, ULONG*), (override));
    MOCK_METHOD(HRESULT, errorPage, (HRESULT, BYTE*, ULONG*), (override));
    std::atomic<int> refs{0};
};

// One read-out answer: a code with the bytes it hands out.
struct ReadOut {
    HRESULT code;
    std::string bytes;
};

// Plays the answers in order and then repeats the last one for good. With {DATA "abc"}, {NODATA}
// the first call hands out "abc" and every later call says no data. The position is shared through
// a pointer because gmock may copy the callable, and a copy must not start again. The list must
// not be empty.
auto Hands(std::vector<ReadOut> answers)
{
    auto next = std::make_shared<size_t>(0);
    return [answers, next](BYTE* buffer, ULONG* size) -> HRESULT {
        const ReadOut& answer = answers[std::min(*next, answers.size() - 1)];
        ++*next;
        // An answer overwrites *size with its own length, so this also checks that the dispatcher
        // offers the full buffer again before every call.
        EXPECT_EQ(*size, WebDispatcher::kReadOutBytes);
        std::memcpy(buffer, answer.bytes.data(), answer.bytes.size());
        *size = static_cast<ULONG>(answer.bytes.size());
        return answer.code;
    };
}

// Global because the dispatcher takes a plain factory function without arguments, which cannot
// carry a test's own state.
MockContext* g_next = nullptr;  // what the factory hands out

IWebContext* Factory()
{
    // The reference added here belongs to the dispatcher, which has to release it.
    if (g_next != nullptr) g_next->AddRef();
    return g_next;
}

class DispatcherTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        // The path is put in the environment before the tracer starts, so the records of the test
        // land in this file, where Records() reads them.
        debugFile_ = root_ / "debug.txt";
        ::setenv("PLATFORM_DEBUG_OUTPUT", debugFile_.c_str(), 1);
        // The tracer's log file lands in the test's own root.
        CTracer::Init(platform::Widen(root_ / "ubraweb").c_str(), TRACE_TO_DEBUGGER, u"UBRA");
        g_next = &context_;
        // Defaults for a connection that is already open and whose calls succeed; a test overrides
        // only what it is about. Calls that no test expects are accepted silently by NiceMock.
        ON_CALL(context_, needsOpen()).WillByDefault(Return(0));
        ON_CALL(context_, onCreate()).WillByDefault(Return(S_OK));
        ON_CALL(context_, setIdle()).WillByDefault(Return(S_OK));
        ON_CALL(context_, onRequestDone()).WillByDefault(Return(S_OK));
    }
    void TearDown() override
    {
        CTracer::Uninit(u"UBRA");
        ::unsetenv("PLATFORM_DEBUG_OUTPUT");
        g_next = nullptr;
    }

    // Sends one raw block through the dispatcher. The bytes are copied into a member because the
    // structure needs a writable buffer. `lengthAfter` receives cbInData after the call: 0 means
    // the dispatcher took the block, the old length means it was left to the proxy.
    DWORD Raw(const std::string& block, DWORD* lengthAfter = nullptr)
    {
        block_ = block;
        HTTP_FILTER_RAW_DATA raw{block_.data(), static_cast<DWORD>(block_.size()), static_cast<DWORD>(block_.size()), 0};
        const DWORD status = dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_SEND_RAW_DATA, &raw);
        if (lengthAfter) *lengthAfter = raw.cbInData;
        return status;
    }
    std::string Records() { return testsupport::FileExists(debugFile_) ? testsupport::ReadFile(debugFile_) : ""; }

    // No time is allowed for waiting, so a read-out that stays without data ends at once instead
    // of slowing the tests.
    static DWORD NoWait() { return 0; }

    std::string debugFile_;
    ::testing::NiceMock<MockContext> context_;
    FakeProxy proxy_;
    WebDispatcher dispatcher_{Factory, NoWait};
    std::string block_;
};

struct RawCase {
    const char* name;
    HRESULT answer;
    std::vector<ReadOut> readOuts;  // for the answers that read out
    // Used only by the rows that answer RULES_E_RANGE; the S_OK in the other rows has no effect.
    HRESULT pageAnswer;
    DWORD status;
    bool blockLeftToProxy;  // cbInData stays
    std::string written;
    DWORD disabled;
    DWORD lastError;  // 0: not looked at
};

class RawDataTable : public DispatcherTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawDataTable, AnswerBecomesStatusWritesAndDisabledNotifications)
{
    const RawCase& c = GetParam();
    // 5 is the length of "block", so the context must be given the whole block in one call.
    EXPECT_CALL(context_, nextBlockIn(_, 5)).WillOnce(Return(c.answer));
    if (!c.readOuts.empty()) EXPECT_CALL(context_, nextBlockOut(_, _)).WillRepeatedly(Invoke(Hands(c.readOuts)));
    // The bytes are filled in even when the row makes the page fail. That "PAGE" is then missing
    // from what was written shows that the dispatcher goes by the code, not by the buffer. S_FALSE
    // counts as success.
    ON_CALL(context_, errorPage(RULES_E_RANGE, _, _)).WillByDefault(Invoke([&](HRESULT, BYTE* buffer, ULONG* size) {
        EXPECT_EQ(*size, WebDispatcher::kPageBytes);
        std::memcpy(buffer, "PAGE", 4);
        *size = 4;
        return c.pageAnswer;
    }));
    // Cleared so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    DWORD length = 0;
    EXPECT_EQ(Raw("block", &length), c.status);
    if (c.lastError != 0) {
        EXPECT_EQ(GetLastError(), c.lastError);
    }
    EXPECT_EQ(length, c.blockLeftToProxy ? 5u : 0u);
    EXPECT_EQ(proxy_.written, c.written);
    EXPECT_EQ(proxy_.disabled, c.disabled);
}

// In these rows the bit 0x4000 goes with bytes written by the filter: send_block has it,
// send_block_no_data and held do not. flush_failing shows a failure midway: "a" is already with
// the client and stays in `written`, then the next answer fails and the request ends with
// FLT_E_RULES. Only not_taken and parser_failure leave the block to the proxy.
const RawCase kRawCases[] = {
    {"passthrough", RULES_S_PASSTHROUGH, {}, S_OK, SF_STATUS_REQ_NEXT_NOTIFICATION, false, "block", 0x4400, 0},
    {"flush_to_end", RULES_S_FLUSH, {{RULES_S_DATA, "abc"}, {RULES_S_DATA, "de"}, {RULES_S_ENDOFDATA, ""}}, S_OK,
     SF_STATUS_REQ_NEXT_NOTIFICATION, false, "abcde", 0x4400, 0},
    {"flush_until_no_data", RULES_S_FLUSH, {{RULES_S_DATA, "abc"}, {RULES_E_NODATA, ""}}, S_OK,
     SF_STATUS_REQ_NEXT_NOTIFICATION, false, "abc", 0x4400, 0},
    {"flush_complete", RULES_S_FLUSH, {{RULES_S_COMPLETE, "xy"}}, S_OK, SF_STATUS_REQ_NEXT_NOTIFICATION, false, "xy",
     0x4400, 0},
    {"flush_failing", RULES_S_FLUSH, {{RULES_S_DATA, "a"}, {RULES_E_INTERNAL, ""}}, S_OK, SF_STATUS_REQ_ERROR, false, "a",
     0x4480, static_cast<DWORD>(FLT_E_RULES)},
    {"send_block", RULES_S_SENDBLOCK, {{RULES_S_DATA, "piece"}}, S_OK, SF_STATUS_REQ_NEXT_NOTIFICATION, false, "piece",
     0x4000, 0},
    {"send_block_no_data", RULES_S_SENDBLOCK, {{RULES_E_NODATA, ""}}, S_OK, SF_STATUS_REQ_NEXT_NOTIFICATION, false, "", 0,
     0},
    {"send_block_failing", RULES_S_SENDBLOCK, {{E_FAIL, ""}}, S_OK, SF_STATUS_REQ_ERROR, false, "", 0x480,
     static_cast<DWORD>(FLT_E_RULES)},
    {"held", RULES_S_HELD, {}, S_OK, SF_STATUS_REQ_NEXT_NOTIFICATION, false, "", 0, 0},
    {"range", RULES_E_RANGE, {}, S_FALSE, SF_STATUS_REQ_FINISHED_KEEP_CONN, false, "PAGE", 0x4480, 0},
    {"range_page_failing", RULES_E_RANGE, {}, RULES_E_INTERNAL, SF_STATUS_REQ_ERROR, false, "", 0x480,
     static_cast<DWORD>(FLT_E_RULES)},
    {"not_taken", E_NOTIMPL, {}, S_OK, SF_STATUS_REQ_ERROR, true, "", 0x480, static_cast<DWORD>(FLT_E_RULES)},
    {"parser_failure", E_INVALIDARG, {}, S_OK, SF_STATUS_REQ_ERROR, true, "", 0x480, static_cast<DWORD>(FLT_E_RULES)},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Answers, RawDataTable, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherTest, ErrorPathIdlesAndClosesTheRequest)
{
    EXPECT_CALL(context_, nextBlockIn(_, _)).WillOnce(Return(E_NOTIMPL));
    EXPECT_CALL(context_, setIdle()).Times(1);
    EXPECT_CALL(context_, onRequestDone()).Times(1);
    EXPECT_EQ(Raw("x"), SF_STATUS_REQ_ERROR);
}

// `record` says whether the failed write is expected to leave a line in the trace.
struct WriteFailure {
    DWORD socketError;
    bool record;
};

class WriteFailures : public DispatcherTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailures, ResetAndAbortEndTheRequestWithoutARecord)
{
    proxy_.writeError = GetParam().socketError;
    // A passthrough answer makes the dispatcher write the block itself, which is what brings it to
    // the failing write.
    EXPECT_CALL(context_, nextBlockIn(_, _)).WillOnce(Return(RULES_S_PASSTHROUGH));
    SetLastError(0);
    EXPECT_EQ(Raw("block"), SF_STATUS_REQ_ERROR);
    // The trace prints codes as signed decimal numbers, hence the negative text.
    EXPECT_EQ(Records().find("-1056571382") != std::string::npos, GetParam().record) << Records();  // FLT_E_SEND
    if (GetParam().record) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(FLT_E_SEND));
    }
}

// A client that resets or aborts its connection is an everyday event and leaves no record; a
// timeout stands for the other socket errors and does.
INSTANTIATE_TEST_SUITE_P(Errors, WriteFailures,
                         ::testing::Values(WriteFailure{WSAECONNRESET, false}, WriteFailure{WSAECONNABORTED, false},
                                           WriteFailure{WSAETIMEDOUT, true}));

TEST_F(DispatcherTest, KnownInfectedUrlGetsTheBlockPageCutToTheOfferedRoom)
{
    HTTP_FILTER_PREPROC_HEADERS headers{};
    EXPECT_CALL(context_, onNewRequest(_)).WillOnce(Return(1));
    EXPECT_CALL(context_, blockPage(_, _)).WillOnce(Invoke([](BYTE* buffer, ULONG* size) {
        // The page is longer than the room: min(8195, 9000) gives 8195, and exactly that many
        // bytes must reach the client. A dispatcher that ignored the returned size or offered a
        // different room would fail the check on `written`.
        const std::string page(9000, 'p');
        *size = std::min<ULONG>(*size, static_cast<ULONG>(page.size()));
        std::memcpy(buffer, page.data(), *size);
        return S_OK;
    }));
    EXPECT_CALL(context_, onRequestDone()).Times(1);
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_PREPROC_HEADERS, &headers),
              SF_STATUS_REQ_FINISHED_KEEP_CONN);
    EXPECT_EQ(proxy_.written, std::string(8195, 'p'));
    EXPECT_EQ(proxy_.disabled, 0x4480u);
}

// The context's own code, RULES_E_INTERNAL, is not passed on: the caller sees RULES_E_PAGE, and
// the client gets no part of a page.
TEST_F(DispatcherTest, ABlockPageThatCannotBeBuiltFailsTheRequest)
{
    HTTP_FILTER_PREPROC_HEADERS headers{};
    EXPECT_CALL(context_, onNewRequest(_)).WillOnce(Return(1));
    EXPECT_CALL(context_, blockPage(_, _)).WillOnce(Return(RULES_E_INTERNAL));
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_PREPROC_HEADERS, &headers), SF_STATUS_REQ_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RULES_E_PAGE));
    EXPECT_EQ(proxy_.written, "");
}

TEST_F(DispatcherTest, AServerVariableOf1024BytesGivesNoNewRequest)
{
    HTTP_FILTER_PREPROC_HEADERS headers{};
    EXPECT_CALL(context_, needsOpen()).WillRepeatedly(Return(1));
    EXPECT_CALL(context_, onOpen()).Times(2);
    proxy_.variables["URL"] = "http://h/" + std::string(1024 - 9, 'u');
    EXPECT_CALL(context_, onNewRequest(_)).Times(0);
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_PREPROC_HEADERS, &headers),
              SF_STATUS_REQ_NEXT_NOTIFICATION);
    EXPECT_NE(Records().find("1090912265"), std::string::npos) << Records();  // FLT_I_REQUESTINFO
    // One byte less fits.
    proxy_.variables["URL"].pop_back();
    EXPECT_CALL(context_, onNewRequest(_)).WillOnce(Return(0));
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_PREPROC_HEADERS, &headers),
              SF_STATUS_REQ_NEXT_NOTIFICATION);
}

struct HostCase {
    const char* url;
    const char* host;
};

// Needs neither the mock nor the tracer: readRequestInfo is static and reads nothing but the
// server variables.
class RequestRecordHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(RequestRecordHosts, HostIsTakenAfterUserPartAndFromBrackets)
{
    FakeProxy proxy;
    proxy.variables["URL"] = GetParam().url;
    RequestInfo info{};
    ASSERT_TRUE(WebDispatcher::readRequestInfo(&proxy.context, &info));
    EXPECT_STREQ(info.host, GetParam().host);
    EXPECT_STREQ(info.url, GetParam().url);
    EXPECT_STREQ(info.remoteAddr, "10.1.2.3");
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RequestRecordHosts,
    ::testing::Values(HostCase{"http://h:8080/p", "h"}, HostCase{"http://h/p:1", "h"}, HostCase{"http://h", "h"},
                      HostCase{"no-slashes", ""}, HostCase{"http://user:pw@h:1/", "h"},
                      HostCase{"http://trusted.example@evil.example/x", "evil.example"},
                      HostCase{"http://trusted.example:80@evil.example/", "evil.example"},
                      HostCase{"http://[::1]:8080/x", "::1"}, HostCase{"http://[::1/x", ""},
                      HostCase{"/path//trusted.example/x", ""}, HostCase{"http://h?q=//trusted.example", "h"},
                      HostCase{"http://h/x?@trusted.example", "h"}));

// lastBlockIn tells the context that no more input comes; after it the dispatcher writes each
// piece as it is read out, until RULES_S_ENDOFDATA.
TEST_F(DispatcherTest, EndOfRequestReadsOutUntilTheEnd)
{
    EXPECT_CALL(context_, lastBlockIn()).WillOnce(Return(S_OK));
    EXPECT_CALL(context_, nextBlockOut(_, _))
        .WillRepeatedly(Invoke(Hands({{RULES_S_DATA, "head"}, {RULES_S_DATA, "body"}, {RULES_S_ENDOFDATA, ""}})));
    EXPECT_CALL(context_, onRequestDone()).Times(1);
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_REQUEST, nullptr),
              SF_STATUS_REQ_NEXT_NOTIFICATION);
    EXPECT_EQ(proxy_.written, "headbody");
}

// RULES_S_COMPLETE means that the bytes are the whole answer. At the end of a request this gives
// the keep-connection status, while the same code during a flush of raw data gives the
// next-notification status.
TEST_F(DispatcherTest, EndOfRequestWithAPageKeepsTheConnectionToTheProxy)
{
    EXPECT_CALL(context_, lastBlockIn()).WillOnce(Return(S_OK));
    EXPECT_CALL(context_, nextBlockOut(_, _)).WillOnce(Invoke(Hands({{RULES_S_COMPLETE, "page"}})));
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_REQUEST, nullptr),
              SF_STATUS_REQ_FINISHED_KEEP_CONN);
    EXPECT_EQ(proxy_.written, "page");
}

// WEB_E_CUT reaches the caller unchanged, where other read-out failures become FLT_E_RULES, and it
// leaves nothing in the trace: the cut is intended.
TEST_F(DispatcherTest, ACutAtTheEndIsAnErrorWithoutARecord)
{
    EXPECT_CALL(context_, lastBlockIn()).WillOnce(Return(S_OK));
    EXPECT_CALL(context_, nextBlockOut(_, _)).WillOnce(Invoke(Hands({{WEB_E_CUT, ""}})));
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_REQUEST, nullptr), SF_STATUS_REQ_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WEB_E_CUT));
    EXPECT_EQ(Records(), "");
}

// The context never has data, so only the dispatcher's wait limit, 0 here, ends the loop; without
// a limit this test would hang.
TEST_F(DispatcherTest, NoDataAtTheEndIsBoundedByTheWait)
{
    EXPECT_CALL(context_, lastBlockIn()).WillOnce(Return(S_OK));
    EXPECT_CALL(context_, nextBlockOut(_, _)).WillRepeatedly(Invoke(Hands({{RULES_E_NODATA, ""}})));
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_REQUEST, nullptr), SF_STATUS_REQ_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(FLT_E_RULES));
}

TEST_F(DispatcherTest, LastBlockFailingFailsTheRequest)
{
    EXPECT_CALL(context_, lastBlockIn()).WillOnce(Return(E_UNEXPECTED));
    // Once lastBlockIn has failed there is nothing to read out, so the context must not be asked.
    EXPECT_CALL(context_, nextBlockOut(_, _)).Times(0);
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_REQUEST, nullptr), SF_STATUS_REQ_ERROR);
    EXPECT_NE(Records().find("lastBlockIn() failed"), std::string::npos);
}

// Two promises fix the order of the threads: `waiting` reports that the first connection is inside
// its read-out, `verdict` lets it go on. If the dispatcher kept its lock during the read-out, the
// second notification would block and the test would hang rather than fail.
TEST_F(DispatcherTest, AWaitingReadOutLeavesTheOtherConnectionsFree)
{
    std::promise<void> verdict;
    std::shared_future<void> arrived = verdict.get_future().share();
    std::promise<void> waiting;
    EXPECT_CALL(context_, lastBlockIn()).WillOnce(Return(S_OK));
    EXPECT_CALL(context_, nextBlockOut(_, _)).WillOnce(Invoke([&](BYTE*, ULONG* size) {
        waiting.set_value();
        arrived.wait();
        *size = 0;
        return RULES_S_ENDOFDATA;
    }));
    auto held = std::async(std::launch::async,
                           [&] { return dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_REQUEST, nullptr); });
    waiting.get_future().wait();
    // Another connection's notification goes through meanwhile.
    ::testing::NiceMock<MockContext> other;
    ON_CALL(other, onCreate()).WillByDefault(Return(S_OK));
    FakeProxy otherProxy;
    // Changed only now, when the first connection surely has its context, so the factory's next
    // object goes to the second connection.
    g_next = &other;
    // EXPECT rather than ASSERT: leaving the test here would make the destructor of `held` wait
    // for a read-out that nothing releases any more.
    EXPECT_EQ(dispatcher_.HttpFilterProc(&otherProxy.context, SF_NOTIFY_END_OF_NET_SESSION, nullptr),
              SF_STATUS_REQ_FINISHED);
    verdict.set_value();
    EXPECT_EQ(held.get(), SF_STATUS_REQ_NEXT_NOTIFICATION);
}

// The session ends before any other notification, so the context is made only to be destroyed. The
// null pointer keeps a later call from using it, and the count of 0 shows that the factory's
// reference was given back.
TEST_F(DispatcherTest, EndOfSessionWithoutAContextMakesOneAndReleasesIt)
{
    EXPECT_CALL(context_, onCreate()).Times(1);
    EXPECT_CALL(context_, onDestroy()).Times(1);
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_END_OF_NET_SESSION, nullptr), SF_STATUS_REQ_FINISHED);
    EXPECT_EQ(proxy_.context.pFilterContext, nullptr);
    EXPECT_EQ(context_.refs.load(), 0);
}

TEST_F(DispatcherTest, UnknownNotificationIsAnError)
{
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, 0x8000, nullptr), SF_STATUS_REQ_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(FLT_E_INTERNAL));
    EXPECT_NE(Records().find("Unknown notification recv-ed in HttpFilterProc"), std::string::npos);
}

// These two notifications carry a structure that the dispatcher must read, so null is refused with
// FLT_E_NULLARG. The end of a request or session needs no data, and the tests above pass null
// there.
TEST_F(DispatcherTest, NullNotificationDataIsRefused)
{
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_SEND_RAW_DATA, nullptr), SF_STATUS_REQ_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(FLT_E_NULLARG));
    EXPECT_EQ(dispatcher_.HttpFilterProc(&proxy_.context, SF_NOTIFY_PREPROC_HEADERS, nullptr), SF_STATUS_REQ_ERROR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(FLT_E_NULLARG));
}

}  // namespace
