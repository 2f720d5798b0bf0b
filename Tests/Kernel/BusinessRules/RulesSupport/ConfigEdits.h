// Changes to the configuration as the console commits them: each takes a
// write object of its subset, changes it and commits it.
#pragma once

#include "Interfaces/Common.h"
#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace rulestest {

// A trusted HTTP server of the default policy, by its dotted IPv4 address.
void TrustHttpServer(ICfgMgr* cfg, const char* address);
void TrustFtpServer(ICfgMgr* cfg, const char* address);
// An object type that the default policy skips.
void SkipType(ICfgMgr* cfg, ObjectTypeT type, bool ftp);
void SetHttpSettings(ICfgMgr* cfg, LONG delay, LONG interval, LONG percent);
void SetFtpThreshold(ICfgMgr* cfg, LONG kilobytes);
void SetScanner(ICfgMgr* cfg, LONG queueSize, LONG threads);

}  // namespace rulestest
