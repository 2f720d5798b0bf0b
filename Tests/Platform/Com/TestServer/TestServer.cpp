// The test COM server: an in-process server with an ordinary class (Counter)
// and a singleton (Keeper), registered from its registrar scripts.
#include <cstdlib>
#include <string>

#include "TestInterfaces.h"

namespace {

const platform::InterfaceInfo kInterfaces[] = {
    {u"ITestCounter", IID_ITestCounter, false, 2},
    {u"ITestKeeper", IID_ITestKeeper, true, 2},
};

}  // namespace

const platform::TypeLibInfo TestServerLibInfo = {
    u"TestServerLib", LIBID_TestServerLib, 1, 0, u"Test server type library", kInterfaces, 2,
};

class CTestCounter : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CTestCounter, &CLSID_TestCounter>,
                     public ITestCounter {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CTestCounter)
    BEGIN_COM_MAP(CTestCounter)
    COM_INTERFACE_ENTRY(ITestCounter)
    END_COM_MAP()

    HRESULT Increment(LONG* value) override
    {
        if (!value) return E_POINTER;
        ObjectLock lock(this);
        *value = ++count_;
        return S_OK;
    }
    HRESULT Describe(BSTR* text) override
    {
        if (!text) return E_POINTER;
        CComBSTR name(u"counter");
        return name.CopyTo(text);
    }

private:
    LONG count_ = 0;
};

class CTestKeeper : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CTestKeeper, &CLSID_TestKeeper>,
                    public ITestKeeper {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_CLASSFACTORY_SINGLETON(CTestKeeper)
    DECLARE_NOT_AGGREGATABLE(CTestKeeper)
    BEGIN_COM_MAP(CTestKeeper)
    COM_INTERFACE_ENTRY(ITestKeeper)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        ++constructions_;
        const char* failure = std::getenv(kKeeperFailureVariable);
        if (failure && *failure) return static_cast<HRESULT>(std::stoul(failure, nullptr, 16));
        return S_OK;
    }

    HRESULT Put(LONG value) override
    {
        value_ = value;
        return S_OK;
    }
    // The value, plus 1000 for each construction beyond the first: a
    // second singleton in one module shows up here.
    HRESULT Get(LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = value_ + 1000 * (constructions_ - 1);
        return S_OK;
    }

private:
    static inline LONG constructions_ = 0;
    std::atomic<LONG> value_{0};
};

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_TestCounter, CTestCounter)
OBJECT_ENTRY(CLSID_TestKeeper, CTestKeeper)
END_OBJECT_MAP()

UBRA_COM_DLL_SERVER(_Module, ObjectMap, &TestServerLibInfo)

// For the tests: the module handle that the module object finds for itself.
extern "C" __attribute__((visibility("default"))) HMODULE TestServerInstance() { return _Module.GetModuleInstance(); }
