// The clock of window timers. It follows the monotonic clock, until a test
// takes it over: from then on it stands still and moves only when the test
// moves it, so that a one-second clamp or a two-second poll happens exactly
// when the test says, without waiting.
#pragma once

#include <cstdint>

namespace platform {

class MessageClock {
public:
    // Milliseconds on this clock.
    static uint64_t Now();
    // Freezes the clock where it stands; later Advance calls move it.
    static void UseManual();
    // Back to the monotonic clock (from where it stands now onwards).
    static void UseReal();
    static bool IsManual();
    // Moves a manual clock forward and wakes every thread that waits for a
    // timer. Does nothing on the real clock.
    static void Advance(uint64_t milliseconds);
};

}  // namespace platform
