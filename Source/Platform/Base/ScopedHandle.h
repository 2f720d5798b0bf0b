// One owner for every kind of handle: a ScopedHandle closes what it holds when
// it ends, and a traits struct says what the kind's empty value is and how it
// closes. Each concern declares the traits of its own kind beside the function
// that closes it (CloseHandle, RegCloseKey, SysFreeString, CoTaskMemFree, and
// the descriptors of the platform's own sources), so this header includes no
// OS header and knows no kind.
//
// A traits struct gives:
//   using Handle = ...;                 the type held
//   static Handle Invalid();            what "nothing" is
//   static bool IsValid(Handle);        whether a value must be closed
//   static void Close(Handle);          closes a valid value
#pragma once

#include <utility>

namespace platform {

template <class Traits>
class ScopedHandle {
public:
    using Handle = typename Traits::Handle;

    ScopedHandle() noexcept = default;
    explicit ScopedHandle(Handle handle) noexcept : handle_(handle) {}
    ~ScopedHandle() { reset(); }

    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::IsValid(handle_); }

    // Gives the handle up without closing it.
    Handle release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
    // Closes what is held and holds `handle` instead.
    void reset(Handle handle = Traits::Invalid()) noexcept
    {
        const Handle old = std::exchange(handle_, handle);
        if (Traits::IsValid(old)) Traits::Close(old);
    }
    // For the functions that hand a handle out through a pointer
    // (RegOpenKeyExW(..., key.out())): closes what is held first.
    Handle* out() noexcept
    {
        reset();
        return &handle_;
    }

private:
    Handle handle_ = Traits::Invalid();
};

// The traits of a pointer-like kind whose empty value is null and which one
// function closes (its result, if any, is of no use to an owner that ends).
template <class T, auto CloseFunction>
struct NullIsInvalidTraits {
    using Handle = T;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle handle) noexcept { return handle != nullptr; }
    static void Close(Handle handle) noexcept { (void)CloseFunction(handle); }
};

}  // namespace platform
