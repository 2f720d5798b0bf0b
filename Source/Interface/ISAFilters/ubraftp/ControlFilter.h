// The filter of one FTP control connection: it relays the client's commands
// and the server's replies, cuts both streams into records, queues them and
// lets its current state decide what to forward, hold back or answer itself.
// PORT and the 227 reply to PASV announce the coming data connection to the
// firewall with a ScannerFilterFactory; the data filter of that connection
// reports the end of its transfer back here (_OnEndOfScanning).
//
// Locks: the one lock of the filter (DataFilterBase) guards everything. A
// data filter calls _OnEndOfScanning with its own lock held, so the order is
// data filter, then control filter; under its lock this filter calls into no
// data filter. Sends and reads are issued under the lock, so that what goes
// to one side keeps its order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "ActionsList.h"
#include "DataFilterBase.h"
#include "FtpCtrlStates.h"
#include "Interfaces/Fwx.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"
#include "Protocol/Protocol/FtpCommandParser.h"
#include "Protocol/Protocol/FtpReplyParser.h"
#include "SessionFilter.h"
#include "StateHistory.h"

class ControlFilter : public CComObjectRootEx<CComMultiThreadModel>,
                      public IFWXDataFilter,
                      public IFWXIOCompletion,
                      public DataFilterBase {
public:
    BEGIN_COM_MAP(ControlFilter)
    COM_INTERFACE_ENTRY(IFWXDataFilter)
    COM_INTERFACE_ENTRY(IFWXIOCompletion)
    END_COM_MAP()

    // UserData of the reads.
    enum : UINT_PTR {
        kClientRead = 10,
        kServerRead = 11,
    };
    // Bytes of one direction that may wait unhandled (unparsed or queued).
    static constexpr size_t kMaxPending = 0x3F40;

    // The texts of the filter's own replies.
    static constexpr const char* kUnknownCommandText = "500 Command not understood (VRX Ftp filter)\r\n";
    static constexpr const char* kUnparsableReplyText = "451 VRX Ftp filter error (can not parse response)\r\n";

    // The connection status, for the text of an I/O failure record.
    enum Status : LONG {
        statusNotInitialized = 0,
        statusSocketsNotSet = 1,
        statusDetached = 2,
        statusWaitForReply = 4,
    };

    static HRESULT Create(IFWXDataFilter** filter);
    static HRESULT InitFor(IFWXDataFilter* filter, SessionFilter* owner, IFWXFirewall* firewall, IFWXSession* session);

    ControlFilter();
    ~ControlFilter() override;

    HRESULT Init(SessionFilter* sessionFilter, IFWXFirewall* firewall, IFWXSession* session);

    // IFWXDataFilter
    HRESULT SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket, IFWXConnection* piConnection,
                       IUnknown* punkFilterContext) override;
    HRESULT Detach() override;
    // IFWXIOCompletion: a read of either socket.
    HRESULT CompleteAsyncIO(BOOL fSuccess, DWORD Win32ErrorCode, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData,
                            BYTE* ExternalAddress, DWORD ExternalAddressLength) override;

    // The data filter of the announced connection `sequence` ended its
    // transfer; `text` is one of its fixed reply texts (kept, not copied).
    void _OnEndOfScanning(LONG sequence, const char* text);

    // For the states, with the lock held.
    bool HasReply() const { return !replies_.empty(); }
    FtpReply& HeadReply() { return replies_.front(); }
    void PopReply();
    bool HasCommand() const { return !commands_.empty(); }
    FtpCommand& HeadCommand() { return commands_.front(); }
    void PopCommand();
    HRESULT SendToServer(const FtpCommand& command);
    HRESULT SendToClient(const FtpReply& reply);
    HRESULT SendTextToClient(const char* text);
    void SetState(const FtpCtrlState& state, const char* file, LONG line);
    // The report of the current data connection will be dropped.
    void AdvanceSequence() { ++dataConnectionSequence_; }
    HRESULT SetupActiveDataConnection(uint32_t address, uint16_t port);
    HRESULT SetupPassiveDataConnection(uint32_t address, uint16_t port);
    const char* EndText() const { return endText_; }
    void ClearEndText() { endText_ = nullptr; }
    // The server of this control connection (network byte order); a 227
    // reply may name no other.
    uint32_t ServerAddress() const { return serverAddress_; }

    // For tests.
    const FtpCtrlState& State();
    StateHistory History();
    LONG Sequence();
    size_t ActionCount();

private:
    HRESULT HandleData(UINT_PTR userData, const BYTE* data, DWORD size);
    HRESULT ClientData(const BYTE* data, DWORD size);
    HRESULT ServerData(const BYTE* data, DWORD size);
    // Serves the queued replies and commands while the state takes them.
    HRESULT Serve();
    // A command the client may not give (PORT toward a third address or a
    // privileged port) is answered as one the filter does not know.
    bool Refused(const FtpCommand& command) const;
    void ReadPeerAddresses(IFWXConnection* connection);
    HRESULT RecvFromServer();
    HRESULT RecvFromClient();
    HRESULT Send(IFWXSocket* socket, const std::string& bytes);
    HRESULT SetupDataConnection(DWORD eventType, uint32_t address, uint16_t port, LPCWSTR factoryText);
    static LPCWSTR StatusName(LONG status);

    filters::ModuleObject counted_;
    std::string clientText_;
    std::string serverText_;
    std::deque<FtpReply> replies_;
    std::deque<FtpCommand> commands_;
    size_t queuedReplyBytes_ = 0;
    size_t queuedCommandBytes_ = 0;
    FtpCommandParser commandParser_;
    FtpReplyParser replyParser_;
    StateHistory history_;
    const FtpCtrlState* state_;
    LONG status_ = statusNotInitialized;
    LONG dataConnectionSequence_ = 0;
    CComPtr<SessionFilter> sessionFilter_;
    ActionsList actions_;
    const char* endText_ = nullptr;
    uint32_t clientAddress_ = 0;  // network byte order; 0 when unknown
    uint32_t serverAddress_ = 0;
};

// The state change with the site that made it, for the state history.
#define FTP_SET_STATE(filter, state) (filter)->SetState((state), __FILE__, __LINE__)
