// Interlocked operations: atomic, with full barriers, on plain (volatile)
// variables, as Windows code declares them. Each returns what the Windows
// function of the same name returns (the new value for increment and
// decrement, the old value for the others).
#pragma once

#include "Platform/Base/Types.h"

#define PLATFORM_INTERLOCKED_FOR(T, S)                                                                    \
    inline T InterlockedIncrement##S(T volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); } \
    inline T InterlockedDecrement##S(T volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); } \
    inline T InterlockedExchange##S(T volatile* target, T value)                                          \
    {                                                                                                     \
        return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);                                      \
    }                                                                                                     \
    inline T InterlockedExchangeAdd##S(T volatile* target, T value)                                       \
    {                                                                                                     \
        return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);                                       \
    }                                                                                                     \
    inline T InterlockedCompareExchange##S(T volatile* target, T exchange, T comparand)                   \
    {                                                                                                     \
        __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
        return comparand;                                                                                 \
    }

PLATFORM_INTERLOCKED_FOR(LONG, )
// Windows' C++ headers offer the same names for unsigned counters.
PLATFORM_INTERLOCKED_FOR(ULONG, )
PLATFORM_INTERLOCKED_FOR(LONGLONG, 64)
PLATFORM_INTERLOCKED_FOR(ULONGLONG, 64)

#undef PLATFORM_INTERLOCKED_FOR

inline void* InterlockedExchangePointer(void* volatile* target, void* value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
