/*
 * Holds back an FTP transfer until a scanner has judged it. init gathers the watchdog,
 * configuration, scanner and object store; nextBlockIn checks the type of the data and fills the
 * buffer; the last block starts the scan; nextBlockOut hands out what the buffer releases, and
 * scanningCompleted lifts the hold or keeps it. The sink is told when data becomes ready or a
 * verdict goes against the transfer. The public calls share m_flags and the buffer under the
 * object's Guard, and data calls are refused before init and after shutdown.
 */
#include "Kernel/BusinessRules/CRulvane.h"

#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/RulesCounters.h"
#include "Kernel/BusinessRules/RulesStore.h"
#include "Kernel/BusinessRules/RulesTrace.h"
#include "Kernel/BusinessRules/ServerText.h"
#include "Protocol/Protocol/ObjectTypeDetector.h"

void CRulvane::FinalRelease()
{
    Guard guard(*this);
    ReleaseAll();
}

ULONG CRulvane::Flags()
{
    Guard guard(*this);
    return m_flags;
}

// Brings the object back to its state before init, from any point: after a half-finished Acquire,
// on shutdown or at the final release. Each step bears being repeated. The caller holds the Guard.
void CRulvane::ReleaseAll()
{
    m_config.Release();
    if (m_scanner) {
        // Unregistering needs the scanner, so it comes before the pointer is released. A null id
        // means that no registration was made.
        if (m_clientId != GUID_NULL) m_scanner->unregisterScannerClient(m_clientId);
        m_clientId = GUID_NULL;
        m_scanner.Release();
    }
    m_sink.Release();
    // The buffer's object goes with it, before the store that holds it.
    m_buffer.Close();
    m_objectStore.Release();
    m_watchdog.Release();
    m_flags = 0;
    m_objectUnderScan = GUID_NULL;
    m_taskUnderScan = GUID_NULL;
}

// Collects what a transfer needs, in order of dependence: the watchdog supplies the configuration
// and scanner managers, and the buffer needs both the store and the configured threshold. On
// failure it leaves what it has got so far, and init clears that away through ReleaseAll.
HRESULT CRulvane::Acquire(BSTR client, BSTR server)
{
    HRESULT hr = m_watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"Watchdog not created");
        return hr;
    }
    CComPtr<ICfgMgr> cfgMgr;
    hr = m_watchdog->requestCfgMgr(&cfgMgr);
    // A success that brings no pointer is turned into a failure, so that the check below catches
    // it.
    if (SUCCEEDED(hr) && !cfgMgr) hr = E_POINTER;
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"Can not get gfgmgr");
        return hr;
    }
    // Trusted servers are matched on the address; a port after it does not
    // belong to it.
    const rules::ServerText serverText =
        rules::SplitServerText(std::u16string_view(server ? server : u"", SysStringLen(server)));
    CComBSTR address(serverText.address);
    m_config.Init(cfgMgr, client, address);
    hr = m_watchdog->requestScannerMgr(&m_scanner);
    if (SUCCEEDED(hr) && !m_scanner) hr = E_POINTER;
    if (FAILED(hr)) {
        // A scanner that is not ready yet is left out of the error trace, but the caller gets
        // E_FAIL in both cases.
        if (hr != WDOG_E_NOTREADY) RULES_ERROR(hr, u"Can not get scanner mgr");
        return E_FAIL;
    }
    hr = m_scanner->registerScannerClient(static_cast<IScannerMgrEvents*>(this), &m_clientId);
    if (FAILED(hr)) {
        m_clientId = GUID_NULL;
        return hr;
    }
    hr = rules::CreateRulesStore(cfgMgr, m_objectStore);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"object store not created");
        return hr;
    }
    hr = m_buffer.Init(m_objectStore, m_config.getThreshold());
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"ftp parser not created");
        return hr;
    }
    return S_OK;
}

HRESULT CRulvane::init(ProtocolT protocol, IRulvaneEvents* pRulvaneEvents, BSTR bsClient, BSTR bsServer)
{
    if (!pRulvaneEvents || protocol != protocolFTP) {
        RULES_WARNING(E_INVALIDARG, u"");
        return E_INVALIDARG;
    }
    Guard guard(*this);
    // A second init is refused until shutdown has cleared the flags, since it would overwrite the
    // running transfer.
    if (m_flags & vstateInitialized) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    const HRESULT hr = Acquire(bsClient, bsServer);
    if (FAILED(hr)) {
        ReleaseAll();
        return hr;
    }
    m_sink = pRulvaneEvents;
    // Set last, so the object counts as initialized only once everything has been acquired. The
    // type check flag makes the first block decide whether the transfer is scanned.
    m_flags = vstateInitialized | vstateTypeCheck;
    return S_OK;
}

HRESULT CRulvane::shutdown()
{
    Guard guard(*this);
    ReleaseAll();
    return S_OK;
}

HRESULT CRulvane::nextBlockIn(ULONG size, ULONG, BYTE* buffer, VARIANT_BOOL bLastBlock)
{
    Guard guard(*this);
    if (!(m_flags & vstateInitialized)) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    if (size > 0 && !buffer) {
        RULES_ERROR(E_INVALIDARG, u"");
        return E_INVALIDARG;
    }
    if (m_flags & vstateTypeCheck) {
        const ObjectTypeT type = ObjectTypeDetector().type(buffer, size);
        if (!m_config.mustScanType(type)) {
            rules::FtpCounters().IncrementCounter15();
            // S_FALSE tells the caller that this type needs no scan; the block has not been put in
            // the buffer.
            return S_FALSE;
        }
        m_flags &= ~static_cast<ULONG>(vstateTypeCheck);
    }
    // VARIANT_TRUE is -1, which is 0xFFFF as a USHORT. Another nonzero value, such as 1, does not
    // mark the last block.
    const bool last = (static_cast<USHORT>(bLastBlock) & 0xFFFF) == 0xFFFF;
    HRESULT hr = m_buffer.Write(buffer, size, last);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"FTP parse block failed");
        return hr;
    }
    if (last) {
        hr = OnComplete();
        if (FAILED(hr)) return hr;
    }
    TestOutput();
    return S_OK;
}

