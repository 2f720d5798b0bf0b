#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Kernel/Detail/ThreadRecord.h"
#include "Platform/Kernel/Threads.h"
#include "Platform/Kernel/Waitable.h"

namespace platform {
namespace {

class ThreadObject;
thread_local ThreadObject* currentThread = nullptr;

// A thread made by CreateThread. The thread itself holds a reference to its
// object until it ends, the handle table holds the others.
class ThreadObject : public SignalObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter, bool suspended)
        : SignalObject(true, false), routine_(routine), parameter_(parameter), suspendCount_(suspended ? 1 : 0)
    {
    }

    // Starts the thread and waits until it has told its id.
    static DWORD Start(const std::shared_ptr<ThreadObject>& object, SIZE_T stackSize)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (stackSize != 0) {
            const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
            const SIZE_T least = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
            SIZE_T size = stackSize < least ? least : stackSize;
            size = (size + page - 1) / page * page;
            pthread_attr_setstacksize(&attributes, size);
        }
        auto self = std::make_unique<std::shared_ptr<ThreadObject>>(object);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attributes, &ThreadObject::Main, self.get());
        pthread_attr_destroy(&attributes);
        if (rc != 0) return Win32FromErrno(rc);
        self.release();  // now owned by the new thread
        std::unique_lock<std::mutex> lock(object->gateLock_);
        object->gate_.wait(lock, [&] { return object->id_ != 0; });
        return ERROR_SUCCESS;
    }

    DWORD id() const { return id_; }
    DWORD exitCode() const { return exitCode_.load(); }
    void setExitCode(DWORD code) { exitCode_.store(code); }

    DWORD Resume()
    {
        std::lock_guard<std::mutex> guard(gateLock_);
        const DWORD previous = suspendCount_;
        if (suspendCount_ > 0 && --suspendCount_ == 0) gate_.notify_all();
        return previous;
    }

private:
    // Marks the end of the thread also when ExitThread unwinds the stack.
    class EndGuard {
    public:
        explicit EndGuard(ThreadObject& object) : object_(object) {}
        ~EndGuard()
        {
            ThreadRecord::EndCurrent();
            currentThread = nullptr;
            object_.Set();
        }

    private:
        ThreadObject& object_;
    };

    static void* Main(void* argument)
    {
        const std::unique_ptr<std::shared_ptr<ThreadObject>> owner(static_cast<std::shared_ptr<ThreadObject>*>(argument));
        const std::shared_ptr<ThreadObject> self = *owner;
        self->Run();
        return nullptr;
    }

    void Run()
    {
        const DWORD id = ThreadRecord::CurrentId();
        {
            std::unique_lock<std::mutex> lock(gateLock_);
            id_ = id;
            gate_.notify_all();
            gate_.wait(lock, [this] { return suspendCount_ == 0; });
        }
        currentThread = this;
        EndGuard end(*this);
        setExitCode(routine_(parameter_));
    }

    const LPTHREAD_START_ROUTINE routine_;
    const LPVOID parameter_;
    std::mutex gateLock_;
    std::condition_variable gate_;
    DWORD suspendCount_;  // guarded by gateLock_
    DWORD id_ = 0;        // guarded by gateLock_ until published
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

void SetCurrentThreadExitCode(DWORD code)
{
    if (currentThread != nullptr) currentThread->setExitCode(code);
}

}  // namespace
}  // namespace platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (startAddress == nullptr || (creationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<platform::ThreadObject>(startAddress, parameter, (creationFlags & CREATE_SUSPENDED) != 0);
    // The handle exists before the thread runs, so that a thread that ends at
    // once still finds its object in the table for anyone who waits.
    HANDLE handle = platform::InsertHandle(object);
    const DWORD error = platform::ThreadObject::Start(object, stackSize);
    if (error != ERROR_SUCCESS) {
        platform::RemoveHandle(handle);
        SetLastError(error);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = object->id();
    return handle;
}

DWORD ResumeThread(HANDLE thread)
{
    const auto object = platform::LookupHandleAs<platform::ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    return object->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    const auto object = platform::LookupHandleAs<platform::ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->exitCode();
    return TRUE;
}

void ExitThread(DWORD exitCode)
{
    platform::SetCurrentThreadExitCode(exitCode);
    // A forced unwind: destructors on the stack run, and the thread's end
    // guard signals its handle.
    pthread_exit(nullptr);
}

DWORD GetCurrentThreadId()
{
    return platform::ThreadRecord::CurrentId();
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}
