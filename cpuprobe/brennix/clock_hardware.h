#pragma once

#include <cstdint>

namespace brennix {

// What the clock measurements read and wait on, behind an interface so the
// measurement logic runs against scripted time in tests.
class ClockHardware {
public:
    virtual ~ClockHardware() = default;
    // The time-stamp counter, read after a serialising CPUID; 0 if the
    // processor has none.
    virtual uint64_t readTimeStamp() = 0;
    // The high-resolution counter and its counts per second.
    virtual int64_t readCounter() = 0;
    virtual int64_t counterFrequency() = 0;
    // Busy loop of count iterations.
    virtual void spin(uint32_t count) = 0;
    // Millisecond tick count, wrapping at 32 bits.
    virtual uint32_t tickCountMs() = 0;
    virtual void sleepMs(uint32_t milliseconds) = 0;
};

}  // namespace brennix
