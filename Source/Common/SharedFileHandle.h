// A read handle to one file, shared by the holders made from one another and
// closed when the last of them goes. A module-wide map counts the holders of
// each open handle.
#pragma once

#include <string>

#include "Platform/Windows.h"

class CSharedFileHandle {
public:
    // Sharing of the open: kShareNone, kShareWrite, any other value shares reads.
    static constexpr DWORD kShareNone = 0;
    static constexpr DWORD kShareWrite = 2;
    static constexpr DWORD kShareRead = 1;

    // Results of Open.
    static constexpr int kOpened = 1;
    static constexpr int kNoPath = 2;
    static constexpr int kFailed = 4;

    CSharedFileHandle(LPCWSTR path, DWORD kind);
    // A second holder of the same open handle (counted in the map).
    CSharedFileHandle(const CSharedFileHandle& other);
    CSharedFileHandle& operator=(const CSharedFileHandle&) = delete;
    virtual ~CSharedFileHandle();

    // kOpened (opened now or already open), kNoPath or kFailed.
    int Open();
    bool IsOpen() const;
    HANDLE Handle() const { return handle_; }
    // Holders that share this holder's handle (0 when closed).
    static size_t ShareCount(HANDLE handle);

private:
    void AddRef();
    // Decrements the handle's count; at 0 the entry goes and the file closes.
    void Release();
    void Forget();
    void CloseNow();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::u16string path_;
    DWORD kind_;
};
