// Data objects: what one component hands another to describe a thing, read
// in clipboard formats (RegisterClipboardFormatW, Platform/Ui/Windowing.h)
// into a storage medium, usually a global memory block.
#pragma once

#include "Platform/Base/Guid.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/GlobalMemory.h"
#include "Platform/Com/Unknown.h"

typedef WORD CLIPFORMAT;

#define DVASPECT_CONTENT 1u
#define DVASPECT_THUMBNAIL 2u
#define DVASPECT_ICON 4u
#define DVASPECT_DOCPRINT 8u

// Bit values: a FORMATETC may accept several media at once, as TYMED_HGLOBAL | TYMED_ISTREAM,
// which is 5, while a filled STGMEDIUM names just one.
#define TYMED_NULL 0u
#define TYMED_HGLOBAL 1u
#define TYMED_FILE 2u
#define TYMED_ISTREAM 4u
#define TYMED_ISTORAGE 8u

#define DATADIR_GET 1u
#define DATADIR_SET 2u

#ifndef DV_E_FORMATETC
// Guarded, like the codes below, so that a header defining the same name earlier does not clash.
#define DV_E_FORMATETC ((HRESULT)0x80040064u)
#endif
#ifndef DV_E_TYMED
#define DV_E_TYMED ((HRESULT)0x80040069u)
#endif
#ifndef OLE_E_ADVISENOTSUPPORTED
#define OLE_E_ADVISENOTSUPPORTED ((HRESULT)0x80040003u)
#endif

// Only pointers to it are used here, so the incomplete type is enough.
struct DVTARGETDEVICE;

struct FORMATETC {
    CLIPFORMAT cfFormat;
    // Null when the data is not meant for a particular device.
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    // -1 asks for the whole content.
    LONG lindex;
    DWORD tymed;
};
typedef FORMATETC* LPFORMATETC;

struct STGMEDIUM {
    DWORD tymed;
    // tymed tells which member is valid. They share storage, so clearing one pointer clears the
    // others too.
    union {
        HANDLE hBitmap;
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream* pstm;
        IUnknown* pstg;
    };
    // Null means that whoever receives the medium owns its content; otherwise the content is given
    // up by releasing this object.
    IUnknown* pUnkForRelease;
};
typedef STGMEDIUM* LPSTGMEDIUM;

// Frees what the medium holds (the block, the stream), or leaves that to its
// pUnkForRelease.
void ReleaseStgMedium(LPSTGMEDIUM medium);

struct IEnumFORMATETC : IUnknown {
    // Returns S_FALSE when fewer than count formats were left; fetched tells how many were stored.
    virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFORMATETC** clone) = 0;

protected:
    // Protected and not virtual, so deleting through the interface does not compile: lifetime goes
    // through Release.
    ~IEnumFORMATETC() = default;
};

// No one here takes advice from data objects: only named.
struct IAdviseSink;
struct IEnumSTATDATA;

// The order of the methods fixes their vtable slots, so implementers and callers must be built
// against the same order.
struct IDataObject : IUnknown {
    // The object supplies the medium, and the caller frees it with ReleaseStgMedium.
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    // Here the caller supplies the medium, and the object fills it.
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    // With release TRUE, a successful call passes ownership of the medium to the object.
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** advice) = 0;

protected:
    ~IDataObject() = default;
};
typedef IDataObject* LPDATAOBJECT;

inline constexpr IID IID_IDataObject = platform::MakeGuid("{0000010E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumFORMATETC = platform::MakeGuid("{00000103-0000-0000-C000-000000000046}");
// Maps the type to its IID, so that templates can find it from the type alone.
template <>
struct InterfaceId<IDataObject> {
    static constexpr const IID& value = IID_IDataObject;
};
template <>
struct InterfaceId<IEnumFORMATETC> {
    static constexpr const IID& value = IID_IEnumFORMATETC;
};
