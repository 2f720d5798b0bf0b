// A control filter against a scripted firewall, its reads completed by hand:
// the test plays the client and the server of one FTP control connection
// and, through the announced factory, its data connections.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <deque>
#include <memory>
#include <string>

#include "Common/TraceLine.h"
#include "Common/Tracer.h"
#include "ControlFilter.h"
#include "Fakes/FakeFirewall.h"
#include "Fakes/FakeRulvane.h"
#include "ModuleObjects.h"
#include "ScannerFilter.h"
#include "TestRoot.h"

namespace ftptest {

// The port comes in host order, so 21 is passed as 21. The text has to be a dotted IPv4 literal,
// because inet_pton resolves no names.
inline sockaddr_in Address(const char* text, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

inline std::string Text(const std::u16string& text) { return platform::Narrow(text); }

// Bytes a fake socket was asked to send, from the test's last look on.
class SentBytes {
public:
    explicit SentBytes(fakes::FakeSocket* socket) : socket_(socket) {}
    // Sent() is taken as the whole stream so far, and seen_ marks how much of it was handed out.
    // After "220 ready\r\n" the mark stands at 11, so the next call starts at byte 11 and returns
    // an empty string if nothing followed. The stream must never shrink: substr throws when seen_
    // lies past the end.
    std::string New()
    {
        const std::string all = socket_->Sent();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

private:
    // A plain pointer that takes no reference: New() may be called only while the fixture still
    // holds the socket.
    fakes::FakeSocket* socket_;
    size_t seen_ = 0;
};

// The comparison adds 0 or 1 per recorded call. userData picks out one of the filter's reads, as
// kClientRead and kServerRead do below.
inline int PendingReads(fakes::FakeSocket* socket, UINT_PTR userData)
{
    int count = 0;
    for (const fakes::SocketCall& call : socket->calls)
        count += call.kind == fakes::SocketCall::Recv && call.userData == userData;
    return count;
}

// Both callbacks of the test kind refuse with E_NOTIMPL, so code that went through the kind to
// make a filter would fail visibly.
inline HRESULT MakeNothing(IFWXDataFilter**) { return E_NOTIMPL; }
inline HRESULT InitNothing(IFWXDataFilter*, SessionFilter*, IFWXFirewall*, IFWXSession*) { return E_NOTIMPL; }
// Needed only to create the session filter that ControlFilter::Init takes; SetUp makes the control
// filter itself.
inline const SessionFilterKind kTestKind = {21, u"", u"", u"", u"", MakeNothing, InitNothing};

// One data connection of the channel, made from an announced factory.
struct DataConnection {
    CComPtr<IFWXDataFilter> filter;
    // A second view of the object that filter owns, without a reference of its own. It stays null
    // when the factory gave no filter.
    ScannerFilter* scanner = nullptr;
    CComPtr<fakes::FakeSocket> client, server;
    CComPtr<fakes::FakeConnection> connection;
};

class FtpChannelTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CTracer::Init(platform::Widen(root_ / "ftp").c_str(), TRACE_TO_FILE, u"UBRA"));
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        rules_ = std::make_unique<fakes::RegisteredFtpRules>();
        firewall_ = fakes::FakeFirewall::Make();
        session_ = fakes::FakeSession::Make();
        session_->clientAddress = Address("10.0.0.5", 0);
        session_->clientName = "10.0.0.5";
        client_ = fakes::FakeSocket::Make();
        server_ = fakes::FakeSocket::Make();
        connection_ = fakes::FakeConnection::Make(Address("192.0.2.10", 21));
        toClient_ = std::make_unique<SentBytes>(client_);
        toServer_ = std::make_unique<SentBytes>(server_);
        SessionFilter::Create(&kTestKind, &sessionFilter_);
        ControlFilter::Create(&filter_);
        // The cast holds because ControlFilter::Create made the object one line earlier. filter_
        // keeps it alive, control_ only gives access to what the interface lacks.
        control_ = static_cast<ControlFilter*>(filter_.p);
        // Init takes no sockets; they follow in Start, so a test can also look at the filter
        // before it has any.
        ASSERT_EQ(S_OK, control_->Init(sessionFilter_, firewall_, session_));
    }

