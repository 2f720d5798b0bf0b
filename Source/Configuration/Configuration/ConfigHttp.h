// The configuration client of an HTTP connection: trusted HTTP servers and
// skipped HTTP object types, over the HTTP settings.
#pragma once

#include "Configuration/Configuration/CHttpSettings.h"

class ConfigHttp : public CHttpSettings {
public:
    bool mustScanType(ObjectTypeT type) override;
    ULONG ConvertAddress(const char* text) override;

    // False when the connection's server is trusted for its client.
    bool mustScanServer();
};
