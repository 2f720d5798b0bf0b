// What the console asks of the snap-in's objects directly: its registration,
// its data objects and what it does with data objects that are not its own,
// its taskpads' tasks and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ConsoleSystem.h"
#include "Platform/Base/Strings.h"
#include "Platform/Mmc/Mmc.h"

namespace consoletest {
namespace {

using platform::mmc::ConsoleHost;

// Extensions of the node type are listed under this key as values named by class identifier.
// Several snap-ins can have a value here, which is why removal may delete a value but not the key.
const std::u16string kNameSpaceKey =
    u"Software\\Microsoft\\MMC\\NodeTypes\\{2FA40928-5067-4031-AD13-5F8AA3021447}\\Extensions\\NameSpace";
const std::u16string kSnapinKey = u"Software\\Microsoft\\MMC\\Snapins\\{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}";
const std::u16string kGroupsNodeType = u"{64C61923-C423-4EFA-9F4A-601F21A43D66}";

// Any failure to open counts as absence, a refused access included. The key is closed at once,
// since an open handle could get in the way of a later removal.
bool KeyExists(HKEY root, const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Gives no value when the key or the value is missing, when the type is not REG_SZ, or when the
// data does not fit the buffer. A null name reads the key's default value.
std::optional<std::u16string> Text(HKEY root, const std::u16string& path, const WCHAR* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    WCHAR text[512] = {};
    // One character is held back from the query: of the 1024 bytes it may fill 1022. Registry
    // strings can be stored without a terminator, and the zeroed last character then ends the
    // text.
    DWORD bytes = sizeof text - sizeof(WCHAR);
    DWORD type = 0;
    const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes);
    // The key is closed before the result is judged, so both returns below leave no handle open.
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::u16string(text);
}

// Asks a data object for one format into a block of 256 bytes that starts
// filled with 0xAB; the block's bytes after the call.
HRESULT AskFor(IDataObject* data, const WCHAR* format, std::vector<unsigned char>* bytes, DWORD tymed = TYMED_HGLOBAL)
{
    // Registering a name that is already registered returns the same number, so the snap-in and
    // this helper agree on a format by its name alone.
    FORMATETC asked{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(format)), nullptr, DVASPECT_CONTENT, -1, tymed};
    STGMEDIUM medium{};
    medium.tymed = tymed;
    // The caller supplies the memory, as GetDataHere requires. The block is global memory whatever
    // tymed says, so a request for another medium can still be checked for stray writes.
    medium.hGlobal = GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, 256);
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    // The filler makes each written byte visible: whatever differs from 0xAB afterwards was put
    // there by the data object.
    std::memset(GlobalLock(medium.hGlobal), 0xAB, 256);
    GlobalUnlock(medium.hGlobal);
    const HRESULT hr = data->GetDataHere(&asked, &medium);
    const auto* block = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
    // The bytes are copied out before the block is freed, on failure as well, so a caller can
    // check that a refused request wrote nothing.
    bytes->assign(block, block + GlobalSize(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
    GlobalFree(medium.hGlobal);
    return hr;
}

std::vector<unsigned char> Bytes(const void* data, size_t size)
{
    const auto* begin = static_cast<const unsigned char*>(data);
    return {begin, begin + size};
}

// The terminator is counted because the formats carry it. A text of 38 characters gives (38 + 1) *
// 2 = 78 bytes.
std::vector<unsigned char> TextBytes(const std::u16string& text)
{
    return Bytes(text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

// A data object that is not the snap-in's: a node type of its own and, when
// given, an address in the snap-in's internal format (as a forged object
// would give one).
class ForeignData final : public IDataObject {
public:
    // With std::nullopt the object refuses the internal format, like one from another snap-in.
    // With a number it hands out that number as if it were an address.
    ForeignData(GUID nodeType, std::optional<uintptr_t> internal) : nodeType_(nodeType), internal_(internal) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid != IID_IUnknown && iid != IID_IDataObject) return E_NOINTERFACE;
        *object = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    // Release never deletes, because the objects live on the test's stack. The count starts at
    // zero and holds only references taken by others, so it must be back at zero when they are
    // done.
    ULONG Release() override { return --references_; }
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override
    {
        const void* bytes = nullptr;
        size_t size = 0;
        // The node type goes out as the raw GUID, not as text, which is what CCF_NODETYPE stands
        // for.
        if (format->cfFormat == RegisterClipboardFormatW(CCF_NODETYPE)) {
            bytes = &nodeType_;
            size = sizeof nodeType_;
        } else if (internal_ && format->cfFormat == RegisterClipboardFormatW(platform::GuidToString(kSnapin).c_str())) {
            // What is copied is the address itself, sizeof(uintptr_t) bytes, and not the memory it
            // points to.
            bytes = &*internal_;
            size = sizeof(uintptr_t);
        } else {
            return DV_E_FORMATETC;
        }
        // The block belongs to the caller, so it is only locked, filled and unlocked. It must have
        // room for size bytes, as no check is made here.
        std::memcpy(GlobalLock(medium->hGlobal), bytes, size);
        GlobalUnlock(medium->hGlobal);
        return S_OK;
    }
    HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

    ULONG references_ = 0;

private:
    GUID nodeType_;
    std::optional<uintptr_t> internal_;
};

using SnapinObjects = ConsoleSystem;

TEST_F(SnapinObjects, RegistrationMakesTheSnapinAnExtensionOfIsaNodeAndRemovalKeepsTheSharedKey)
{
    // Text returns an optional, so a missing value compares unequal and fails in the same way as a
    // wrong one.
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kSnapinKey, u"NameString"), u"Vornel Antivirus for ISA Server");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kSnapinKey, u"About"), u"{147F53EB-8A20-41AD-B548-968E91B1CD88}");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kNameSpaceKey, u"{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}"), u"UBRACONSOLE");
    // The null name reads the default value of InprocServer32, which is the path COM loads the
    // server from.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"CLSID\\{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}\\InprocServer32", nullptr),
              platform::Widen(testsupport::LibraryPath("libubraconsole.so")));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{147F53EB-8A20-41AD-B548-968E91B1CD88}\\InprocServer32"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{43120492-D34D-46FA-807C-EB4213E37D4E}"));

    // Another extension of ISA's node shares the key.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNameSpaceKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const std::u16string other = u"another";
    // The size is in bytes and includes the terminator: seven characters and the zero make 16.
    ASSERT_EQ(RegSetValueExW(key, u"{00000000-1111-2222-3333-444444444444}", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(other.c_str()),
                             static_cast<DWORD>((other.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The flag asks for removal, as the checks after it show. It comes after the foreign value was
    // written, so the removal meets a key that is shared.
    ASSERT_TRUE(Regsvr("libubraconsole.so", true));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSnapinKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{147F53EB-8A20-41AD-B548-968E91B1CD88}"));
    // Only the snap-in's own value may go. The next check needs the key and the other value to be
    // still there, unchanged.
    EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kNameSpaceKey, u"{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}"));
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kNameSpaceKey, u"{00000000-1111-2222-3333-444444444444}"), other);

    // A console finds no snap-in to load.
    auto console = StartConsole();
    // StartConsole is used instead of OpenProduct, because with the snap-in unregistered there is
    // no product node to open.
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->Snapins().empty());
}

