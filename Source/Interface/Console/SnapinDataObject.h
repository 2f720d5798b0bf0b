// The data object that names one node of the snap-in to the console and to
// other snap-ins: the standard formats, and the internal format that carries
// the object's own address (pointer-sized), by which the snap-in finds the
// node again. The object holds a counted reference on its node.
#pragma once

#include "Platform/Windows.h"

namespace ubraconsole {

class SnapinNode;

class SnapinDataObject final : public IDataObject {
public:
    static HRESULT Create(SnapinNode* node, DATA_OBJECT_TYPES type, IDataObject** data);
    // The object when `address` is one of the snap-in's live data objects
    // (a foreign data object could answer the internal format with anything).
    static SnapinDataObject* FromAddress(uintptr_t address);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** advice) override;

    SnapinNode* Node() const { return node_; }
    DATA_OBJECT_TYPES Type() const { return type_; }

private:
    SnapinDataObject(SnapinNode* node, DATA_OBJECT_TYPES type);
    ~SnapinDataObject();

    std::atomic<ULONG> references_{1};
    SnapinNode* node_;  // counted
    DATA_OBJECT_TYPES type_;
};

}  // namespace ubraconsole
