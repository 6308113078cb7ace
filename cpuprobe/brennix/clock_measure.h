#pragma once

#include "clock_hardware.h"

#include <cstdint>

// The two clock measurements over any ClockHardware; arguments and results
// are those of GetCPUClock and GetCPUClockHi in brennix.h.
namespace brennix {

// Sleeps and counts time-stamp ticks per elapsed tick-count millisecond.
int32_t measureClock(ClockHardware& hardware, int32_t milliseconds);

// Busy-waits at least milliseconds in calibrated stretches of about 10 ms
// under raised priority (see PriorityBoost) and counts time-stamp ticks per
// elapsed counter time.
int32_t measureClockHi(ClockHardware& hardware, int32_t milliseconds);

// A busy loop of count iterations that the compiler cannot remove.
void spinCount(uint32_t count);

}  // namespace brennix
