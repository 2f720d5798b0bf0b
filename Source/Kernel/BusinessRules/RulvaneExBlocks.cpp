// RulvaneEx: the blocks of both directions, the response queue and the
// dispatch of complete bodies to the history, the trusted servers, the
// skipped types and the scanner.
#include <array>

#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/RulesCounters.h"
#include "Kernel/BusinessRules/RulesTrace.h"
#include "Kernel/BusinessRules/RulvaneEx.h"
#include "Platform/Base/Strings.h"
#include "Protocol/Protocol/ObjectTypeDetector.h"

namespace {

// The history item of one call: its texts are freed however the call ends.
struct HistoryCall {
    HistoryItemT item{};
    HistoryCall(const std::u16string& key, HistoryStatusT status, BSTR virusName)
    {
        item.url = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
        item.status = status;
        item.virusName = virusName ? SysAllocStringLen(virusName, SysStringLen(virusName)) : nullptr;
    }
    ~HistoryCall()
    {
        SysFreeString(item.url);
        SysFreeString(item.virusName);
    }
    HistoryCall(const HistoryCall&) = delete;
    HistoryCall& operator=(const HistoryCall&) = delete;
};

std::u16string SizeText(ULONG size) { return platform::Widen(std::to_string(size)); }

// The queue item of a new body, held from now on.
QueueItem NewItem(const HttpFileInfoT& info, ULONG index, ULONGLONG now)
{
    QueueItem item;
    item.objectID = info.objectID;
    item.fileIndex = index;
    item.url = info.url;
    item.lastSend = item.heldSince = now;
    return item;
}

}  // namespace

HRESULT RulvaneEx::OnClientBlock(const BYTE* buffer, ULONG size, bool last)
{
    Guard guard(*this);
    // A shutdown may have come between the dispatch's check and this lock.
    if (!Working()) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    if (m_flags & vstateClientDone) {
        RULES_WARNING(S_OK, u"Ignoring client block (" + SizeText(size) + u" bytes) after disconnect");
        return S_OK;
    }
    if (m_flags & vstateInternalError) {
        RULES_WARNING(S_OK, u"Ignoring client block (" + SizeText(size) + u" bytes) after internal error");
        return S_OK;
    }
    if (last) m_flags |= vstateClientDone;
    const LONG state = m_Parser2Server->nextBlockIn(buffer, size, last ? 1 : 0);
    if (state < 0) {
        RULES_ERROR(state, u"m_Parser2Server->nextBlockIn() FAILED");
        return state;
    }
    if (state == pstateFatal) return OnRefusedRequest();
    if (!(m_flags & vstateDataForServer)) {
        m_flags |= vstateDataForServer;
        Notify(m_flags);
    }
    if (state == pstateErrorAnswered && !m_refusalPending && !ResponsesEnded()) {
        // A request after earlier ones was refused: the response parser adds
        // the refusal once they are answered. An empty block lets it do so
        // now if it can, so the refusal does not wait for the server.
        m_refusalPending = true;
        m_refusalRow = m_Parser2Server->GetLastErrorResponse();
        m_flags |= vstateInternalError;
        if (m_Parser2Client->nextBlockIn(nullptr, 0, 0) < 0) {
            RULES_ERROR(RULES_E_INTERNAL, u"nextBlockIn FAILED");
            return RULES_E_INTERNAL;
        }
        return QueueAndDispatch();
    }
    return S_OK;
}

// The first request was refused: its error response becomes a file of the
// response direction, which goes to the client as soon as it is queued.
HRESULT RulvaneEx::OnRefusedRequest()
{
    const HttpReasonT* row = m_Parser2Server->GetLastErrorResponse();
    if (!row) {
        RULES_ERROR(RULES_E_INTERNAL, u"GetLastErrorResponse FAILED");
        return RULES_E_INTERNAL;
    }
    if (FAILED(m_Parser2Client->AddErrorResponse(row))) {
        RULES_ERROR(RULES_E_INTERNAL, u"AddErrorResponse FAILED");
        return RULES_E_INTERNAL;
    }
    m_errorResponseAdded = true;
    const ULONG count = m_Parser2Client->getFileCount();
    if (count <= m_filecount2Client) {
        RULES_ERROR(RULES_E_INTERNAL, u"getFileCount <= m_filecount2Client");
        return RULES_E_INTERNAL;
    }
    // The error response is the file just added, the last one.
    const ULONG index = count - 1;
    HttpFileInfoT info;
    const HRESULT hr = m_Parser2Client->getFileInfo(index, &info);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"getFileInfo FAILED");
        return RULES_E_INTERNAL;
    }
    QueueItem item = NewItem(info, index, Now());
    item.complete = true;
    item.itemState = itemRelease;
    m_queue.push_back(std::move(item));
    m_filecount2Client = count;
    m_flags |= vstateInternalError;
    Notify(vstateDataForClient);
    return S_OK;
}

