// The calling thread as this layer knows it: its id (the Linux thread id),
// registered while the thread lives so that messages can be posted to it, and
// the work done when it ends (mutexes it owns are abandoned, its message queue
// is dropped).
#pragma once

#include <memory>

#include "Platform/Base/Types.h"

namespace platform {

class CompletionPort;

class ThreadRecord {
public:
    // The calling thread's id; registers the thread on first use.
    static DWORD CurrentId();
    // Whether a thread with this id is registered and has not ended.
    static bool IsLive(DWORD threadId);
    // The end of the calling thread's life, done before its handle is
    // signalled; done again harmlessly when its thread-local storage goes.
    static void EndCurrent();
    // The completion port whose packet the calling thread is running, kept
    // alive while it runs; null after the thread's end.
    static std::shared_ptr<CompletionPort>* ActivePort();
};

}  // namespace platform
