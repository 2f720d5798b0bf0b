// The control filter's work on the bytes of both sides: cutting them into
// commands and replies, serving the queues through the states, sending, and
// announcing data connections. Everything here runs with the lock held.
#include <netinet/in.h>

#include <cstring>

#include "Common/Codes/ResultCodes.h"
#include "ControlFilter.h"
#include "FilterTrace.h"
#include "Protocol/Protocol/OutsideText.h"
#include "ScannerFilterFactory.h"

namespace {

// Active data connections to privileged ports are refused: a client may not
// make the server connect to a service port.
constexpr uint16_t kFirstUnprivilegedPort = 1024;

}  // namespace

HRESULT ControlFilter::HandleData(UINT_PTR userData, const BYTE* data, DWORD size)
{
    if (size > 0 && !data) return E_INVALIDARG;
    HRESULT hr;
    switch (userData) {
    case kClientRead:
        if (FAILED(hr = ClientData(data, size))) return hr;
        return RecvFromClient();
    case kServerRead:
        if (FAILED(hr = ServerData(data, size))) return hr;
        return RecvFromServer();
    default: return FLT_E_INTERNAL;
    }
}

HRESULT ControlFilter::ClientData(const BYTE* data, DWORD size)
{
    clientText_.append(reinterpret_cast<const char*>(data), size);
    // What waits in the queue counts too: a client that sends faster than
    // the server answers is bounded like one that sends no line end.
    if (clientText_.size() + queuedCommandBytes_ > kMaxPending) {
        FILTER_WARNING(FLT_E_INTERNAL, u"Recieved command is too long");
        return FLT_E_INTERNAL;
    }
    for (;;) {
        FtpCommand command;
        const HRESULT hr = commandParser_.parse(clientText_, command);
        if (hr == FtpCommandParser::kIncomplete) break;
        if (hr == FLT_E_UNKNOWN_CMD || (hr == S_OK && Refused(command))) {
            // Queued all the same: its 500 goes out in its turn, after the
            // replies to the commands before it.
            command.code = cmdUnknown;
        } else if (hr != S_OK) {
            return E_UNEXPECTED;
        }
        queuedCommandBytes_ += command.text.size();
        commands_.push_back(std::move(command));
    }
    return Serve();
}

HRESULT ControlFilter::ServerData(const BYTE* data, DWORD size)
{
    serverText_.append(reinterpret_cast<const char*>(data), size);
    if (serverText_.size() + queuedReplyBytes_ > kMaxPending) {
        FILTER_WARNING(FLT_E_INTERNAL, u"Recieved response is too long");
        return FLT_E_INTERNAL;
    }
    for (;;) {
        FtpReply reply;
        const HRESULT hr = replyParser_.parse(serverText_, reply);
        if (hr == FtpReplyParser::kIncomplete) break;
        if (hr == E_FAIL) {
            const HRESULT sent = SendTextToClient(kUnparsableReplyText);
            FILTER_WARNING(sent, (u"Response cannot be parsed: " + QuoteOutsideText(serverText_)).c_str());
            return E_FAIL;
        }
        if (hr != S_OK) return E_UNEXPECTED;
        queuedReplyBytes_ += reply.text.size();
        replies_.push_back(std::move(reply));
    }
    return Serve();
}

HRESULT ControlFilter::Serve()
{
    // Replies first: one that arrived may let a waiting command go.
    for (;;) {
        const size_t replies = replies_.size();
        const size_t commands = commands_.size();
        HRESULT hr;
        if (HasReply() && state_->takesReplies()) {
            hr = state_->reply(this);
        } else if (HasCommand() && state_->takesCommands()) {
            if (HeadCommand().code == cmdUnknown) {
                // An unknown command never reaches the server.
                if (FAILED(SendTextToClient(kUnknownCommandText))) return FLT_E_SEND;
                PopCommand();
                continue;
            }
            hr = state_->command(this);
        } else {
            return S_OK;
        }
        if (FAILED(hr)) return hr;
        // Every operation that succeeds takes its entry off the queue.
        if (replies_.size() == replies && commands_.size() == commands) return FLT_E_INTERNAL;
    }
}

bool ControlFilter::Refused(const FtpCommand& command) const
{
    if (command.code != cmdPort) return false;
    // The data connection may go only back to this connection's client.
    if (clientAddress_ != 0 && command.address == clientAddress_ && ntohs(command.port) >= kFirstUnprivilegedPort)
        return false;
    FILTER_WARNING(FLT_E_ACTIVE_DATA, (u"PORT refused: " + QuoteOutsideText(command.text)).c_str());
    return true;
}

void ControlFilter::ReadPeerAddresses(IFWXConnection* connection)
{
    sockaddr_in address{};
    DWORD length = sizeof address;
    if (session_ && SUCCEEDED(session_->GetClientAddress(reinterpret_cast<BYTE*>(&address), &length)) &&
        length >= sizeof address && address.sin_family == AF_INET) {
        clientAddress_ = address.sin_addr.s_addr;
    }
    address = sockaddr_in{};
    length = sizeof address;
    if (connection && SUCCEEDED(connection->GetExternalPeerName(reinterpret_cast<BYTE*>(&address), &length)) &&
        length >= sizeof address && address.sin_family == AF_INET) {
        serverAddress_ = address.sin_addr.s_addr;
    }
}

