/*
 * Records what a scan context asks of its scanner manager and sends verdicts back through the sink
 * kept at registration; scanEx can do so before it returns. A mutex guards the recorded state, and
 * the sink is called with it released, so the sink may call back in.
 */
#include "WebFilterFakes.h"

namespace webfake {

HRESULT FakeScanner::registerScannerClient(IScannerMgrEvents* events, GUID* client)
{
    std::lock_guard<std::mutex> guard(lock);
    if (FAILED(registerAnswer)) return registerAnswer;
    sink = events;
    ++registrations;
    return CoCreateGuid(client);
}

HRESULT FakeScanner::unregisterScannerClient(GUID)
{
    std::lock_guard<std::mutex> guard(lock);
    ++unregistrations;
    sink.Release();
    return S_OK;
}

HRESULT FakeScanner::scanEx(IObjectStore*, GUID, GUID object, ULONG option, GUID* task)
{
    std::optional<ScanningResultT> atOnce;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the scripted answer is looked at, so refused scans count too.
        scans.push_back({object, option});
        if (FAILED(scanAnswer)) return scanAnswer;
        atOnce = verdictAtOnce;
    }
    CoCreateGuid(task);
    if (atOnce) deliver(object, *atOnce, virusAtOnce);
    return S_OK;
}

HRESULT FakeScanner::deliver(const GUID& object, ScanningResultT result, const char16_t* virus)
{
    CComPtr<IScannerMgrEvents> target;
    {
        std::lock_guard<std::mutex> guard(lock);
        target = sink;
    }
    if (!target) return E_UNEXPECTED;
    CComBSTR name(virus != nullptr ? virus : u"");
    GUID task{};
    return target->scanningCompleted(task, object, result, name);
}

}  // namespace webfake
