// The one COM identity of the tests' fakes: reference counting and
// QueryInterface for the interfaces a fake lists. A fake counts as a live COM
// object, as the class library's objects do, so a test that leaks one fails
// by the fixture's check at its end.
//   class FakeWatchdog final : public fakes::FakeObject<IWatchdog> { ... };
//   CComPtr<FakeWatchdog> watchdog = fakes::Make<FakeWatchdog>(cfg);
#pragma once

#include <atomic>
#include <utility>

#include "Platform/Com/Com.h"

namespace fakes {

template <class First, class... Rest>
class FakeObject : public First, public Rest... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == UUIDOF(First)) *out = static_cast<First*>(this);
        ((iid == UUIDOF(Rest) ? (void)(*out = static_cast<Rest*>(this)) : (void)0), ...);
        if (!*out || !Answers(iid)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG Refs() const { return refs_.load(); }

protected:
    // Made with one reference, its maker's (see Make).
    FakeObject() { platform::AdjustLiveComObjects(1); }
    virtual ~FakeObject() { platform::AdjustLiveComObjects(-1); }
    // A fake that offers one of its interfaces only when scripted to.
    virtual bool Answers(REFIID) const { return true; }

private:
    std::atomic<ULONG> refs_{1};
};

// A new fake, held by the pointer returned.
template <class T, class... Args>
CComPtr<T> Make(Args&&... args)
{
    CComPtr<T> made;
    made.Attach(new T(std::forward<Args>(args)...));
    return made;
}

}  // namespace fakes
