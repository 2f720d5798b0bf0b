// Apartments: counted per thread. The multithreaded apartment is the one the
// servers use; a single-threaded apartment is recorded as such (calls are not
// marshalled into it within the process).
#include <atomic>

#include "Platform/Com/ComApi.h"

namespace {

constexpr int kNone = -1;
constexpr int kMultiThreaded = 0;
constexpr int kApartmentThreaded = 2;

std::atomic<int> g_multiThreadedMembers{0};

struct ThreadApartment {
    ULONG count = 0;
    int kind = kNone;
    ~ThreadApartment()
    {
        // A thread that ends without leaving still leaves the process's MTA.
        if (count > 0 && kind == kMultiThreaded) --g_multiThreadedMembers;
    }
};
thread_local ThreadApartment t_apartment;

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
