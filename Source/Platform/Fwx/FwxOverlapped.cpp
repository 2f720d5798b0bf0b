/*
 * Ties a file write's overlapped record to the interface that wants its result.
 * SetNotificationInterface stores the interface and arms the record with the core; Complete later
 * passes the result on.
 */
#include "Platform/Fwx/FwxOverlapped.h"

#include "Platform/Fwx/FirewallCore.h"

namespace fwx {

CComPtr<FwxOverlapped> FwxOverlapped::Make(FirewallCore* core)
{
    CComObject<FwxOverlapped>* object = nullptr;
    if (FAILED(CComObject<FwxOverlapped>::CreateInstance(&object))) return nullptr;
    object->core_ = core;
    return CComPtr<FwxOverlapped>(object);
}

HRESULT FwxOverlapped::GetOverlapped(LPVOID* ppOverlapped)
{
    if (!ppOverlapped) return E_POINTER;
    *ppOverlapped = &overlapped_;
    return S_OK;
}

HRESULT FwxOverlapped::SetNotificationInterface(IFWXExternalIOCompletion* piCompletion, UINT_PTR UserData)
{
    if (!piCompletion) return E_INVALIDARG;
    {
        ObjectLock lock(this);
        notify_ = piCompletion;
        userData_ = UserData;
    }
    // Armed after the interface is stored, so that a completion arriving at once finds it.
    return core_->ArmOverlapped(this) ? S_OK : E_UNEXPECTED;
}

void FwxOverlapped::Complete(BOOL success, DWORD bytes, DWORD error)
{
    // Copied under the lock but called outside it, so the filter's code does not run with the lock
    // held.
    CComPtr<IFWXExternalIOCompletion> notify;
    UINT_PTR userData;
    {
        ObjectLock lock(this);
        notify = notify_;
        userData = userData_;
    }
    if (notify) notify->CompleteAsyncIO(success, bytes, error, this, userData);
}

}  // namespace fwx