TEST_F(SnapinObjects, ADataObjectAnswersTheConsolesFormatsAndNothingElse)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    auto path = ProductPath();
    path.push_back(u"Группы");
    const auto tree = console->Tree();
    const auto* groups = NodeAt(tree, path);
    ASSERT_TRUE(groups);
    // The cookie is the number the snap-in gave its node, and QueryDataObject takes it to say
    // which node is meant.
    const LPARAM cookie = groups->cookie;

    const GUID nodeType = platform::MakeGuid("{64C61923-C423-4EFA-9F4A-601F21A43D66}");
    struct Case {
        const WCHAR* format;
        DWORD tymed;
        HRESULT result;
        std::vector<unsigned char> written;  // the block's first bytes; the rest stays 0xAB
    };
    // The refusals come in two kinds: DV_E_FORMATETC for a format the object does not know, and
    // DV_E_TYMED for a known format asked for in a medium it does not serve. The last case repeats
    // CCF_NODETYPE, so only the medium can be the reason.
    const Case cases[] = {
        {CCF_SZNODETYPE, TYMED_HGLOBAL, S_OK, TextBytes(kGroupsNodeType)},
        {CCF_NODETYPE, TYMED_HGLOBAL, S_OK, Bytes(&nodeType, sizeof nodeType)},
        {CCF_DISPLAY_NAME, TYMED_HGLOBAL, S_OK, TextBytes(u"Группы")},
        {CCF_SNAPIN_CLASSID, TYMED_HGLOBAL, S_OK, Bytes(&kSnapin, sizeof kSnapin)},
        {u"CCF_NODEID2", TYMED_HGLOBAL, DV_E_FORMATETC, {}},
        {u"CCF_SNAPIN_PRELOADS", TYMED_HGLOBAL, DV_E_FORMATETC, {}},
        {CCF_NODETYPE, TYMED_ISTREAM, DV_E_TYMED, {}},
    };
    // Checks the expectation itself: 38 characters with the braces, plus the terminator, at two
    // bytes each.
    ASSERT_EQ(TextBytes(kGroupsNodeType).size(), 78u);
    ASSERT_TRUE(console->WithSnapin(kSnapin, [&](IComponentData* data, IComponent* component, IDataObject*) {
        // Both interfaces can make data objects for the same cookie, and the results must not
        // differ.
        for (const bool viaComponent : {false, true}) {
            CComPtr<IDataObject> object;
            const HRESULT made = viaComponent ? component->QueryDataObject(cookie, CCT_SCOPE, &object)
                                              : data->QueryDataObject(cookie, CCT_SCOPE, &object);
            EXPECT_EQ(made, S_OK);
            // ASSERT macros return without a value and so cannot be used in a lambda that returns
            // HRESULT. The check is an EXPECT, followed by a plain skip.
            if (!object) continue;
            for (const Case& c : cases) {
                SCOPED_TRACE(platform::Narrow(c.format));
                std::vector<unsigned char> block;
                EXPECT_EQ(AskFor(object, c.format, &block, c.tymed), c.result);
                std::vector<unsigned char> expected = c.written;
                // The expected block is the answer followed by filler up to 256 bytes: for the
                // node type 16 bytes and 240 of 0xAB, for a refusal 256 of 0xAB. Writing too much
                // fails just like writing too little.
                expected.resize(256, 0xAB);
                EXPECT_EQ(block, expected);
            }
        }
        // The console's own cookies name none of the snap-in's nodes.
        CComPtr<IDataObject> none;
        // S_FALSE is a success code, so a caller that tests only for failure would go on to use
        // the pointer. It must therefore stay null.
        EXPECT_EQ(component->QueryDataObject(-1, CCT_RESULT, &none), S_FALSE);
        EXPECT_FALSE(none);
        return S_OK;
    }));
}

