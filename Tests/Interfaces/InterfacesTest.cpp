// The generated interface headers: every one compiles (together here, and each
// alone in its own generated source), records have the layouts that the
// servers exchange, and the identifiers and type-library records are the ones
// that registration and activation use.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Interfaces/Common.h"
#include "Interfaces/History.h"
#include "Interfaces/Rules.h"
#include "Interfaces/ScanEngine.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Updater.h"
#include "Interfaces/UpdaterFacade.h"
#include "Interfaces/Vault.h"
#include "Interfaces/Watchdog.h"

namespace {

// Writing offsets in terms of the pointer size lets one set of assertions hold for builds with
// 4-byte and with 8-byte pointers.
constexpr size_t P = sizeof(void*);

// Integer division drops the remainder, which gives the next multiple: RoundUp(20, 8) is 27 / 8 *
// 8 = 24, while RoundUp(20, 4) is 23 / 4 * 4 = 20. A value that is already a multiple stays as it
// is. The alignment must not be zero.
constexpr size_t RoundUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Records without pointers have one layout everywhere; these are the sizes the
// engine and the schedule exchange byte for byte.
static_assert(sizeof(EngineOptionsT) == 12);
// 264 is the 4 bytes before virusName plus its 260, so the three assertions together also rule out
// padding at the end.
static_assert(sizeof(EngineResultT) == 264);
static_assert(offsetof(EngineResultT, virusName) == 4);
static_assert(sizeof(EngineResultT::virusName) == 260);
static_assert(sizeof(EngineBasesInfoT) == 16);
static_assert(sizeof(TimeOfDayT) == 4);
// The last field starts at 28, which leaves four bytes up to 32, the size of a TimeOfDayT. A field
// added or widened anywhere shifts an offset below or changes this total.
static_assert(sizeof(ScheduleItemT) == 32);
static_assert(offsetof(ScheduleItemT, enabled) == 4);
static_assert(offsetof(ScheduleItemT, startTime) == 8);
static_assert(offsetof(ScheduleItemT, periodDays) == 16);
static_assert(offsetof(ScheduleItemT, time) == 20);
static_assert(offsetof(ScheduleItemT, useSecondTime) == 24);
static_assert(offsetof(ScheduleItemT, secondTime) == 28);

// Records with strings: the fields in the given order and widths, at the
// natural offsets of this pointer size (with 4-byte pointers these give the
// sizes of the 32-bit records: 24, 36, 40 and 24 bytes).
static_assert(sizeof(GroupInfoT) == 16 + 2 * P);
static_assert(offsetof(GroupInfoT, description) == 16 + P);
static_assert(sizeof(PolicyInfoT) == sizeof(GroupInfoT));
static_assert(offsetof(ClientInfoT, type) == 16);
// The type field ends at 20. A pointer can follow at once when pointers take 4 bytes, but moves to
// 24 when they take 8.
static_assert(offsetof(ClientInfoT, name) == RoundUp(20, P));
static_assert(offsetof(ClientInfoT, address1) == RoundUp(20, P) + P);
// Eight bytes lie between the start of address1 and the next pointer. With 8-byte pointers name is
// at 24, address1 at 32 and description at 40; with 4-byte pointers they are at 20, 24 and 32.
static_assert(offsetof(ClientInfoT, description) == RoundUp(RoundUp(20, P) + P + 8, P));
static_assert(sizeof(ClientInfoT::address1) == 4 && sizeof(ClientInfoT::type) == 4);
static_assert(offsetof(ServerInfoT, type) == P);
static_assert(offsetof(ServerInfoT, reserved) == 3 * P + 8);
static_assert(sizeof(ObjectTypeInfoT) == 2 * P);
static_assert(offsetof(UpdaterProxyT, proxyName) == 8);
static_assert(offsetof(UpdaterProxyT, proxyPort) == 8 + P);
static_assert(offsetof(UpdaterProxyT, userName) == RoundUp(16 + P, P));
static_assert(offsetof(UpdaterProxyT, passiveFtp) == RoundUp(16 + P, P) + 4 * P);
static_assert(offsetof(HistoryItemT, status) == P);
// With 8-byte pointers this is offset 12, so the type of timestamp must be content with 4-byte
// alignment. A type that needs 8 would move to 16 and break the record.
static_assert(offsetof(HistoryItemT, timestamp) == P + 4);
static_assert(offsetof(HistoryItemT, userData) == P + 12);
static_assert(offsetof(HistoryItemT, virusName) == RoundUp(P + 16, P));
static_assert(offsetof(ObjectInfoT, len) == 16 && sizeof(ObjectInfoT::len) == 8);
static_assert(offsetof(ObjectInfoT, physicalName) == 24);

// Enumerations are 32-bit in records.
static_assert(sizeof(ScanningResultT) == 4 && sizeof(HistoryStatusT) == 4 && sizeof(ObjectTypeT) == 4);

std::string Text(const GUID& guid) { return platform::GuidToAnsi(guid); }
// A null pointer becomes an empty string, because building a std::u16string from null is
// undefined. Both overloads make the checks compare contents, and failures print readable text.
std::u16string Text(const char16_t* text) { return text ? text : u""; }

TEST(GeneratedInterfaces, EnumerationsCarryTheirValues)
{
    struct Case {
        long actual;
        long expected;
        const char* name;
    };
    // The expected values are written out as numbers rather than taken from the headers, so a
    // changed or shifted enumerator fails here by name.
    const Case cases[] = {
        {sresultNonScanned, 7, "sresultNonScanned"},
        {sstatusDontCheck, 4, "sstatusDontCheck"},
        {requestWrite, 2, "requestWrite"},
        {protocolHTTP, 3, "protocolHTTP"},
        {direction2Server, 2, "direction2Server"},
        {historyClean, 4, "historyClean"},
        {otypeCab, 10, "otypeCab"},
        {otypeNone, 0xFFFFFF, "otypeNone"},
        {vstateTypeCheck, 0x20, "vstateTypeCheck"},
        {vstateClientDone, 0x100, "vstateClientDone"},
        {clientRange, 4, "clientRange"},
        {serverDomain, 0, "serverDomain"},
        {sourceFolder, 4, "sourceFolder"},
        {ustateError, 3, "ustateError"},
        {scanoptMailPlain, 0x40, "scanoptMailPlain"},
        {accessXLock, 1, "accessXLock"},
        {PSS_Updater, 107, "PSS_Updater"},
        {scanNoCure, 1, "scanNoCure"},
        {VRX_O_M_ARCHIVED, 0x20400, "VRX_O_M_ARCHIVED"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(GeneratedInterfaces, IdentifiersAreTheRegisteredOnes)
{
    struct Case {
        GUID actual;
        const char* expected;
        const char* name;
    };
    // Covers the different ways to reach an identifier: UUIDOF on an interface, UUIDOF on a
    // pointer to one, and the named constants for interfaces, classes and a library. The expected
    // text has braces and upper-case digits, the form that GuidToAnsi must produce.
    const Case cases[] = {
        {UUIDOF(IWatchdog), "{0977322C-09E9-491C-968B-979E6C72EBC4}", "IWatchdog"},
        {UUIDOF(IScannerMgr*), "{4D3D76F2-08C0-41E7-9585-78FC054B52F3}", "IScannerMgr*"},
        {IID_IScannerMgrEvents, "{E3D325DE-CBAB-4190-A084-5638E27576D5}", "IScannerMgrEvents"},
        {IID_IChronex, "{19FC66F2-AC27-4F9F-A7FC-4EE342CD214F}", "IChronex"},
        {IID_IRulvaneEventsEx, "{E1FD7B70-B837-4D32-86DC-4D53F0C1149F}", "IRulvaneEventsEx"},
        {IID_IScanMgrCfg, "{B3455FA4-39A0-4988-BCF5-B0E767A47CB8}", "IScanMgrCfg"},
        {IID_IStream4Store, "{FB33882C-1B5F-4F7A-8523-28A5051A6B4E}", "IStream4Store"},
        {CLSID_Watchdog, "{3FC16AE3-6CCA-4BC6-A611-2BF6540C16F1}", "Watchdog"},
        {CLSID_ScannerMgr, "{F333D243-52AE-450E-B927-7B0A458465FA}", "ScannerMgr"},
        {CLSID_RulvaneEx, "{C9782F10-3A26-4036-A6BB-DFCC309F17C1}", "RulvaneEx"},
        {CLSID_ObjectStore, "{29E1EC2C-996B-4A4C-BB18-1D50180EFF9A}", "ObjectStore"},
        {CLSID_ScanEngine, "{AC7DB857-C310-4CA8-9323-1A0475742C76}", "ScanEngine"},
        {CLSID_CfgMgr, "{17E69CB4-589D-41F7-A78E-63DD6AB4E6BA}", "CfgMgr"},
        {CLSID_UpdaterMgr, "{95F6530E-F535-4F4E-B06B-BDCB8985498E}", "UpdaterMgr"},
        {LIBID_VRX4ISARulvane, "{3FC8004B-E77D-47B0-A9B5-3C00CEB70F07}", "VRX4ISARulvane"},
        {DefaultClientID, "{C1F973AB-E375-4A31-AE42-37AD62B4BC19}", "DefaultClientID"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.actual), c.expected) << c.name;
}

TEST(GeneratedInterfaces, TypeLibrariesListTheirInterfaces)
{
    const platform::TypeLibInfo& rules = TypeLib_VRX4ISARulvane;
    EXPECT_EQ(Text(rules.name), u"VRX4ISARulvane");
    EXPECT_EQ(rules.majorVersion, 1);
    EXPECT_EQ(rules.minorVersion, 0);
    // ASSERT, because the lines below index the array; with a shorter list they would read past
    // its end. The fixed index 2 also pins the order of the interfaces.
    ASSERT_EQ(rules.interfaceCount, 5u);
    EXPECT_EQ(Text(rules.interfaces[2].name), u"IRulvaneEx");
    EXPECT_EQ(rules.interfaces[2].iid, IID_IRulvaneEx);
    EXPECT_EQ(rules.interfaces[2].methodCount, 5u);
    EXPECT_FALSE(rules.interfaces[2].automation);

    // Automation interfaces are marshalled from their type library.
    ASSERT_EQ(TypeLib_VRX4ISAChronex.interfaceCount, 1u);
    EXPECT_TRUE(TypeLib_VRX4ISAChronex.interfaces[0].automation);
    EXPECT_EQ(TypeLib_VRX4ISAChronex.interfaces[0].methodCount, 3u);
    ASSERT_EQ(TypeLib_VRX4ISAUPDATERLib.interfaceCount, 1u);
    EXPECT_TRUE(TypeLib_VRX4ISAUPDATERLib.interfaces[0].automation);

    const platform::TypeLibInfo& watchdog = TypeLib_VRX4ISAWatchdog;
    // The libid goes through the GUID overload of Text and is compared with a narrow string; the
    // names and the help string use the char16_t one.
    EXPECT_EQ(Text(watchdog.libid), "{AD08E121-4DC7-4DAD-A8B5-1A7135DBAC03}");
    EXPECT_EQ(Text(watchdog.helpString), u"VRX for ISA IWatchdog Interface");
    ASSERT_EQ(watchdog.interfaceCount, 5u);
    EXPECT_EQ(watchdog.interfaces[0].methodCount, 11u);
    EXPECT_EQ(Text(watchdog.interfaces[4].name), u"ICfgMgr");
}

// An implementation of a generated interface is an ordinary class; calls go
// through the vtable with the argument types the IDL gives.
class RecordingRulvane final : public IRulvaneEx {
public:
    // Hands out the object without counting a reference, which fits the fixed counts below. A
    // failed request sets the pointer to null, as COM requires, so the caller is not left with a
    // stale value.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == UUIDOF(IRulvaneEx)) {
            *object = static_cast<IRulvaneEx*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a constant and Release never deletes, because the test keeps the object on the
    // stack. The test can therefore leave its pointers unreleased.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Only the protocol is kept. The other arguments are not read, so the test can pass null for
    // them.
    HRESULT initEx(ProtocolT protocol, IRulvaneEventsEx*, IRulvaneEx*, BSTR, BSTR) override
    {
        protocol_ = protocol;
        return S_OK;
    }
    HRESULT shutdown() override { return S_OK; }
    HRESULT nextBlockInEx(DirectionT, ULONG, ULONG, BYTE*, VARIANT_BOOL) override { return S_OK; }
    // Writes at most three bytes and never more than size: size 8 gives length 3, size 2 gives
    // length 2. length must point to a value; the last argument is ignored and may be null.
    HRESULT nextBlockOutEx(DirectionT direction, ULONG size, ULONG* length, BYTE* buffer, VARIANT_BOOL*) override
    {
        *length = size < 3 ? size : 3;
        for (ULONG i = 0; i < *length; ++i) buffer[i] = static_cast<BYTE>(direction);
        return S_OK;
    }
    HRESULT getState(ULONG*, BSTR*) override { return E_NOTIMPL; }

    // Starts at a value other than the one the test passes, so the test can tell that initEx
    // reached this object.
    ProtocolT protocol_ = protocolUnknown;
};

TEST(GeneratedInterfaces, ImplementationsAreCalledThroughTheInterface)
{
    RecordingRulvane object;
    IUnknown* unknown = &object;
    IRulvaneEx* rules = nullptr;
    // IID_PPV_ARGS takes the identifier from the pointer's type, so the two cannot disagree.
    // ASSERT is needed because rules stays null on failure and is used next.
    ASSERT_EQ(unknown->QueryInterface(IID_PPV_ARGS(&rules)), S_OK);
    EXPECT_EQ(rules->initEx(protocolHTTP, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(object.protocol_, protocolHTTP);
    BYTE buffer[8] = {};
    ULONG length = 0;
    EXPECT_EQ(rules->nextBlockOutEx(direction2Server, sizeof(buffer), &length, buffer, nullptr), S_OK);
    EXPECT_EQ(length, 3u);
    // Index 2 is the last byte written. It holds 2, the value of direction2Server, where the
    // zeroed buffer held 0, so both the direction and the buffer pointer arrived intact.
    EXPECT_EQ(buffer[2], direction2Server);
    IChronex* history = nullptr;
    // Asks for an interface that the class does not implement, which takes the refusing branch of
    // QueryInterface.
    EXPECT_EQ(unknown->QueryInterface(IID_PPV_ARGS(&history)), E_NOINTERFACE);
}

}  // namespace
