// ISA Server's administration objects, as a snap-in that extends ISA's
// console node reaches them: from the data object of ISA's node, by
// interface identifier and method slot.
//
// The identifiers are ISA's; the names and the slots' meaning are this
// layer's. The objects that are automation objects keep the four slots of
// their dispatch interface (3 to 6) before their own methods; no caller here
// uses those four, and they answer E_NOTIMPL.
#pragma once

#include "Platform/Com/Com.h"

typedef DWORD LCID;

// Slots 3 to 6 of an automation object.
struct IsaAutomationObject : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, void** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, LONG* ids) = 0;
    virtual HRESULT Invoke(LONG id, REFIID iid, LCID locale, WORD flags, void* parameters, VARIANT* result,
                           void* exception, UINT* argumentError) = 0;

protected:
    ~IsaAutomationObject() = default;
};

// Each server of an array (slot 7: its name).
struct IIsaServer : IsaAutomationObject {
    virtual HRESULT get_Name(BSTR* name) = 0;  // slot 7

protected:
    ~IIsaServer() = default;
};

// The servers of an array (slot 10: the item of a one-based index).
struct IIsaServers : IsaAutomationObject {
    virtual HRESULT get_Count(LONG* count) = 0;       // slot 7
    virtual HRESULT get__NewEnum(IUnknown** items) = 0;  // slot 8
    virtual HRESULT get_Parent(IUnknown** parent) = 0;   // slot 9
    virtual HRESULT Item(VARIANT index, IIsaServer** server) = 0;  // slot 10

protected:
    ~IIsaServers() = default;
};

// The object of ISA's current console node: an array of servers.
struct IIsaArray : IsaAutomationObject {
    virtual HRESULT get_Name(BSTR* name) = 0;              // slot 7
    virtual HRESULT get_Description(BSTR* text) = 0;       // slot 8
    virtual HRESULT get_Dns(BSTR* name) = 0;               // slot 9
    virtual HRESULT get_Parent(IUnknown** parent) = 0;     // slot 10
    virtual HRESULT get_Servers(IIsaServers** servers) = 0;  // slot 11
    // Slots 12 to 24: the array's other collections, not used here.
    virtual HRESULT get_Collection12(IUnknown** item) = 0;
    virtual HRESULT get_Collection13(IUnknown** item) = 0;
    virtual HRESULT get_Collection14(IUnknown** item) = 0;
    virtual HRESULT get_Collection15(IUnknown** item) = 0;
    virtual HRESULT get_Collection16(IUnknown** item) = 0;
    virtual HRESULT get_Collection17(IUnknown** item) = 0;
    virtual HRESULT get_Collection18(IUnknown** item) = 0;
    virtual HRESULT get_Collection19(IUnknown** item) = 0;
    virtual HRESULT get_Collection20(IUnknown** item) = 0;
    virtual HRESULT get_Collection21(IUnknown** item) = 0;
    virtual HRESULT get_Collection22(IUnknown** item) = 0;
    virtual HRESULT get_Collection23(IUnknown** item) = 0;
    virtual HRESULT get_Collection24(IUnknown** item) = 0;
    // Slot 25: what kind of node this is; kind 2 stands for a node with no
    // server of its own (an enterprise), which a snap-in leaves alone.
    virtual HRESULT get_Type(LONG* kind) = 0;

protected:
    ~IIsaArray() = default;
};

// One installed application filter (slot 7: its name; slot 16: its class
// identifier as text).
struct IIsaApplicationFilter : IsaAutomationObject {
    virtual HRESULT get_Name(BSTR* name) = 0;  // slot 7
    virtual HRESULT get_Description(BSTR* text) = 0;
    virtual HRESULT get_Vendor(BSTR* text) = 0;
    virtual HRESULT get_Version(BSTR* text) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
    virtual HRESULT get_Property12(VARIANT* value) = 0;
    virtual HRESULT get_Property13(VARIANT* value) = 0;
    virtual HRESULT get_Property14(VARIANT* value) = 0;
    virtual HRESULT get_Property15(VARIANT* value) = 0;
    virtual HRESULT get_ClassId(BSTR* clsid) = 0;  // slot 16

protected:
    ~IIsaApplicationFilter() = default;
};

