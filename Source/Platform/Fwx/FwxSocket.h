// One side of a connection through the firewall: a non-blocking TCP socket
// that the host owns. Reads go into buffers the host allocates, sends go out
// in the order of the calls, and each operation with a completion interface
// completes exactly once, on a completion thread, never inside the call that
// started it. A graceful close sends what is queued, then the end of the
// stream, and reads away what the peer still sends for a short while before
// the descriptor goes, so that the peer is not reset; an abortive close
// resets the peer at once.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Fwx/FwxBuffer.h"
#include "Platform/Fwx/FwxLive.h"

namespace fwx {

class FirewallCore;
class FwxConnection;

class FwxSocket : public CComObjectRootEx<CComMultiThreadModel>, public IFWXSocket {
public:
    BEGIN_COM_MAP(FwxSocket)
    COM_INTERFACE_ENTRY(IFWXSocket)
    END_COM_MAP()

    // Takes over the descriptor (non-blocking, connected) and watches it.
    static CComPtr<FwxSocket> Make(FirewallCore* core, FwxConnection* connection, int fd, bool external);

    HRESULT Recv(IFWXIOBuffer* pBuffer, IFWXIOCompletion* piCompletion, UINT_PTR UserData) override;
    HRESULT Send(IFWXIOBuffer* pBuffer, IFWXIOCompletion* piCompletion, UINT_PTR UserData) override;
    HRESULT Shutdown(DWORD fAbortive) override;
    HRESULT Close(DWORD fAbortive) override;

    // The host cuts the socket (idle, stopping): a reset, pending operations fail.
    void Abort(DWORD error);
    // Writes bytes at once, before any filter sees the socket (the SOCKS reply).
    bool WriteDirect(const BYTE* data, size_t size);
    // Once a second on the loop thread: ends a lingering close past its time.
    void Tick(std::chrono::steady_clock::time_point now);
    // The descriptor is gone and no operation is queued.
    bool Finished();
    // The connection is done with the socket: a later call no longer reaches it.
    void Disown();
    const sockaddr_in& Peer() const { return peer_; }

    ~FwxSocket();

private:
    struct Operation {
        CComPtr<FwxBuffer> buffer;
        CComPtr<IFWXIOCompletion> completion;
        UINT_PTR userData = 0;
        DWORD offset = 0;  // bytes of a send already written
    };

    void OnEvents(uint32_t events);
    // Moves the queued operations forward as far as the socket allows;
    // called with lock_ held.
    void Pump();
    void PumpReads();
    void PumpSends();
    void Complete(Operation& operation, bool success, DWORD error, DWORD bytes);
    void FailReads(DWORD error);
    void FailSends(DWORD error);
    // Lets the descriptor go (lock_ held).
    void ReleaseDescriptor(bool reset);
    void Linger();

    LiveCount live_{Live().sockets};
    FirewallCore* core_ = nullptr;
    CComPtr<FwxConnection> connection_;
    bool external_ = false;
    std::mutex lock_;
    int fd_ = -1;
    uint64_t watch_ = 0;
    sockaddr_in peer_{};
    std::deque<Operation> reads_;
    std::deque<Operation> sends_;
    bool peerClosed_ = false;   // a read gave the end of the peer's stream
    DWORD brokenError_ = 0;     // the socket failed with this error
    bool sendShut_ = false;     // no more sends (Shutdown or Close)
    bool finSent_ = false;
    bool resetting_ = false;    // an abortive shutdown: the close resets
    bool closing_ = false;      // graceful close: the descriptor goes after the queue
    bool lingering_ = false;
    std::chrono::steady_clock::time_point lingerUntil_{};
    uint64_t bytesRead_ = 0;
};

}  // namespace fwx
