// The HTTP data filter of one connection: it pumps both directions through
// one rules object, pulling what the rules release for a side when that
// side's send completes or when a hand-off write completes, and relays the
// bytes unchanged when no rules object can be made. Its state decides what a
// completion does (HttpStates).
#pragma once

#include <mutex>
#include <string>

#include "DataFilterBase.h"
#include "HttpStates.h"
#include "Interfaces/Fwx.h"
#include "Interfaces/Rules.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"
#include "SessionFilter.h"
#include "StateHistory.h"
#include "TempFile.h"

class DataFilter : public CComObjectRootEx<CComMultiThreadModel>,
                   public IFWXDataFilter,
                   public IFWXIOCompletion,
                   public DataFilterBase,
                   public IFWXExternalIOCompletion,
                   public IRulvaneEventsEx {
public:
    BEGIN_COM_MAP(DataFilter)
    COM_INTERFACE_ENTRY(IFWXDataFilter)
    COM_INTERFACE_ENTRY(IFWXIOCompletion)
    COM_INTERFACE_ENTRY(IFWXExternalIOCompletion)
    COM_INTERFACE_ENTRY(IRulvaneEventsEx)
    END_COM_MAP()

    // UserData of the filter's operations.
    enum : UINT_PTR {
        kClientRead = 10,
        kServerRead = 11,
        kFakeWriteForServer = 100,
        kFakeWriteForClient = 101,
        kSendToClient = 102,
        kSendToServer = 103,
    };
    static constexpr DWORD kBlockSize = 8192;

    static HRESULT Create(IFWXDataFilter** filter);
    static HRESULT InitFor(IFWXDataFilter* filter, SessionFilter* owner, IFWXFirewall* firewall, IFWXSession* session);

    DataFilter();
    ~DataFilter() override;

    HRESULT Init(SessionFilter* sessionFilter, IFWXFirewall* firewall, IFWXSession* session);

    // IFWXDataFilter
    HRESULT SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket, IFWXConnection* piConnection,
                       IUnknown* punkFilterContext) override;
    HRESULT Detach() override;
    // IFWXIOCompletion: a socket operation.
    HRESULT CompleteAsyncIO(BOOL fSuccess, DWORD Win32ErrorCode, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData,
                            BYTE* ExternalAddress, DWORD ExternalAddressLength) override;
    // IFWXExternalIOCompletion: a hand-off write.
    HRESULT CompleteAsyncIO(BOOL fSuccess, DWORD NumberOfBytesTransfered, DWORD Win32ErrorCode,
                            IFWXOverlapped* pOverlapped, UINT_PTR UserData) override;
    // IRulvaneEventsEx
    HRESULT stateChangedEx(ULONG oldStateEx, ULONG newState, BSTR newTextDesc) override;

    // The states' work, with the lock held.
    HRESULT PumpBlock(BOOL success, IFWXIOBuffer* buffer, UINT_PTR userData, bool clientSideClosed);
    HRESULT PullAfterFakeWrite(BOOL success, UINT_PTR userData, bool clientOnly);
    HRESULT RelayBlock(BOOL success, IFWXIOBuffer* buffer, UINT_PTR userData);

    // For tests.
    const HttpStateHandler& State();
    StateHistory History();
    DWORD HandOffCount();

private:
    void SetState(const HttpStateHandler& state, const char* file, LONG line);
    void ReadConnectionParams(IFWXConnection* connection, std::u16string* client, std::u16string* server);
    HRESULT CreateRulvaneEx(const std::u16string& client, const std::u16string& server);
    HRESULT RecvFromServer();
    HRESULT RecvFromClient();
    HRESULT SendToServer(const BYTE* bytes, DWORD count);
    HRESULT SendToClient(const BYTE* bytes, DWORD count);
    HRESULT Send(IFWXSocket* socket, const BYTE* bytes, DWORD count, UINT_PTR userData);
    // Pulls what the rules give toward the server and sends it; once nothing
    // more is queued and nothing is in flight, a deferred client read is
    // posted (the upload path's back-pressure).
    HRESULT PullForServer();
    // Pulls toward the client while no send to it is in flight.
    HRESULT PullForClient();
    HRESULT FakeWrite(UINT_PTR userData, IFWXFirewall* firewall);
    void FakeWriteEnded();
    void CloseSockets(DWORD abortive);
    void CloseServerSocket(DWORD abortive);
    void CloseClientSocket(DWORD abortive);
    // The client finished its side: the server gets the end of its stream,
    // and its response still comes.
    void HalfCloseServerSocket();

    filters::ModuleObject counted_;
    CComPtr<SessionFilter> sessionFilter_;
    CComPtr<IRulvaneEx> rules_;
    TempFile tempFile_;
    std::mutex handOffLock_;       // serialises the hand-off writes (a leaf lock)
    int pendingHandOffs_ = 0;      // hand-off writes started and not completed
    bool closeFileWhenIdle_ = false;
    // One buffer per direction: a pull never overwrites bytes of a send in flight.
    BYTE toClient_[kBlockSize];
    BYTE toServer_[kBlockSize];
    int sendsToServer_ = 0;        // in flight
    int sendsToClient_ = 0;
    bool clientReadDeferred_ = false;
    int relayEnded_ = 0;           // sides of the relay whose stream ended
    StateHistory history_;
    const HttpStateHandler* state_;
};
