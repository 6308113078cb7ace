/*
 * Runs the two clock estimates against a ClockHardware. measureClock sleeps, then divides
 * time-stamp ticks by tick-count milliseconds. measureClockHi times a fixed spin on the
 * high-resolution counter and sizes a stretch of about 10 ms from it. It then spins in such
 * stretches until the wait has passed and divides ticks by elapsed microseconds.
 */
#include "clock_measure.h"

#include "clock_math.h"
#include "priority_boost.h"

namespace brennix {

int32_t measureClock(ClockHardware& hardware, int32_t milliseconds) {
    const uint32_t startMs = hardware.tickCountMs();
    const uint64_t startStamp = hardware.readTimeStamp();
    if (startStamp == 0) {
        return 0;
    }
    hardware.sleepMs(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0);
    // Unsigned subtraction, so a wrap of the time-stamp counter between the two reads still gives
    // the tick difference.
    const int64_t ticks = static_cast<int64_t>(hardware.readTimeStamp() - startStamp);
    const uint32_t elapsedMs = elapsedTicksMs(startMs, hardware.tickCountMs());
    return khzOverMilliseconds(ticks, elapsedMs);
}

int32_t measureClockHi(ClockHardware& hardware, int32_t milliseconds) {
    const PriorityBoost boost;  // restored on every return below

    const int64_t frequency = hardware.counterFrequency();
    const int64_t startCount = hardware.readCounter();
    const uint64_t startStamp = hardware.readTimeStamp();
    if (startStamp == 0) {
        return 0;
    }

    hardware.spin(kCalibrationSpinCount);
    uint64_t elapsedUs = elapsedMicroseconds(startCount, hardware.readCounter(), frequency);
    if (elapsedUs == 0) {
        return 0;
    }
    const uint32_t stretchCount = calibratedSpinCount(elapsedUs);

    const uint64_t waitUs = requiredMicroseconds(milliseconds);
    // Elapsed time is measured from the first counter reading, so the calibration spin counts
    // toward the wait, and a wait of 0 or below skips the loop.
    while (waitUs > elapsedUs) {
        hardware.spin(stretchCount);
        elapsedUs = elapsedMicroseconds(startCount, hardware.readCounter(), frequency);
    }

    // Both end readings are taken after the loop, so the tick span and the counter span end
    // together.
    const int64_t endCount = hardware.readCounter();
    const uint64_t endStamp = hardware.readTimeStamp();
    const int64_t ticks = static_cast<int64_t>(endStamp - startStamp);
    return khzOverMicroseconds(ticks, elapsedMicroseconds(startCount, endCount, frequency));
}

void spinCount(uint32_t count) {
    for (uint32_t index = 0; index < count; ++index) {
        // Keeps the loop: the compiler must assume the index is used.
        asm volatile("" : "+r"(index));
    }
}

}  // namespace brennix
