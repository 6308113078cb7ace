/*
 * Tests measureClock and measureClockHi against a scripted FakeClock, in which time moves only
 * when the measurement spins or sleeps. Every elapsed span is therefore exact, and any measurement
 * with a time-stamp counter comes out at 2,600,000 kHz. The cases check the waits requested, a
 * tick-count wrap, a missing counter, calibrated spin stretches, degenerate calibrations, and that
 * scheduling is raised during a measurement and restored afterwards.
 */
#include "brennix/clock_measure.h"

#include "scheduling_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace brennix;

// Scripted time: nothing moves unless the measurement spins or sleeps. The
// time-stamp counter runs at a fixed rate against the nanosecond counter,
// and the millisecond tick count starts where the test says.
class FakeClock final : public ClockHardware {
public:
    bool hasTimeStamp = true;
    int64_t nsPerIteration = 1000;
    // The nanosecond counter runs at 1e9 per second, so the measured frequency is ticksPerUs ×
    // 1000 kHz, which is 2,600,000 for 2600.
    uint64_t ticksPerUs = 2600;  // 2.6 GHz
    uint32_t tickStartMs = 0;

    int64_t nowNs = 0;
    std::vector<uint32_t> spins;
    std::vector<uint32_t> sleeps;
    // Holds the scheduling policy at each time-stamp read, so a test can tell whether the
    // measurement ran raised.
    std::vector<int> policiesSeen;

    uint64_t readTimeStamp() override {
        policiesSeen.push_back(sched_getscheduler(0));
        // The 7,000,000 offset makes the counter nonzero from the start, so only differences can
        // give the expected frequency. Without the counter the read is 0.
        return hasTimeStamp ? 7'000'000 + static_cast<uint64_t>(nowNs) * ticksPerUs / 1000 : 0;
    }
    int64_t readCounter() override { return nowNs; }
    int64_t counterFrequency() override { return 1'000'000'000; }
    void spin(uint32_t count) override {
        spins.push_back(count);
        nowNs += static_cast<int64_t>(count) * nsPerIteration;
    }
    uint32_t tickCountMs() override {
        // Whole elapsed milliseconds are added to the start in 32-bit arithmetic, so the count
        // wraps as the real one does.
        return tickStartMs + static_cast<uint32_t>(nowNs / 1'000'000);
    }
    void sleepMs(uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        nowNs += int64_t{milliseconds} * 1'000'000;
    }
};

TEST(MeasureClock, DividesTicksByElapsedTickCount) {
    struct Case {
        const char* name;
        uint32_t tickStartMs;
        int32_t milliseconds;
        uint32_t expectedSleepMs;
        int32_t expectedKhz;
    };
    const Case cases[] = {
        {"plain", 1000, 2000, 2000, 2'600'000},
        {"tick count wraps during the sleep", 0xFFFFFF00, 512, 512, 2'600'000},
        {"no time elapsed", 1000, 0, 0, 0},
        {"negative time sleeps as none", 1000, -5, 0, 0},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        clock.tickStartMs = c.tickStartMs;
        EXPECT_EQ(measureClock(clock, c.milliseconds), c.expectedKhz) << c.name;
        // Each measurement sleeps exactly once, and a negative request is clamped to 0 ms.
        EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{c.expectedSleepMs}) << c.name;
    }
}

