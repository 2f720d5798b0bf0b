/*
 * Pumps one HTTP connection through a rules object, or relays it unchanged when that object cannot
 * be made. SetSockets picks the mode and posts the first read on each side; from then on
 * completions drive everything, and the current state object decides what each one does. Blocks
 * read go into the rules, and output is pulled when a send completes or when a hand-off write,
 * started by stateChangedEx, completes. lock_ guards state, sockets and counters, while
 * handOffLock_ guards writes to the file and is taken after lock_ where both are held. Detach ends
 * the work, leaving the file open while hand-offs are pending.
 */
#include "DataFilter.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "Common/Codes/ResultCodes.h"
#include "FilterTrace.h"

namespace {

// This is a failure code, so FAILED is true for it: a handler that returns it makes
// CompleteAsyncIO close the sockets, but in the orderly way.
constexpr HRESULT kGracefulEnd = HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT);
// The content is not read back here; only the completion of the write matters.
constexpr BYTE kFakeBytes[4] = {'F', 'A', 'K', 'E'};

}  // namespace

// A macro, so that the history records the place of the transition and not a line inside SetState.
#define SET_STATE(state) SetState((state), __FILE__, __LINE__)

// CreateInstance returns an object with no references; the AddRef provides the one the caller
// receives.
HRESULT DataFilter::Create(IFWXDataFilter** filter)
{
    CComObject<DataFilter>* object = nullptr;
    const HRESULT hr = CComObject<DataFilter>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->AddRef();
    *filter = object;
    return S_OK;
}

// The cast holds only for filters made by DataFilter::Create, which is why the two functions are
// paired in one SessionFilterKind.
HRESULT DataFilter::InitFor(IFWXDataFilter* filter, SessionFilter* owner, IFWXFirewall* firewall, IFWXSession* session)
{
    return static_cast<DataFilter*>(filter)->Init(owner, firewall, session);
}

DataFilter::DataFilter() : state_(&HttpStateConstructed())
{
    history_.add(state_->name(), __FILE__, __LINE__);
}

DataFilter::~DataFilter()
{
    // A file whose writes never came back is closed with its filter.
    tempFile_.Close();
}

HRESULT DataFilter::Init(SessionFilter* sessionFilter, IFWXFirewall* firewall, IFWXSession* session)
{
    if (!sessionFilter || !firewall || !session) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const HRESULT hr = DataFilterBase::Init(firewall, session);
    if (FAILED(hr)) return hr;
    // A session filter already set means Init has run before; a second call must not replace the
    // owner.
    if (sessionFilter_) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    sessionFilter_ = sessionFilter;
    SET_STATE(HttpStateInitialized());
    return S_OK;
}

// Keeps the handler's address, so a handler must outlive the filter, and other methods compare
// states by address. The lock is recursive because many callers already hold it.
void DataFilter::SetState(const HttpStateHandler& state, const char* file, LONG line)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    state_ = &state;
    history_.add(state.name(), file, line);
}

const HttpStateHandler& DataFilter::State()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return *state_;
}

// Returns a copy, so the caller can read it without the lock while the filter goes on adding
// records.
StateHistory DataFilter::History()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return history_;
}

// Counts bytes, not writes: three hand-offs of 4 bytes give 12. Closing the file sets it back to
// zero.
DWORD DataFilter::HandOffCount()
{
    std::lock_guard<std::mutex> lock(handOffLock_);
    return tempFile_.Count();
}

