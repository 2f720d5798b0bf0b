// The configuration client of an FTP download: trusted FTP servers, skipped
// FTP object types and the FTP threshold.
#pragma once

#include "Configuration/Configuration/CConfig.h"

class ConfigFtp : public CConfig {
public:
    // Used when the threshold cannot be read or is out of range.
    static constexpr ULONG kDefaultThreshold = 8192;

    bool mustScanType(ObjectTypeT type) override;
    ULONG ConvertAddress(const char* text) override;

    // False when the connection's server is trusted for its client.
    bool mustScanServer();
    // The threshold in bytes, read on the first call (1 to 1024 kilobytes).
    ULONG getThreshold();

private:
    ULONG readThreshold();

    ULONG m_threshold = 0;  // 0: not yet read
};
