#include "ScannerFilter.h"

#include <netinet/in.h>

#include <cstdio>
#include <memory>

#include "Common/Codes/ResultCodes.h"
#include "ControlFilter.h"
#include "FilterTrace.h"
#include "HandicappedRulvane.h"

ScannerFilter::~ScannerFilter()
{
    // A file whose hand-off writes never came back goes with its filter.
    tempFile_.Close();
}

HRESULT ScannerFilter::Init(ControlFilter* controlFilter, IFWXFirewall* firewall, IFWXSession* session, LONG sequence)
{
    if (!controlFilter) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (controlFilter_ || phase_ != phaseConstructed) return E_FAIL;
    if (FAILED(DataFilterBase::Init(firewall, session))) return E_FAIL;
    controlFilter_ = controlFilter;
    sequence_ = sequence;
    phase_ = phaseInitialized;
    return S_OK;
}

LONG ScannerFilter::Phase()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return phase_;
}

DWORD ScannerFilter::HandOffCount()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return tempFile_.Count();
}

HRESULT ScannerFilter::SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket,
                                  IFWXConnection* piConnection, IUnknown* punkFilterContext)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (rules_) {
        FILTER_ERROR(E_UNEXPECTED, nullptr);
        return E_UNEXPECTED;
    }
    CComBSTR client, server;
    ReadConnectionNames(piConnection, std::addressof(client), std::addressof(server));
    CreateRulvane(client, server);
    firstBlock_ = true;
    if (FAILED(SetSocketsImpl(piInternalSocket, piExternalSocket, piConnection, punkFilterContext))) {
        FILTER_ERROR(E_OUTOFMEMORY, u"Can't set sockets in the base class...");
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void ScannerFilter::ReadConnectionNames(IFWXConnection* connection, CComBSTR* client, CComBSTR* server)
{
    // A failure leaves that name, and every name after it, empty.
    if (!session_) {
        FILTER_WARNING(E_UNEXPECTED, u"Improper call sequence");
        return;
    }
    sockaddr_in address{};
    DWORD length = sizeof address;
    if (FAILED(session_->GetClientAddress(reinterpret_cast<BYTE*>(&address), &length))) {
        FILTER_WARNING(E_FAIL, u"Can not get client address");
        return;
    }
    CHAR* name = nullptr;
    if (FAILED(session_->GetClientMachineName(&name)) || !name) {
        CoTaskMemFree(name);
        FILTER_WARNING(E_FAIL, u"Can not get client machine name");
        return;
    }
    *client = platform::Widen(name).c_str();
    CoTaskMemFree(name);
    sockaddr_in peer{};
    length = sizeof peer;
    if (!connection || FAILED(connection->GetExternalPeerName(reinterpret_cast<BYTE*>(&peer), &length)) ||
        length < sizeof peer) {
        FILTER_WARNING(E_FAIL, u"Can not get external peer name");
        return;
    }
    // The bytes unsigned: 200.1.2.3, never -56.1.2.3.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    *server = platform::Widen(text).c_str();
}

void ScannerFilter::CreateRulvane(BSTR client, BSTR server)
{
    CComPtr<IRulvane> rules;
    if (FAILED(rules.CoCreateInstance(CLSID_Rulvane, nullptr, CLSCTX_ALL)) || !rules) {
        rules_ = HandicappedRulvane();
        return;
    }
    const HRESULT hr = rules->init(protocolFTP, static_cast<IRulvaneEvents*>(this), client, server);
    if (FAILED(hr)) {
        FILTER_WARNING(RULES_E_CREATE, u"Using a handycapped br");
        rules.Release();
        rules_ = HandicappedRulvane();
        return;
    }
    rules_ = rules;
}

HRESULT ScannerFilter::Detach()
{
    CComPtr<IRulvane> rules;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        phase_ = phaseDetached;
        rules = rules_;
    }
    // Outside the lock: the rules object's shutdown waits for its own lock,
    // which a verdict may hold while it is on its way to this filter.
    if (rules && FAILED(rules->shutdown())) FILTER_ERROR(E_FAIL, u"shutdown() failed");
    rules.Release();
    CComPtr<ControlFilter> controlFilter;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    rules_.Release();
    ReleaseAll();
    controlFilter.Attach(controlFilter_.Detach());
    // A hand-off write in flight keeps the file until its completion.
    if (pendingHandOffs_ == 0) {
        tempFile_.Close();
    } else {
        closeFileWhenIdle_ = true;
    }
    phase_ = phaseClosed;
    return S_OK;
}

