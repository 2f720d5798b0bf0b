// Shared pieces of the COM tests: a fixture in the multithreaded apartment
// that ends by checking that every COM object and reference was released, and
// a small class of the test program itself.
#pragma once

#include <gtest/gtest.h>

#include "Platform/Com/Com.h"
#include "TestInterfaces.h"
#include "TestRoot.h"

namespace comtest {

class ComTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        baseline_ = platform::LiveComObjectCount();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(platform::LiveComObjectCount(), baseline_);
        EXPECT_EQ(platform::RegisteredClassObjectCount(), 0u);
        EXPECT_EQ(platform::ExternalLockCount(), 0u);
        EXPECT_EQ(platform::GlobalInterfaceCount(), 0u);
        EXPECT_EQ(platform::PendingMarshalCount(), 0u);
        EXPECT_EQ(platform::LiveTaskMemBlocks(), 0);
        CoUninitialize();
    }

private:
    long baseline_ = 0;
};

// A counter class that lives in the test program.
class CLocalCounter : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CLocalCounter, &CLSID_TestCounter>,
                      public ITestCounter {
public:
    DECLARE_NO_REGISTRY()
    BEGIN_COM_MAP(CLocalCounter)
    COM_INTERFACE_ENTRY(ITestCounter)
    END_COM_MAP()

    HRESULT Increment(LONG* value) override
    {
        *value = 100 + ++count_;
        return S_OK;
    }
    HRESULT Describe(BSTR* text) override
    {
        *text = SysAllocString(u"local");
        return S_OK;
    }

private:
    LONG count_ = 0;
};

// The class object of CLocalCounter, with one reference for the caller.
inline CComPtr<IUnknown> LocalCounterFactory()
{
    CComPtr<IUnknown> factory;
    EXPECT_EQ(CLocalCounter::_ClassFactoryCreatorClass::CreateInstance(
                  reinterpret_cast<void*>(&CLocalCounter::_CreatorClass::CreateInstance), IID_IUnknown,
                  reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
}

}  // namespace comtest
