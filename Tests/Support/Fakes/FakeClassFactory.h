// A class object that hands out one object, and its registration in this
// process for as long as it lives, so that code which creates the class (by
// CoCreateInstance or local-server activation) gets the test's object.
#pragma once

#include "FakeObject.h"

namespace fakes {

class FakeClassFactory final : public FakeObject<IClassFactory> {
public:
    explicit FakeClassFactory(IUnknown* object) : object_(object) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return object_->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~FakeClassFactory() override = default;
    CComPtr<IUnknown> object_;
};

class ClassRegistration {
public:
    ClassRegistration(REFCLSID clsid, IUnknown* object, DWORD context = CLSCTX_ALL)
    {
        const CComPtr<FakeClassFactory> factory = Make<FakeClassFactory>(object);
        result_ = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(factory), context, REGCLS_MULTIPLEUSE,
                                        &cookie_);
    }
    ~ClassRegistration()
    {
        if (cookie_ != 0) CoRevokeClassObject(cookie_);
    }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;
    HRESULT Result() const { return result_; }

private:
    DWORD cookie_ = 0;
    HRESULT result_ = E_FAIL;
};

}  // namespace fakes
