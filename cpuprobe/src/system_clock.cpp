/*
 * Implements the clock interface on the real processor and the POSIX clocks. readTimeStamp asks
 * CPUID leaf 1 through the held Cpu before it reads RDTSC, and it returns 0 when that feature bit
 * is clear or the build is not x86. readCounter reports CLOCK_MONOTONIC_RAW in nanoseconds, so
 * counterFrequency is the fixed 1e9. The Cpu is held by reference, so it must outlive the clock.
 */
#include "system_clock.h"

#include "brennix/clock_measure.h"
#include "brennix/cpuid_decode.h"

#include <cerrno>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define BRENNIX_HAS_RDTSC 1
#endif

namespace brennix {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// The result of clock_gettime is not checked; time starts zeroed.
timespec now(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return time;
}

}  // namespace

uint64_t SystemClock::readTimeStamp() {
    // The CPUID also keeps RDTSC from running ahead of earlier instructions.
    if ((m_cpu.cpuid(1).Edx & kFeatureTimeStampCounter) == 0) {
        return 0;
    }
#ifdef BRENNIX_HAS_RDTSC
    return __rdtsc();
#else
    return 0;
#endif
}

int64_t SystemClock::readCounter() {
    const timespec time = now(CLOCK_MONOTONIC_RAW);
    // Nanoseconds from an unspecified start, in the unit counterFrequency declares as 1e9 per
    // second.
    return static_cast<int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

int64_t SystemClock::counterFrequency() {
    return kNanosecondsPerSecond;
}

void SystemClock::spin(uint32_t count) {
    spinCount(count);
}

uint32_t SystemClock::tickCountMs() {
    const timespec time = now(CLOCK_MONOTONIC);
    const uint64_t ms =
        static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
    // The cast keeps the low 32 bits, so the count wraps after 2^32 ms (about 49.7 days). Only
    // differences taken modulo 2^32 mean anything.
    return static_cast<uint32_t>(ms);
}

void SystemClock::sleepMs(uint32_t milliseconds) {
    // An absolute deadline, so a signal does not cut the sleep short or
    // stretch it when it resumes.
    timespec deadline = now(CLOCK_MONOTONIC);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    // At most 999,000,000 ns are added to a tv_nsec below 1e9, so one carry is enough. For
    // example, 1500 ms from tv_nsec 800,000,000 gives 1,300,000,000, which becomes one more second
    // and 300,000,000.
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    // clock_nanosleep returns the error number itself rather than setting errno. After a signal
    // the loop sleeps again to the same absolute deadline, and any other error ends the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace brennix
