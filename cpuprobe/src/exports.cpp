// The library's exported functions: each runs the shared logic against the
// real processor and clocks. Nothing is kept between calls.
#include "brennix.h"

#include "brennix/clock_measure.h"
#include "brennix/cpuid_queries.h"
#include "hardware_cpu.h"
#include "system_clock.h"

using brennix::HardwareCpu;

extern "C" {

int32_t CpuIDsupport(void) {
    // Converts the bool into the 1 or 0 of the C interface.
    return brennix::isCpuidSupported() ? 1 : 0;
}

int32_t VenderID(char* buffer, int32_t size) {
    // Each call builds a fresh HardwareCpu, so nothing carries over between calls.
    return brennix::vendorId(HardwareCpu(), buffer, size);
}

int32_t GetSignature(CpuSignature* signature) {
    return brennix::getSignature(HardwareCpu(), signature);
}

int32_t CPUIDExecute(uint32_t leaf, CpuidRegisters* registers) {
    return brennix::cpuidExecute(HardwareCpu(), leaf, registers);
}

int32_t SerialNumber(char* buffer, int32_t size) {
    return brennix::serialNumber(HardwareCpu(), buffer, size);
}

uint32_t BrandString(char* buffer, int32_t size) {
    return brennix::brandString(HardwareCpu(), buffer, size);
}

int32_t GetCPUClock(int32_t milliseconds) {
    const HardwareCpu cpu;
    // The clock is given the CPU object, which is declared first and so stays alive for the whole
    // measurement.
    brennix::SystemClock clock(cpu);
    return brennix::measureClock(clock, milliseconds);
}

int32_t GetCPUClockHi(int32_t milliseconds) {
    const HardwareCpu cpu;
    // Same setup as GetCPUClock; measureClockHi raises and restores the thread priority on its
    // own.
    brennix::SystemClock clock(cpu);
    return brennix::measureClockHi(clock, milliseconds);
}

}  // extern "C"
