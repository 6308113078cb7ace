/*
 * Integer arithmetic behind the clock measurements: elapsed counter time in microseconds, the spin
 * count for a stretch of about 10 ms, and kHz from time-stamp ticks. Intermediate products use a
 * 128-bit integer where the compiler has one, and results narrowed to 32 bits keep only the low
 * word.
 */
#include "clock_math.h"

namespace brennix {

namespace {

#ifdef __SIZEOF_INT128__
using WideInt = __int128;
#else
using WideInt = int64_t;
#endif

int32_t lowWord(WideInt value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

uint64_t elapsedMicroseconds(int64_t startCount, int64_t nowCount, int64_t countsPerSecond) {
    if (countsPerSecond <= 0 || nowCount <= startCount) {
        return 0;
    }
    // Split so the product cannot overflow: a nanosecond counter times a
    // million would after about 2.5 hours.
    const uint64_t counts = static_cast<uint64_t>(nowCount) - static_cast<uint64_t>(startCount);
    const uint64_t frequency = static_cast<uint64_t>(countsPerSecond);
    // Example: 1,500,000 counts at 1,000,000 per second give 1 * 1000000 + 500000 * 1000000 /
    // 1000000 = 1,500,000 us.
    return counts / frequency * 1000000u + WideInt(counts % frequency) * 1000000 / frequency;
}

uint32_t calibratedSpinCount(uint64_t calibrationUs) {
    if (calibrationUs == 0) {
        return 1;
    }
    // If the calibration run of 65536 iterations took 500 us, then 10 * 65536 * 1000 / 500 =
    // 1,310,720 iterations fill about 10 ms.
    const uint64_t count = uint64_t{10} * kCalibrationSpinCount * 1000 / calibrationUs;
    return count == 0 ? 1 : static_cast<uint32_t>(count);
}

uint64_t requiredMicroseconds(int32_t milliseconds) {
    return milliseconds <= 0 ? 0 : static_cast<uint64_t>(milliseconds) * 1000;
}

int32_t khzOverMicroseconds(int64_t ticks, uint64_t microseconds) {
    if (microseconds == 0) {
        return 0;
    }
    return lowWord(WideInt(ticks) * 1000 / static_cast<WideInt>(microseconds));
}

int32_t khzOverMilliseconds(int64_t ticks, uint32_t milliseconds) {
    if (milliseconds == 0) {
        return 0;
    }
    return lowWord(ticks / static_cast<int64_t>(milliseconds));
}

}  // namespace brennix
