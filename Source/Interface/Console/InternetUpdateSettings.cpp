/*
 * Carries the update settings between plain strings and flags and the updater's configuration
 * interface, whose proxy record holds its texts as BSTRs. Reading takes the record's texts over
 * and frees them; writing lends the record temporary BSTRs. The three setters run one after
 * another, so a failure in a later one leaves the earlier calls made.
 */
#include "InternetUpdateSettings.h"

namespace ubraconsole {
namespace {

// SysStringLen gives 0 for null, so a null BSTR becomes an empty string. The pointer is cleared
// after the free so that the record keeps no dangling text.
std::u16string Take(BSTR& text)
{
    std::u16string value(text ? text : u"", SysStringLen(text));
    SysFreeString(text);
    text = nullptr;
    return value;
}

}  // namespace

HRESULT InternetUpdateSettings::read(IUpdaterCfg* cfg)
{
    // Any value but sourceGivenServer counts as automatic, so if getSource leaves this start value
    // alone, autoServer becomes true.
    UpdateSourceT source = sourceUnknown;
    cfg->getSource(&source);
    autoServer = source != sourceGivenServer;
    CComBSTR url;
    cfg->getServerUrl(&url);
    serverUrl = std::u16string(url.view());
    // Zeroed, so a getProxy that fills nothing yields false flags, port 0 and empty texts.
    UpdaterProxyT record{};
    const HRESULT hr = cfg->getProxy(&record);
    proxy.useProxy = record.useProxy != FALSE;
    proxy.useIsaProxy = record.useIsaProxy != FALSE;
    proxy.proxyName = Take(record.proxyName);
    proxy.proxyPort = record.proxyPort;
    proxy.useAuthentication = record.useAuthentication != FALSE;
    proxy.userName = Take(record.userName);
    proxy.password = Take(record.password);
    proxy.isaUserName = Take(record.isaUserName);
    proxy.isaPassword = Take(record.isaPassword);
    proxy.passiveFtp = record.passiveFtp != FALSE;
    return hr;
}

HRESULT InternetUpdateSettings::write(IUpdaterCfg* cfg) const
{
    HRESULT hr = cfg->setSource(autoServer ? sourceAutoServer : sourceGivenServer);
    if (FAILED(hr)) return hr;
    hr = cfg->setServerUrl(CComBSTR(serverUrl));
    if (FAILED(hr)) return hr;
    // The record's texts live as long as these copies, for the call.
    const CComBSTR proxyName(proxy.proxyName);
    const CComBSTR userName(proxy.userName);
    const CComBSTR password(proxy.password);
    const CComBSTR isaUserName(proxy.isaUserName);
    const CComBSTR isaPassword(proxy.isaPassword);
    UpdaterProxyT record{};
    record.useProxy = proxy.useProxy;
    record.useIsaProxy = proxy.useIsaProxy;
    record.proxyName = proxyName;
    record.proxyPort = proxy.proxyPort;
    record.useAuthentication = proxy.useAuthentication;
    record.userName = userName;
    record.password = password;
    record.isaUserName = isaUserName;
    record.isaPassword = isaPassword;
    record.passiveFtp = proxy.passiveFtp;
    return cfg->setProxy(record);
}

}  // namespace ubraconsole