HRESULT RulvaneEx::OnServerBlock(const BYTE* buffer, ULONG size, bool last)
{
    Guard guard(*this);
    if (!Working()) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    if (m_flags & vstateServerDone) return S_OK;
    if (last) m_flags |= vstateServerDone;
    const LONG state = m_Parser2Client->nextBlockIn(buffer, size, last ? 1 : 0);
    if (state < 0) {
        RULES_ERROR(state, u"nextBlockIn FAILED");
        return RULES_E_INTERNAL;
    }
    return QueueAndDispatch();
}

bool RulvaneEx::ResponsesEnded()
{
    // The response parser stops for good once it answered with an error
    // response of its own (a refused request, a broken response) or was
    // given ours.
    return m_errorResponseAdded || m_Parser2Client->GetLastErrorResponse() != nullptr;
}

bool RulvaneEx::ClientSideFinished()
{
    if (ResponsesEnded()) m_refusalPending = false;
    if (m_flags & vstateServerDone) return true;
    if (ResponsesEnded()) return true;
    return (m_flags & vstateInternalError) && !m_refusalPending;
}

HRESULT RulvaneEx::QueueAndDispatch()
{
    // Every held body, not only the head: one completed behind the head is
    // dispatched at once.
    for (QueueItem& item : m_queue) {
        if (item.itemState != itemHeld) continue;
        if (FAILED(RefreshItem(item))) {
            RULES_ERROR(RULES_E_INTERNAL, u"_RefreshHeadInfo FAILED");
            return RULES_E_INTERNAL;
        }
    }
    const ULONG known = m_filecount2Client;
    HRESULT hr = QueueNewFiles();
    if (FAILED(hr)) return hr;
    if (m_filecount2Client > known) MarkRefusal();
    for (QueueItem& item : m_queue) {
        if (item.itemState != itemHeld || !item.complete || item.objectID == GUID_NULL) continue;
        bool stop = false;
        hr = Dispatch(item, stop);
        if (stop) return hr;
    }
    if (m_queue.empty() && ClientSideFinished()) Notify(vstateDataForClient);
    return S_OK;
}

void RulvaneEx::MarkRefusal()
{
    // The response parser adds the answer to a refused request as its last
    // file, with the refused request's row and no address (that request was
    // never passed on). Our own page needs no scan.
    if (!m_refusalPending || !m_refusalRow || m_Parser2Client->GetLastErrorResponse() != m_refusalRow) return;
    const ULONG last = m_filecount2Client - 1;
    HttpFileInfoT info;
    if (FAILED(m_Parser2Client->getFileInfo(last, &info)) || !info.url.empty()) return;
    for (QueueItem& item : m_queue) {
        if (item.fileIndex != last || item.itemState != itemHeld) continue;
        item.complete = true;
        item.itemState = itemRelease;
        Notify(vstateDataForClient);
    }
    m_refusalPending = false;
}

HRESULT RulvaneEx::RefreshItem(QueueItem& item)
{
    if (item.itemState != itemHeld) return S_OK;
    HttpFileInfoT info;
    const HRESULT hr = m_Parser2Client->getFileInfo(item.fileIndex, &info);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"");
        return RULES_E_INTERNAL;
    }
    if (info.state == fstateComplete) item.complete = true;
    item.objectID = info.objectID;
    // The response ended with the connection.
    if (m_flags & vstateServerDone) item.complete = true;
    // A body with nothing to scan.
    if (item.complete && item.objectID == GUID_NULL) item.itemState = itemRelease;
    return S_OK;
}

