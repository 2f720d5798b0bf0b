// An I/O buffer of the firewall: bytes it read from a socket, or bytes a
// filter hands to a send. The buffer owns its bytes.
#pragma once

#include <memory>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Fwx/FwxLive.h"

namespace fwx {

class FwxBuffer : public CComObjectRootEx<CComMultiThreadModel>, public IFWXIOBuffer {
public:
    BEGIN_COM_MAP(FwxBuffer)
    COM_INTERFACE_ENTRY(IFWXIOBuffer)
    END_COM_MAP()

    // A buffer of `capacity` bytes holding `size` of them (a copy of data
    // when given); null when memory is short.
    static CComPtr<FwxBuffer> Make(DWORD capacity, const BYTE* data = nullptr, DWORD size = 0);

    HRESULT GetBufferAndSize(BYTE** ppData, DWORD* pSize) override;
    HRESULT RemoteAppend(const BYTE* pData, DWORD size, DWORD* pWritten) override;
    HRESULT GetCapacity(DWORD* pCapacity) override;

    BYTE* Data() { return bytes_.get(); }
    DWORD Size() const { return size_; }
    DWORD Capacity() const { return capacity_; }
    void SetSize(DWORD size) { size_ = size; }

    // The buffer behind an interface the host handed out, or null when the
    // interface is some other object's.
    static FwxBuffer* From(IFWXIOBuffer* buffer);

private:
    LiveCount live_{Live().buffers};
    std::unique_ptr<BYTE[]> bytes_;
    DWORD capacity_ = 0;
    DWORD size_ = 0;
};

}  // namespace fwx
