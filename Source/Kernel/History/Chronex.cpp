#include "Kernel/History/Chronex.h"

#include "Common/Codes/ResultCodes.h"
#include "Platform/Windows.h"

CChronex::CChronex() : counters_(CHistoryCounters::Process()), expiry_(store_, *counters_) {}

CChronex::~CChronex()
{
    OutputDebugStringW(u"Chronex: the history ends\n");
    expiry_.Stop();
}

HRESULT CChronex::FinalConstruct()
{
    // Bound before the thread starts, so that its first pass already reads
    // the flush sign.
    counters_->Bind();
    return expiry_.Start();
}

HRESULT CChronex::create() { return S_OK; }

// Only the entries go: the expiry thread keeps running, so that whatever is
// recorded afterwards still runs out of life.
HRESULT CChronex::clear()
{
    store_.Clear();
    return S_OK;
}

HRESULT CChronex::addItem(HistoryItemT* pItem)
{
    const HRESULT hr = store_.AddItem(pItem);
    if (hr == HIST_S_UPDATED) counters_->CountUpdate();
    return hr;
}