// Step 1.
HRESULT DataFilter::SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket, IFWXConnection* piConnection,
                               IUnknown* punkFilterContext)
{
    if (!piInternalSocket || !piExternalSocket || !piConnection) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return E_INVALIDARG;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    SetSocketsBase(piInternalSocket, piExternalSocket, piConnection, punkFilterContext);
    // Both outcomes below leave the initialized state, so a second SetSockets on the same filter
    // ends here.
    if (!firewall_ || state_ != &HttpStateInitialized()) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    std::u16string client, server;
    ReadConnectionParams(piConnection, &client, &server);
    const HRESULT made = CreateRulvaneEx(client, server);
    if (SUCCEEDED(made)) {
        // The state changes before the first reads are posted, because their completions are
        // dispatched through it.
        SET_STATE(HttpStatePumping());
        IFWXFirewall* firewall = firewall_;
        firewall->AddRef();  // Create consumes it
        if (FAILED(tempFile_.Create(firewall, u"ist"))) {
            FILTER_ERROR(E_OUTOFMEMORY, u"can not create fake file");
            return E_OUTOFMEMORY;
        }
    } else {
        // Missing rules do not fail the connection; the relay needs no hand-off file, so none is
        // created.
        SET_STATE(HttpStateHandicappedPumping());
        FILTER_WARNING(made, u"HTTP: using handicapped pump");
    }
    HRESULT hr = RecvFromServer();
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"Can not recv from server");
        return E_OUTOFMEMORY;
    }
    hr = RecvFromClient();
    if (FAILED(hr)) {
        FILTER_ERROR(hr, nullptr);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Failures here are only logged: the text concerned stays empty and the connection goes on.
void DataFilter::ReadConnectionParams(IFWXConnection* connection, std::u16string* client, std::u16string* server)
{
    CHAR* name = nullptr;
    if (session_ && SUCCEEDED(session_->GetClientMachineName(&name)) && name) {
        *client = platform::Widen(name);
    } else {
        FILTER_ERROR(E_FAIL, u"GetClientMachineName() failed");
    }
    // Runs on both paths, since CoTaskMemFree accepts null.
    CoTaskMemFree(name);
    sockaddr_in peer{};
    DWORD length = sizeof peer;
    if (SUCCEEDED(connection->GetExternalPeerName(reinterpret_cast<BYTE*>(&peer), &length)) &&
        length >= sizeof peer) {
        // The bytes unsigned, and the port the filter's connection went to,
        // which the rules key the history with.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
        // The longest text, four three-digit numbers and a five-digit port, takes 21 characters
        // and the terminator.
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", bytes[0], bytes[1], bytes[2], bytes[3],
                      static_cast<unsigned>(ntohs(peer.sin_port)));
        *server = platform::Widen(text);
    } else {
        FILTER_ERROR(E_FAIL, u"GetExternalPeerName() failed");
    }
}

HRESULT DataFilter::CreateRulvaneEx(const std::u16string& client, const std::u16string& server)
{
    CComPtr<IRulvaneEx> rules;
    HRESULT hr = rules.CoCreateInstance(CLSID_RulvaneEx, nullptr, CLSCTX_ALL);
    if (SUCCEEDED(hr)) {
        CComBSTR clientText(client.c_str());
        CComBSTR serverText(server.c_str());
        // Passing this as the event receiver is what leads the rules to call stateChangedEx.
        hr = rules->initEx(protocolHTTP, this, nullptr, clientText, serverText);
        if (FAILED(hr)) rules.Release();
    }
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"can not create brex");
        return hr;
    }
    // Stored only after initEx succeeded, so rules_ never holds an object whose initialisation
    // failed.
    rules_ = rules;
    return S_OK;
}

// Step 2.
HRESULT DataFilter::RecvFromServer()
{
    // The local pointer keeps the socket alive during the call even if another thread closes that
    // side.
    CComPtr<IFWXSocket> socket = GetServerSocket();
    const HRESULT hr = socket ? socket->Recv(nullptr, this, kServerRead) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_ERROR(hr, nullptr);
    return hr;
}

HRESULT DataFilter::RecvFromClient()
{
    CComPtr<IFWXSocket> socket = GetClientSocket();
    const HRESULT hr = socket ? socket->Recv(nullptr, this, kClientRead) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_ERROR(hr, nullptr);
    return hr;
}

// Step 3.
HRESULT DataFilter::SendToServer(const BYTE* bytes, DWORD count)
{
    const HRESULT hr = Send(GetServerSocket(), bytes, count, kSendToServer);
    // Only an accepted send is counted. The caller holds lock_, so a completion on another thread
    // cannot lower the count before it is raised here.
    if (SUCCEEDED(hr)) ++sendsToServer_;
    return hr;
}

HRESULT DataFilter::SendToClient(const BYTE* bytes, DWORD count)
{
    const HRESULT hr = Send(GetClientSocket(), bytes, count, kSendToClient);
    if (SUCCEEDED(hr)) ++sendsToClient_;
    return hr;
}

