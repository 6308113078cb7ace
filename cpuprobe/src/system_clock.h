#pragma once

#include "brennix/clock_hardware.h"
#include "brennix/cpu.h"

namespace brennix {

// The real time sources: RDTSC after CPUID leaf 1, CLOCK_MONOTONIC_RAW in
// nanoseconds as the high-resolution counter, CLOCK_MONOTONIC in
// milliseconds as the tick count.
class SystemClock final : public ClockHardware {
public:
    explicit SystemClock(const Cpu& cpu) : m_cpu(cpu) {}

    uint64_t readTimeStamp() override;
    int64_t readCounter() override;
    int64_t counterFrequency() override;
    void spin(uint32_t count) override;
    uint32_t tickCountMs() override;
    void sleepMs(uint32_t milliseconds) override;

private:
    const Cpu& m_cpu;
};

}  // namespace brennix