// The console may free unused servers at any time: a data object it still
// holds keeps the snap-in loaded, and answers.
TEST_F(SnapinObjects, ADataObjectKeepsTheSnapinLoadedAfterTheConsoleEnded)
{
    const std::u16string module = platform::Widen(testsupport::LibraryPath("libubraconsole.so"));
    // Declared outside the block below, so that the reference outlives the console, which is
    // destroyed at the end of that block.
    CComPtr<IDataObject> kept;
    {
        auto console = OpenProduct();
        ASSERT_TRUE(console);
        const auto tree = console->Tree();
        const auto* product = NodeAt(tree, ProductPath());
        ASSERT_TRUE(product);
        const LPARAM cookie = product->cookie;
        ASSERT_TRUE(console->WithSnapin(kSnapin, [&](IComponentData* data, IComponent*, IDataObject*) {
            return data->QueryDataObject(cookie, CCT_SCOPE, &kept);
        }));
    }
    ASSERT_TRUE(kept);
    // COM unloads the servers that report they can go. The module handle found next shows that the
    // data object counted against that.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(GetModuleHandleW(module.c_str()));
    std::vector<unsigned char> block;
    EXPECT_EQ(AskFor(kept, CCF_DISPLAY_NAME, &block), S_OK);
    // The 256 bytes are cut to the text and its terminator, here (16 + 1) * 2 = 34, since the rest
    // is filler.
    block.resize(TextBytes(u"Антивирус Vornel").size());
    EXPECT_EQ(block, TextBytes(u"Антивирус Vornel"));
    // This drops the last reference. Without it the module could not leave at the next call, and
    // the final check would fail.
    kept.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(GetModuleHandleW(module.c_str()));
}