// The installed application filters (slot 7: the item of a one-based index;
// slot 9: how many there are).
struct IIsaApplicationFilters : IsaAutomationObject {
    virtual HRESULT Item(VARIANT index, IIsaApplicationFilter** filter) = 0;  // slot 7
    virtual HRESULT get__NewEnum(IUnknown** items) = 0;                       // slot 8
    virtual HRESULT get_Count(LONG* count) = 0;                               // slot 9

protected:
    ~IIsaApplicationFilters() = default;
};

// The array's extensions (slot 7: its application filters).
struct IIsaArrayExtensions : IsaAutomationObject {
    virtual HRESULT get_ApplicationFilters(IIsaApplicationFilters** filters) = 0;  // slot 7

protected:
    ~IIsaArrayExtensions() = default;
};

// What the data object of ISA's console node answers (slot 4: the array's
// extensions; slot 5: the object of the current node).
struct IIsaNodeData : IUnknown {
    virtual HRESULT GetNodeKind(LONG* kind) = 0;                  // slot 3
    virtual HRESULT GetArrayExtensions(IUnknown** extensions) = 0;  // slot 4
    virtual HRESULT GetNodeObject(IUnknown** node) = 0;            // slot 5

protected:
    ~IIsaNodeData() = default;
};

inline constexpr IID IID_IIsaNodeData = platform::MakeGuid("{14FD89F0-E5C6-11D2-863F-0090272F9EEB}");
inline constexpr IID IID_IIsaArray = platform::MakeGuid("{E205C654-0426-11D2-9A4D-0060081E9D26}");
inline constexpr IID IID_IIsaArrayExtensions = platform::MakeGuid("{6F6A26E4-7CAA-482E-BAD4-22EE858AF1D7}");
inline constexpr IID IID_IIsaServers = platform::MakeGuid("{2129977E-5659-4011-9B3C-5DBAEA8E8C0E}");
inline constexpr IID IID_IIsaServer = platform::MakeGuid("{5BD77EEC-79FE-4041-A9C0-ABC44AD94C00}");
inline constexpr IID IID_IIsaApplicationFilters = platform::MakeGuid("{DBC352EC-7F4C-4968-90F0-1BBEFCB0D60A}");
inline constexpr IID IID_IIsaApplicationFilter = platform::MakeGuid("{89E4933D-110D-4118-9DC9-111CE6970502}");
// ISA Server's console node type, which snap-ins extend.
inline constexpr GUID NODETYPE_IsaConsoleNode = platform::MakeGuid("{2FA40928-5067-4031-AD13-5F8AA3021447}");
// The class of ISA's own snap-in, as its node's data object names it.
inline constexpr CLSID CLSID_IsaSnapin = platform::MakeGuid("{A24076D1-A729-4258-9DA1-5BEA465F4558}");

#define UBRA_ISA_INTERFACE_ID(I)                     \
    template <>                                      \
    struct InterfaceId<I> {                          \
        static constexpr const IID& value = IID_##I; \
    };
UBRA_ISA_INTERFACE_ID(IIsaNodeData)
UBRA_ISA_INTERFACE_ID(IIsaArray)
UBRA_ISA_INTERFACE_ID(IIsaArrayExtensions)
UBRA_ISA_INTERFACE_ID(IIsaServers)
UBRA_ISA_INTERFACE_ID(IIsaServer)
UBRA_ISA_INTERFACE_ID(IIsaApplicationFilters)
UBRA_ISA_INTERFACE_ID(IIsaApplicationFilter)
#undef UBRA_ISA_INTERFACE_ID

