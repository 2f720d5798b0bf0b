/*
 * Runs the queued reads and sends of one TCP descriptor and reports their results to the filters.
 * Recv and Send append an operation and pump at once; what cannot proceed yet stays queued until
 * the event loop calls OnEvents. Shutdown, Close and Abort set flags or fail the queues, and Pump
 * turns the flags into an end of stream, a short drain or the release of the descriptor. lock_
 * guards this state, so completions are posted to the pool, and each queued operation stays
 * counted on the connection until it is done.
 */
#include "Platform/Fwx/FwxSocket.h"

#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxConnection.h"

namespace fwx {

namespace {

// How long a graceful close keeps reading away what the peer still sends.
constexpr auto kLingerTime = std::chrono::seconds(2);

DWORD SocketError(int error)
{
    switch (error) {
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ENOTCONN: return WSAENOTCONN;
    default: return WSAECONNABORTED;
    }
}

}  // namespace

CComPtr<FwxSocket> FwxSocket::Make(FirewallCore* core, FwxConnection* connection, int fd, bool external)
{
    CComObject<FwxSocket>* object = nullptr;
    if (FAILED(CComObject<FwxSocket>::CreateInstance(&object))) {
        // Make owns the descriptor from the call on, so it is closed on failure too and the caller
        // must not close it again.
        close(fd);
        return nullptr;
    }
    CComPtr<FwxSocket> socket(object);
    socket->core_ = core;
    socket->connection_ = connection;
    socket->external_ = external;
    socket->fd_ = fd;
    // Filters send block by block, each after the last one's completion:
    // small segments must not wait for the peer's delayed acknowledgement.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Urgent data stay in the stream: a client that sends a command as
    // urgent data (FTP's ABOR) would otherwise lose its last byte here.
    setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    socklen_t length = sizeof socket->peer_;
    getpeername(fd, reinterpret_cast<sockaddr*>(&socket->peer_), &length);
    // The handler holds the socket: it lives while it is watched.
    CComPtr<FwxSocket> self = socket;
    socket->watch_ = core->Loop().Watch(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP,
                                        [self](uint32_t events) { self->OnEvents(events); });
    if (socket->watch_ == 0) {
        std::lock_guard<std::mutex> lock(socket->lock_);
        socket->ReleaseDescriptor(true);
        return nullptr;
    }
    return socket;
}

FwxSocket::~FwxSocket()
{
    if (fd_ >= 0) close(fd_);
}

HRESULT FwxSocket::Recv(IFWXIOBuffer* pBuffer, IFWXIOCompletion* piCompletion, UINT_PTR UserData)
{
    Operation operation;
    if (pBuffer) {
        operation.buffer = FwxBuffer::From(pBuffer);
        // A buffer without room is refused: recv with a length of 0 returns 0, which PumpReads
        // would take for the peer's end of stream.
        if (!operation.buffer || operation.buffer->Capacity() == 0) return E_INVALIDARG;
    } else {
        operation.buffer = FwxBuffer::Make(core_->Settings().readSize);
        if (!operation.buffer) return E_OUTOFMEMORY;
    }
    operation.completion = piCompletion;
    operation.userData = UserData;
    std::lock_guard<std::mutex> lock(lock_);
    // Reads are refused once Close was called, but are still taken after a mere Shutdown, which
    // ends only the sending side.
    if (fd_ < 0 || closing_ || !connection_) return HRESULT_FROM_WIN32(WSAENOTCONN);
    // Counted before pumping, because Pump may complete the operation at once and its OpDone must
    // not come before the count.
    connection_->OpQueued();
    reads_.push_back(std::move(operation));
    Pump();
    return S_OK;
}

HRESULT FwxSocket::Send(IFWXIOBuffer* pBuffer, IFWXIOCompletion* piCompletion, UINT_PTR UserData)
{
    Operation operation;
    operation.buffer = FwxBuffer::From(pBuffer);
    if (!operation.buffer) return E_INVALIDARG;
    operation.completion = piCompletion;
    operation.userData = UserData;
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0 || !connection_) return HRESULT_FROM_WIN32(WSAENOTCONN);
    if (sendShut_) return HRESULT_FROM_WIN32(WSAESHUTDOWN);
    connection_->OpQueued();
    sends_.push_back(std::move(operation));
    Pump();
    return S_OK;
}