TEST_F(SnapinObjects, DataObjectsThatAreNotTheSnapinsAreLeftAlone)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    // A plain integer whose address serves as the false internal one. It is read again at the end
    // to show that nothing was written through that address.
    int notAnObject = 0;
    ForeignData unknownType(platform::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}"), std::nullopt);
    // The node type is the same unknown one as above, which alone would give S_FALSE. The E_FAIL
    // expected below can therefore only come from the internal format.
    ForeignData forged(platform::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}"),
                       reinterpret_cast<uintptr_t>(&notAnObject));
    ASSERT_TRUE(console->WithSnapin(kSnapin, [&](IComponentData* data, IComponent* component, IDataObject*) {
        // MMC reserves the pointer values from -10 to 0 as markers instead of real data objects.
        // Calling a method through one would crash, so the snap-in has to compare the value before
        // using it.
        for (intptr_t special = -10; special <= 0; ++special) {
            SCOPED_TRACE(special);
            auto* object = reinterpret_cast<IDataObject*>(special);
            EXPECT_EQ(data->Notify(object, MMCN_EXPAND, TRUE, 0), S_FALSE);
            EXPECT_EQ(component->Notify(object, MMCN_SHOW, TRUE, 0), S_FALSE);
        }
        // Both interfaces are reached from the component by QueryInterface, the way the console
        // finds out what a snap-in supports.
        CComQIPtr<IExtendTaskPad> taskpad(component);
        CComQIPtr<IExtendPropertySheet2> sheets(component);
        EXPECT_TRUE(taskpad && sheets);
        if (!taskpad || !sheets) return E_NOINTERFACE;
        // A node type that no node of the snap-in has.
        EXPECT_EQ(data->Notify(&unknownType, MMCN_EXPAND, TRUE, 0), S_FALSE);
        EXPECT_EQ(component->Notify(&unknownType, MMCN_SHOW, TRUE, 0), S_FALSE);
        // Number 0 is a valid task on the product's node, so the refusal can only be due to the
        // node type.
        CComVariant task(static_cast<LONG>(0));
        EXPECT_EQ(taskpad->TaskNotify(&unknownType, &task, nullptr), S_FALSE);
        IEnumTASK* tasks = nullptr;
        EXPECT_EQ(taskpad->EnumTasks(&unknownType, const_cast<LPOLESTR>(u"main"), &tasks), S_FALSE);
        EXPECT_EQ(tasks, nullptr);
        EXPECT_EQ(sheets->QueryPagesFor(&unknownType), S_FALSE);
        EXPECT_EQ(sheets->CreatePropertyPages(nullptr, 0, &unknownType), S_FALSE);
        // An address in the internal format that is no data object of the
        // snap-in's is refused, not followed.
        EXPECT_EQ(data->Notify(&forged, MMCN_EXPAND, TRUE, 0), E_FAIL);
        EXPECT_EQ(component->Notify(&forged, MMCN_SHOW, TRUE, 0), E_FAIL);
        EXPECT_EQ(sheets->QueryPagesFor(&forged), E_FAIL);
        EXPECT_EQ(notAnObject, 0);
        return S_OK;
    }));
    // Both counts are back at zero: every reference taken during the calls was given back, on the
    // refused paths too.
    EXPECT_EQ(unknownType.references_, 0u);
    EXPECT_EQ(forged.references_, 0u);
}