HRESULT DataFilter::Send(IFWXSocket* socket, const BYTE* bytes, DWORD count, UINT_PTR userData)
{
    // Empty sends are refused; the end of a stream is passed on with Shutdown instead.
    if (!bytes || count == 0) return E_INVALIDARG;
    CComPtr<IFWXFirewall> firewall = GetFirewall();
    if (!firewall || !socket) return FLT_E_INTERNAL;
    CComPtr<IFWXIOBuffer> buffer;
    HRESULT hr = firewall->CreateConstBuffer(bytes, count, &buffer);
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"CreateConstBuffer failed");
        return hr;
    }
    hr = socket->Send(buffer, this, userData);
    if (FAILED(hr)) {
        FILTER_ERROR(hr, u"Send failed");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT DataFilter::CompleteAsyncIO(BOOL fSuccess, DWORD, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData, BYTE*, DWORD)
{
    CComPtr<IFWXIOBuffer> buffer;
    buffer.Attach(pIOBuffer);  // the completion's reference, released here
    HRESULT hr;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // Lowered before the state runs, so that the pull it makes finds the side free. The test
        // for zero is needed because RelayBlock sends with the same user data without counting.
        if (UserData == kSendToClient && sendsToClient_ > 0) --sendsToClient_;
        if (UserData == kSendToServer && sendsToServer_ > 0) --sendsToServer_;
        hr = state_->OnSocketCompletion(*this, fSuccess, buffer, UserData);
        // Set under the lock, so the next completion already meets the closed state.
        if (FAILED(hr)) SET_STATE(HttpStateSocketsClosed());
    }
    // Only kGracefulEnd closes in order; any other failure resets both sides.
    if (FAILED(hr)) CloseSockets(hr == kGracefulEnd ? FALSE : TRUE);
    return S_OK;
}

// Step 4.
HRESULT DataFilter::PumpBlock(BOOL success, IFWXIOBuffer* buffer, UINT_PTR userData, bool clientSideClosed)
{
    HRESULT hr = S_OK;
    if (!success) {
        // Once the client has finished its side, a failed operation counts as the normal end of
        // the connection.
        if (clientSideClosed) return kGracefulEnd;
        FILTER_ERROR(E_FAIL, u"HttpStatePumping - socket io failed");
        return E_FAIL;
    }
    BYTE* data = nullptr;
    DWORD size = 0;
    // A null buffer skips this call and leaves the size at zero, which for a read means the end of
    // the stream.
    if (buffer && FAILED(hr = buffer->GetBufferAndSize(&data, &size))) {
        FILTER_ERROR(hr, u"Can not get buffer");
        return hr;
    }
    if (size > 0 && !data) return E_INVALIDARG;
    // A read of 500 bytes is passed with last false, a read of 0 bytes with last true.
    const VARIANT_BOOL last = size == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    switch (userData) {
    case kClientRead:
        if (FAILED(hr = rules_->nextBlockInEx(direction2Server, size, size, data, last))) {
            FILTER_ERROR(hr, nullptr);
            hr = FLT_E_RULES;
            break;
        }
        if (size == 0) break;  // the client ended its side: no more reads from it
        // The next client read waits until what the rules give toward the
        // server has been sent.
        clientReadDeferred_ = true;
        hr = PullForServer();
        break;
    case kServerRead:
        if (FAILED(hr = rules_->nextBlockInEx(direction2Client, size, size, data, last))) {
            FILTER_ERROR(hr, nullptr);
            hr = FLT_E_RULES;
            break;
        }
        if (size == 0) break;
        // Unlike the client's, the next server read is posted at once, without waiting for any
        // send.
        if (FAILED(hr = RecvFromServer())) hr = FLT_E_SERVER_READ;
        break;
    case kSendToClient: hr = PullForClient(); break;
    case kSendToServer: hr = PullForServer(); break;
    default: hr = E_UNEXPECTED;
    }
    if (hr != S_OK && hr != kGracefulEnd) FILTER_ERROR(hr, u"Can't analyse based on user data, closing connection");
    return hr;
}

// Drains the rules one block per send. If they hold 20000 bytes and fill each block, 8192, 8192
// and 3616 go out, each completion pulling the next; the pull after that finds no data and posts
// the deferred client read.
HRESULT DataFilter::PullForServer()
{
    if (sendsToServer_ > 0) return S_OK;  // its completion pulls again
    ULONG length = 0;
    HRESULT hr = rules_->nextBlockOutEx(direction2Server, kBlockSize, &length, toServer_, nullptr);
    if (hr == RULES_E_NODATA) {
        // Not set after the client's end of stream, so no read is posted on a finished side.
        if (!clientReadDeferred_) return S_OK;
        clientReadDeferred_ = false;
        return FAILED(RecvFromClient()) ? FLT_E_CLIENT_READ : S_OK;
    }
    if (hr == kGracefulEnd) {
        SET_STATE(HttpStateClientSocketClosed());
        // The server socket stays open for reading, as the response may still be on its way.
        HalfCloseServerSocket();
        return S_OK;
    }
    // The length is checked against the buffer before use: 0 or 8193 is an error, not a send.
    if (hr == RULES_S_DATA && length > 0 && length <= kBlockSize) return SendToServer(toServer_, length);
    FILTER_ERROR(hr, u"Error on nextBlockOut. Aborting...");
    return E_UNEXPECTED;
}

