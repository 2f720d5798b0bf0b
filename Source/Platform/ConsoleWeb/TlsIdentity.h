// The certificate and key the console's web front end serves HTTPS with:
// the files its settings name (HKLM\SOFTWARE\Platform\Console\Web,
// "Certificate" and "Key"), or a self-signed pair made on first use in the
// machine root, whose paths are then stored there. Its SHA-256 fingerprint
// is what a person compares with what the browser shows.
#pragma once

#include <string>
#include <vector>

namespace platform::consoleweb {

struct TlsIdentity {
    std::string certificateFile;
    std::string keyFile;
    std::string fingerprint;  // "AB:CD:..." of the certificate's DER form
    bool madeNow = false;
};

inline constexpr char16_t kWebSettingsKey[] = u"SOFTWARE\\Platform\\Console\\Web";

// The identity of the settings, or a new self-signed one valid for
// `hostNames` (addresses or DNS names); false with the reason.
bool LoadOrMakeTlsIdentity(const std::vector<std::string>& hostNames, TlsIdentity* identity, std::string* error);

// The fingerprint of a PEM certificate file; empty when it cannot be read.
std::string CertificateFingerprint(const std::string& certificateFile);

}  // namespace platform::consoleweb