HRESULT FwxSocket::Shutdown(DWORD fAbortive)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0) return S_OK;
    sendShut_ = true;
    // An abortive shutdown announces a reset: no end of stream may go first,
    // or the peer would take what it got for the whole.
    if (fAbortive) {
        FailSends(WSAECONNABORTED);
        resetting_ = true;
    }
    // Sends already queued still go out after a graceful shutdown; the end of stream follows when
    // the queue is empty.
    Pump();
    return S_OK;
}

HRESULT FwxSocket::Close(DWORD fAbortive)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0) return S_OK;
    sendShut_ = true;
    // Reads fail at once in either case, while a graceful close lets the queued sends drain first.
    FailReads(WSAECONNABORTED);
    if (fAbortive) {
        FailSends(WSAECONNABORTED);
        ReleaseDescriptor(true);
        return S_OK;
    }
    closing_ = true;
    Pump();
    return S_OK;
}

void FwxSocket::Abort(DWORD error)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0) return;
    sendShut_ = true;
    // The queues are failed here so that filters get the caller's error; ReleaseDescriptor would
    // report WSAECONNABORTED for them.
    FailReads(error);
    FailSends(error);
    ReleaseDescriptor(true);
}

bool FwxSocket::WriteDirect(const BYTE* data, size_t size)
{
    // Writes past the send queue and without a completion, so it must not be mixed with queued
    // sends: its bytes could land in the middle of a half-sent buffer.
    std::lock_guard<std::mutex> lock(lock_);
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
        const ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a fresh socket always takes a few bytes
        done += static_cast<size_t>(n);
    }
    return done == size;
}

void FwxSocket::Tick(std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Ends the drain of a peer that keeps sending or never closes.
    if (lingering_ && now >= lingerUntil_) ReleaseDescriptor(false);
}

bool FwxSocket::Finished()
{
    std::lock_guard<std::mutex> lock(lock_);
    return fd_ < 0 && reads_.empty() && sends_.empty();
}

void FwxSocket::Disown()
{
    // Declared before the lock, so it is destroyed after the unlock. If this was the connection's
    // last reference, its teardown does not run with lock_ held.
    CComPtr<FwxConnection> connection;
    std::lock_guard<std::mutex> lock(lock_);
    connection.Attach(connection_.Detach());
}

// The event mask is not needed: recv and send themselves tell what is ready, ended or broken.
void FwxSocket::OnEvents(uint32_t)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (fd_ < 0) return;
    if (lingering_) {
        Linger();
        return;
    }
    Pump();
}

// The caller holds lock_.
void FwxSocket::Pump()
{
    if (fd_ < 0) return;
    PumpReads();
    PumpSends();
    if (fd_ < 0) return;
    // The end of stream goes out once, after the last queued send, and not on a broken or
    // resetting socket.
    if (sends_.empty() && sendShut_ && !finSent_ && !brokenError_ && !resetting_) {
        ::shutdown(fd_, SHUT_WR);
        finSent_ = true;
    }
    if (closing_ && sends_.empty() && !lingering_) {
        // With the peer's end already seen there is nothing to read away. Otherwise the socket
        // drains first, because closing with unread data makes TCP send a reset, which can cost
        // the peer the last bytes sent to it.
        if (brokenError_ || peerClosed_) {
            ReleaseDescriptor(brokenError_ != 0);
        } else {
            lingering_ = true;
            lingerUntil_ = std::chrono::steady_clock::now() + kLingerTime;
            Linger();
        }
    }
}

void FwxSocket::PumpReads()
{
    // With no read queued nothing is received, so the data wait in the kernel and slow the peer
    // down. The branches that set peerClosed_ or brokenError_ loop once more, and the next turn
    // completes the reads accordingly.
    while (!reads_.empty()) {
        Operation& operation = reads_.front();
        if (brokenError_) {
            FailReads(brokenError_);
            return;
        }
        if (peerClosed_) {
            // The end of stream is a success with an empty buffer, and each read queued after it
            // gets the same.
            operation.buffer->SetSize(0);
            Complete(operation, true, 0, 0);
            reads_.pop_front();
            continue;
        }
        const DWORD failAfter = external_ ? core_->Settings().failServerReadAfter : 0;
        // Checked before each recv, so the limit can be overshot: with 1000 and two reads of 600
        // bytes, the third read fails at 1200. Zero turns it off.
        if (failAfter && bytesRead_ >= failAfter) {
            brokenError_ = WSAECONNRESET;
            continue;
        }
        const ssize_t n = recv(fd_, operation.buffer->Data(), operation.buffer->Capacity(), 0);
        if (n > 0) {
            bytesRead_ += static_cast<uint64_t>(n);
            operation.buffer->SetSize(static_cast<DWORD>(n));
            Complete(operation, true, 0, static_cast<DWORD>(n));
            reads_.pop_front();
        } else if (n == 0) {
            peerClosed_ = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            brokenError_ = SocketError(errno);
        }
    }
}

