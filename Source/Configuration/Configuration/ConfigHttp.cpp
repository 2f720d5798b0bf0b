/*
 * Selects the HTTP lists for the shared server and type tests by passing the matching IPolicies
 * method as a member pointer.
 */
#include "Configuration/Configuration/ConfigHttp.h"

#include "Configuration/Configuration/InetAddress.h"

bool ConfigHttp::mustScanType(ObjectTypeT type) { return typeMustBeScanned(&IPolicies::getHttpObjectTypes, type); }

ULONG ConfigHttp::ConvertAddress(const char* text) { return configclient::InetAddressToHost(text); }

bool ConfigHttp::mustScanServer() { return serverMustBeScanned(&IPolicies::getHttpServers); }
