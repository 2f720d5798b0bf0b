#include "Kernel/History/HistoryExpiry.h"

#include <chrono>

#include "Platform/Windows.h"

CHistoryExpiry::CHistoryExpiry(CHistoryStore& store, CHistoryCounters& counters, DWORD periodSeconds)
    : store_(store), counters_(counters), periodSeconds_(periodSeconds)
{
}

CHistoryExpiry::~CHistoryExpiry() { Stop(); }

HRESULT CHistoryExpiry::Start()
{
    if (thread_.Count() != 0) return S_OK;
    if (wake_.Handle() == nullptr) return E_OUTOFMEMORY;
    running_ = 1;
    {
        std::lock_guard<std::mutex> guard(passLock_);
        entered_ = false;
    }
    const DWORD error = thread_.Create(&CHistoryExpiry::ThreadProc, this);
    if (thread_.Count() == 0) {
        running_ = 0;
        return error == static_cast<DWORD>(-1) || error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    // Entering the apartment sets up the thread's COM state, which takes the
    // loader's lock: a thread still doing that when the module is unloaded
    // (and the unload, holding that lock, waits for the thread) would never
    // end. So the start is complete only once that is done.
    std::unique_lock<std::mutex> guard(passLock_);
    passDone_.wait(guard, [this] { return entered_; });
    return S_OK;
}

void CHistoryExpiry::Stop()
{
    if (thread_.Count() == 0) return;
    // The flag first: a thread woken by the event must find it cleared.
    running_ = 0;
    wake_.Set();
    thread_.WaitAll(INFINITE);
}

void CHistoryExpiry::RequestPass() { wake_.Set(); }

LONG CHistoryExpiry::Passes() const
{
    std::lock_guard<std::mutex> guard(passLock_);
    return passes_;
}

bool CHistoryExpiry::WaitForPasses(LONG count, DWORD milliseconds) const
{
    std::unique_lock<std::mutex> guard(passLock_);
    return passDone_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return passes_ >= count; });
}

DWORD WINAPI CHistoryExpiry::ThreadProc(LPVOID parameter)
{
    static_cast<CHistoryExpiry*>(parameter)->Run();
    return 0;
}

void CHistoryExpiry::Run()
{
    // The store is called from the multithreaded apartment; the result does
    // not matter to a thread that calls no COM object.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        std::lock_guard<std::mutex> guard(passLock_);
        entered_ = true;
    }
    passDone_.notify_all();
    while (running_.load() != 0) {
        Pass();
        // A wake before the tick's end is either a stop (the flag is then
        // clear) or a request for the next pass.
        const DWORD waited = wake_.Wait(periodSeconds_.load() * 1000);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) break;
    }
    OutputDebugStringW(u"Chronex: the expiry thread ends\n");
    if (SUCCEEDED(joined)) CoUninitialize();
}

void CHistoryExpiry::Pass()
{
    store_.Tick(counters_.FlushRequested());
    {
        std::lock_guard<std::mutex> guard(passLock_);
        ++passes_;
    }
    passDone_.notify_all();
}