    void TearDown() override
    {
        // The filters are detached while sockets, session and firewall still exist, data
        // connections before the control connection. Only then are the references dropped, and the
        // counts below are read last.
        for (DataConnection& data : data_) {
            if (data.filter) data.filter->Detach();
        }
        if (filter_) filter_->Detach();
        firewall_->DeliverHandOffs();
        session_->DropAnnouncements();
        data_.clear();
        filter_.Release();
        control_ = nullptr;
        sessionFilter_.Release();
        client_.Release();
        server_.Release();
        connection_.Release();
        session_.Release();
        firewall_.Release();
        rules_.reset();
        CoUninitialize();
        // Read after every member has let go, so a reference still held somewhere shows up here as
        // a count above zero.
        EXPECT_EQ(0, platform::LiveComObjectCount());
        EXPECT_EQ(0, filters::ModuleObjects());
        // The tracer stays up to the end so that records written during the teardown still have a
        // log to go to.
        CTracer::Uninit(u"UBRA");
    }

    // SetSockets, then the greeting: the channel waits for a command.
    void Start(bool greet = true)
    {
        ASSERT_EQ(S_OK, filter_->SetSockets(client_, server_, connection_, nullptr));
        // Without the greeting the test supplies the server's first bytes itself.
        if (!greet) return;
        FromServer("220 ready\r\n");
        ASSERT_EQ("220 ready\r\n", toClient_->New());
        ASSERT_EQ("FtpCtrlWait4Command", StateName());
    }
    void FromServer(const std::string& bytes, BOOL success = TRUE)
    {
        // Complete reports false when no read with this tag is waiting, so each call also checks
        // that the filter is listening to that side. A failed ASSERT leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(fakes::Complete(server_, ControlFilter::kServerRead, bytes, success)) << "no server read pending";
    }
    void FromClient(const std::string& bytes, BOOL success = TRUE)
    {
        ASSERT_TRUE(fakes::Complete(client_, ControlFilter::kClientRead, bytes, success)) << "no client read pending";
    }
    std::string StateName() { return Text(control_->State().name()); }
    std::string Log() { return testsupport::ReadFile(root_ / "ftp.log"); }
    // 0 open, 1 closed gracefully, 2 closed abortively (both sides alike).
    int Closing()
    {
        // Both flags start at zero so that two open sides compare equal. The answer is taken from
        // the client side; a differing server side is reported as a failure but does not change
        // the number.
        DWORD clientAbortive = 0, serverAbortive = 0;
        const bool client = client_->Closed(&clientAbortive);
        const bool server = server_->Closed(&serverAbortive);
        EXPECT_EQ(client, server) << "both sides close together";
        EXPECT_EQ(clientAbortive, serverAbortive);
        return !client ? 0 : clientAbortive ? 2 : 1;
    }

    // The data connection of the newest announcement, set up as the
    // firewall would when it comes.
    DataConnection& OpenData(const sockaddr_in& server)
    {
        const auto announced = session_->Announcements();
        // EXPECT rather than ASSERT, since ASSERT needs a void function. With no announcement the
        // caller still gets an entry, its filter and scanner null.
        EXPECT_FALSE(announced.empty());
        DataConnection data;
        data.client = fakes::FakeSocket::Make();
        data.server = fakes::FakeSocket::Make();
        data.connection = fakes::FakeConnection::Make(server);
        if (!announced.empty()) {
            EXPECT_EQ(S_OK, announced.back().factory->CreateInstance(nullptr, UUIDOF(IFWXDataFilter),
                                                                     reinterpret_cast<void**>(&data.filter)));
        }
        if (data.filter) {
            data.scanner = static_cast<ScannerFilter*>(data.filter.p);
            EXPECT_EQ(S_OK, data.filter->SetSockets(data.client, data.server, data.connection, nullptr));
        }
        data_.push_back(std::move(data));
        // The reference stays good when later calls add more connections, because push_back on a
        // deque does not move existing elements. A vector would break this.
        return data_.back();
    }

    std::unique_ptr<fakes::RegisteredFtpRules> rules_;
    CComPtr<fakes::FakeFirewall> firewall_;
    CComPtr<fakes::FakeSession> session_;
    CComPtr<fakes::FakeSocket> client_, server_;
    CComPtr<fakes::FakeConnection> connection_;
    std::unique_ptr<SentBytes> toClient_, toServer_;
    CComPtr<SessionFilter> sessionFilter_;
    CComPtr<IFWXDataFilter> filter_;
    ControlFilter* control_ = nullptr;
    std::deque<DataConnection> data_;
};

}  // namespace ftptest