HRESULT ScannerFilter::CompleteAsyncIO(BOOL fSuccess, DWORD, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData, BYTE*,
                                       DWORD)
{
    CComPtr<IFWXIOBuffer> buffer;
    buffer.Attach(pIOBuffer);  // the completion's reference, released here
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (UserData == kSendToClient && sendsToClient_ > 0) --sendsToClient_;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (buffer && FAILED(buffer->GetBufferAndSize(&data, &size))) {
        FILTER_ERROR(E_FAIL, u"Can not GetBufferAndSize");
        FinishTransfer(kInternalErrorText);
        return S_OK;
    }
    if (Closing(phase_)) return S_OK;
    HRESULT hr = S_OK;
    if (phase_ == phaseReading) {
        // The first completion decides the direction. One that failed still
        // ends the transfer with a report, so that the client is answered.
        if (!fSuccess) {
            FILTER_WARNING(E_FAIL, u"IO operation failed");
            hr = E_FAIL;
        } else if (UserData == kServerRead) {
            phase_ = phaseDownload;
            hr = DownloadStep(fSuccess, data, size, buffer);
        } else if (UserData == kClientRead) {
            phase_ = phaseUpload;
            hr = UploadStep(fSuccess, data, size, buffer);
        } else {
            FILTER_ERROR(FLT_E_INTERNAL, nullptr);
            hr = FLT_E_INTERNAL;
        }
    } else {
        switch (UserData) {
        case kServerRead: hr = DownloadStep(fSuccess, data, size, buffer); break;
        case kClientRead: hr = UploadStep(fSuccess, data, size, buffer); break;
        case kSendToClient: hr = PullToClient(fSuccess); break;
        case kSendToServer:
            // The upload's block is out: the next one may come.
            if (!fSuccess) {
                FILTER_WARNING(E_FAIL, u"Can not send to server");
                hr = E_FAIL;
            } else if (phase_ == phaseUpload) {
                hr = RecvFromClient();
            }
            break;
        default:
            FILTER_ERROR(FLT_E_INTERNAL, nullptr);
            hr = FLT_E_INTERNAL;
        }
    }
    if (FAILED(hr)) FinishTransfer(kInternalErrorText);
    return S_OK;
}

HRESULT ScannerFilter::stateChanged(ULONG, ULONG newState, BSTR)
{
    // The phase is read under the lock: a notification after the end of the
    // transfer, or after Detach, does nothing.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (Closing(phase_) || phase_ < phaseReading) return S_OK;
    if (newState & vstateInfected) {
        FinishTransfer(kInfectedText);
    } else if (newState & vstateScanError) {
        FinishTransfer(kInternalErrorText);
    } else if ((newState & vstateDataReady) && FAILED(HandOffWrite())) {
        FinishTransfer(kInternalErrorText);
    }
    return S_OK;
}

HRESULT ScannerFilter::CompleteAsyncIO(BOOL fSuccess, DWORD, DWORD, IFWXOverlapped* pOverlapped, UINT_PTR UserData)
{
    // The firewall releases the overlapped object after this call.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    HandOffEnded();
    if (Closing(phase_)) {
        if (phase_ != phaseFinishing) FILTER_WARNING(S_OK, u"CompleteAsyncIO() - after Detach()");
        return S_OK;
    }
    if (!pOverlapped || !rules_ || UserData != kHandOff) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        FinishTransfer(kInternalErrorText);
        return S_OK;
    }
    if (!fSuccess) {
        FILTER_ERROR(E_FAIL, u"Error on fake write to file");
        FinishTransfer(kInternalErrorText);
        return S_OK;
    }
    // A send toward the client in flight pulls again when it completes.
    if (sendsToClient_ > 0) return S_OK;
    const HRESULT hr = PullToClient(TRUE);
    if (FAILED(hr)) {
        FILTER_ERROR(hr, nullptr);
        FinishTransfer(kInternalErrorText);
    }
    return S_OK;
}

void ScannerFilter::FinishTransfer(const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Once: the first end decides what the client is told.
    if (Closing(phase_)) return;
    phase_ = phaseFinishing;
    if (controlFilter_) controlFilter_->_OnEndOfScanning(sequence_, text);
    // Graceful: what was sent goes out before the end of each stream. The
    // firewall never calls back from these calls, so the lock may stay.
    CComPtr<IFWXSocket> server, client;
    GetSockets(std::addressof(server), std::addressof(client));
    if (server) {
        server->Shutdown(FALSE);
        server->Close(FALSE);
    }
    if (client) {
        client->Shutdown(FALSE);
        client->Close(FALSE);
    }
}
