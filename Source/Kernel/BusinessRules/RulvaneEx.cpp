// RulvaneEx: initialisation, shutdown, the dispatch of blocks and pulls, the
// verdict and the tick.
#include "Kernel/BusinessRules/RulvaneEx.h"

#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/RulesCounters.h"
#include "Kernel/BusinessRules/RulesTrace.h"
#include "Platform/Base/Strings.h"

namespace {

// VARIANT_TRUE is -1, which is 0xFFFF in 16 bits; other non-zero values, such as 1, do not mark
// the last block.
bool IsLastBlock(VARIANT_BOOL flag) { return (static_cast<USHORT>(flag) & 0xFFFF) == 0xFFFF; }

}  // namespace

void RulvaneEx::FinalRelease()
{
    // The timer is carried out of the locked scope and stopped there: OnTimer takes the same lock,
    // so stopping it inside could wait for a tick that waits for us.
    std::unique_ptr<TimerThread> timer;
    {
        Guard guard(*this);
        m_queue.clear();
        timer = ReleaseAll();
        m_state = objIdle;
    }
    if (timer) timer->Stop();
}

// Called with the lock held. It does not stop the timer but hands it to the caller, who must stop
// it after leaving the lock.
std::unique_ptr<TimerThread> RulvaneEx::ReleaseAll()
{
    // The parsers delete their store objects through the file store, so they
    // go before it.
    m_Parser2Client.reset();
    m_Parser2Server.reset();
    ReleaseServers();
    m_refusalPending = false;
    m_refusalRow = nullptr;
    m_errorResponseAdded = false;
    m_flags = vstateReleased;
    return std::move(m_timer);
}

HRESULT RulvaneEx::initEx(ProtocolT protocolHint, IRulvaneEventsEx* pRulvaneEventsEx, IRulvaneEx*, BSTR bsClient,
                          BSTR bsServer)
{
    if (!pRulvaneEventsEx || protocolHint != protocolHTTP) {
        RULES_ERROR(E_INVALIDARG, u"");
        return E_INVALIDARG;
    }
    std::unique_ptr<TimerThread> failedTimer;
    HRESULT result = S_OK;
    {
        Guard guard(*this);
        // A second initEx is refused until shutdown has brought the state back to objIdle.
        if (m_state != objIdle) {
            RULES_ERROR(RULES_E_INTERNAL, u"");
            return RULES_E_INTERNAL;
        }
        m_clock = &rules::Clock();
        const HRESULT hr = InitBase(pRulvaneEventsEx, static_cast<IScannerMgrEvents*>(this), bsClient, bsServer);
        if (FAILED(hr)) {
            // The timer does not exist yet at this point, so the returned pointer is null and can
            // be dropped.
            ReleaseAll();
            RULES_ERROR(hr, u"");
            return E_FAIL;
        }
        m_timer.reset(new (std::nothrow) TimerThread());
        if (!m_timer) {
            ReleaseAll();
            return E_OUTOFMEMORY;
        }
        if (FAILED(m_timer->Start(this))) {
            ReleaseAll();
            return E_FAIL;
        }
        // The parser towards the client is given the one towards the server, so that one is made
        // first; ReleaseAll lets them go in the reverse order.
        m_Parser2Server.reset(new (std::nothrow) HttpParserFacade(m_fileStore.get(), nullptr));
        if (m_Parser2Server)
            m_Parser2Client.reset(new (std::nothrow) HttpParserFacade(m_fileStore.get(), m_Parser2Server.get()));
        if (!m_Parser2Server || !m_Parser2Client) {
            // The timer runs already: it is stopped once the lock is left,
            // since its tick may be waiting for the lock right now.
            failedTimer = ReleaseAll();
            result = E_OUTOFMEMORY;
        } else {
            m_filecount2Client = 0;
            m_flags = 0;
            // Set last, under the lock that has been held since before the timer started: an early
            // tick waits and then finds either a complete object or one that is not working.
            m_state = objWorking;
        }
    }
    if (failedTimer) failedTimer->Stop();
    return result;
}

// Runs in two locked steps with the timer stopped between them. The first sets objStopping, so
// that a tick still under way returns early; the parsers and servers go in the second, when the
// timer has been stopped.
HRESULT RulvaneEx::shutdown()
{
    std::unique_ptr<TimerThread> timer;
    {
        Guard guard(*this);
        m_filecount2Client = 0;
        m_queue.clear();
        m_state = objStopping;
        timer = std::move(m_timer);
    }
    if (timer) timer->Stop();
    timer.reset();
    std::unique_ptr<TimerThread> left;
    {
        Guard guard(*this);
        left = ReleaseAll();
        m_state = objIdle;
    }
    if (left) left->Stop();
    return S_OK;
}

HRESULT RulvaneEx::nextBlockInEx(DirectionT direction, ULONG size, ULONG, BYTE* buffer, VARIANT_BOOL bLastBlock)
{
    if (size != 0 && !buffer) {
        RULES_ERROR(E_INVALIDARG, u"");
        return E_INVALIDARG;
    }
    {
        // The guard covers just the state check and is left before the block is handed on, so
        // OnServerBlock and OnClientBlock are entered without it.
        Guard guard(*this);
        if (m_state <= objIdle) {
            RULES_ERROR(RULES_E_INTERNAL, u"");
            return RULES_E_INTERNAL;
        }
    }
    const bool last = IsLastBlock(bLastBlock);
    switch (direction) {
    // The direction names where the bytes are going, so a block bound for the client came from the
    // server.
    case direction2Client: return OnServerBlock(buffer, size, last);
    case direction2Server: return OnClientBlock(buffer, size, last);
    default: RULES_ERROR(RULES_E_INTERNAL, u""); return RULES_E_INTERNAL;
    }
}

