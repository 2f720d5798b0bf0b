// Kernel objects: waits, events, mutexes, threads, critical sections,
// interlocked operations, waitable timers, completion ports, clocks and
// calendar times, thread message queues.
#pragma once

#include "Platform/Kernel/CompletionPort.h"
#include "Platform/Kernel/CriticalSection.h"
#include "Platform/Kernel/Events.h"
#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/Messages.h"
#include "Platform/Kernel/Mutexes.h"
#include "Platform/Kernel/Threads.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Kernel/Timers.h"
#include "Platform/Kernel/Waitable.h"
#include "Platform/Kernel/Waits.h"