HRESULT CRulvane::OnComplete()
{
    m_objectUnderScan = m_buffer.ObjectID();
    // The hold is in place before the scan is asked for, so the held part can't leave while the
    // verdict is open. If scanEx fails for a reason other than a full queue, the hold stays.
    m_buffer.SetHolding(true);
    if (m_config.mustScanServer()) {
        GUID task = GUID_NULL;
        const HRESULT hr = m_scanner->scanEx(m_objectStore, m_clientId, m_objectUnderScan, scanNoCure, &task);
        if (SUCCEEDED(hr)) {
            // The caller's Guard is still held, so a verdict arriving on another thread waits
            // until the task it is compared with has been stored.
            m_taskUnderScan = task;
            rules::FtpCounters().IncrementCounter17();
            return S_OK;
        }
        if (hr != SCAN_E_QUEUEFULL) {
            m_flags |= vstateScanError;
            RULES_ERROR(hr, u"scanEx failed");
            return hr;
        }
        RULES_WARNING(hr, u"");
    }
    // A trusted server, or a full queue: the transfer passes unscanned.
    rules::FtpCounters().IncrementCounter15();
    m_buffer.SetHolding(false);
    return S_OK;
}

void CRulvane::TestOutput()
{
    if (m_buffer.Available() > 0) {
        // The sink is told only when the flag goes from clear to set, so a run of blocks gives one
        // notice. An empty buffer clears the flag and arms the next one.
        if (!(m_flags & vstateDataReady)) {
            m_flags |= vstateDataReady;
            if (m_sink) m_sink->stateChanged(0, m_flags, nullptr);
        }
    } else {
        m_flags &= ~static_cast<ULONG>(vstateDataReady);
    }
}

HRESULT CRulvane::nextBlockOut(ULONG, ULONG* pLength, BYTE* buffer)
{
    Guard guard(*this);
    if (!(m_flags & vstateInitialized)) return E_UNEXPECTED;
    if (!pLength || (*pLength > 0 && !buffer)) {
        RULES_ERROR(E_INVALIDARG, u"");
        return E_INVALIDARG;
    }
    // The length is the room in the buffer on entry and the number of bytes on return. With no
    // room the read is skipped and the call just reports the state.
    const ULONG capacity = *pLength;
    if (capacity > 0 && SUCCEEDED(m_buffer.Read(buffer, pLength))) return RULES_S_DATA;
    *pLength = 0;
    const DWORD state = m_buffer.GetState();
    // The end needs all three: the last block taken, no hold and nothing left. While a scan is
    // open, an empty read therefore gives RULES_E_NODATA and the caller has to come back.
    if ((state & FtpParser::StateComplete) && !(state & FtpParser::StateHolding) && m_buffer.Available() == 0)
        return RULES_S_ENDOFDATA;
    TestOutput();
    return RULES_E_NODATA;
}

HRESULT CRulvane::getState(ULONG*, BSTR*) { return E_NOTIMPL; }

HRESULT CRulvane::scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT scanningResult, BSTR)
{
    Guard guard(*this);
    if (!(m_flags & vstateInitialized)) {
        RULES_WARNING(S_OK, u"scanning completed after shutdown");
        return S_OK;
    }
    // Only the verdict of the scan this object started decides: any other
    // (another object, another task, the same one again) changes nothing.
    if (objectID != m_objectUnderScan || scannerTaskID != m_taskUnderScan || m_taskUnderScan == GUID_NULL) {
        RULES_ERROR(RULES_E_INTERNAL, u"invalid scan notification");
        return S_OK;
    }
    // Forgetting the task makes a repeat of the same verdict fail the test above.
    m_taskUnderScan = GUID_NULL;
    bool tell = true;
    switch (scanningResult) {
    case sresultInfected:
        // The hold is not lifted, so the held part stays in the buffer; the sink learns of the
        // infection from the flags.
        m_flags &= ~static_cast<ULONG>(vstateDataReady);
        m_flags |= vstateInfected;
        break;
    case sresultClean:
    case sresultDamaged:
    case sresultChanged:
    case sresultScanError:
    case sresultNonScanned:
        // All these results let the transfer go, including a scan error and an object that was not
        // scanned. The sink is told only if there is data it has not yet heard of.
        m_buffer.SetHolding(false);
        tell = m_buffer.Available() > 0 && !(m_flags & vstateDataReady);
        if (tell) m_flags |= vstateDataReady;
        break;
    default:
        RULES_ERROR(RULES_E_INTERNAL, u"scanResult - error");
        m_flags &= ~static_cast<ULONG>(vstateDataReady);
        m_flags |= vstateScanError;
        break;
    }
    // The sink and flags are copied under the Guard, because a shutdown on another thread may
    // clear both once it is unlocked. The local reference keeps the sink alive during the call,
    // which runs without the Guard so that the sink may call back.
    CComPtr<IRulvaneEvents> sink = m_sink;
    const ULONG flags = m_flags;
    guard.unlock();
    if (tell && sink) sink->stateChanged(0, flags, nullptr);
    return S_OK;
}