HRESULT RulvaneEx::QueueNewFiles()
{
    const ULONG count = m_Parser2Client->getFileCount();
    for (ULONG index = m_filecount2Client; index < count; ++index) {
        HttpFileInfoT info;
        const HRESULT hr = m_Parser2Client->getFileInfo(index, &info);
        if (FAILED(hr)) {
            RULES_ERROR(hr, u"getFileInfo FAILED");
            return RULES_E_INTERNAL;
        }
        QueueItem item = NewItem(info, index, Now());
        item.complete = info.state == fstateComplete;
        if (item.complete && info.expectedLength == 0) {
            // An empty body: nothing to hold.
            item.itemState = itemRelease;
            rules::HttpCounters().IncrementCounter19();
            if (FAILED(m_Parser2Client->closeFile(index))) {
                RULES_ERROR(E_FAIL, u"closeFile FAILED");
                return RULES_E_INTERNAL;
            }
            Notify(vstateDataForClient);
        }
        m_queue.push_back(std::move(item));
        m_filecount2Client = index + 1;
    }
    return S_OK;
}

HRESULT RulvaneEx::Dispatch(QueueItem& item, bool& stop)
{
    stop = false;
    if (HistorySaysInfected(item)) {
        item.itemState = itemInfected;
        rules::HttpCounters().IncrementCounter19();
        Notify(vstateDataForClient);
        return S_OK;
    }
    if (!m_config.mustScanServer()) {
        item.itemState = itemRelease;
        rules::HttpCounters().IncrementCounter18();
        Notify(vstateDataForClient);
        return S_OK;
    }
    // The scanner opens the object exclusively, so the parser lets go of it.
    HRESULT hr = m_Parser2Client->closeFile(item.fileIndex);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"closeFile FAILED");
        stop = true;
        return RULES_E_INTERNAL;
    }
    if (TypeIsSkipped(item)) {
        item.itemState = itemRelease;
        rules::HttpCounters().IncrementCounter18();
        Notify(vstateDataForClient);
        return S_OK;
    }
    // A body none of which reached the client may be cured.
    const ULONG option = item.bodyStarted ? scanNoCure : 0;
    GUID task = GUID_NULL;
    hr = m_scanner->scanEx(m_objectStore, m_clientId, item.objectID, option, &task);
    if (SUCCEEDED(hr)) {
        item.itemState = itemScanning;
        item.taskID = task;
        rules::HttpCounters().IncrementCounter19();
    } else if (hr == SCAN_E_QUEUEFULL) {
        item.itemState = itemRelease;
        rules::HttpCounters().IncrementCounter18();
        Notify(vstateDataForClient);
    } else {
        item.itemState = itemFailed;
        Notify(vstateDataForClient);
    }
    return S_OK;
}

bool RulvaneEx::HistorySaysInfected(QueueItem& item)
{
    HistoryCall call(rules::HistoryKey(m_server, platform::Widen(item.url)), historyUnknown, nullptr);
    if (FAILED(m_history->addItem(&call.item)) || call.item.status != historyInfected) return false;
    const BSTR name = call.item.virusName;
    item.virusName = SysStringLen(name) > 0 ? platform::Narrow(std::u16string_view(name, SysStringLen(name)))
                                            : std::string("unknown");
    return true;
}

bool RulvaneEx::TypeIsSkipped(const QueueItem& item)
{
    // Any failure here skips the test: the body is scanned.
    ULONG handle = 0;
    if (FAILED(m_objectStore->openObject(item.objectID, accessXLock, &handle))) return false;
    std::array<BYTE, 6> head{};
    ULONG read = 0;
    CComPtr<IStream4Store> stream;
    HRESULT hr = m_objectStore.QueryInterface(&stream);
    if (SUCCEEDED(hr)) hr = stream->Read(handle, head.data(), static_cast<ULONG>(head.size()), &read);
    m_objectStore->closeObject(&handle);
    if (FAILED(hr) || read < 1 || read > head.size()) return false;
    const ObjectTypeT type = ObjectTypeDetector().type(head.data(), read);
    return !m_config.mustScanType(type);
}

void RulvaneEx::Record(const QueueItem& item, HistoryStatusT status, BSTR virusName)
{
    HistoryCall call(rules::HistoryKey(m_server, platform::Widen(item.url)), status, virusName);
    const HRESULT hr = m_history->addItem(&call.item);
    if (FAILED(hr)) RULES_WARNING(hr, u"");
}
