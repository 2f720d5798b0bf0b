// ISA Server's console node, as the snap-ins that extend it see it: its data
// object (the standard clipboard formats, and ISA's node data) and the
// administration objects behind it: the array with its server, and the
// application filters the firewall host is set to load.
#include <functional>
#include <vector>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Fwx/FirewallSettings.h"
#include "Platform/Mmc/Detail/ConsoleCore.h"
#include "Platform/Registry/Registry.h"

namespace platform::mmc {
namespace {

// The classes that paste this macro refuse late binding, so callers have to use the vtable methods
// directly. GetTypeInfoCount still writes 0 through a non-null pointer, which tells a caller that
// ignores the result that there is no type information.
#define UBRA_ISA_AUTOMATION_SLOTS                                                               \
    HRESULT GetTypeInfoCount(UINT* count) override                                              \
    {                                                                                           \
        if (count) *count = 0;                                                                  \
        return E_NOTIMPL;                                                                       \
    }                                                                                           \
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }                      \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; } \
    HRESULT Invoke(LONG, REFIID, LCID, WORD, void*, VARIANT*, void*, UINT*) override { return E_NOTIMPL; }

// Copies the text into a new BSTR that the caller frees with SysFreeString. The length is passed
// explicitly, so embedded nulls survive and an empty text still gives an allocated, empty BSTR; a
// null result therefore means that the allocation failed.
HRESULT CopyText(const std::u16string& text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A one-based index given as a VARIANT of a number.
bool IndexOf(const VARIANT& index, size_t count, size_t* at)
{
    LONG value = 0;
    // There is no coercion: a number passed as text, as a double or by reference is refused, and
    // *at is left as it was.
    if (index.vt == VT_I4) value = index.lVal;
    else if (index.vt == VT_I2) value = index.iVal;
    else return false;
    // The lower bound is tested first, so the cast to size_t sees no negative value. With a count
    // of 1, index 1 gives 0 in *at, while 0 and 2 are refused; with a count of 0 nothing passes.
    if (value < 1 || static_cast<size_t>(value) > count) return false;
    *at = static_cast<size_t>(value - 1);
    return true;
}

// Creates a T, lets fill set its fields and returns it as interface I, which the compiler deduces
// from the result pointer. fill runs before this returns, so the lambdas passed in may capture
// locals by reference.
template <class T, class I>
HRESULT Make(I** result, const std::function<void(T&)>& fill)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    // As in ATL, CreateInstance gives an object with no references yet; the QueryInterface at the
    // end takes the first one, and that reference belongs to the caller.
    CComObject<T>* object = nullptr;
    const HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    // The fields are set before an interface pointer leaves this function, so a caller can't see a
    // half-filled object.
    fill(*object);
    return object->QueryInterface(UUIDOF(I), reinterpret_cast<void**>(result));
}

class IsaServer : public CComObjectRootEx<CComMultiThreadModel>, public IIsaServer {
public:
    BEGIN_COM_MAP(IsaServer)
    COM_INTERFACE_ENTRY(IIsaServer)
    END_COM_MAP()
    UBRA_ISA_AUTOMATION_SLOTS
    HRESULT get_Name(BSTR* name) override { return CopyText(name_, name); }
    // A copy made by IsaServers::Item, so a server object stays usable after its collection has
    // been released.
    std::u16string name_;
};

