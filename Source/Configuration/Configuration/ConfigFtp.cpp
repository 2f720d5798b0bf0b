/*
 * Points the shared policy tests of the base class at the FTP lists and keeps the FTP threshold in
 * bytes after its first read.
 */
#include "Configuration/Configuration/ConfigFtp.h"

#include "Common/Codes/ResultCodes.h"
#include "Configuration/Configuration/ConfigTrace.h"
#include "Configuration/Configuration/InetAddress.h"

namespace {
constexpr LONG kMaxThresholdKilobytes = 1024;
}

bool ConfigFtp::mustScanType(ObjectTypeT type) { return typeMustBeScanned(&IPolicies::getFtpObjectTypes, type); }

ULONG ConfigFtp::ConvertAddress(const char* text) { return configclient::InetAddressToHost(text); }

bool ConfigFtp::mustScanServer() { return serverMustBeScanned(&IPolicies::getFtpServers); }

ULONG ConfigFtp::getThreshold()
{
    // Every path of readThreshold returns a nonzero value, so 0 can mark the unread state; a
    // default taken after a failure is kept too.
    if (m_threshold == 0) m_threshold = readThreshold();
    return m_threshold;
}

ULONG ConfigFtp::readThreshold()
{
    CComPtr<IRulvaneProperty> property;
    HRESULT hr = GetIRulvanePropertyRead(&property);
    // A successful call can still give null for an empty subset, which needs a failure code of its
    // own for the warning.
    if (FAILED(hr) || !property) {
        CONFIG_WARNING(FAILED(hr) ? hr : CFG_E_NOOBJECT, u"GetIRulvanePropertyRead() FAILED");
        return kDefaultThreshold;
    }
    LONG kilobytes = 0;
    hr = property->getFTPTreshold(&kilobytes);
    if (FAILED(hr)) {
        CONFIG_WARNING(hr, u"getFTPTreshold FAILED");
        return kDefaultThreshold;
    }
    if (kilobytes < 1 || kilobytes > kMaxThresholdKilobytes) {
        CONFIG_WARNING(S_OK, u"Invalid FTP threshold read from config");
        return kDefaultThreshold;
    }
    // Kilobytes become bytes: 8 gives 8192, equal to the default, and the upper limit 1024 gives
    // 1048576.
    return static_cast<ULONG>(kilobytes) * 1024u;
}
