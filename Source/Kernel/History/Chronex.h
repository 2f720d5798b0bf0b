// CChronex: the one scan history of a process, served to every client by a
// singleton class factory. It owns the store and the expiry thread that
// gives each entry its life of ticks.
#pragma once

#include <memory>

#include "Interfaces/History.h"
#include "Kernel/History/HistoryCounters.h"
#include "Kernel/History/HistoryExpiry.h"
#include "Kernel/History/HistoryStore.h"
#include "Platform/Com/Com.h"

class CChronex : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CChronex, &CLSID_Chronex>,
                 public IChronex {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_CLASSFACTORY_SINGLETON(CChronex)
    DECLARE_NOT_AGGREGATABLE(CChronex)
    BEGIN_COM_MAP(CChronex)
    COM_INTERFACE_ENTRY(IChronex)
    END_COM_MAP()

    CChronex();
    ~CChronex();

    // Binds the counters and starts the expiry thread.
    HRESULT FinalConstruct();

    // IChronex
    HRESULT create() override;
    HRESULT clear() override;
    HRESULT addItem(HistoryItemT* pItem) override;

    CHistoryStore& Store() { return store_; }
    CHistoryExpiry& Expiry() { return expiry_; }

private:
    // Declared in this order so that the thread ends before the store and
    // the counter binding go.
    std::shared_ptr<CHistoryCounters> counters_;
    CHistoryStore store_;
    CHistoryExpiry expiry_;
};