TEST(MeasureClock, ReturnsZeroAtOnceWithoutTimeStampCounter) {
    FakeClock clock;
    clock.hasTimeStamp = false;
    EXPECT_EQ(measureClock(clock, 2000), 0);
    // Without a counter the measurement returns before any sleep.
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(MeasureClockHi, WaitsAtLeastTheRequestedTimeInCalibratedStretches) {
    // 1 us per iteration: calibration takes 65.536 ms, so a stretch is
    // 10000 iterations (10 ms).
    struct Case {
        int32_t milliseconds;
        int64_t expectedMinUs;
    };
    for (const Case& c :
         {Case{2000, 2'000'000}, Case{50, 65'536}, Case{0, 65'536}, Case{-1, 65'536},
          // Beyond the range a 32-bit product of ms * 1000 could hold.
          Case{5'000'000, 5'000'000'000}}) {
        FakeClock clock;
        EXPECT_EQ(measureClockHi(clock, c.milliseconds), 2'600'000) << c.milliseconds;
        const int64_t elapsedUs = clock.nowNs / 1000;
        EXPECT_GE(elapsedUs, c.expectedMinUs) << c.milliseconds;
        // Calibration time counts toward the wait, so even 50 ms or less waits the 65,536 us
        // calibration. No measurement may overshoot the larger of that and the request by a full
        // 10 ms stretch.
        EXPECT_LT(elapsedUs, std::max<int64_t>(c.expectedMinUs, 65'536) + 10'000) << c.milliseconds;
        ASSERT_FALSE(clock.spins.empty());
        // The first spin is the calibration of 65,536 iterations, and every later spin is one
        // calibrated stretch.
        EXPECT_EQ(clock.spins.front(), 65'536u);
        for (size_t i = 1; i < clock.spins.size(); ++i) {
            ASSERT_EQ(clock.spins[i], 10'000u) << c.milliseconds;
        }
    }
}

TEST(MeasureClockHi, GuardsAgainstZeroCalibrationTimeAndZeroSpinCount) {
    FakeClock stoppedClock;
    stoppedClock.nsPerIteration = 0;
    EXPECT_EQ(measureClockHi(stoppedClock, 2000), 0);
    // With zero nanoseconds per iteration the calibration measures no time. The single spin shows
    // the measurement gives up with 0 instead of looping.
    EXPECT_EQ(stoppedClock.spins.size(), 1u) << "must not wait on a counter that never moves";

    // 65536 iterations taking over 655 s would calibrate to 0 iterations.
    FakeClock slowClock;
    // 65,536 × 10,000,001 ns is 655,360,065 us, above 655,360,000, so the calibrated count would
    // be 0 and is clamped to 1.
    slowClock.nsPerIteration = 10'000'001;
    EXPECT_EQ(measureClockHi(slowClock, 700'000), 2'600'000);
    ASSERT_GT(slowClock.spins.size(), 1u);
    for (size_t i = 1; i < slowClock.spins.size(); ++i) {
        ASSERT_EQ(slowClock.spins[i], 1u);
    }
    EXPECT_GE(slowClock.nowNs, int64_t{700'000} * 1'000'000);
}

// Tries SCHED_FIFO at priority 1 and switches back on success, telling the test whether a raise
// should be visible.
bool realTimeAllowed() {
    const int policy = sched_getscheduler(0);
    sched_param saved{};
    sched_getparam(0, &saved);
    sched_param param{};
    param.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
        return false;
    }
    // Restores the saved policy and priority so the probe leaves the thread as it found it.
    sched_setscheduler(0, policy, &saved);
    return true;
}

TEST(MeasureClockHi, RestoresSchedulingOnEveryReturn) {
    const bool raisable = realTimeAllowed();
    const SchedulingState before = SchedulingState::current();
    for (bool hasTimeStamp : {false, true}) {
        FakeClock clock;
        clock.hasTimeStamp = hasTimeStamp;
        // Without a counter the result is 0, but scheduling must still be restored on that early
        // return.
        EXPECT_EQ(measureClockHi(clock, 20), hasTimeStamp ? 2'600'000 : 0);
        EXPECT_EQ(SchedulingState::current(), before) << "time stamp " << hasTimeStamp;
        ASSERT_FALSE(clock.policiesSeen.empty());
        // Raised while measuring wherever the system allows real-time threads.
        if (raisable) {
            // The first time-stamp read happens while raised. This is checked only where real-time
            // policies are permitted.
            EXPECT_EQ(clock.policiesSeen.front(), SCHED_FIFO);
        }
    }
}

}  // namespace