void ControlFilter::PopReply()
{
    queuedReplyBytes_ -= replies_.front().text.size();
    replies_.pop_front();
}

void ControlFilter::PopCommand()
{
    queuedCommandBytes_ -= commands_.front().text.size();
    commands_.pop_front();
}

// One read is pending on each socket at any time: the next is posted once
// the last one's bytes were handled, so the bytes of a side stay in order.
HRESULT ControlFilter::RecvFromServer()
{
    CComPtr<IFWXSocket> socket = GetServerSocket();
    const HRESULT hr = socket ? socket->Recv(nullptr, this, kServerRead) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_ERROR(hr, nullptr);
    return hr;
}

HRESULT ControlFilter::RecvFromClient()
{
    CComPtr<IFWXSocket> socket = GetClientSocket();
    const HRESULT hr = socket ? socket->Recv(nullptr, this, kClientRead) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_ERROR(hr, nullptr);
    return hr;
}

HRESULT ControlFilter::Send(IFWXSocket* socket, const std::string& bytes)
{
    CComPtr<IFWXFirewall> firewall = GetFirewall();
    if (!firewall) return E_UNEXPECTED;
    CComPtr<IFWXIOBuffer> buffer;
    const DWORD length = static_cast<DWORD>(bytes.size());
    if (FAILED(firewall->CreateBuffer(length, &buffer)) || !buffer) return E_UNEXPECTED;
    DWORD written = 0;
    if (FAILED(buffer->RemoteAppend(reinterpret_cast<const BYTE*>(bytes.data()), length, &written)) ||
        written != length)
        return E_UNEXPECTED;
    if (!socket) return FLT_E_INTERNAL;
    const HRESULT hr = socket->Send(buffer, nullptr, 0);
    if (FAILED(hr)) FILTER_ERROR(hr, nullptr);
    return hr;
}

HRESULT ControlFilter::SendToServer(const FtpCommand& command) { return Send(GetServerSocket(), command.text); }

HRESULT ControlFilter::SendToClient(const FtpReply& reply) { return Send(GetClientSocket(), reply.text); }

HRESULT ControlFilter::SendTextToClient(const char* text)
{
    if (!text) return E_INVALIDARG;
    CComPtr<IFWXSocket> socket = GetClientSocket();
    if (!socket) return S_OK;
    CComPtr<IFWXFirewall> firewall = GetFirewall();
    CComPtr<IFWXIOBuffer> buffer;
    if (!firewall ||
        FAILED(firewall->CreateConstBuffer(reinterpret_cast<const BYTE*>(text), std::strlen(text), &buffer)) ||
        !buffer)
        return E_UNEXPECTED;
    const HRESULT hr = socket->Send(buffer, nullptr, 0);
    if (FAILED(hr)) FILTER_ERROR(hr, nullptr);
    return hr;
}

HRESULT ControlFilter::SetupActiveDataConnection(uint32_t address, uint16_t port)
{
    return SetupDataConnection(fwx_AcceptedConnection, address, port, u"Can't get IClassFactory pointer from factory");
}

HRESULT ControlFilter::SetupPassiveDataConnection(uint32_t address, uint16_t port)
{
    return SetupDataConnection(fwx_Connect_Tcp, address, port, u"Can't get IClassFactory pointer from the factory");
}

HRESULT ControlFilter::SetupDataConnection(DWORD eventType, uint32_t address, uint16_t port, LPCWSTR factoryText)
{
    if (!firewall_ || !session_) return FLT_E_INTERNAL;
    // At most one data connection is announced at a time.
    actions_.Remove(address, port);
    actions_.CancelAll();
    CComObject<ScannerFilterFactory>* object = nullptr;
    HRESULT hr = CComObject<ScannerFilterFactory>::CreateInstance(&object);
    if (FAILED(hr) || !object) {
        FILTER_ERROR(hr, u"Can't create a scanner filter factory");
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    CComPtr<ScannerFilterFactory> factory(object);
    CComPtr<IClassFactory> classFactory;
    if (FAILED(hr = factory->QueryInterface(UUIDOF(IClassFactory), reinterpret_cast<void**>(&classFactory)))) {
        FILTER_ERROR(hr, factoryText);
        return hr;
    }
    ++dataConnectionSequence_;
    factory->Init(firewall_, session_, this, dataConnectionSequence_);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = port;
    destination.sin_addr.s_addr = address;
    CComPtr<IFWXFirewallAction> action;
    hr = session_->SetDataFilterFactory(eventType, reinterpret_cast<BYTE*>(&destination), sizeof destination,
                                        classFactory, fwx_dfpc_External, nullptr, 0, &action);
    if (FAILED(hr) || !action) {
        FILTER_ERROR(FAILED(hr) ? hr : E_POINTER, u"Can't set data filter factory");
        return FAILED(hr) ? hr : E_POINTER;
    }
    if (FAILED(actions_.Add(action, address, port))) {
        const HRESULT cancelled = action->Cancel();
        if (FAILED(cancelled) && cancelled != FWX_E_ACTION_DONE) {
            if (eventType == fwx_AcceptedConnection) {
                FILTER_ERROR(cancelled, u"Can't cancel firewall action");
            } else {
                FILTER_WARNING(cancelled, u"Can't cancel firewall action");
            }
        }
        return E_FAIL;
    }
    return S_OK;
}
