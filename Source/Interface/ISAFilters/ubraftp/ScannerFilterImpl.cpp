// The data path of the scanner filter: the base set-up of its sockets, the
// download, upload and pull steps, and the hand-off writes. Everything here
// runs with the filter's lock held.
#include "Common/Codes/ResultCodes.h"
#include "ControlFilter.h"
#include "FilterTrace.h"
#include "ScannerFilter.h"

namespace {

constexpr BYTE kHandOffBytes[8] = {'F', 'T', 'P', '_', 'F', 'A', 'K', 'E'};

}  // namespace

HRESULT ScannerFilter::SetSocketsImpl(IFWXSocket* internalSocket, IFWXSocket* externalSocket,
                                      IFWXConnection* connection, IUnknown* context)
{
    if (phase_ != phaseInitialized || !controlFilter_) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    HRESULT hr = SetSocketsBase(internalSocket, externalSocket, connection, context);
    if (FAILED(hr)) return hr;
    IFWXFirewall* firewall = firewall_;
    if (firewall) firewall->AddRef();  // Create consumes it
    if (FAILED(hr = tempFile_.Create(firewall, u"isf"))) {
        FILTER_ERROR(hr, u"Can't create fake file");
        return hr;
    }
    if (FAILED(hr = RecvFromServer())) {
        FILTER_ERROR(hr, u"Can not recv from server");
        return hr;
    }
    if (FAILED(hr = RecvFromClient())) {
        FILTER_ERROR(hr, u"Can not recv from client");
        return hr;
    }
    phase_ = phaseReading;
    return S_OK;
}

HRESULT ScannerFilter::RecvFromServer()
{
    CComPtr<IFWXSocket> socket = GetServerSocket();
    const HRESULT hr = socket ? socket->Recv(nullptr, this, kServerRead) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_WARNING(hr, u"Can not recv response...");
    return hr;
}

HRESULT ScannerFilter::RecvFromClient()
{
    CComPtr<IFWXSocket> socket = GetClientSocket();
    const HRESULT hr = socket ? socket->Recv(nullptr, this, kClientRead) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_WARNING(hr, u"Can not recv response");
    return hr;
}

HRESULT ScannerFilter::SendToClient(IFWXIOBuffer* buffer)
{
    CComPtr<IFWXSocket> socket = GetClientSocket();
    const HRESULT hr = socket ? socket->Send(buffer, this, kSendToClient) : FLT_E_INTERNAL;
    if (FAILED(hr)) {
        FILTER_WARNING(hr, u"Can not send to client");
        return hr;
    }
    ++sendsToClient_;
    return S_OK;
}

HRESULT ScannerFilter::SendToServer(IFWXIOBuffer* buffer)
{
    CComPtr<IFWXSocket> socket = GetServerSocket();
    const HRESULT hr = socket ? socket->Send(buffer, this, kSendToServer) : FLT_E_INTERNAL;
    if (FAILED(hr)) FILTER_WARNING(hr, u"Can not send to server");
    return hr;
}

// A read of the server socket.
HRESULT ScannerFilter::DownloadStep(BOOL success, const BYTE* data, DWORD size, IFWXIOBuffer* buffer)
{
    if (!success) {
        FILTER_WARNING(E_FAIL, u"IO operation failed");
        return E_FAIL;
    }
    if (size > 0 && !data) return E_INVALIDARG;
    if (phase_ == phasePassThrough) {
        if (size == 0) {
            // The read came after the last send completed: nothing is left.
            FinishTransfer(kDownloadDoneText);
            return S_OK;
        }
        return SendToClient(buffer);
    }
    if (phase_ != phaseDownload) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    if (firstBlock_) {
        firstBlock_ = false;
        // An empty transfer never reaches the rules.
        if (size == 0) {
            FinishTransfer(kDownloadDoneText);
            return S_OK;
        }
    }
    const VARIANT_BOOL last = size == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    HRESULT hr = rules_->nextBlockIn(size, size, const_cast<BYTE*>(data), last);
    if (FAILED(hr)) {
        FILTER_ERROR(FLT_E_RULES, nullptr);
        return hr;
    }
    if (Closing(phase_)) return S_OK;  // the rules' notification ended the transfer
    if (hr == S_FALSE) {
        // The rules will not hold this transfer: it goes through as it comes,
        // each block read once the last one was sent.
        phase_ = phasePassThrough;
        return SendToClient(buffer);
    }
    if (size == 0) return S_OK;  // the rest comes through stateChanged
    if (FAILED(hr = RecvFromServer())) FILTER_ERROR(hr, u"_RecvFromServer() failed");
    return hr;
}