TEST_F(SnapinObjects, TheTaskpadHandsOutEachTaskInTaskMemoryOfItsOwnAndTheTextsByGroup)
{
    auto console = OpenProduct();
    ASSERT_TRUE(console);
    // The temporary tree lives until the end of this statement, so the cookie is copied out here
    // and no pointer to the node is kept.
    const LPARAM cookie = NodeAt(console->Tree(), ProductPath())->cookie;
    ASSERT_TRUE(console->WithSnapin(kSnapin, [&](IComponentData*, IComponent* component, IDataObject*) {
        CComQIPtr<IExtendTaskPad> taskpad(component);
        EXPECT_TRUE(taskpad);
        if (!taskpad) return E_NOINTERFACE;
        CComPtr<IDataObject> product;
        EXPECT_EQ(component->QueryDataObject(cookie, CCT_SCOPE, &product), S_OK);
        CComPtr<IEnumTASK> tasks;
        EXPECT_EQ(taskpad->EnumTasks(product, const_cast<LPOLESTR>(u"main"), &tasks), S_OK);
        EXPECT_TRUE(tasks);
        if (!tasks) return E_POINTER;
        const std::u16string module = u"res://" + platform::Widen(testsupport::LibraryPath("libubraconsole.so"));
        // The second round starts after Reset and must hand out the same three tasks, which shows
        // that the enumerator rewinds.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::u16string> texts;
            for (LONG_PTR expected = 0; expected < 3; ++expected) {
                // One task a call, whatever was asked for.
                MMC_TASK task[3] = {};
                // Three are asked for and one comes, yet the result is S_OK. A caller must go by
                // fetched and not by the result, and the untouched task[1] confirms that nothing
                // more was written.
                ULONG fetched = 0;
                EXPECT_EQ(tasks->Next(3, task, &fetched), S_OK);
                EXPECT_EQ(fetched, 1u);
                EXPECT_EQ(task[1].szText, nullptr);
                EXPECT_EQ(task[0].nCommandID, expected);
                EXPECT_EQ(task[0].eActionType, MMC_ACTION_ID);
                EXPECT_EQ(task[0].sDisplayObject.eDisplayType, MMC_TASK_DISPLAY_TYPE_VANILLA_GIF);
                // rfind with position 0 tests for a beginning: it gives 0 only if the address
                // starts with the module's.
                EXPECT_EQ(std::u16string(task[0].sDisplayObject.uBitmap.szMouseOverBitmap).rfind(module, 0), 0u);
                EXPECT_STREQ(platform::Narrow(task[0].sDisplayObject.uBitmap.szMouseOverBitmap).c_str(),
                             platform::Narrow(task[0].sDisplayObject.uBitmap.szMouseOffBitmap).c_str());
                // The two addresses read the same but must be separate allocations, because each
                // is freed on its own below. A shared pointer would be freed twice.
                EXPECT_NE(task[0].sDisplayObject.uBitmap.szMouseOverBitmap,
                          task[0].sDisplayObject.uBitmap.szMouseOffBitmap);
                texts.push_back(task[0].szText);
                // The console owns each string it was given.
                CoTaskMemFree(task[0].sDisplayObject.uBitmap.szMouseOverBitmap);
                CoTaskMemFree(task[0].sDisplayObject.uBitmap.szMouseOffBitmap);
                CoTaskMemFree(task[0].szText);
                CoTaskMemFree(task[0].szHelpString);
            }
            MMC_TASK after{};
            // Starts at 7 so that the zero checked below must have been written by the call.
            ULONG fetched = 7;
            EXPECT_EQ(tasks->Next(1, &after, &fetched), S_FALSE);
            EXPECT_EQ(fetched, 0u);
            EXPECT_EQ(texts, (std::vector<std::u16string>{u"Редактирование настроек Антивируса Vornel",
                                                          u"Управление группами", u"Управление политиками"}));
            EXPECT_EQ(tasks->Reset(), S_OK);
        }

        struct Title {
            const WCHAR* group;
            const WCHAR* title;  // null: none
        };
        const Title titles[] = {
            {u"main", u"Антивирус Vornel для Microsoft ISA Server"},
            {u"groups", u"Управление группами клиентов Антивируса Vornel"},
            {u"policies", u"Управление политиками для Антивируса Vornel"},
            {u"elsewhere", nullptr},
        };
        for (const Title& t : titles) {
            SCOPED_TRACE(platform::Narrow(t.group));
            // A value other than null is put in first, so a null afterwards proves that GetTitle
            // set it. A group without a title still returns S_OK; the null is the only sign.
            LPOLESTR title = reinterpret_cast<LPOLESTR>(1);
            EXPECT_EQ(taskpad->GetTitle(const_cast<LPOLESTR>(t.group), &title), S_OK);
            if (t.title) {
                EXPECT_TRUE(title && std::u16string(title) == t.title);
            } else {
                EXPECT_EQ(title, nullptr);
            }
            if (title) CoTaskMemFree(title);
        }

        // The product's node has no wizard pictures: none is loaded.
        CComQIPtr<IExtendPropertySheet2> sheets(component);
        // The handles start at 1 for the same reason: the call must clear them even though it
        // returns E_NOTIMPL, or the console would take them for pictures.
        HBITMAP watermark = reinterpret_cast<HBITMAP>(1), header = reinterpret_cast<HBITMAP>(1);
        HPALETTE palette = reinterpret_cast<HPALETTE>(1);
        BOOL stretch = FALSE;
        EXPECT_EQ(sheets->GetWatermarks(product, &watermark, &header, &palette, &stretch), E_NOTIMPL);
        EXPECT_EQ(watermark, nullptr);
        EXPECT_EQ(header, nullptr);
        EXPECT_EQ(palette, nullptr);
        return S_OK;
    }));
}

}  // namespace
}  // namespace consoletest