HRESULT RulvaneEx::nextBlockOutEx(DirectionT direction, ULONG size, ULONG* pLength, BYTE* buffer, VARIANT_BOOL*)
{
    if ((size != 0 && !buffer) || !pLength) {
        RULES_ERROR(E_INVALIDARG, u"");
        return E_INVALIDARG;
    }
    // Unlike nextBlockInEx, a pull holds the lock until it returns, including the call to
    // OutToClient or OutToServer.
    Guard guard(*this);
    if (m_state < objWorking || !Working()) {
        *pLength = 0;
        return RULES_E_NODATA;
    }
    ULONG length = 0;
    HRESULT hr = S_OK;
    switch (direction) {
    case direction2Client: hr = OutToClient(buffer, size, &length); break;
    case direction2Server: hr = OutToServer(buffer, size, &length); break;
    default:
        m_flags |= vstateInternalError;
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    // RULES_E_NODATA is an ordinary answer here: it passes through with whatever length the
    // handler set, while other failures report length 0.
    if (FAILED(hr) && hr != RULES_E_NODATA) {
        *pLength = 0;
        return hr;
    }
    // A handler must not claim more than the buffer holds; a length of 5000 for a size of 4096 is
    // flagged as an internal error.
    if (length > size) {
        m_flags |= vstateInternalError;
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    *pLength = length;
    return hr;
}

HRESULT RulvaneEx::getState(ULONG*, BSTR*) { return E_NOTIMPL; }

// Applies a verdict to the queued bodies it belongs to. The items change under the lock, while
// Notify runs after it is left, with the flags copied beforehand.
HRESULT RulvaneEx::scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT scanningResult,
                                     BSTR virusName)
{
    bool matched = false;
    ULONG flags = 0;
    {
        Guard guard(*this);
        for (QueueItem& item : m_queue) {
            // Only the scan this object started for the body counts: a verdict
            // for another task is no verdict on it.
            if (item.objectID != objectID || item.taskID != scannerTaskID || item.taskID == GUID_NULL) continue;
            matched = true;
            // Clearing the task makes the verdict count once: a repeated call with the same ids is
            // turned away by the GUID_NULL test above.
            item.taskID = GUID_NULL;
            const std::u16string url = platform::Widen(item.url);
            switch (scanningResult) {
            case sresultClean:
            case sresultDamaged:
            case sresultChanged:
            case sresultScanError:
            case sresultNonScanned:
                // Damaged, changed, failed and skipped scans release the body just as a clean one
                // does, and the history records them as clean.
                item.itemState = itemRelease;
                Record(item, historyClean, nullptr);
                break;
            case sresultCurred:
                item.itemState = itemCured;
                Record(item, historyClean, nullptr);
                RULES_VERDICT_LINE(u"Url '" + url + u"' CURED");
                break;
            case sresultInfected:
                item.itemState = itemInfected;
                // SysStringLen gives 0 for a null BSTR, so a verdict without a name yields an
                // empty virusName.
                item.virusName = platform::Narrow(std::u16string_view(virusName ? virusName : u"", SysStringLen(virusName)));
                Record(item, historyInfected, virusName);
                RULES_VERDICT_LINE(u"Url '" + url + u"' INFECTED '" + platform::Widen(item.virusName) + u"'");
                break;
            default:
                // An unknown result marks the item failed and, unlike the cases above, adds no
                // history record.
                item.itemState = itemFailed;
                RULES_VERDICT_LINE(u"Url '" + url + u"' UNKNOWN");
                break;
            }
        }
        flags = m_flags;
    }
    // A verdict that matched nothing changed nothing, so nobody is woken for it.
    if (matched) Notify(flags | vstateDataForClient);
    return S_OK;
}

// The periodic tick, which prompts a pull towards the client when no block or verdict does. It
// decides under the lock and notifies after leaving it.
void RulvaneEx::OnTimer()
{
    ULONG flags = 0;
    {
        Guard guard(*this);
        if (m_state != objWorking || !Working()) return;
        if (m_queue.empty()) {
            // With nothing queued, a tick is passed on only once the client side has finished.
            if (!ClientSideFinished()) return;
        } else if (m_queue.front().served == 1) {
            return;
        }
        flags = m_flags;
    }
    // The data-for-server bit is taken out of the copy, so a tick announces data for the client
    // alone; m_flags keeps it.
    Notify((flags & ~static_cast<ULONG>(vstateDataForServer)) | vstateDataForClient);
}

ULONG RulvaneEx::Flags()
{
    Guard guard(*this);
    return m_flags;
}

size_t RulvaneEx::QueueLength()
{
    Guard guard(*this);
    return m_queue.size();
}

std::vector<ULONG> RulvaneEx::QueuedFiles()
{
    Guard guard(*this);
    // The indexes are copied in queue order under the lock, so the caller's list stays valid while
    // the queue moves on.
    std::vector<ULONG> files;
    for (const QueueItem& item : m_queue) files.push_back(item.fileIndex);
    return files;
}