// A read of the client socket.
HRESULT ScannerFilter::UploadStep(BOOL success, const BYTE* data, DWORD size, IFWXIOBuffer* buffer)
{
    if (phase_ != phaseUpload) {
        // The client's side of a download closing (or failing) is no news;
        // data from it are.
        if (size == 0) return S_OK;
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    if (!success) {
        FILTER_WARNING(E_FAIL, u"IO operation failed");
        return E_FAIL;
    }
    if (size == 0) {
        // The read came after the last send completed: everything is out.
        FinishTransfer(kUploadDoneText);
        return S_OK;
    }
    if (!buffer || !data) {
        FILTER_ERROR(FLT_E_INTERNAL, u"Trying to send NULL buffer");
        return FLT_E_INTERNAL;
    }
    // The next client read waits for this send's completion.
    return SendToServer(buffer);
}

// After a send to the client completed, or a hand-off write did.
HRESULT ScannerFilter::PullToClient(BOOL success)
{
    if (Closing(phase_)) return S_OK;
    if (!success) {
        FILTER_WARNING(E_FAIL, u"IO operation failed");
        return E_FAIL;
    }
    if (phase_ == phasePassThrough) {
        const HRESULT hr = RecvFromServer();
        if (FAILED(hr)) FILTER_ERROR(hr, u"_RecvFromServer() failed");
        return hr;
    }
    if (phase_ != phaseDownload) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    ULONG length = kBlockSize;
    const HRESULT hr = rules_->nextBlockOut(kBlockSize, &length, output_);
    if (hr == RULES_S_DATA) {
        CComPtr<IFWXFirewall> firewall = GetFirewall();
        CComPtr<IFWXIOBuffer> buffer;
        if (length == 0 || length > kBlockSize || !firewall ||
            FAILED(firewall->CreateConstBuffer(output_, length, &buffer))) {
            FILTER_ERROR(E_FAIL, u"CreateConstBuffer failed");
            return E_FAIL;
        }
        return SendToClient(buffer);
    }
    if (hr == RULES_S_ENDOFDATA) {
        FinishTransfer(kDownloadDoneText);
        return S_OK;
    }
    if (hr == RULES_E_NODATA) return S_OK;  // the next notification resumes
    FILTER_ERROR(FAILED(hr) ? hr : FLT_E_INTERNAL, nullptr);
    return FAILED(hr) ? hr : FLT_E_INTERNAL;
}

// The rules have output: the pull runs on a completion thread of the
// firewall, not in the rules' callback.
HRESULT ScannerFilter::HandOffWrite()
{
    CComPtr<IFWXFirewall> firewall = GetFirewall();
    if (!firewall) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    CComPtr<IFWXOverlapped> overlapped;
    LPVOID record = nullptr;
    HRESULT hr = firewall->CreateOverlapped(&overlapped);
    if (FAILED(hr) || !overlapped) {
        FILTER_ERROR(hr, u"Can not create overlapped");
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (FAILED(hr = overlapped->GetOverlapped(&record)) || !record) {
        FILTER_ERROR(hr, u"Can not get overlapped");
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (FAILED(hr = overlapped->SetNotificationInterface(static_cast<IFWXExternalIOCompletion*>(this), kHandOff))) {
        FILTER_ERROR(hr, u"Can not set notification interface");
        return hr;
    }
    // Every hand-off writes the same bytes at the same place.
    auto* structure = static_cast<OVERLAPPED*>(record);
    structure->Offset = 0;
    structure->OffsetHigh = 0;
    if (FAILED(hr = tempFile_.Write(structure, kHandOffBytes, sizeof kHandOffBytes))) {
        FILTER_ERROR(hr, u"Can not write to fake file");
        return hr;
    }
    // The firewall holds the overlapped object until its completion; this
    // reference goes now.
    ++pendingHandOffs_;
    return S_OK;
}

void ScannerFilter::HandOffEnded()
{
    if (pendingHandOffs_ > 0) --pendingHandOffs_;
    if (pendingHandOffs_ == 0 && closeFileWhenIdle_) {
        tempFile_.Close();
        closeFileWhenIdle_ = false;
    }
}
