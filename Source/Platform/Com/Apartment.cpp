// Apartments: counted per thread. The multithreaded apartment is the one the
// servers use; a single-threaded apartment is recorded as such (calls are not
// marshalled into it within the process).
#include <pthread.h>

#include <atomic>

#include "Platform/Com/ComApi.h"

namespace {

constexpr int kNone = -1;
constexpr int kMultiThreaded = 0;
constexpr int kApartmentThreaded = 2;

std::atomic<int> g_multiThreadedMembers{0};

// Trivially destructible on purpose: a thread_local with a destructor is
// registered through the loader's lock on the thread's first use, and a module
// whose unload joins a thread that is just entering its apartment would then
// wait for that thread while the thread waits for the lock.
struct ThreadApartment {
    ULONG count;
    int kind;
};
thread_local ThreadApartment t_apartment = {0, kNone};

// A thread that ends without leaving still leaves the process's MTA; a thread
// key's destructor says so without the loader's lock.
void LeaveAtThreadExit(void*)
{
    if (t_apartment.count > 0 && t_apartment.kind == kMultiThreaded) --g_multiThreadedMembers;
    t_apartment = {0, kNone};
}

pthread_key_t ExitKey()
{
    static pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, LeaveAtThreadExit);
        return made;
    }();
    return key;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    constexpr DWORD known = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (reserved || (coInit & ~known)) return E_INVALIDARG;
    const int kind = (coInit & COINIT_APARTMENTTHREADED) ? kApartmentThreaded : kMultiThreaded;
    ThreadApartment& apartment = t_apartment;
    if (apartment.count == 0) {
        apartment.kind = kind;
        apartment.count = 1;
        if (kind == kMultiThreaded) ++g_multiThreadedMembers;
        // Any non-null value arms the key's destructor for this thread.
        pthread_setspecific(ExitKey(), &apartment);
        return S_OK;
    }
    if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
}

void CoUninitialize()
{
    ThreadApartment& apartment = t_apartment;
    if (apartment.count == 0) return;
    if (--apartment.count == 0) {
        if (apartment.kind == kMultiThreaded) --g_multiThreadedMembers;
        apartment.kind = kNone;
    }
}

namespace platform {

int CurrentApartmentKind() { return t_apartment.count > 0 ? t_apartment.kind : kNone; }

bool ComUsableOnThisThread() { return t_apartment.count > 0 || g_multiThreadedMembers.load() > 0; }

}  // namespace platform
