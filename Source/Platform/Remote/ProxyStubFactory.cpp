// The class object of a marshal library over its generated tables, and the
// registration that lets COM find it by IID.
#include <string>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/ComRegistry.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Remote/Remote.h"

namespace platform::remote {
namespace {

// Serves both ends of a call from the same tables: createProxy for the process that calls,
// invokeStub for the one that owns the object. Both look the interface up through find.
class TableFactory final : public IProxyStubFactory {
public:
    // Copies the pointers to the tables, not the tables, which therefore have to outlive the
    // factory.
    TableFactory(const MarshalTable* const* tables, size_t count) : tables_(tables, tables + count) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IProxyStubFactory) return E_NOINTERFACE;
        *object = static_cast<IProxyStubFactory*>(this);
        return S_OK;
    }
    // Lives as long as the process: proxies made by it may outlive any count.
    ULONG AddRef() override { return 2; }
    // A constant, like AddRef's: no count is kept, so unbalanced calls change nothing and no call
    // destroys the factory.
    ULONG Release() override { return 1; }

    HRESULT createProxy(REFIID iid, ProxyManager* manager, InterfaceProxy** proxy) override
    {
        *proxy = nullptr;
        const InterfaceMarshaller* entry = find(iid);
        if (!entry) return E_NOINTERFACE;
        *proxy = entry->makeProxy(manager);
        // A null from makeProxy is reported as lack of memory, so S_OK implies a proxy that the
        // caller now owns.
        return *proxy ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT invokeStub(REFIID iid, IUnknown* object, ULONG method, Reader& in, Writer& out, HRESULT* result) override
    {
        const InterfaceMarshaller* entry = find(iid);
        // An interface missing from the tables is the call's result, not a decoding failure, so it
        // goes into *result and the return value stays S_OK.
        if (!entry) {
            *result = E_NOINTERFACE;
            return S_OK;
        }
        // Methods 0 to 2 are IUnknown's and are not dispatched here. With a methodCount of 5, only
        // 3 and 4 pass; this check keeps other numbers from reaching the generated code.
        if (method < 3 || method >= entry->methodCount) return RPC_E_INVALID_DATA;
        return entry->invoke(object, method, in, out, result);
    }

private:
    const InterfaceMarshaller* find(REFIID iid) const
    {
        for (const MarshalTable* table : tables_) {
            for (size_t i = 0; i < table->count; ++i) {
                // The first match wins, so for an IID listed twice the order of the tables
                // decides.
                if (*table->entries[i].iid == iid) return &table->entries[i];
            }
        }
        return nullptr;
    }
    std::vector<const MarshalTable*> tables_;
};

// A null name writes the key's default value. The size is in bytes and includes the terminator:
// u"Both" is (4 + 1) * 2 = 10.
LONG SetDefault(const std::u16string& key, const std::u16string& value, const WCHAR* name = nullptr)
{
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

IProxyStubFactory* MakeProxyStubFactory(const MarshalTable* const* tables, size_t count)
{
    return new TableFactory(tables, count);
}

// Writes the class key first and then the interfaces that point to it. The first failure ends the
// work and is returned; values written before it stay in the registry.
HRESULT RegisterProxyStubs(const MarshalTable* const* tables, size_t count, REFCLSID psClsid,
                           const std::u16string& modulePath, bool registerInterfaces)
{
    const std::u16string clsidKey = u"CLSID\\" + GuidToString(psClsid);
    LONG status = SetDefault(clsidKey, u"PSFactoryBuffer");
    if (status == ERROR_SUCCESS) status = SetDefault(clsidKey + u"\\InprocServer32", modulePath);
    if (status == ERROR_SUCCESS) status = SetDefault(clsidKey + u"\\InprocServer32", u"Both", u"ThreadingModel");
    for (size_t t = 0; registerInterfaces && t < count && status == ERROR_SUCCESS; ++t) {
        for (size_t i = 0; i < tables[t]->count && status == ERROR_SUCCESS; ++i) {
            const InterfaceMarshaller& entry = tables[t]->entries[i];
            const std::u16string key = u"Interface\\" + GuidToString(*entry.iid);
            status = SetDefault(key, entry.name);
            if (status == ERROR_SUCCESS) status = SetDefault(key + u"\\ProxyStubClsid32", GuidToString(psClsid));
            // The count includes IUnknown's three, so an interface with two methods of its own is
            // registered as "5".
            if (status == ERROR_SUCCESS)
                status = SetDefault(key + u"\\NumMethods", Widen(std::to_string(entry.methodCount)));
        }
    }
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<uint32_t>(status));
}

// Removes an interface key only while its ProxyStubClsid32 still names psClsid, compared without
// regard to case. The class key goes last, with no such check.
HRESULT UnregisterProxyStubs(const MarshalTable* const* tables, size_t count, REFCLSID psClsid,
                             bool registerInterfaces)
{
    const std::u16string ours = GuidToString(psClsid);
    for (size_t t = 0; registerInterfaces && t < count; ++t) {
        for (size_t i = 0; i < tables[t]->count; ++i) {
            const std::u16string key = u"Interface\\" + GuidToString(*tables[t]->entries[i].iid);
            std::u16string named;
            // Another library may have taken the interface over since.
            if (ReadClassesRootString(key + u"\\ProxyStubClsid32", nullptr, named) &&
                WideCompareNoCase(named, ours) == 0)
                RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        }
    }
    // The outcome of the deletions is not looked at, so a second run over keys already gone also
    // returns S_OK.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + ours).c_str());
    return S_OK;
}

std::u16string ModulePathOf(const void* address)
{
    // The loader keeps the name the library was loaded by, which may be
    // relative to a folder that no client runs in: registration needs the
    // resolved absolute path, or nothing.
    std::u16string path = platform::ModulePathOf(address);
    return !path.empty() && path.front() == u'/' ? path : std::u16string();
}

}  // namespace platform::remote
