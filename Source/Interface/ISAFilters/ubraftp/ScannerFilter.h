// The filter of one announced FTP data connection. The first data decide the
// direction: a download is pushed block by block into a business-rules
// object, which holds it back, has it scanned and releases it; the filter
// pulls what is released and sends it to the client, one send at a time. An
// upload is relayed to the server, each block after the last one was sent.
// The end of the transfer goes to the control filter with the reply text the
// client is to see in place of the server's final reply. Without a rules
// object a built-in one lets every download pass unscanned.
//
// Locks: one lock (DataFilterBase) guards the phase and the pointers. The
// rules object calls stateChanged either from inside nextBlockIn or
// nextBlockOut, on a thread that holds this lock already, or after leaving
// its own lock with a verdict; so the order is rules object (only inside
// those calls), this filter, control filter.
#pragma once

#include "DataFilterBase.h"
#include "Interfaces/Fwx.h"
#include "Interfaces/Rules.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"
#include "TempFile.h"

class ControlFilter;

class ScannerFilter : public CComObjectRootEx<CComMultiThreadModel>,
                      public IFWXDataFilter,
                      public IFWXIOCompletion,
                      public DataFilterBase,
                      public IFWXExternalIOCompletion,
                      public IRulvaneEvents {
public:
    BEGIN_COM_MAP(ScannerFilter)
    COM_INTERFACE_ENTRY(IFWXDataFilter)
    COM_INTERFACE_ENTRY(IFWXIOCompletion)
    COM_INTERFACE_ENTRY(IRulvaneEvents)
    END_COM_MAP()

    // UserData of the filter's operations.
    enum : UINT_PTR {
        kServerRead = 100,
        kSendToClient = 101,
        kHandOff = 102,
        kClientRead = 200,
        kSendToServer = 201,
    };
    enum Phase : LONG {
        phaseConstructed = 0,
        phaseInitialized = 1,
        phaseReading = 2,
        phaseDownload = 3,
        phaseUpload = 4,
        phasePassThrough = 5,
        phaseFinishing = 10,
        phaseDetached = 11,
        phaseClosed = 12,
    };
    static constexpr ULONG kBlockSize = 8192;

    // The texts of the end of a transfer.
    static constexpr const char* kDownloadDoneText = "226 Transfer complete (scanned by VRX)\r\n";
    static constexpr const char* kUploadDoneText = "226 UPLOAD scanned\r\n";
    static constexpr const char* kInfectedText = "451 VRX Ftp filter aborting transfer of infected file\r\n";
    static constexpr const char* kInternalErrorText = "451 VRX Ftp filter internal error\r\n";

    ScannerFilter() = default;
    ~ScannerFilter() override;

    HRESULT Init(ControlFilter* controlFilter, IFWXFirewall* firewall, IFWXSession* session, LONG sequence);

    // IFWXDataFilter
    HRESULT SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket, IFWXConnection* piConnection,
                       IUnknown* punkFilterContext) override;
    HRESULT Detach() override;
    // IFWXIOCompletion: a read or a send on either socket.
    HRESULT CompleteAsyncIO(BOOL fSuccess, DWORD Win32ErrorCode, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData,
                            BYTE* ExternalAddress, DWORD ExternalAddressLength) override;
    // IFWXExternalIOCompletion: a hand-off write.
    HRESULT CompleteAsyncIO(BOOL fSuccess, DWORD NumberOfBytesTransfered, DWORD Win32ErrorCode,
                            IFWXOverlapped* pOverlapped, UINT_PTR UserData) override;
    // IRulvaneEvents
    HRESULT stateChanged(ULONG oldState, ULONG newState, BSTR newTextDesc) override;

    // For tests.
    LONG Phase();
    DWORD HandOffCount();

private:
    void ReadConnectionNames(IFWXConnection* connection, CComBSTR* client, CComBSTR* server);
    void CreateRulvane(BSTR client, BSTR server);
    HRESULT SetSocketsImpl(IFWXSocket* internalSocket, IFWXSocket* externalSocket, IFWXConnection* connection,
                           IUnknown* context);
    HRESULT DownloadStep(BOOL success, const BYTE* data, DWORD size, IFWXIOBuffer* buffer);
    HRESULT UploadStep(BOOL success, const BYTE* data, DWORD size, IFWXIOBuffer* buffer);
    HRESULT PullToClient(BOOL success);
    HRESULT HandOffWrite();
    void HandOffEnded();
    HRESULT RecvFromServer();
    HRESULT RecvFromClient();
    HRESULT SendToClient(IFWXIOBuffer* buffer);
    HRESULT SendToServer(IFWXIOBuffer* buffer);
    // Reports the end once, then closes both data sockets gracefully.
    void FinishTransfer(const char* text);
    static bool Closing(LONG phase) { return phase >= phaseFinishing; }

    filters::ModuleObject counted_;
    LONG phase_ = phaseConstructed;
    TempFile tempFile_;
    int pendingHandOffs_ = 0;       // hand-off writes started and not completed
    bool closeFileWhenIdle_ = false;
    CComPtr<ControlFilter> controlFilter_;
    LONG sequence_ = 0;
    CComPtr<IRulvane> rules_;
    BYTE output_[kBlockSize];
    bool firstBlock_ = false;
    int sendsToClient_ = 0;         // in flight
};
