/*
 * Setup follows the order in which the servers depend on each other: the watchdog hands out the
 * configuration and scanner managers, and the object store is created from the configuration
 * manager. A step that fails leaves the earlier servers in their members, and ReleaseServers can
 * drop such a partial set. The sink is stored last, so Notify stays silent until setup has
 * succeeded.
 */
#include "Kernel/BusinessRules/RulvaneExBase.h"

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Settings.h"
#include "Kernel/BusinessRules/RulesStore.h"
#include "Kernel/BusinessRules/RulesTrace.h"

void RulvaneExBase::Notify(ULONG newState)
{
    // This copy holds its own reference, so the sink outlives a ReleaseServers that clears m_sink
    // during the call.
    CComPtr<IRulvaneEventsEx> sink;
    {
        Guard guard(*this);
        sink = m_sink;
    }
    if (sink) sink->stateChangedEx(0, newState, nullptr);
}

HRESULT RulvaneExBase::InitBase(IRulvaneEventsEx* sink, IScannerMgrEvents* events, BSTR client, BSTR server)
{
    HRESULT hr = m_history.CoCreateInstance(CLSID_Chronex, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"Can't create dyn history");
        return E_FAIL;
    }
    hr = m_watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"Can't create watchdog");
        return E_FAIL;
    }
    // The configuration server's reference of this call goes at its end; the
    // configuration client keeps one of its own.
    CComPtr<ICfgMgr> cfgMgr;
    hr = m_watchdog->requestCfgMgr(&cfgMgr);
    // Success with a null pointer counts as a failure, since the manager is needed below.
    if (SUCCEEDED(hr) && !cfgMgr) hr = E_POINTER;
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"Can't get cfgmgr");
        return E_FAIL;
    }
    m_server = rules::SplitServerText(std::u16string_view(server ? server : u"", SysStringLen(server)));
    CComBSTR address(m_server.address);
    m_config.Init(cfgMgr, client, address);
    hr = m_watchdog->requestScannerMgr(&m_scanner);
    if (SUCCEEDED(hr) && !m_scanner) hr = E_POINTER;
    if (FAILED(hr)) {
        // Not ready still fails the setup, but leaves no error trace.
        if (hr != WDOG_E_NOTREADY) RULES_ERROR(hr, u"Can't get scanner mgr");
        return E_FAIL;
    }
    hr = m_scanner->registerScannerClient(events, &m_clientId);
    if (FAILED(hr)) {
        // GUID_NULL means not registered, which makes ReleaseServers skip the unregister call.
        m_clientId = GUID_NULL;
        return E_FAIL;
    }
    hr = rules::CreateRulesStore(cfgMgr, m_objectStore);
    if (FAILED(hr)) {
        RULES_ERROR(hr, u"Can't create obj store");
        return E_FAIL;
    }
    m_fileStore = std::make_unique<CFileStoreAdaptor>(m_objectStore);
    m_sink = sink;
    return S_OK;
}

void RulvaneExBase::ReleaseServers()
{
    // The file store was built on the object store, so it goes first.
    m_fileStore.reset();
    if (m_scanner) {
        // Its answer does not matter: a scanner that is gone forgot us anyway.
        if (m_clientId != GUID_NULL) m_scanner->unregisterScannerClient(m_clientId);
        m_clientId = GUID_NULL;
        m_scanner.Release();
    }
    m_objectStore.Release();
    m_watchdog.Release();
    m_config.Release();
    m_history.Release();
    m_sink.Release();
}