HRESULT DataFilter::PullForClient()
{
    // One send toward the client at a time: a slow client holds the rest in
    // the rules object (its store), not in the firewall's send queue.
    if (sendsToClient_ > 0) return S_OK;  // its completion pulls again
    ULONG length = 0;
    HRESULT hr = rules_->nextBlockOutEx(direction2Client, kBlockSize, &length, toClient_, nullptr);
    if (hr == RULES_E_NODATA) return S_OK;
    if (hr == kGracefulEnd) {
        // The response side is finished: what was sent goes out, then the end.
        SET_STATE(HttpStateServerSocketClosed());
        CloseClientSocket(FALSE);
        CloseServerSocket(FALSE);
        // Success, because the sockets are already closed; a failure would make the caller set
        // another state and close again.
        return S_OK;
    }
    if (hr == RULES_E_CUT) {
        // Part of a withdrawn body reached the client: it must see a reset,
        // never an end it could take for a whole body.
        SET_STATE(HttpStateSocketsClosed());
        FILTER_WARNING(hr, nullptr);
        CloseClientSocket(TRUE);
        CloseServerSocket(TRUE);
        return S_OK;
    }
    if (hr == RULES_S_DATA && length > 0 && length <= kBlockSize) return SendToClient(toClient_, length);
    FILTER_ERROR(hr, u"Error on nextBlockOut. Aborting...");
    return E_UNEXPECTED;
}

// Step 5.
HRESULT DataFilter::stateChangedEx(ULONG, ULONG newState, BSTR)
{
    // Does not pull here: it starts a write whose completion pulls, so the rules object is not
    // re-entered from its own callback.
    CComPtr<IFWXFirewall> firewall;
    const bool forServer = (newState & vstateDataForServer) != 0;
    const bool forClient = (newState & vstateDataForClient) != 0;
    {
        // The state, the firewall and the count of hand-offs in flight are
        // taken together, so that Detach cannot close the file under a write.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (state_ == &HttpStateDetached() || state_ == &HttpStateBeingDetached() || !firewall_) return S_OK;
        firewall = firewall_;
        // Raised before any write starts. With both bits set it grows by 2, so the file stays open
        // until both hand-offs have ended.
        pendingHandOffs_ += (forServer ? 1 : 0) + (forClient ? 1 : 0);
    }
    HRESULT hr = E_FAIL;
    if (forServer) hr = FakeWrite(kFakeWriteForServer, firewall);
    if (forClient) hr = FakeWrite(kFakeWriteForClient, firewall);
    if (FAILED(hr)) CloseSockets(TRUE);
    return S_OK;
}

// Step 7.
HRESULT DataFilter::FakeWrite(UINT_PTR userData, IFWXFirewall* firewall)
{
    CComPtr<IFWXOverlapped> overlapped;
    LPVOID record = nullptr;
    HRESULT hr = firewall->CreateOverlapped(&overlapped);
    if (SUCCEEDED(hr)) hr = overlapped->GetOverlapped(&record);
    if (SUCCEEDED(hr)) hr = overlapped->SetNotificationInterface(this, userData);
    if (SUCCEEDED(hr)) {
        // Its own overlapped record each time: writes may be in flight together.
        auto* structure = static_cast<OVERLAPPED*>(record);
        // Each write covers the same first four bytes, so the file does not grow.
        structure->Offset = 0;
        structure->OffsetHigh = 0;
        std::lock_guard<std::mutex> lock(handOffLock_);
        hr = tempFile_.Write(structure, kFakeBytes, sizeof kFakeBytes);
    }
    if (FAILED(hr)) {
        // No completion follows a write that failed to start, so its count is taken back here;
        // otherwise a postponed close would never happen. handOffLock_ is already free, which
        // FakeWriteEnded needs.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        SET_STATE(HttpStateSocketsClosed());
        FakeWriteEnded();
    }
    // The firewall holds the overlapped object until its completion.
    return hr;
}

// Needs lock_ held. If Detach found two hand-offs pending, the first to end leaves 1 and the
// second reaches 0 and closes the file.
void DataFilter::FakeWriteEnded()
{
    if (pendingHandOffs_ > 0) --pendingHandOffs_;
    if (pendingHandOffs_ == 0 && closeFileWhenIdle_) {
        std::lock_guard<std::mutex> lock(handOffLock_);
        tempFile_.Close();
        closeFileWhenIdle_ = false;
    }
}

HRESULT DataFilter::CompleteAsyncIO(BOOL fSuccess, DWORD, DWORD, IFWXOverlapped*, UINT_PTR UserData)
{
    HRESULT hr;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // Comes before the state's work, so the count is right whatever the state does with the
        // completion.
        FakeWriteEnded();
        hr = state_->OnFakeWriteCompletion(*this, fSuccess, UserData);
        if (FAILED(hr)) SET_STATE(HttpStateSocketsClosed());
    }
    if (FAILED(hr)) CloseSockets(TRUE);
    return S_OK;
}

