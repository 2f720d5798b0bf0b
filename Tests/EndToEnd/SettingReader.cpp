// The second process of the setting's road: activates the Watchdog of the
// service that is already running, gets its configuration server and reads
// back what the client committed. One line "e2e reader ..." with the values.
#include "ClientSession.h"
#include "ComApartment.h"
#include "ProgramReport.h"

using namespace endtoend;

namespace {

int Read()
{
    CComPtr<IWatchdog> watchdog;
    HRESULT hr = watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
    CComPtr<ICfgMgr> cfgMgr;
    if (SUCCEEDED(hr)) hr = watchdog->requestCfgMgr(&cfgMgr);
    CComPtr<IRulvanePropertyEx> rules;
    if (SUCCEEDED(hr)) hr = RequestSubset(cfgMgr.p, PSS_RulvaneEx, requestRead, rules);
    LONG trickleDelay = 0;
    if (SUCCEEDED(hr)) hr = rules->getTrickleDelay(&trickleDelay);
    CComBSTR page;
    if (SUCCEEDED(hr)) hr = rules->getInfectedPage(&page);
    ProgramReport("reader")
        .Hr(hr)
        .Number("pid", GetCurrentProcessId())
        .Number("trickle", trickleDelay)
        .Text("page", page.view())
        .Print();
    return SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main()
{
    ComApartment apartment;
    if (FAILED(apartment.Result())) return 1;
    return Read();
}