// A fixed list that IsaArray::get_Servers fills. Callers walk it with get_Count and Item, from 1
// up to the count, because no enumerator is offered.
class IsaServers : public CComObjectRootEx<CComMultiThreadModel>, public IIsaServers {
public:
    BEGIN_COM_MAP(IsaServers)
    COM_INTERFACE_ENTRY(IIsaServers)
    END_COM_MAP()
    UBRA_ISA_AUTOMATION_SLOTS
    HRESULT get_Count(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(names_.size());
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** items) override
    {
        // The pointer is cleared even though the call is refused, so a caller that tests the
        // pointer instead of the result finds null.
        if (items) *items = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_Parent(IUnknown** parent) override
    {
        if (parent) *parent = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Item(VARIANT index, IIsaServer** server) override
    {
        size_t at = 0;
        if (!IndexOf(index, names_.size(), &at)) return E_INVALIDARG;
        // Each call makes a new object, so asking twice for the same index gives two different
        // pointers; compare names, not identities.
        return Make<IsaServer>(server, [&](IsaServer& item) { item.name_ = names_[at]; });
    }
    std::vector<std::u16string> names_;
};

class IsaArray : public CComObjectRootEx<CComMultiThreadModel>, public IIsaArray {
public:
    BEGIN_COM_MAP(IsaArray)
    COM_INTERFACE_ENTRY(IIsaArray)
    END_COM_MAP()
    UBRA_ISA_AUTOMATION_SLOTS
    HRESULT get_Name(BSTR* name) override { return CopyText(server_, name); }
    // An empty description is a success with an empty BSTR, so callers need no special case for
    // it.
    HRESULT get_Description(BSTR* text) override { return CopyText(u"", text); }
    HRESULT get_Dns(BSTR* name) override { return CopyText(server_, name); }
    HRESULT get_Parent(IUnknown** parent) override
    {
        if (parent) *parent = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_Servers(IIsaServers** servers) override
    {
        // An array of one: the managed server (an enterprise node has none).
        return Make<IsaServers>(servers, [&](IsaServers& list) {
            // With kind 1 the list holds server_: the count is 1, Item(1) succeeds and Item(2)
            // gives E_INVALIDARG. With kind 2 the count is 0 and every index is refused, but the
            // collection object itself is still returned.
            if (kind_ != 2) list.names_.push_back(server_);
        });
    }
// The number is pasted into the method name, so 12 defines get_Collection12. The override keyword
// stops the build if the interface declares no matching method.
#define UBRA_ISA_UNUSED_COLLECTION(n) \
    HRESULT get_Collection##n(IUnknown** item) override { if (item) *item = nullptr; return E_NOTIMPL; }
    UBRA_ISA_UNUSED_COLLECTION(12)
    UBRA_ISA_UNUSED_COLLECTION(13)
    UBRA_ISA_UNUSED_COLLECTION(14)
    UBRA_ISA_UNUSED_COLLECTION(15)
    UBRA_ISA_UNUSED_COLLECTION(16)
    UBRA_ISA_UNUSED_COLLECTION(17)
    UBRA_ISA_UNUSED_COLLECTION(18)
    UBRA_ISA_UNUSED_COLLECTION(19)
    UBRA_ISA_UNUSED_COLLECTION(20)
    UBRA_ISA_UNUSED_COLLECTION(21)
    UBRA_ISA_UNUSED_COLLECTION(22)
    UBRA_ISA_UNUSED_COLLECTION(23)
    UBRA_ISA_UNUSED_COLLECTION(24)
#undef UBRA_ISA_UNUSED_COLLECTION
    HRESULT get_Type(LONG* kind) override
    {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    // Set together with kind_ by IsaNodeData::GetNodeObject; it serves as the array's name, its
    // DNS name and the name of its one server.
    std::u16string server_;
    LONG kind_ = 1;
};

// A text value of a key; false when the key or a text value is missing.
bool ReadText(HKEY root, const std::u16string& path, const WCHAR* value, std::u16string* text)
{
    platform::ScopedKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
    WCHAR buffer[4096] = {};
    DWORD type = 0;
    // One WCHAR is held back: the buffer is 8192 bytes and the call may fill 8190. A registry text
    // can be stored without its terminator, and the zeroed last WCHAR then still ends it.
    DWORD bytes = sizeof buffer - sizeof(WCHAR);
    // A null value name reads the key's default value. A text too long for the buffer fails with
    // ERROR_MORE_DATA and counts as missing, as does a value of another type, REG_EXPAND_SZ
    // included.
    const bool read = RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ;
    if (read) *text = buffer;
    return read;
}

// The class id is kept as the settings spell it; the name is empty when the class registration
// gives none.
struct FilterRecord {
    std::u16string clsid;
    std::u16string name;
};

// The application filters the firewall host loads (its settings' list of
// classes, `platform firewall --filter`), as they stand now; each named by its
// class registration.
std::vector<FilterRecord> InstalledFilters()
{
    std::vector<FilterRecord> filters;
    std::u16string list;
    // A missing or unreadable setting means an empty list, not an error.
    if (!ReadText(HKEY_LOCAL_MACHINE, fwx::kSettingsKey, u"Filters", &list)) return filters;
    size_t begin = 0;
    // Splits at semicolons and stops after 256 filters. For "a;;b" the pieces are "a" (begin
    // becomes 2), an empty one that is skipped (begin 3) and "b" (begin 5, past the end). Spaces
    // aren't trimmed and duplicates are kept.
    while (begin < list.size() && filters.size() < 256) {
        size_t end = list.find(u';', begin);
        if (end == std::u16string::npos) end = list.size();
        std::u16string clsid = list.substr(begin, end - begin);
        begin = end + 1;
        if (clsid.empty()) continue;
        FilterRecord filter;
        // The result isn't checked: a class without a readable name stays in the list with an
        // empty one.
        ReadText(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid, nullptr, &filter.name);
        // The move has to follow the lookup above, which still reads clsid.
        filter.clsid = std::move(clsid);
        filters.push_back(std::move(filter));
    }
    return filters;
}

class IsaApplicationFilter : public CComObjectRootEx<CComMultiThreadModel>, public IIsaApplicationFilter {
public:
    BEGIN_COM_MAP(IsaApplicationFilter)
    COM_INTERFACE_ENTRY(IIsaApplicationFilter)
    END_COM_MAP()
    UBRA_ISA_AUTOMATION_SLOTS
    HRESULT get_Name(BSTR* name) override { return CopyText(record_.name, name); }
    HRESULT get_Description(BSTR* text) override { return CopyText(u"", text); }
    HRESULT get_Vendor(BSTR* text) override { return CopyText(u"", text); }
    HRESULT get_Version(BSTR* text) override { return CopyText(u"", text); }
    // A filter is in this collection because the settings list it, so there is no separate flag to
    // read.
    HRESULT get_Enabled(VARIANT_BOOL* enabled) override
    {
        if (!enabled) return E_POINTER;
        *enabled = VARIANT_TRUE;
        return S_OK;
    }
// VariantInit leaves the caller's VARIANT as VT_EMPTY, so clearing it after the refusal is
// harmless.
#define UBRA_ISA_UNUSED_PROPERTY(n) \
    HRESULT get_Property##n(VARIANT* value) override { if (value) VariantInit(value); return E_NOTIMPL; }
    UBRA_ISA_UNUSED_PROPERTY(12)
    UBRA_ISA_UNUSED_PROPERTY(13)
    UBRA_ISA_UNUSED_PROPERTY(14)
    UBRA_ISA_UNUSED_PROPERTY(15)
#undef UBRA_ISA_UNUSED_PROPERTY
    HRESULT get_ClassId(BSTR* clsid) override { return CopyText(record_.clsid, clsid); }
    FilterRecord record_;
};

class IsaApplicationFilters : public CComObjectRootEx<CComMultiThreadModel>, public IIsaApplicationFilters {
public:
    BEGIN_COM_MAP(IsaApplicationFilters)
    COM_INTERFACE_ENTRY(IIsaApplicationFilters)
    END_COM_MAP()
    UBRA_ISA_AUTOMATION_SLOTS
    HRESULT Item(VARIANT index, IIsaApplicationFilter** filter) override
    {
        size_t at = 0;
        if (!IndexOf(index, filters_.size(), &at)) return E_INVALIDARG;
        return Make<IsaApplicationFilter>(filter, [&](IsaApplicationFilter& item) { item.record_ = filters_[at]; });
    }
    HRESULT get__NewEnum(IUnknown** items) override
    {
        if (items) *items = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_Count(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(filters_.size());
        return S_OK;
    }
    // A snapshot taken when the collection was made; later changes to the settings show only in a
    // new collection.
    std::vector<FilterRecord> filters_;
};

class IsaArrayExtensions : public CComObjectRootEx<CComMultiThreadModel>, public IIsaArrayExtensions {
public:
    BEGIN_COM_MAP(IsaArrayExtensions)
    COM_INTERFACE_ENTRY(IIsaArrayExtensions)
    END_COM_MAP()
    UBRA_ISA_AUTOMATION_SLOTS
    HRESULT get_ApplicationFilters(IIsaApplicationFilters** filters) override
    {
        // The registry is read anew on each call, so the object itself holds no state.
        return Make<IsaApplicationFilters>(filters, [](IsaApplicationFilters& list) { list.filters_ = InstalledFilters(); });
    }
};

// A stream over the medium's block, which the block's owner keeps.
HRESULT WriteTo(STGMEDIUM* medium, const void* bytes, ULONG size)
{
    // As GetDataHere requires, the caller supplies the storage; only a global memory block is
    // accepted, and nothing is allocated in its place.
    if (!medium || medium->tymed != TYMED_HGLOBAL || !medium->hGlobal) return DV_E_TYMED;
    CComPtr<IStream> stream;
    // FALSE keeps the stream from freeing the block when it is released at the end of this
    // function.
    HRESULT hr = CreateStreamOnHGlobal(medium->hGlobal, FALSE, &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    return stream->Write(bytes, size, &written);
}

// One object with two faces: the console's generic code reads the clipboard formats through
// IDataObject, and ISA extensions query for IIsaNodeData to reach the node's objects.
class IsaNodeData : public CComObjectRootEx<CComMultiThreadModel>, public IDataObject, public IIsaNodeData {
public:
    BEGIN_COM_MAP(IsaNodeData)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IIsaNodeData)
    END_COM_MAP()

    void Set(const ConsoleOptions& options)
    {
        // An empty server option means the local machine, so server_ holds a real name before
        // formats or array objects are built from it.
        server_ = options.server.empty() ? ComputerName() : options.server;
        kind_ = options.nodeKind;
    }

    // IDataObject: the standard formats of a node.
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!format || !medium) return E_POINTER;
        const std::u16string name = u"Microsoft ISA Server (" + server_ + u")";
        // The byte count includes the terminator. For server "FW1" the name has 26 characters, so
        // 27 * 2 = 54 bytes are written.
        if (format->cfFormat == DisplayNameFormat())
            return WriteTo(medium, name.c_str(), static_cast<ULONG>((name.size() + 1) * sizeof(WCHAR)));
        // This format is the raw 16-byte GUID; the text format below carries the same id as a
        // null-terminated string.
        if (format->cfFormat == NodeTypeFormat())
            return WriteTo(medium, &NODETYPE_IsaConsoleNode, sizeof(GUID));
        if (format->cfFormat == NodeTypeTextFormat()) {
            const std::u16string text = GuidToString(NODETYPE_IsaConsoleNode);
            return WriteTo(medium, text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(WCHAR)));
        }
        if (format->cfFormat == SnapinClassFormat()) return WriteTo(medium, &CLSID_IsaSnapin, sizeof(CLSID));
        return DV_E_FORMATETC;
    }
    // Data is given only into storage that the caller brings, so consumers have to use
    // GetDataHere.
    HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    // IIsaNodeData
    HRESULT GetNodeKind(LONG* kind) override
    {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    HRESULT GetArrayExtensions(IUnknown** extensions) override
    {
        if (!extensions) return E_POINTER;
        // The typed local lets Make deduce which interface to ask for. It stays null on failure,
        // so the caller's pointer is then null too.
        IIsaArrayExtensions* made = nullptr;
        const HRESULT hr = Make<IsaArrayExtensions>(&made, [](IsaArrayExtensions&) {});
        *extensions = made;
        return hr;
    }
    HRESULT GetNodeObject(IUnknown** node) override
    {
        if (!node) return E_POINTER;
        IIsaArray* made = nullptr;
        // The array gets copies of the server and kind, so it doesn't depend on this data object
        // staying alive.
        const HRESULT hr = Make<IsaArray>(&made, [&](IsaArray& array) {
            array.server_ = server_;
            array.kind_ = kind_;
        });
        *node = made;
        return hr;
    }

private:
    std::u16string server_;
    LONG kind_ = 1;
};

}  // namespace

// Windows returns the same number for the same registered name, so a snap-in that registers the
// CCF_ names itself gets values that match those GetDataHere compares with. The number is assigned
// at run time and must not be stored as a constant.
UINT DisplayNameFormat() { return RegisterClipboardFormatW(CCF_DISPLAY_NAME); }
UINT NodeTypeFormat() { return RegisterClipboardFormatW(CCF_NODETYPE); }
UINT NodeTypeTextFormat() { return RegisterClipboardFormatW(CCF_SZNODETYPE); }
UINT SnapinClassFormat() { return RegisterClipboardFormatW(CCF_SNAPIN_CLASSID); }

// Set runs inside Make, before the pointer is handed out. The caller owns the returned reference
// and can query it for IIsaNodeData.
HRESULT MakeIsaNodeData(const ConsoleOptions& options, IDataObject** data)
{
    return Make<IsaNodeData>(data, [&](IsaNodeData& node) { node.Set(options); });
}

}  // namespace platform::mmc
