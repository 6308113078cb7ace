#pragma once

#include <cstdint>

// The arithmetic of the clock measurements, kept apart so its edge cases
// (wraps, zero elapsed time, overflow) are testable without hardware.
namespace brennix {

// Iterations of the calibration run that sizes the busy-wait stretches.
inline constexpr uint32_t kCalibrationSpinCount = 65536;

// Milliseconds elapsed on a 32-bit millisecond tick count; correct across a
// wrap of the count.
inline uint32_t elapsedTicksMs(uint32_t startMs, uint32_t nowMs) {
    return nowMs - startMs;
}

// Microseconds between two readings of a counter with countsPerSecond,
// truncated. 0 if the counter did not advance or the frequency is not
// positive.
uint64_t elapsedMicroseconds(int64_t startCount, int64_t nowCount, int64_t countsPerSecond);

// Iterations that take about 10 ms, given that kCalibrationSpinCount took
// calibrationUs (which must be above 0). Never 0: a count of 0 would spin
// through the whole 32-bit range.
uint32_t calibratedSpinCount(uint64_t calibrationUs);

// The wait a measurement of milliseconds asks for, in microseconds, formed
// in 64 bits so long times do not wrap; below 0 counts as 0.
uint64_t requiredMicroseconds(int32_t milliseconds);

// kHz from time-stamp ticks over microseconds (ticks * 1000 / us, signed,
// truncating), as the low 32 bits. 0 if no time elapsed.
int32_t khzOverMicroseconds(int64_t ticks, uint64_t microseconds);

// kHz from time-stamp ticks over milliseconds (ticks / ms, signed,
// truncating), as the low 32 bits. 0 if no time elapsed.
int32_t khzOverMilliseconds(int64_t ticks, uint32_t milliseconds);

}  // namespace brennix
