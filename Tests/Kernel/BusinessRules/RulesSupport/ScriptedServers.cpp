/*
 * Hides two settings subsets, asked for with or without the defaults flag, and forwards other
 * requests to the wrapped server unchanged.
 */
#include "ScriptedServers.h"

#include "Common/Codes/ResultCodes.h"

namespace rulestest {

HRESULT SubsetlessCfgMgr::requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** object)
{
    if (object) *object = nullptr;
    if ((subsetID & ~PSS_DefaultsFlag) == PSS_Rulvane || (subsetID & ~PSS_DefaultsFlag) == PSS_RulvaneEx)
        return CFG_E_NOOBJECT;
    return real_->requestObject(subsetID, requestType, object);
}

}  // namespace rulestest