// Step 6.
HRESULT DataFilter::PullAfterFakeWrite(BOOL success, UINT_PTR userData, bool clientOnly)
{
    if (!success) {
        FILTER_ERROR(E_FAIL, u"HttpStatePumping - file io failed");
        return E_FAIL;
    }
    HRESULT hr;
    // With clientOnly set, a hand-off for the server falls through to the error branch.
    if (userData == kFakeWriteForServer && !clientOnly) {
        hr = PullForServer();
    } else if (userData == kFakeWriteForClient) {
        hr = PullForClient();
    } else {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    return FAILED(hr) ? E_FAIL : S_OK;
}

// Step 8, with the back-pressure of the relay: each side's next read waits
// for the send of its last block, and the sockets close once the sends are in.
HRESULT DataFilter::RelayBlock(BOOL success, IFWXIOBuffer* buffer, UINT_PTR userData)
{
    CComPtr<IFWXSocket> server, client;
    GetSockets(std::addressof(server), std::addressof(client));
    // Completions that arrive after either socket is gone are ignored.
    if (!server || !client) return S_OK;
    if (!success) {
        SET_STATE(HttpStateSocketsClosed());
        return kGracefulEnd;
    }
    switch (userData) {
    case kClientRead:
    case kServerRead: {
        BYTE* data = nullptr;
        DWORD size = 0;
        // Here a null buffer is an error, while PumpBlock takes it as the end of a stream.
        if (!buffer || FAILED(buffer->GetBufferAndSize(&data, &size))) return E_FAIL;
        IFWXSocket* to = userData == kClientRead ? server : client;
        if (size == 0) {
            // The end of one side's stream goes on to the other; the
            // connection ends when both have ended.
            to->Shutdown(FALSE);
            if (++relayEnded_ == 2) {
                CloseSockets(FALSE);
            }
            return S_OK;
        }
        // Forwards the received buffer itself. A client block read as 10 is sent as 103, and that
        // completion posts the next read as 10.
        const HRESULT hr = to->Send(buffer, this, userData == kClientRead ? kSendToServer : kSendToClient);
        if (FAILED(hr)) {
            FILTER_ERROR(hr, u"Send failed");
            return E_FAIL;
        }
        return S_OK;
    }
    case kSendToServer:
        return FAILED(RecvFromClient()) ? E_FAIL : S_OK;
    case kSendToClient:
        return FAILED(RecvFromServer()) ? E_FAIL : S_OK;
    default: return E_UNEXPECTED;
    }
}

// Step 9.
void DataFilter::CloseSockets(DWORD abortive)
{
    CloseClientSocket(abortive);
    CloseServerSocket(abortive);
}

void DataFilter::CloseServerSocket(DWORD abortive)
{
    CComPtr<IFWXSocket> socket;
    {
        // Moving the pointer out under the lock lets just one caller close the socket; later calls
        // find null and return.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        socket.Attach(serverSocket_.Detach());
    }
    if (!socket) return;
    socket->Shutdown(abortive);
    socket->Close(abortive);
}

void DataFilter::CloseClientSocket(DWORD abortive)
{
    CComPtr<IFWXSocket> socket;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        socket.Attach(clientSocket_.Detach());
    }
    if (!socket) return;
    socket->Shutdown(abortive);
    socket->Close(abortive);
}

void DataFilter::HalfCloseServerSocket()
{
    // The member keeps its pointer, so CloseServerSocket can still close the socket later.
    CComPtr<IFWXSocket> socket = GetServerSocket();
    if (socket) socket->Shutdown(FALSE);
}

// Step 10.
HRESULT DataFilter::Detach()
{
    CComPtr<IRulvaneEx> rules;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // From here on stateChangedEx returns without starting new hand-offs.
        SET_STATE(HttpStateBeingDetached());
        sessionFilter_.Release();
        // A hand-off write in flight keeps the file until its completion.
        if (pendingHandOffs_ == 0) {
            std::lock_guard<std::mutex> handOff(handOffLock_);
            tempFile_.Close();
        } else {
            closeFileWhenIdle_ = true;
        }
        ReleaseAll();
        rules.Attach(rules_.Detach());
    }
    // Called without lock_, so a rules callback on another thread can still take it, see the state
    // and return.
    if (rules) rules->shutdown();
    rules.Release();
    SET_STATE(HttpStateDetached());
    return S_OK;
}