void FwxSocket::PumpSends()
{
    while (!sends_.empty()) {
        Operation& operation = sends_.front();
        // brokenError_ is shared by both directions, so an error met while reading fails the sends
        // as well.
        if (brokenError_) {
            FailSends(brokenError_);
            return;
        }
        const DWORD size = operation.buffer->Size();
        if (operation.offset < size) {
            const ssize_t n = send(fd_, operation.buffer->Data() + operation.offset, size - operation.offset,
                                   MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                brokenError_ = SocketError(errno);
                continue;
            }
            // The offset keeps the progress between calls: if 4000 of 10000 bytes were taken, the
            // next event goes on at byte 4000. An empty buffer skips this and completes at once.
            operation.offset += static_cast<DWORD>(n);
            if (operation.offset < size) continue;
        }
        // Done means that the kernel has taken the last byte, not that the peer has received it.
        Complete(operation, true, 0, size);
        sends_.pop_front();
    }
}

// Empties the operation but leaves it in the queue; the caller pops it afterwards. The caller
// holds lock_.
void FwxSocket::Complete(Operation& operation, bool success, DWORD error, DWORD bytes)
{
    FwxConnection* connection = connection_;
    if (!connection) {
        operation.buffer.Release();
        return;
    }
    connection->Touch();
    if (!operation.completion) {
        operation.buffer.Release();
        connection->OpDone();
        return;
    }
    // Must come before the Detach below, which empties operation.buffer.
    if (!success) operation.buffer->SetSize(0);
    (void)bytes;
    // The buffer's reference travels to the filter, which releases it.
    CComPtr<IFWXIOCompletion> completion(std::move(operation.completion));
    IFWXIOBuffer* buffer = operation.buffer.Detach();
    CComPtr<FwxConnection> hold(connection);
    const sockaddr_in peer = peer_;
    const UINT_PTR userData = operation.userData;
    // Posted rather than called: a filter usually calls Recv or Send from its completion, and that
    // would block on lock_, which is held here and is not recursive.
    const bool posted = core_->Pool().Post([completion, buffer, hold, peer, userData, success, error]() mutable {
        sockaddr_in address = peer;
        completion->CompleteAsyncIO(success ? TRUE : FALSE, error, buffer, userData,
                                    reinterpret_cast<BYTE*>(&address), sizeof address);
        // The filter's interface is let go before OpDone, since the connection may finish as soon
        // as its count reaches zero.
        completion.Release();
        hold->OpDone();
    });
    if (!posted) {
        // The pool is gone (the host stops): nobody can take the completion.
        buffer->Release();
        // The count has to fall here too, or the connection would wait for a completion that
        // cannot come.
        connection->OpDone();
    }
}

void FwxSocket::FailReads(DWORD error)
{
    while (!reads_.empty()) {
        Complete(reads_.front(), false, error, 0);
        reads_.pop_front();
    }
}

void FwxSocket::FailSends(DWORD error)
{
    while (!sends_.empty()) {
        Complete(sends_.front(), false, error, 0);
        sends_.pop_front();
    }
}

void FwxSocket::ReleaseDescriptor(bool reset)
{
    if (fd_ < 0) return;
    if (reset) {
        // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
        // orderly end.
        linger option{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    FailReads(WSAECONNABORTED);
    FailSends(WSAECONNABORTED);
    // Unwatched before the close, because the kernel may give the same number to a new socket
    // right away.
    core_->Loop().Unwatch(watch_, fd_);
    watch_ = 0;
    close(fd_);
    fd_ = -1;
    lingering_ = false;
    // Reported once per socket: with fd_ now -1, another call returns at the top.
    if (connection_) connection_->SocketReleased();
}

void FwxSocket::Linger()
{
    // What arrives is thrown away; the reading serves only to reach the peer's end of stream.
    BYTE scratch[4096];
    for (;;) {
        const ssize_t n = recv(fd_, scratch, sizeof scratch, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        ReleaseDescriptor(false);  // the peer's end, or an error
        return;
    }
}

}  // namespace fwx
