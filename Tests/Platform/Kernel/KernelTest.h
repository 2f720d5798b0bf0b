// Shared pieces of the kernel-object tests: a fixture that checks every handle
// was closed, an owning handle, and threads started from lambdas.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace kerneltest {

// Every test ends with as many open handles as it started with.
class KernelTest : public testsupport::PlatformTest {
protected:
    void SetUp() override { handlesAtStart_ = platform::LiveHandleCount(); }
    void TearDown() override { EXPECT_EQ(platform::LiveHandleCount(), handlesAtStart_); }

private:
    size_t handlesAtStart_ = 0;
};

class Handle {
public:
    Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    HANDLE get() const { return handle_; }
    operator HANDLE() const { return handle_; }
    void reset()
    {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

inline Handle NewEvent(bool manualReset, bool signalled = false)
{
    return Handle(CreateEventW(nullptr, manualReset, signalled, nullptr));
}

// A thread running `body` (its result is the thread's exit code).
inline Handle StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* threadId = nullptr)
{
    auto owned = std::make_unique<std::function<DWORD()>>(std::move(body));
    const auto routine = [](LPVOID parameter) -> DWORD {
        const std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(parameter));
        return (*f)();
    };
    HANDLE thread = CreateThread(nullptr, 0, routine, owned.get(), flags, threadId);
    if (thread != nullptr) owned.release();
    return Handle(thread);
}

// Long enough for anything that should happen; a test that needs it is broken.
constexpr DWORD kPatience = 10000;
// For checks that something did NOT happen: a short, bounded look.
constexpr DWORD kGlance = 100;

}  // namespace kerneltest
