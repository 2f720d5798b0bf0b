// Global memory blocks (HGLOBAL), as clipboard formats and data objects pass
// them, and streams over them.
//
// Every HGLOBAL here is a handle (also with GMEM_FIXED): GlobalLock gives the
// block's bytes, valid until the matching GlobalUnlock; a locked block does
// not grow. A stream made over a block (CreateStreamOnHGlobal) reads and
// writes the block itself and grows it as it writes past its end.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Com/Stream.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DDESHARE 0x2000u
#define GMEM_SHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null when the block cannot change (locked and growing, or not a block).
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
// Null on success, as on Windows.
HGLOBAL GlobalFree(HGLOBAL block);
LPVOID GlobalLock(HGLOBAL block);
// FALSE once the last lock is gone (GetLastError is then 0).
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);

// With a block: a stream over it (its size the block's, its position 0);
// without: a stream over a new block. `deleteOnRelease` frees the block with
// the stream.
HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* block);

namespace platform {
// Blocks not yet freed, for tests that end with none left.
size_t LiveGlobalBlockCount();
}
