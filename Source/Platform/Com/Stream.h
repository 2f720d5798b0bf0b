// Streams: ISequentialStream and IStream, a memory stream, and the
// inter-thread marshalling of an interface pointer through a stream.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u
#define STGTY_STREAM 2u
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u
#define STGC_DEFAULT 0u

struct STATSTG {
    LPOLESTR pwcsName;  // task memory, or null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** clone) = 0;

protected:
    ~IStream() = default;
};
typedef IStream* LPSTREAM;

inline constexpr IID IID_ISequentialStream = platform::MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr IID IID_IStream = platform::MakeGuid("{0000000C-0000-0000-C000-000000000046}");
template <>
struct InterfaceId<ISequentialStream> {
    static constexpr const IID& value = IID_ISequentialStream;
};
template <>
struct InterfaceId<IStream> {
    static constexpr const IID& value = IID_IStream;
};

// A growable stream in memory: over the global memory block `global`
// (Platform/Com/GlobalMemory.h), whose bytes it reads and writes from
// position 0 and which it grows, or over a new block when `global` is null.
// `deleteOnRelease` frees the block with the stream; a new block that is not
// freed so stays, and GetHGlobalFromStream names it. E_INVALIDARG for a
// handle that is no block.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, LPSTREAM* stream);

// Hands an interface pointer to another thread of this process: the stream
// carries a reference that CoGetInterfaceAndReleaseStream takes out (once) and
// that is dropped when the stream is released unread.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, LPUNKNOWN object, LPSTREAM* stream);
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID iid, LPVOID* object);

namespace platform {
// Marshalled references that no stream has given out yet.
size_t PendingMarshalCount();
}
