/*
 * Unit tests for the pure arithmetic in clock_math: wrapping millisecond differences,
 * counter-to-microsecond conversion, spin calibration and kilohertz division. Each case pins one
 * edge: a wrap, zero, a negative value or a product beyond 64 bits.
 */
#include "brennix/clock_math.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace brennix;

TEST(ClockMath, ElapsedTicksSurviveAWrapOfTheTickCount) {
    EXPECT_EQ(elapsedTicksMs(1000, 3000), 2000u);
    // Going from 0xFFFFFF00 to 0x100 crosses the wrap: 0x100 ticks up to 2^32 plus 0x100 after it
    // gives 0x200, as 32-bit unsigned subtraction yields.
    EXPECT_EQ(elapsedTicksMs(0xFFFFFF00, 0x00000100), 0x200u);
    EXPECT_EQ(elapsedTicksMs(0xFFFFFFFF, 0), 1u);
    EXPECT_EQ(elapsedTicksMs(42, 42), 0u);
}

TEST(ClockMath, ElapsedMicrosecondsTruncateAndNeverOverflow) {
    struct Case {
        int64_t start, now, frequency;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, 2'000'000'999, 1'000'000'000, 2'000'000},
        {1'000, 1'999, 1'000'000'000, 0},
        {5, 5, 1'000'000'000, 0},
        {10, 5, 1'000'000'000, 0},  // a counter running backwards counts as no time
        {0, 3'579'545, 3'579'545, 1'000'000},
        {0, 1'000, 0, 0},
        // A day on a nanosecond counter: times a million would overflow 64 bits.
        {0, 86'400'000'000'000, 1'000'000'000, 86'400'000'000},
        {std::numeric_limits<int64_t>::min() / 2, std::numeric_limits<int64_t>::max() / 2,
         std::numeric_limits<int64_t>::max(), 1'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(elapsedMicroseconds(c.start, c.now, c.frequency), c.expected)
            << c.start << ".." << c.now << " at " << c.frequency;
    }
}

TEST(ClockMath, CalibratedSpinCountAimsAtTenMillisecondsAndNeverZero) {
    // The argument is the microseconds that 65,536 iterations took, and the result is 655,360,000
    // divided by it: 65,536 us gives 10,000 iterations, 10 ms at 1 us each. A quotient of 0, and
    // an input of 0, clamp to 1.
    EXPECT_EQ(calibratedSpinCount(65'536), 10'000u);
    EXPECT_EQ(calibratedSpinCount(1), 655'360'000u);
    EXPECT_EQ(calibratedSpinCount(655'360'000), 1u);
    EXPECT_EQ(calibratedSpinCount(655'360'001), 1u);
    EXPECT_EQ(calibratedSpinCount(std::numeric_limits<uint64_t>::max()), 1u);
    EXPECT_EQ(calibratedSpinCount(0), 1u);
}

TEST(ClockMath, RequiredMicrosecondsDoNotWrapAt32Bits) {
    EXPECT_EQ(requiredMicroseconds(2000), 2'000'000u);
    EXPECT_EQ(requiredMicroseconds(0), 0u);
    // Negative durations count as 0.
    EXPECT_EQ(requiredMicroseconds(-1), 0u);
    EXPECT_EQ(requiredMicroseconds(std::numeric_limits<int32_t>::min()), 0u);
    // 4,294,968 × 1000 exceeds 2^32 = 4,294,967,296, so a 32-bit product would wrap.
    EXPECT_EQ(requiredMicroseconds(4'294'968), 4'294'968'000u);
    EXPECT_EQ(requiredMicroseconds(std::numeric_limits<int32_t>::max()), 2'147'483'647'000u);
}

TEST(ClockMath, KilohertzFromTicks) {
    // kHz here is ticks × 1000 / microseconds: 5.2e9 × 1000 / 2e6 = 2,600,000.
    EXPECT_EQ(khzOverMicroseconds(5'200'000'000, 2'000'000), 2'600'000);
    EXPECT_EQ(khzOverMicroseconds(5'200'001'999, 2'000'000), 2'600'000);  // truncates
    EXPECT_EQ(khzOverMicroseconds(5'200'000'000, 0), 0);
    EXPECT_EQ(khzOverMicroseconds(-2'600, 1), -2'600'000);
    // Ticks times 1000 beyond 64 bits still divide correctly.
    EXPECT_EQ(khzOverMicroseconds(int64_t{4'000'000'000'000'000'000}, 1'000'000'000'000'000),
              4'000'000);
    // Only the low 32 bits of the quotient are returned.
    EXPECT_EQ(khzOverMicroseconds(int64_t{1} << 32, 1000), 0);

    // Over milliseconds the quotient is already kHz: 5.2e9 / 2000 = 2,600,000. A zero divisor
    // gives 0, and signs carry through.
    EXPECT_EQ(khzOverMilliseconds(5'200'000'000, 2000), 2'600'000);
    EXPECT_EQ(khzOverMilliseconds(2'599, 1), 2'599);
    EXPECT_EQ(khzOverMilliseconds(5'200'000'000, 0), 0);
    EXPECT_EQ(khzOverMilliseconds(-5'200, 2), -2'600);
}

}  // namespace
